#ifndef NEBU_DIGITIZER_MODEL_KLDIGITIZERCORE_HH
#define NEBU_DIGITIZER_MODEL_KLDIGITIZERCORE_HH

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include <CLHEP/Vector/ThreeVector.h>

#include "digitizer/model/KLCellIndex.hh"
#include "digitizer/model/KLDigitMerger.hh"
#include "digitizer/model/KLDigitRecord.hh"
#include "digitizer/model/KLPmtDigit.hh"
#include "digitizer/model/KLReadoutDigit.hh"
#include "digitizer/model/KLReadoutModel.hh"
#include "digitizer/model/KLYieldConstants.hh"
#include "digitizer/model/KLYieldModel.hh"
#include "digitizer/model/Saturation.hh"

namespace NEBU {

// The physics of the KL digitizer, free of any document: the per-hit yield
// model, the merge per cell and PMT, the ADC conversion, the zero
// suppression and the readout effects. It reads hits through a view and
// constants through a source, and hands each digit to a sink, so that the
// module over its documents and the native spill path share one
// implementation of the model, of its draw order and of its messages.
//
// A hit view gives require_members(), energy(), cell(), time() and
// position(), each failing as KLHitMembers describes. A constant source gives
// yield() (KLYieldConstants), zero_suppression() (the threshold, or none with
// zero suppression off) and adc_factor(), each failing with the message of
// the missing or unreadable key. A sink takes digit(const KLDigitRecord&,
// links), `links()` giving the truth links of a linked digit (in hit order)
// when the sink writes them: reading them may fail too, and the sink keeps
// the order in which the digit's parts are read.
class KLDigitizerCore {
 public:
  // The cell and the amplified counts at its two PMTs that one hit gives,
  // and, with the readout's time, when its light reaches each.
  struct HitSignal {
    int cell;
    int npe[2];
    double arrival_time[2];
  };

  // The room event assembly works in, kept from event to event.
  struct EventWork {
    KLDigitMerger merger;
    KLReadoutModel::Event readout;
    std::vector<KLDigitRecord::TruthLink> links;
  };

  KLDigitizerCore() = default;
  KLDigitizerCore(KLCellIndex cells, KLReadoutModel readout);

  const KLReadoutModel& readout() const { return _readout; }

  // The signal of one hit. `mark()` is called once the hit's members, energy
  // and cell have been read, before its cell is looked up: a spill with a
  // hit is a physics event. Fails for a hit whose members cannot be read as
  // the model needs them, a cell the geometry lacks ("No KL module for hit")
  // or a constant the yield model cannot use. Six draws: Poisson, Poisson
  // and Gauss for PMT 0, then for PMT 1. Light that reaches a PMT outside
  // the readout's gate gives it a count of 0.
  template <typename Hit, typename Constants, typename Mark>
  HitSignal digitize_hit(const Hit& hit, Constants& constants, Mark&& mark) const {
    hit.require_members();
    const double energy = hit.energy();
    HitSignal signal;
    signal.cell = hit.cell();
    mark();
    const KLCellIndex::Cell* cell = _cells.find(signal.cell);
    if (!cell) fail_no_module();
    const CLHEP::Hep3Vector hit_position = hit.position();
    const double distance[2] = {(hit_position - cell->pmt_position(0)).mag(),
                                (hit_position - cell->pmt_position(1)).mag()};
    signal.arrival_time[0] = signal.arrival_time[1] = 0.0;
    if (_readout.time_on()) {
      const double time = hit.time();
      for (int pmt = 0; pmt < 2; ++pmt)
        signal.arrival_time[pmt] = _readout.arrival_time(time, distance[pmt]);
    }
    for (int pmt = 0; pmt < 2; ++pmt) {
      signal.npe[pmt] =
          KLYieldModel(constants.yield(), _readout.gain()).amplified_count(distance[pmt], energy);
      // The draws are made all the same, so that the gate moves no other
      // hit's draws.
      if (_readout.time_on() && !_readout.in_window(signal.arrival_time[pmt])) signal.npe[pmt] = 0;
    }
    return signal;
  }

