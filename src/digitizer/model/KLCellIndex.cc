/*
 * Gives each KL cell number its module and its PMT positions. The constructor fills a hash map
 * once, and each Cell works out then the global positions its module has offsets for. Queries
 * afterwards only read the map and the stored vectors.
 */
#include "digitizer/model/KLCellIndex.hh"

#include <algorithm>

namespace NEBU {

namespace {

const char* const kPmtPositionNames[2] = {"Pmt1Pos", "Pmt2Pos"};

}  // namespace

KLCellIndex::Cell::Cell(const VorlModule* module) : _module(module) {
  const CLHEP::Hep3Vector cell_position = module->globalPosition();
  for (int pmt = 0; pmt < 2; ++pmt)
    if (module->propertyExists(kPmtPositionNames[pmt], "Hep3Vector"))
      _pmt_positions[pmt] = module->propertyHep3Vector(kPmtPositionNames[pmt]) + cell_position;
}

CLHEP::Hep3Vector KLCellIndex::Cell::pmt_position(int pmt) const {
  // An offset absent at construction is looked up again below, so the failure comes from the
  // position query, not from building the index.
  if (_pmt_positions[pmt]) return *_pmt_positions[pmt];
  const CLHEP::Hep3Vector cell_position = _module->globalPosition();
  return _module->propertyHep3Vector(kPmtPositionNames[pmt]) + cell_position;
}

// try_emplace leaves an existing entry alone, which is what makes the first module of a cell win.
KLCellIndex::KLCellIndex(const std::vector<const VorlModule*>& kl_modules) {
  for (const VorlModule* module : kl_modules)
    if (module->propertyExists("Cell", "int"))
      _cells.try_emplace(module->propertyInt("Cell"), module);
}

const KLCellIndex::Cell* KLCellIndex::find(int cell) const {
  const auto found = _cells.find(cell);
  return found == _cells.end() ? nullptr : &found->second;
}

std::vector<int> KLCellIndex::cell_numbers() const {
  std::vector<int> numbers;
  numbers.reserve(_cells.size());
  for (const auto& cell : _cells) numbers.push_back(cell.first);
  // The hash map iterates in no defined order, so the numbers are sorted here.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void KLCellIndex::swap(KLCellIndex& other) noexcept { _cells.swap(other._cells); }

}  // namespace NEBU
