#ifndef NEBU_RECONSTRUCTION_MODEL_KLRECOEVENT_HH
#define NEBU_RECONSTRUCTION_MODEL_KLRECOEVENT_HH

#include <cstddef>
#include <vector>

#include "reconstruction/model/KLCellEstimate.hh"
#include "reconstruction/model/KLCellReconstructor.hh"
#include "reconstruction/model/KLPmtReading.hh"

namespace NEBU {

// The digits of one event, gathered per cell and reconstructed cell by
// cell in increasing cell number. Its room is kept from event to event.
class KLRecoEvent {
 public:
  void clear() { _digits.clear(); }
  // A digit of `cell` and `pmt` (0 or 1).
  void add(int cell, int pmt, const KLPmtReading& reading) {
    _digits.push_back({cell, pmt, reading});
  }

  // Hands `cell(estimate)` the estimate of each cell with a usable digit,
  // in increasing cell number. Two digits of one cell and PMT fail with an
  // Exception at "KLCellReconstruction::_process" naming `event`; so does a
  // cell that the reconstructor cannot place.
  template <typename Cell>
  void reconstruct(const KLCellReconstructor& reconstructor, std::size_t event, Cell&& cell);

 private:
  struct Digit {
    int cell;
    int pmt;
    KLPmtReading reading;
  };

  void sort(std::size_t event);

  std::vector<Digit> _digits;
};

template <typename Cell>
void KLRecoEvent::reconstruct(const KLCellReconstructor& reconstructor, std::size_t event,
                              Cell&& cell) {
  sort(event);
  for (std::size_t first = 0; first < _digits.size();) {
    KLPmtReading readings[2];
    std::size_t next = first;
    for (; next < _digits.size() && _digits[next].cell == _digits[first].cell; ++next)
      readings[_digits[next].pmt] = _digits[next].reading;
    if (const auto estimate = reconstructor.reconstruct(_digits[first].cell, readings))
      cell(*estimate);
    first = next;
  }
}

}  // namespace NEBU

#endif
