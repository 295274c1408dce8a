#ifndef NEBU_DIGITIZER_MODULE_JSONKLDIGITRECORDS_HH
#define NEBU_DIGITIZER_MODULE_JSONKLDIGITRECORDS_HH

#include <cstddef>
#include <vector>

#include <json/json.h>

namespace NEBU {

// Event assembly's view of full per-PMT digit records. Members are read
// through the auto-creating access, on the caller's own copy of the records:
// a missing member reads as 0 (or the empty key text). What only the
// readout's effects read ("arrival_time", "hit") must be there, as make_kl_digits
// writes it, or the event fails at "Ardonel::fill_kl_evt".
class JsonKLDigitRecords {
 public:
  explicit JsonKLDigitRecords(std::vector<Json::Value>& records) : _records(records) {}

  std::size_t size() const { return _records.size(); }
  bool is_used(std::size_t index) { return _records[index]["isUsed"].asInt() != 0; }
  int cell(std::size_t index) { return _records[index]["cell"].asInt(); }
  int pmt(std::size_t index) { return _records[index]["pmt"].asInt(); }
  int npe(std::size_t index) { return _records[index]["npe"].asInt(); }
  Json::Value kl_key(std::size_t index) {
    return Json::Value(_records[index]["kl_key"].asString());
  }
  double arrival_time(std::size_t index) const;
  int hit(std::size_t index) const;

 private:
  // The member `name` of record `index`, which must be a number.
  const Json::Value& number(std::size_t index, const char* name) const;

  std::vector<Json::Value>& _records;
};

}  // namespace NEBU

#endif
