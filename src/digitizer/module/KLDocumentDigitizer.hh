#ifndef NEBU_DIGITIZER_MODULE_KLDOCUMENTDIGITIZER_HH
#define NEBU_DIGITIZER_MODULE_KLDOCUMENTDIGITIZER_HH

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"
#include "digitizer/model/KLDigitizerCore.hh"
#include "framework/library/ModuleBase.hh"
#include "framework/library/VorlModule.hh"

namespace NEBU {

// The KL digitizer over Json::Value documents, free of Python: all that the
// map module Ardonel does with a spill once the map base has it as a
// document, and everything its birth reads. The physics is the core's
// (KLDigitizerCore); this is its adapter over documents.
class KLDocumentDigitizer : public ModuleBase {
 public:
  KLDocumentDigitizer();
  ~KLDocumentDigitizer() override;

  void _birth(const std::string& config_text) override;
  void _death() override;
  // Takes the compact-record path, for speed: the per-PMT digits of an event
  // are small structs (KLPmtDigit) merged by KLDigitMerger, made with the same
  // draws in the same order as the full records of make_kl_digits.
  void _process(Json::Value* document) const;

  Json::Value check_sanity_mc(const Json::Value& document) const;
  // The yield model (KLYieldModel) on the module's configuration.
  int calculate_nphe_at_pmt(double distance, double energy) const;

  // make_kl_digits, fill_kl_evt and check_param are the framework's
  // operations on full Json::Value records, kept for its callers and tests.
  // The first two share digitize and assemble with _process, and all of them
  // the core, so the physics, the readout effects and every message are
  // written once;
  // fill_kl_evt reads out one event as _process does, its own draws included.
  std::vector<Json::Value> make_kl_digits(Json::Value hits, Json::Value& document) const;
  Json::Value fill_kl_evt(int event_number, std::vector<Json::Value> digits) const;
  bool check_param(Json::Value* first, Json::Value* other) const;

  // Every datacards key that the module reads, in the order of the docs:
  // the geometry file, the yield model's constants, event assembly's, then
  // the readout's.
  static DatacardsKeys datacards_keys();

  // What the native spill path digitizes with: the core of the latest birth
  // and the configuration whose constants it reads.
  const KLDigitizerCore& core() const { return _core; }
  const Json::Value& configuration() const { return _configuration; }

 private:
  // The checked event list, in place. A document that is neither null nor an
  // object fails.
  const Json::Value& mc_events(const Json::Value& document) const;
  // Hit digitization through the core, shared by the full records of
  // make_kl_digits and the compact ones of _process: `emit(hit, KLPmtDigit)`
  // gets the PMTs of each hit in order. `hits` is an array or null; `event`
  // is the event's index in "mc_events" when the whole spill is processed.
  // Fails, naming the hit's place, for a hit whose members cannot be read as
  // the model needs them (see KLHitMembers).
  template <typename Emit>
  void digitize(const Json::Value& hits, std::optional<Json::ArrayIndex> event,
                Json::Value& document, Emit&& emit) const;
  // Event assembly through the core over either kind of record, into the
  // "kl" array of the event.
  template <typename Records>
  Json::Value assemble(int event_number, Records& records, KLDigitizerCore::EventWork& work) const;

  std::unique_ptr<VorlModule> _geometry_model;
  std::vector<const VorlModule*> _kl_modules;
  Json::Value _configuration;
  // The physics, on the cells of _kl_modules and the readout effects of the
  // datacards, read at birth.
  KLDigitizerCore _core;
};

}  // namespace NEBU

#endif
