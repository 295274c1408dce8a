#ifndef NEBU_DIGITIZER_MODULE_ARDONEL_HH
#define NEBU_DIGITIZER_MODULE_ARDONEL_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "digitizer/model/KLDigitizerCore.hh"
#include "digitizer/module/KLDocumentDigitizer.hh"
#include "framework/module/MapBase.hh"

namespace NEBU {

// Monte Carlo digitizer of the KL calorimeter: turns the simulated energy
// deposits of each event into per-cell, per-PMT ADC digits, read out as the
// board does with the effects that the datacards switch on (KLReadoutModel).
// It is the framework's map module: the map base hands it each spill from
// Python as a document, and all it does with one is KLDocumentDigitizer's,
// which needs no interpreter; so the physics is built once, for every
// interpreter and for the C++ tests.
class Ardonel : public MapBase<Json::Value> {
 public:
  Ardonel() : MapBase<Json::Value>("Ardonel") {}

  void _birth(const std::string& config_text) override { _digitizer.birth(config_text); }
  void _death() override { _digitizer.death(); }
  void _process(Json::Value* document) const override { _digitizer._process(document); }

  Json::Value check_sanity_mc(const Json::Value& document) const {
    return _digitizer.check_sanity_mc(document);
  }
  int calculate_nphe_at_pmt(double distance, double energy) const {
    return _digitizer.calculate_nphe_at_pmt(distance, energy);
  }
  std::vector<Json::Value> make_kl_digits(Json::Value hits, Json::Value& document) const {
    return _digitizer.make_kl_digits(std::move(hits), document);
  }
  Json::Value fill_kl_evt(int event_number, std::vector<Json::Value> digits) const {
    return _digitizer.fill_kl_evt(event_number, std::move(digits));
  }
  bool check_param(Json::Value* first, Json::Value* other) const {
    return _digitizer.check_param(first, other);
  }

  // What the native spill path digitizes with.
  const KLDigitizerCore& core() const { return _digitizer.core(); }
  const Json::Value& configuration() const { return _digitizer.configuration(); }

 private:
  KLDocumentDigitizer _digitizer;
};

}  // namespace NEBU

#endif
