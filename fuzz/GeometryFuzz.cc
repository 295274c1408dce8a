// Arbitrary bytes as the text of a geometry file, read by the geometry model
// and then used as the digitizer uses it: the KL modules by their sensitive
// detector, the cell index over them and the PMT positions of every cell, with
// the typed property look-ups and the global positions beneath. The reader may
// refuse a file with the framework's Exception only; any other exception, a
// crash, a sanitizer report, a leak or a look-up that disagrees with the model
// is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MemoryFile.hh"
#include "digitizer/model/KLCellIndex.hh"
#include "framework/library/Exception.hh"
#include "framework/library/VorlModule.hh"

namespace {

using NEBU::KLCellIndex;
using NEBU::VorlModule;

const char* const kSensitiveDetector = "SensitiveDetector";
const char* const kCell = "Cell";
const char* const kPmtPositionNames[2] = {"Pmt1Pos", "Pmt2Pos"};
// The properties the digitizer reads; each is looked up with every type.
const char* const kPropertyNames[] = {kSensitiveDetector, kCell, "Pmt1Pos", "Pmt2Pos"};

struct TypedLookUp {
  const char* type;
  void (*look_up)(const VorlModule& module, const std::string& property);
};

const TypedLookUp kTypedLookUps[] = {
    {"int",
     [](const VorlModule& module, const std::string& property) { module.propertyInt(property); }},
    {"double", [](const VorlModule& module,
                  const std::string& property) { module.propertyDouble(property); }},
    {"string", [](const VorlModule& module,
                  const std::string& property) { module.propertyString(property); }},
    {"bool",
     [](const VorlModule& module, const std::string& property) { module.propertyBool(property); }},
    {"Hep3Vector", [](const VorlModule& module,
                      const std::string& property) { module.propertyHep3Vector(property); }},
};

[[noreturn]] void finding(const VorlModule& module, const std::string& what) {
  std::fprintf(stderr, "finding in module '%s': %s\n", module.name().c_str(), what.c_str());
  std::abort();
}

// Positions may hold NaN (the reader takes NaN and Infinity), which must
// compare as itself.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same(const CLHEP::Hep3Vector& a, const CLHEP::Hep3Vector& b) {
  return same(a.x(), b.x()) && same(a.y(), b.y()) && same(a.z(), b.z());
}

// A look-up either answers or refuses with the framework's Exception; any
// other exception leaves as a finding.
template <typename LookUp>
bool answers(LookUp&& look_up) {
  try {
    look_up();
    return true;
  } catch (const NEBU::Exception&) {
    return false;
  }
}

bool is_kl(const VorlModule& module) {
  return module.propertyExists(kSensitiveDetector, "string") &&
         module.propertyString(kSensitiveDetector) == "KL";
}

// propertyExists names one type at most, and the look-up of that type
// answers.
void check_property(const VorlModule& module, const std::string& property) {
  int types = 0;
  for (const TypedLookUp& typed : kTypedLookUps) {
    if (!module.propertyExists(property, typed.type)) continue;
    if (!answers([&] { typed.look_up(module, property); }))
      finding(module,
              "property '" + property + "' exists as " + typed.type + " but its look-up refuses");
    ++types;
  }
  if (types > 1) finding(module, "property '" + property + "' has more than one type");
}

// A look-up of a type that propertyExists denies refuses. Each refusal makes an
// Exception with its stack trace, so only the root's are tried: they take the
// same path as any other module's.
void check_refusals(const VorlModule& module) {
  for (const char* property : kPropertyNames)
    for (const TypedLookUp& typed : kTypedLookUps)
      if (!module.propertyExists(property, typed.type)) {
        if (answers([&] { typed.look_up(module, property); }))
          finding(module, std::string("look-up of '") + property + "' as " + typed.type +
                              " answers, but propertyExists denies it");
        break;
      }
}

// Checks the module and those below it, and collects the KL modules in the
// order of a depth-first walk in file order.
void check_tree(const VorlModule& module, std::vector<const VorlModule*>& kl_modules) {
  const VorlModule* mother = module.mother();
  const CLHEP::Hep3Vector expected =
      mother ? mother->globalPosition() + module.position() : module.position();
  if (!same(module.globalPosition(), expected))
    finding(module, "global position is not the mother's plus its own");
  for (const char* property : kPropertyNames) check_property(module, property);
  if (is_kl(module)) kl_modules.push_back(&module);
  for (const std::unique_ptr<VorlModule>& daughter : module.daughters()) {
    if (daughter->mother() != &module) finding(*daughter, "mother is not the module above it");
    check_tree(*daughter, kl_modules);
  }
}

// The cell's PMT position is the module's PMT offset plus its global position,
// and a module without that offset refuses it.
void check_pmt_positions(const VorlModule& module, const KLCellIndex::Cell& cell) {
  for (int pmt = 0; pmt < 2; ++pmt) {
    const char* name = kPmtPositionNames[pmt];
    if (!module.propertyExists(name, "Hep3Vector")) {
      if (answers([&] { cell.pmt_position(pmt); }))
        finding(module, std::string("a PMT position without ") + name);
      continue;
    }
    const CLHEP::Hep3Vector expected = module.propertyHep3Vector(name) + module.globalPosition();
    if (!same(cell.pmt_position(pmt), expected))
      finding(module, std::string("PMT position is not ") + name + " plus the global position");
  }
}

int number_absent_from(const std::set<int>& numbers) {
  int number = std::numeric_limits<int>::min();
  while (numbers.count(number)) ++number;
  return number;
}

// Every integer cell number of a KL module finds the first module that carries
// it; a number that none carries finds nothing.
void check_cell_index(const std::vector<const VorlModule*>& kl_modules) {
  const KLCellIndex index(kl_modules);
  std::set<int> numbers;
  for (const VorlModule* module : kl_modules) {
    if (!module->propertyExists(kCell, "int")) continue;
    const int number = module->propertyInt(kCell);
    const KLCellIndex::Cell* cell = index.find(number);
    if (!cell) finding(*module, "cell " + std::to_string(number) + " is not in the index");
    if (numbers.insert(number).second) check_pmt_positions(*module, *cell);
  }
  if (index.find(number_absent_from(numbers)))
    finding(*kl_modules.front(), "the index finds a cell that no module carries");
}

void exercise(const VorlModule& model) {
  check_refusals(model);
  std::vector<const VorlModule*> walked;
  check_tree(model, walked);
  const std::vector<const VorlModule*> kl_modules =
      model.findModulesByPropertyString(kSensitiveDetector, "KL");
  if (kl_modules != walked)
    finding(model, "findModulesByPropertyString is not the depth-first walk of the KL modules");
  if (!kl_modules.empty()) check_cell_index(kl_modules);
}

std::unique_ptr<const VorlModule> read_model(const std::string& file_name) {
  try {
    return std::make_unique<const VorlModule>(file_name);
  } catch (const NEBU::Exception&) {
    return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile geometry_file;
  geometry_file.replace(data, size);
  const std::unique_ptr<const VorlModule> model = read_model(geometry_file.path());
  if (model) exercise(*model);
  return 0;
}
