#ifndef NEBU_TESTS_FRAMEWORK_PYTHON_PROBEMAP_HH
#define NEBU_TESTS_FRAMEWORK_PYTHON_PROBEMAP_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <string>

#include <json/json.h>

#include "framework/module/MapBase.hh"

namespace NEBU {

// A small map module that exercises the framework. Each spill gets a copy of
// one of its members: the member named by the spill's "probe_source", else by
// the datacards' "source", else "payload", copied to the datacards' "target"
// (default "copy"). A spill with "raise" then fails, after the copy was made:
// "framework" throws the framework's Exception, "standard" a
// std::runtime_error, "foreign" an int.
//
// Datacards are a JSON object. With "birth_raise" ("standard" or "foreign")
// birth fails and keeps the datacards it had; with "death_raise"
// ("framework" or "foreign") death fails.
class ProbeMap : public MapBase<Json::Value> {
 public:
  ProbeMap();
  ~ProbeMap() override;

  void _birth(const std::string& config_text) override;
  void _death() override;
  void _process(Json::Value* spill) const override;

 private:
  std::string datacard(const char* name, const char* fallback) const;

  Json::Value _datacards;
};

}  // namespace NEBU

#endif
