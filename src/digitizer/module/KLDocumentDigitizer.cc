#include "digitizer/module/KLDocumentDigitizer.hh"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <CLHEP/Vector/ThreeVector.h>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/CompactKLDigitRecords.hh"
#include "digitizer/model/ConfigurationText.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "digitizer/model/KLCalibrationFile.hh"
#include "digitizer/model/KLChannelCalibration.hh"
#include "digitizer/model/KLConfigurationConstants.hh"
#include "digitizer/model/KLDigitRecord.hh"
#include "digitizer/model/KLDigitSchema.hh"
#include "digitizer/model/KLPmtDigit.hh"
#include "digitizer/model/KLReadoutDigit.hh"
#include "digitizer/model/KLReadoutModel.hh"
#include "digitizer/model/KLReadoutSettings.hh"
#include "digitizer/model/KLYieldConstants.hh"
#include "digitizer/model/KLYieldModel.hh"
#include "digitizer/module/JsonKLDigitRecords.hh"
#include "digitizer/module/KLHitMembers.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

using ArdonelLocation::kBirth;
using ArdonelLocation::kBirthGeometry;
using ArdonelLocation::kCheckSanityMC;
using ArdonelLocation::kMakeKLDigits;
using ArdonelLocation::kProcess;

// Where an event's digits go, named in every event of a spill.
const Json::StaticString kKlEvent("kl_event");
const Json::StaticString kKlDigits("kl_digits");
const Json::StaticString kKl("kl");

constexpr DatacardsKey kGeometryFile = DatacardsKey::required_key(
    "simulation_geometry_filename", DatacardsKey::Type::kFileName, DatacardsKey::Range::any(), "",
    "the geometry file (JSON) that gives the KL cells and the places of their PMTs");

[[noreturn]] void fail(const std::string& message, const char* location) {
  throw Exception(Exception::recoverable, message, location);
}

// What the auto-creating access can index by name: an object, or null, which
// it makes one.
bool indexable_by_name(const Json::Value& value) { return value.isObject() || value.isNull(); }

// The path of the digits of events 0 to event_count - 1 under "recon_events"
// must be one that the auto-creating access can walk: checked before the
// document changes, since the access would fail part-way with a text of the
// JSON library's.
void check_output_path(const Json::Value& document, Json::ArrayIndex event_count) {
  const Json::Value* recon_events = event_count ? find_member(document, "recon_events") : nullptr;
  if (!recon_events || recon_events->isNull()) return;
  if (!recon_events->isArray())
    fail("\"recon_events\" is " + json_excerpt(*recon_events) + ", not an array", kProcess);
  const Json::ArrayIndex entries = std::min(event_count, recon_events->size());
  for (Json::ArrayIndex index = 0; index < entries; ++index) {
    const auto fail_entry = [index](const std::string& problem) {
      fail("Entry " + std::to_string(index) + " of \"recon_events\"" + problem, kProcess);
    };
    const Json::Value& entry = (*recon_events)[index];
    if (!indexable_by_name(entry)) fail_entry(" is " + json_excerpt(entry) + ", not an object");
    const Json::Value* kl_event = find_member(entry, "kl_event");
    if (!kl_event) continue;
    if (!indexable_by_name(*kl_event))
      fail_entry(": \"kl_event\" is " + json_excerpt(*kl_event) + ", not an object");
    const Json::Value* kl_digits = find_member(*kl_event, "kl_digits");
    if (kl_digits && !indexable_by_name(*kl_digits))
      fail_entry(": \"kl_digits\" of \"kl_event\" is " + json_excerpt(*kl_digits) +
                 ", not an object");
  }
}

