/*
 * Turns the digits of each event in a spill document into reconstructed cells, checking the form
 * of what it reads on the way. Birth builds the reconstructor from configuration, geometry and an
 * optional calibration file, and has to come before processing. Processing gathers one event's
 * digits in a KLRecoEvent, which hands back an estimate per cell through a callback that makes it
 * JSON. The results wait in a side list until the last event has succeeded, and only then go into
 * the document.
 */
#include "reconstruction/module/KLDocumentReconstructor.hh"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "digitizer/model/ConfigurationText.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "digitizer/model/KLCellIndex.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"
#include "framework/library/VorlModule.hh"
#include "reconstruction/model/KLRecoCalibration.hh"
#include "reconstruction/model/KLRecoConstants.hh"
#include "reconstruction/model/KLRecoEvent.hh"
#include "reconstruction/model/KLRecoLocations.hh"

namespace NEBU {

namespace {

using KLRecoLocation::kBirth;
using KLRecoLocation::kProcess;

// The location defaults to the processing step, so code that runs at birth has to pass kBirth
// itself.
[[noreturn]] void fail(const std::string& message, const char* location = kProcess) {
  throw Exception(Exception::recoverable, message, location);
}

Json::Value parse_configuration(const std::string& config_text) {
  Json::Value configuration = parse_configuration_text(config_text, kBirth);
  // Text can be valid JSON and still be an array or a number, in which no member could be looked
  // up.
  if (!configuration.isObject())
    fail("Configuration is " + json_excerpt(configuration) + ", not an object", kBirth);
  return configuration;
}

// Objects and null are the two kinds of Json::Value in which a member may be looked up; null
// stands for a level without content.
bool object_or_null(const Json::Value& value) { return value.isObject() || value.isNull(); }

// A member of `digit` that the reconstruction reads, checked.
class DigitMembers {
 public:
  // The place is put together once and starts each message about this digit, as in: Event 2, KL
  // digit 0 has no "pmt".
  DigitMembers(const Json::Value& digit, Json::ArrayIndex event, Json::ArrayIndex index)
      : _digit(digit),
        _place("Event " + std::to_string(event) + ", KL digit " + std::to_string(index)) {
    if (!digit.isObject()) fail(_place + " is " + json_excerpt(digit) + ", not an object");
  }

  // The requirement is only wording for the message; the test itself is isInt and the lowest
  // value. A charge_pm of 0 with lowest 1 fails as "not an integer above 0".
  int integer(const char* name, int lowest, const char* requirement) const {
    const Json::Value* value = find_member(_digit, name);
    if (!value) fail(_place + " has no \"" + name + "\"");
    // isInt has to come first, since asInt throws on a value that does not fit an int.
    if (!value->isInt() || value->asInt() < lowest) fail_member(name, *value, requirement);
    return value->asInt();
  }

  int pmt() const {
    const int pmt = integer("pmt", 0, "0 or 1");
    // The result indexes the two readings of a cell in KLRecoEvent::reconstruct, so 2 or more must
    // not get through. The member can be dereferenced here because integer has already found it.
    if (pmt > 1) fail_member("pmt", *find_member(_digit, "pmt"), "0 or 1");
    return pmt;
  }

  bool saturated() const {
    const Json::Value* value = find_member(_digit, "saturated");
    // A digit without the member counts as not saturated; one that has it must hold the number 0
    // or 1, and a JSON true is refused.
    if (!value) return false;
    if (!value->isInt() || value->asInt() < 0 || value->asInt() > 1)
      fail_member("saturated", *value, "0 or 1");
    return value->asInt() == 1;
  }

  std::optional<double> time() const {
    const Json::Value* value = find_member(_digit, "time");
    if (!value) return std::nullopt;
    // Booleans are excluded by name so that true is not read as a time of 1.
    if (!value->isNumeric() || value->isBool()) fail_member("time", *value, "a number");
    return value->asDouble();
  }

  // Null means that the digit has no such member, which the caller keeps apart from an empty
  // array.
  const Json::Value* hits() const {
    const Json::Value* value = find_member(_digit, "hits");
    if (value && !value->isArray()) fail_member("hits", *value, "an array");
    return value;
  }

 private:
  [[noreturn]] void fail_member(const char* name, const Json::Value& value,
                                const char* requirement) const {
    fail(_place + ": \"" + name + "\" is " + json_excerpt(value) + ", not " + requirement);
  }

