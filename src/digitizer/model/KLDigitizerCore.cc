/*
 * Builds and swaps the core's cell index and readout, and throws for a hit on an unknown cell.
 */
#include "digitizer/model/KLDigitizerCore.hh"

#include <utility>

#include "digitizer/model/ArdonelLocations.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

KLDigitizerCore::KLDigitizerCore(KLCellIndex cells, KLReadoutModel readout) {
  // The parameters are taken by value, so swapping takes over their contents.
  _cells.swap(cells);
  _readout.swap(readout);
}

void KLDigitizerCore::swap(KLDigitizerCore& other) noexcept {
  _cells.swap(other._cells);
  _readout.swap(other._readout);
}

void KLDigitizerCore::fail_no_module() {
  throw Exception(Exception::recoverable, "No KL module for hit", ArdonelLocation::kMakeKLDigits);
}

}  // namespace NEBU
