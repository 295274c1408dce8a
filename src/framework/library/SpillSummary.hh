#ifndef NEBU_FRAMEWORK_LIBRARY_SPILLSUMMARY_HH
#define NEBU_FRAMEWORK_LIBRARY_SPILLSUMMARY_HH

#include <cstddef>
#include <string>
#include <vector>

#include <json/json.h>

namespace NEBU {

// What a run control prints of a spill document, read from the document in
// place: its MC events, their KL hits, the KL digits of its reconstructed
// events, and the failures recorded in it. A part of another shape than the
// spill layout counts nothing, whatever it holds.
class SpillSummary {
 public:
  explicit SpillSummary(const Json::Value& document);

  // The size of "mc_events".
  std::size_t events() const { return _events; }
  // The sizes of mc_events[i]["kl_hits"] added up.
  std::size_t kl_hits() const { return _kl_hits; }
  // The sizes of recon_events[i]["kl_event"]["kl_digits"]["kl"] added up.
  std::size_t kl_digits() const { return _kl_digits; }
  // "NAME: message" for each element of each array member NAME of "errors",
  // in member order: a string element as it is, anything else as compact
  // JSON text; a member that is not an array gives one entry of its compact
  // JSON text.
  const std::vector<std::string>& errors() const { return _errors; }

 private:
  void count_mc_events(const Json::Value& document);
  void count_kl_digits(const Json::Value& document);
  void collect_errors(const Json::Value& document);

  std::size_t _events = 0;
  std::size_t _kl_hits = 0;
  std::size_t _kl_digits = 0;
  std::vector<std::string> _errors;
};

}  // namespace NEBU

#endif