// The "kl_hits" of event `index` of "mc_events"; null when the event has
// none. A null event has no hits.
const Json::Value* event_hits(const Json::Value& event, Json::ArrayIndex index) {
  if (!indexable_by_name(event))
    fail("Event " + std::to_string(index) + " of \"mc_events\" is " + json_excerpt(event) +
             ", not an object",
         kProcess);
  const Json::Value* hits = find_member(event, "kl_hits");
  if (hits && !hits->isArray())
    fail("Event " + std::to_string(index) + ": \"kl_hits\" is " + json_excerpt(*hits) +
             ", not an array",
         kProcess);
  return hits;
}

void mark_physics_event(Json::Value& document) {
  if (!find_member(document, "daq_event_type")) document["daq_event_type"] = "physics_event";
}

// Event assembly's sink into the "kl" array of an event: each digit as a
// document of the members of KLDigitSchema, its key text that of the record
// which opened its group. The digits of a spill are many and their member
// names always the same: the names are the schema's static strings, not
// copied into every digit.
template <typename Records>
class JsonDigitSink {
 public:
  JsonDigitSink(Records& records, Json::Value& kl) : _records(records), _kl(kl) {}

  template <typename Links>
  void digit(const KLDigitRecord& record, Links&& links) {
    // The record's key is read before its links, which may fail.
    Json::Value kl_key = record.first == KLReadoutDigit::kNoRecord
                             ? KLPmtDigit{record.cell, record.pmt, 0}.kl_key()
                             : _records.kl_key(record.first);
    Json::Value digit(Json::objectValue);
    KLDigitSchema::walk<kKLDigitMembersWritten>(
        [&](auto member) { set_member<decltype(member)>(digit, record, kl_key, links); });
    _kl.append(std::move(digit));
  }

 private:
  using Value = KLDigitSchema::Value;

  template <typename Member, typename Links>
  static void set_member(Json::Value& digit, const KLDigitRecord& record, Json::Value& kl_key,
                         Links& links) {
    constexpr const auto& member = Member::kWritten.member;
    if (!KLDigitSchema::present(member, record)) return;
    Json::Value& value = digit[Json::StaticString(member.name.data())];
    if constexpr (member.value == Value::kCell) {
      value = record.cell;
    } else if constexpr (member.value == Value::kPmt) {
      value = record.pmt;
    } else if constexpr (member.value == Value::kCharge) {
      value = record.charge;
    } else if constexpr (member.value == Value::kKey) {
      value = std::move(kl_key);
    } else if constexpr (member.value == Value::kEventNumber) {
      value = record.event_number;
    } else if constexpr (member.value == Value::kSaturated) {
      value = *record.saturated ? 1 : 0;
    } else if constexpr (member.value == Value::kTime) {
      value = *record.time;
    } else if constexpr (member.value == Value::kTruthLinks) {
      value = link_list(links());
    } else {
      static_assert(member.value == Value::kSamples);
      value = Json::Value(Json::arrayValue);
      for (std::size_t index = 0; index < record.sample_count; ++index)
        value.append(record.samples[index]);
    }
  }

  static Json::Value link_list(const std::vector<KLDigitRecord::TruthLink>& links) {
    Json::Value list(Json::arrayValue);
    for (const KLDigitRecord::TruthLink& link : links) {
      Json::Value& written = list.append(Json::Value(Json::objectValue));
      KLDigitSchema::walk<kKLLinkMembersWritten>([&](auto member) {
        constexpr const auto& link_member = decltype(member)::kWritten.member;
        written[Json::StaticString(link_member.name.data())] =
            link_member.value == KLDigitSchema::LinkValue::kHit ? link.hit : link.npe;
      });
    }
    return list;
  }

  Records& _records;
  Json::Value& _kl;
};

// With the readout's time (`timed`) the record carries the arrival, with its
// truth links (`linked`) the index of its hit.
Json::Value pmt_digit_record(const Json::Value& hit, const KLPmtDigit& digit, bool timed,
                             bool linked) {
  Json::Value record(Json::objectValue);
  record["kl_key"] = digit.kl_key();
  record["cell"] = digit.cell;
  record["pmt"] = digit.pmt;
  record["npe"] = digit.npe;
  record["isUsed"] = 0;
  record["channel_id"] = hit["channel_id"];
  record["time"] = hit["time"];
  record["mc_mom"] = hit["momentum"];
  record["mc_position"] = hit["position"];
  if (timed) record["arrival_time"] = digit.arrival_time;
  if (linked) record["hit"] = digit.hit;
  return record;
}

}  // namespace