  // The per-PMT digit of `signal` at `pmt`, for the hit at `hit_index`.
  static KLPmtDigit pmt_digit(const HitSignal& signal, int pmt, int hit_index) {
    return KLPmtDigit{signal.cell, pmt, signal.npe[pmt], signal.arrival_time[pmt], hit_index};
  }

  // The digits of one event from its per-PMT records (see KLDigitMerger for
  // what `records` gives), in output order: the plain conversion, or the
  // readout's (KLReadoutModel) once the datacards switch one of its effects
  // on. The zero-suppression keys are read for every event; the ADC factor
  // only for a sum to convert.
  template <typename Records, typename Constants, typename Sink>
  void assemble(int event_number, Records& records, Constants& constants, EventWork& work,
                Sink& sink) const {
    const std::optional<int> zero_suppression = constants.zero_suppression();
    if (_readout.active()) {
      const std::vector<KLDigitMerger::Group>& groups = work.merger.merge(records);
      const double adc_factor = groups.empty() ? 1.0 : constants.adc_factor();
      const double pmt_gain =
          groups.empty() || !_readout.needs_pmt_gain() ? 1.0 : constants.yield().pmt_gain;
      _readout.read_out(groups, work.merger, records, zero_suppression, adc_factor, pmt_gain,
                        work.readout);
      read_out_digits(event_number, records, work, sink);
      return;
    }
    const int threshold = zero_suppression.value_or(0);
    if (records.size() == 0) return;
    const std::vector<KLDigitMerger::Group>& groups = work.merger.merge(records);
    if (groups.empty()) return;
    const double adc_factor = constants.adc_factor();
    for (const KLDigitMerger::Group& group : groups) {
      const int adc = whole_to_int(std::trunc(group.npe / adc_factor));
      if (threshold < adc)
        sink.digit(KLDigitRecord{event_number, group.cell, group.pmt, adc, group.first,
                                 std::nullopt, std::nullopt, false},
                   no_links);
    }
  }

  void swap(KLDigitizerCore& other) noexcept;

 private:
  [[noreturn]] static void fail_no_module();
  static const std::vector<KLDigitRecord::TruthLink>& no_links() {
    static const std::vector<KLDigitRecord::TruthLink> none;
    return none;
  }

  template <typename Records, typename Sink>
  void read_out_digits(int event_number, Records& records, EventWork& work, Sink& sink) const {
    for (const KLReadoutDigit& digit : work.readout.digits) {
      KLDigitRecord record{event_number, digit.cell,   digit.pmt,  digit.charge,
                           digit.first,  std::nullopt, digit.time, _readout.truth_links()};
      if (_readout.adc_range_on()) record.saturated = digit.saturated;
      if (digit.samples != KLReadoutDigit::kNoSamples) {
        record.samples = work.readout.waveform.written.data() + digit.samples;
        record.sample_count = static_cast<std::size_t>(_readout.waveform()->samples());
      }
      sink.digit(
          record,
          [&records, &work, first = digit.first]() -> const std::vector<KLDigitRecord::TruthLink>& {
            collect_links(first, records, work);
            return work.links;
          });
    }
  }

  // The records of the group that `first` opened, in record order, each with
  // its amplified count: they add up to the group's sum. A digit of noise
  // alone has none.
  template <typename Records>
  static void collect_links(std::size_t first, Records& records, EventWork& work) {
    work.links.clear();
    if (first == KLReadoutDigit::kNoRecord) return;
    for (std::size_t record = first; record != KLDigitMerger::kEnd;
         record = work.merger.next(record))
      work.links.push_back(KLDigitRecord::TruthLink{records.hit(record), records.npe(record)});
  }

  KLCellIndex _cells;
  KLReadoutModel _readout;
};

}  // namespace NEBU

#endif
