#include "digitizer/model/ConfigurationText.hh"

#include <memory>

#include "framework/library/Exception.hh"

namespace NEBU {

namespace {

[[noreturn]] void unparsed(const char* location) {
  throw Exception(Exception::recoverable, "Failed to parse Json Configuration", location);
}

}  // namespace

Json::Value parse_configuration_text(const std::string& config_text, const char* location) {
  // The parser takes a NUL for the end of the text, and would read what stands
  // before it as the whole configuration.
  if (config_text.find('\0') != std::string::npos) unparsed(location);
  Json::CharReaderBuilder builder;
  builder.settings_["collectComments"] = true;
  builder.settings_["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value configuration;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(config_text.data(), config_text.data() + config_text.size(),
                           &configuration, &errors);
  } catch (const Json::Exception&) {
    // Arrays and objects nested beyond the parser's depth limit.
  }
  if (!parsed) unparsed(location);
  return configuration;
}

}  // namespace NEBU
