#ifndef NEBU_DIGITIZER_ARDONEL_HH
#define NEBU_DIGITIZER_ARDONEL_HH

#include "framework/library/python/PythonHeaders.hh"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "digitizer/KLCellIndex.hh"
#include "digitizer/KLDigitMerger.hh"
#include "digitizer/KLHitPlace.hh"
#include "digitizer/KLReadoutModel.hh"
#include "framework/library/VorlModule.hh"
#include "framework/module/MapBase.hh"

namespace NEBU {

// Monte Carlo digitizer of the KL calorimeter: turns the simulated energy
// deposits of each event into per-cell, per-PMT ADC digits, read out as the
// board does with the effects that the datacards switch on (KLReadoutModel).
class Ardonel : public MapBase<Json::Value> {
 public:
  Ardonel();
  ~Ardonel() override;

  void _birth(const std::string& config_text) override;
  void _death() override;
  // Takes the compact-record path, for speed: the per-PMT digits of an event
  // are small structs (KLPmtDigit) merged by KLDigitMerger, made with the same
  // draws in the same order as the full records of make_kl_digits.
  void _process(Json::Value* document) const override;

  Json::Value check_sanity_mc(const Json::Value& document) const;
  // The yield model (KLYieldModel) on the module's configuration.
  int calculate_nphe_at_pmt(double distance, double energy) const;

  // make_kl_digits, fill_kl_evt and check_param are the framework's
  // operations on full Json::Value records, kept for its callers and tests.
  // The first two share digitize, digitize_hit and assemble with _process, so
  // the physics, the readout effects and every message are written once;
  // fill_kl_evt reads out one event as _process does, its own draws included.
  std::vector<Json::Value> make_kl_digits(Json::Value hits, Json::Value& document) const;
  Json::Value fill_kl_evt(int event_number, std::vector<Json::Value> digits) const;
  bool check_param(Json::Value* first, Json::Value* other) const;

 private:
  // The cell and the amplified counts at its two PMTs that one hit gives,
  // and, with the readout's time, when its light reaches each.
  struct HitSignal {
    int cell;
    int npe[2];
    double arrival_time[2];
  };

  // The checked event list, in place. A document that is neither null nor an
  // object fails.
  const Json::Value& mc_events(const Json::Value& document) const;
  // `marked` tells that the spill document already has its event-type mark.
  // Fails, naming `place`, for a hit whose members cannot be read as the
  // model needs them (see KLHitMembers).
  HitSignal digitize_hit(const Json::Value& hit, const KLHitPlace& place, Json::Value& document,
                         bool& marked) const;
  // Hit digitization, shared by the full records of make_kl_digits and the
  // compact ones of _process: `emit(hit, KLPmtDigit)` gets the PMTs of each
  // hit in order. `hits` is an array or null; `event` is the event's index
  // in "mc_events" when the whole spill is processed.
  template <typename Emit>
  void digitize(const Json::Value& hits, std::optional<Json::ArrayIndex> event,
                Json::Value& document, bool& marked, Emit&& emit) const;
  // Event assembly over either kind of record (see KLDigitMerger): the
  // Part's conversion, or the readout's (KLReadoutModel) once the datacards
  // switch one of its effects on.
  template <typename Records>
  Json::Value assemble(int event_number, Records& records, KLDigitMerger& merger,
                       KLReadoutModel::Event& readout) const;
  template <typename Records>
  Json::Value readout_digits(int event_number, Records& records, const KLDigitMerger& merger,
                             const KLReadoutModel::Event& readout) const;

  std::unique_ptr<VorlModule> _geometry_model;
  std::vector<const VorlModule*> _kl_modules;
  Json::Value _configuration;
  // Cell number to KL module, built from _kl_modules with the model.
  KLCellIndex _cell_index;
  // The readout effects of the datacards, read at birth.
  KLReadoutModel _readout;
};

}  // namespace NEBU

#endif
