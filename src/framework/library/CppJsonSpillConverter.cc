/*
 * Builds the JSON document of a spill from the native event tree. _convert creates the document
 * and write_spill fills it, going down through mc_event and kl_hit to three_vector, each of which
 * returns a finished value for its parent to store. The member names have to match those that
 * JsonCppSpillConverter reads.
 */
#include "framework/library/CppJsonSpillConverter.hh"

#include <memory>

namespace NEBU {

namespace {

Json::Value three_vector(const CLHEP::Hep3Vector& vector) {
  Json::Value value(Json::objectValue);
  value["x"] = vector.x();
  value["y"] = vector.y();
  value["z"] = vector.z();
  return value;
}

Json::Value kl_hit(const KLHit& hit) {
  Json::Value value(Json::objectValue);
  // Indexing the new null member turns it into an object, which gives {"channel_id": {"cell": 5}}
  // for cell 5.
  value["channel_id"]["cell"] = hit.cell;
  value["energy_deposited"] = hit.energy_deposited;
  value["time"] = hit.time;
  value["momentum"] = three_vector(hit.momentum);
  value["position"] = three_vector(hit.position);
  return value;
}

Json::Value mc_event(const MCEvent& event) {
  Json::Value hits(Json::arrayValue);
  for (const KLHit& hit : event.kl_hits) hits.append(kl_hit(hit));
  Json::Value value(Json::objectValue);
  value["kl_hits"] = std::move(hits);
  return value;
}

void write_spill(const Spill& spill, Json::Value& document) {
  document["run_number"] = spill.GetRunNumber();
  document["spill_number"] = spill.GetSpillNumber();
  if (!spill.GetDaqEventType().empty()) document["daq_event_type"] = spill.GetDaqEventType();
  const std::vector<MCEvent>* events = spill.GetMCEvents();
  // No event list leaves mc_events out, whereas an empty list is written as [].
  if (!events) return;
  Json::Value& mc_events = document["mc_events"] = Json::Value(Json::arrayValue);
  for (const MCEvent& event : *events) mc_events.append(mc_event(event));
}

}  // namespace

CppJsonSpillConverter::CppJsonSpillConverter()
    : ConverterBase<Data, Json::Value>("CppJsonSpillConverter") {}

CppJsonSpillConverter::~CppJsonSpillConverter() {}

// A data object without a spill reads as an empty spill.
Json::Value* CppJsonSpillConverter::_convert(const Data* input) const {
  auto document = std::make_unique<Json::Value>(Json::objectValue);
  const Spill* spill = input->GetSpill();
  // Both branches yield a temporary, so an existing spill is copied here; the temporary lives
  // until write_spill returns.
  write_spill(spill ? *spill : Spill(), *document);
  return document.release();
}

}  // namespace NEBU