  // Held by reference, so the digit's JSON must outlive this object.
  const Json::Value& _digit;
  std::string _place;
};

// The "kl" array of the digits of entry `index` of "recon_events", or null
// when the entry has none.
const Json::Value* event_digits(const Json::Value& entry, Json::ArrayIndex index) {
  const std::string place = "Entry " + std::to_string(index) + " of \"recon_events\"";
  if (!object_or_null(entry)) fail(place + " is " + json_excerpt(entry) + ", not an object");
  const Json::Value* kl_event = find_member(entry, "kl_event");
  // A missing level, here or in the two steps below, means an event without digits and not a
  // failure; a level of the wrong kind throws.
  if (!kl_event) return nullptr;
  if (!object_or_null(*kl_event))
    fail(place + ": \"kl_event\" is " + json_excerpt(*kl_event) + ", not an object");
  const Json::Value* kl_digits = find_member(*kl_event, "kl_digits");
  if (!kl_digits) return nullptr;
  if (!object_or_null(*kl_digits))
    fail(place + ": \"kl_digits\" of \"kl_event\" is " + json_excerpt(*kl_digits) +
         ", not an object");
  const Json::Value* kl = find_member(*kl_digits, "kl");
  if (!kl) return nullptr;
  // Null does not pass this check, unlike those of the levels above.
  if (!kl->isArray())
    fail(place + ": \"kl\" of \"kl_digits\" is " + json_excerpt(*kl) + ", not an array");
  return kl;
}

Json::Value cell_document(const KLCellEstimate& estimate) {
  Json::Value cell(Json::objectValue);
  // An estimate without a value leaves the member out, so a reader can tell a missing time from a
  // time of 0.
  const auto real = [&cell](const char* name, const std::optional<double>& value) {
    if (value) cell[name] = *value;
  };
  real("along_ratio", estimate.along_ratio);
  real("along_ratio_error", estimate.along_ratio_error);
  real("along_time", estimate.along_time);
  real("along_time_error", estimate.along_time_error);
  cell["cell"] = estimate.cell;
  cell["energy"] = estimate.energy;
  cell["energy_error"] = estimate.energy_error;
  // Flags go out as the numbers 0 and 1, the form in which a digit's saturated is read.
  cell["noise_only"] = estimate.noise_only ? 1 : 0;
  cell["pmts"] = estimate.pmts;
  cell["saturated"] = estimate.saturated ? 1 : 0;
  if (estimate.single_pmt) cell["single_pmt"] = *estimate.single_pmt;
  real("time", estimate.time);
  cell["x"] = estimate.x;
  cell["y"] = estimate.y;
  cell["z"] = estimate.z;
  return cell;
}

}  // namespace

KLDocumentReconstructor::KLDocumentReconstructor() : ModuleBase("KLCellReconstruction") {}

void KLDocumentReconstructor::_birth(const std::string& config_text) {
  const Json::Value configuration = parse_configuration(config_text);
  const Json::Value* file_name = find_member(configuration, "simulation_geometry_filename");
  if (!file_name) fail("Could not find geometry file", kBirth);
  if (!file_name->isString())
    fail("simulation_geometry_filename in config is " + json_excerpt(*file_name) + ", not a string",
         kBirth);
  KLRecoConstants constants = KLRecoConstants::read(configuration);
  const VorlModule geometry(file_name->asString());
  const KLCellIndex cells(geometry.findModulesByPropertyString("SensitiveDetector", "KL"));
  // Without a calibration file the default-constructed calibration is used.
  KLRecoCalibration calibration;
  if (constants.calibration_file)
    calibration = KLRecoCalibration::read(*constants.calibration_file);
  // The constants are moved away here, so calibration_file has to be read before this line.
  KLCellReconstructor reconstructor(cells, std::move(constants), std::move(calibration));
  // Reached only when everything above has succeeded: a failed birth leaves the earlier
  // reconstructor in place.
  _reconstructor.swap(reconstructor);
}

void KLDocumentReconstructor::_process(Json::Value* document) const {
  if (!object_or_null(*document))
    fail("Spill document is " + json_excerpt(*document) + ", not an object");
  const Json::Value* recon_events = find_member(*document, "recon_events");
  // A spill without events is no failure and stays unchanged.
  if (!recon_events || recon_events->isNull()) return;
  if (!recon_events->isArray())
    fail("\"recon_events\" is " + json_excerpt(*recon_events) + ", not an array");
  // Every event is reconstructed before the document changes.
  std::vector<std::pair<Json::ArrayIndex, Json::Value>> cells;
  KLRecoEvent event;
  for (Json::ArrayIndex index = 0; index < recon_events->size(); ++index) {
    const Json::Value* digits = event_digits((*recon_events)[index], index);
    // An event without a "kl" array gets no cells member, whereas one with an empty array goes on
    // and gets an empty list.
    if (!digits) continue;
    // Without this the digits of the event before would be reconstructed again as part of this
    // one.
    event.clear();
    for (Json::ArrayIndex number = 0; number < digits->size(); ++number) {
      const DigitMembers digit((*digits)[number], index, number);
      KLPmtReading reading;
      reading.present = true;
      // The lowest int as bound lets every int through, negative cell numbers too; whether the
      // cell exists is left to the reconstructor.
      const int cell = digit.integer("cell", std::numeric_limits<int>::min(), "an integer");
      const int pmt = digit.pmt();
      reading.charge = digit.integer("charge_pm", 1, "an integer above 0");
      reading.saturated = digit.saturated();
      reading.time = digit.time();
      // The two flags passed on tell three cases apart: no member gives false and false, an empty
      // array true and true, a filled one true and false. The charge must be set by now, as it is
      // passed too.
      const Json::Value* hits = digit.hits();
      reading.noise =
          _reconstructor.noise_only(hits != nullptr, hits && hits->empty(), reading.charge);
      event.add(cell, pmt, reading);
    }
    // Starts as an array, so that an event without a usable digit gives [] and not null.
    Json::Value kl(Json::arrayValue);
    event.reconstruct(_reconstructor, index, [&kl](const KLCellEstimate& estimate) {
      kl.append(cell_document(estimate));
    });
    // The index is kept because skipped events leave gaps: if event 1 of three has no digits, the
    // list holds 0 and 2.
    cells.emplace_back(index, std::move(kl));
  }
  // The entries listed have an object as kl_event, since event_digits found the digits inside it.
  // An earlier kl list under kl_cells is replaced.
  Json::Value& events = (*document)["recon_events"];
  for (auto& [index, kl] : cells) events[index]["kl_event"]["kl_cells"]["kl"] = std::move(kl);
}

// Static, so the keys can be listed without a born module.
DatacardsKeys KLDocumentReconstructor::datacards_keys() { return KLRecoConstants::keys(); }

}  // namespace NEBU