KLDocumentDigitizer::KLDocumentDigitizer() : ModuleBase("Ardonel") {}

KLDocumentDigitizer::~KLDocumentDigitizer() {}

void KLDocumentDigitizer::_birth(const std::string& config_text) {
  // Everything is built aside and only then put in place, so that a birth that
  // fails leaves the module as the previous one made it.
  Json::Value configuration = parse_configuration_text(config_text, kBirth);
  // A null document has no members, so no geometry file name either.
  if (!indexable_by_name(configuration))
    fail("Configuration is " + json_excerpt(configuration) + ", not an object", kBirth);
  const Json::Value* file_name = find_member(configuration, kGeometryFile.name);
  if (!file_name) fail("Could not find geometry file", kBirthGeometry);
  // What the string conversion takes (a number becomes its digits) is read as
  // before; a list or an object names no file.
  if (file_name->isArray() || file_name->isObject())
    fail(std::string(kGeometryFile.name) + " in config is " + json_excerpt(*file_name) +
             ", not a string",
         kBirthGeometry);
  std::unique_ptr<VorlModule> geometry_model = std::make_unique<VorlModule>(file_name->asString());
  std::vector<const VorlModule*> kl_modules =
      geometry_model->findModulesByPropertyString("SensitiveDetector", "KL");
  KLCellIndex cell_index(kl_modules);
  const std::vector<int> cell_numbers = cell_index.cell_numbers();
  const KLReadoutSettings readout_settings = KLReadoutSettings::read(configuration);
  std::optional<KLCalibrationFile> calibration_file;
  if (readout_settings.calibration_file)
    calibration_file = KLCalibrationFile::read(*readout_settings.calibration_file);
  KLDigitizerCore core(
      std::move(cell_index),
      KLReadoutModel(readout_settings,
                     KLChannelCalibration(cell_numbers, readout_settings, calibration_file)));

  _configuration.swap(configuration);
  _geometry_model.swap(geometry_model);
  _kl_modules.swap(kl_modules);
  _core.swap(core);
}

void KLDocumentDigitizer::_death() {}

const Json::Value& KLDocumentDigitizer::mc_events(const Json::Value& document) const {
  // A null document has no members, so no "mc_events" either.
  if (!indexable_by_name(document))
    fail("Spill document is " + json_excerpt(document) + ", not an object", kCheckSanityMC);
  const Json::Value* events = find_member(document, "mc_events");
  if (!events) fail("Missing MC branch from data", kCheckSanityMC);
  if (!events->isArray()) fail("MC branch isn't an array", kCheckSanityMC);
  return *events;
}

Json::Value KLDocumentDigitizer::check_sanity_mc(const Json::Value& document) const {
  return mc_events(document);
}

template <typename Emit>
void KLDocumentDigitizer::digitize(const Json::Value& hits, std::optional<Json::ArrayIndex> event,
                                   Json::Value& document, Emit&& emit) const {
  KLConfigurationConstants constants(_configuration);
  // The mark cannot go away while the spill is processed, so it is looked for
  // only until it is there.
  bool marked = false;
  const auto mark = [&document, &marked] {
    if (marked) return;
    mark_physics_event(document);
    marked = true;
  };
  const Json::ArrayIndex hit_count = hits.size();
  for (Json::ArrayIndex index = 0; index < hit_count; ++index) {
    const Json::Value& hit = hits[index];
    const KLHitPlace place(event, index);
    const KLDigitizerCore::HitSignal signal =
        _core.digitize_hit(KLHitMembers(hit, place), constants, mark);
    const int hit_index = static_cast<int>(index);
    emit(hit, KLDigitizerCore::pmt_digit(signal, 0, hit_index));
    emit(hit, KLDigitizerCore::pmt_digit(signal, 1, hit_index));
  }
}

