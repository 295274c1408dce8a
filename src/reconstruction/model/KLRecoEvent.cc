/*
 * Puts one event's digits in order of cell, then PMT, so that reconstruct can take each cell as
 * one unbroken run, and refuses an event holding two digits of the same cell and PMT.
 */
#include "reconstruction/model/KLRecoEvent.hh"

#include <algorithm>
#include <string>

#include "framework/library/Exception.hh"
#include "reconstruction/model/KLRecoLocations.hh"

namespace NEBU {

void KLRecoEvent::sort(std::size_t event) {
  std::sort(_digits.begin(), _digits.end(), [](const Digit& one, const Digit& other) {
    return one.cell != other.cell ? one.cell < other.cell : one.pmt < other.pmt;
  });
  // Equal keys are neighbours after the sort, so comparing each digit with the one before finds a
  // duplicate.
  for (std::size_t index = 1; index < _digits.size(); ++index)
    if (_digits[index].cell == _digits[index - 1].cell &&
        _digits[index].pmt == _digits[index - 1].pmt)
      throw Exception(Exception::recoverable,
                      "Event " + std::to_string(event) + ": cell " +
                          std::to_string(_digits[index].cell) + ", PMT " +
                          std::to_string(_digits[index].pmt) + " has two digits",
                      KLRecoLocation::kProcess);
}

}  // namespace NEBU
