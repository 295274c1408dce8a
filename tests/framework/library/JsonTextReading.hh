#ifndef NEBU_TESTS_FRAMEWORK_LIBRARY_JSONTEXTREADING_HH
#define NEBU_TESTS_FRAMEWORK_LIBRARY_JSONTEXTREADING_HH

#include <string>

#include <json/json.h>

namespace NEBU {

// What one of the framework's text readers (JsonWrapper::StringToJson, or
// JsonWrapper::JsoncppToJson, jsoncpp's route alone) makes of a text: its
// document, or the message of the Exception it throws.
struct JsonTextReading {
  bool parsed = false;
  Json::Value document;
  std::string message;

  static JsonTextReading of(Json::Value (*read)(const std::string&), const std::string& text);
};

}  // namespace NEBU

#endif