// The framework's signature takes the hits by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::vector<Json::Value> KLDocumentDigitizer::make_kl_digits(Json::Value hits,
                                                             Json::Value& document) const {
  // Null is how an event without "kl_hits" reaches here: it has no hits.
  if (!hits.isArray() && !hits.isNull())
    fail("\"kl_hits\" is " + json_excerpt(hits) + ", not an array", kMakeKLDigits);
  std::vector<Json::Value> records;
  const bool timed = _core.readout().time_on();
  const bool linked = _core.readout().truth_links();
  digitize(hits, std::nullopt, document,
           [&records, timed, linked](const Json::Value& hit, const KLPmtDigit& digit) {
             records.push_back(pmt_digit_record(hit, digit, timed, linked));
           });
  return records;
}

int KLDocumentDigitizer::calculate_nphe_at_pmt(double distance, double energy) const {
  return KLYieldModel(KLConfigurationConstants(_configuration).yield(), _core.readout().gain())
      .amplified_count(distance, energy);
}

Json::Value KLDocumentDigitizer::fill_kl_evt(int event_number,
                                             std::vector<Json::Value> digits) const {
  JsonKLDigitRecords records(digits);
  KLDigitizerCore::EventWork work;
  return assemble(event_number, records, work);
}

template <typename Records>
Json::Value KLDocumentDigitizer::assemble(int event_number, Records& records,
                                          KLDigitizerCore::EventWork& work) const {
  KLConfigurationConstants constants(_configuration);
  Json::Value kl(Json::arrayValue);
  JsonDigitSink<Records> sink(records, kl);
  _core.assemble(event_number, records, constants, work, sink);
  return kl;
}

void KLDocumentDigitizer::_process(Json::Value* document) const {
  // The event list is only read while the document grows: new members of an
  // object never move the existing ones.
  const Json::Value& events = mc_events(*document);
  const Json::ArrayIndex event_count = events.size();
  check_output_path(*document, event_count);
  std::vector<KLPmtDigit> digits;
  KLDigitizerCore::EventWork work;
  Json::Value* recon_events = nullptr;
  for (Json::ArrayIndex index = 0; index < event_count; ++index) {
    const Json::Value* hits = event_hits(events[index], index);
    digits.clear();
    if (hits) digits.reserve(2 * static_cast<std::size_t>(hits->size()));
    digitize(hits ? *hits : Json::Value::nullSingleton(), index, *document,
             [&digits](const Json::Value&, const KLPmtDigit& digit) { digits.push_back(digit); });
    CompactKLDigitRecords records(digits);
    Json::Value kl = assemble(static_cast<int>(index), records, work);
    // Made only once an event has succeeded: a spill that fails at its first
    // event gains no "recon_events".
    if (!recon_events) recon_events = &(*document)["recon_events"];
    (*recon_events)[index][kKlEvent][kKlDigits][kKl] = std::move(kl);
  }
}

DatacardsKeys KLDocumentDigitizer::datacards_keys() {
  DatacardsKeys keys{kGeometryFile};
  for (const DatacardsKeys& declared :
       {KLYieldConstants::keys(), KLConfigurationConstants::keys(), KLReadoutSettings::keys()})
    keys.insert(keys.end(), declared.begin(), declared.end());
  return keys;
}

bool KLDocumentDigitizer::check_param(Json::Value* first, Json::Value* other) const {
  const int first_cell = (*first)["cell"].asInt();
  const int other_cell = (*other)["cell"].asInt();
  const int first_pmt = (*first)["pmt"].asInt();
  const int other_pmt = (*other)["pmt"].asInt();
  const int other_used = (*other)["isUsed"].asInt();
  return first_cell == other_cell && first_pmt == other_pmt && other_used == 0;
}

}  // namespace NEBU
