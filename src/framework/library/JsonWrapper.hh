#ifndef NEBU_FRAMEWORK_LIBRARY_JSONWRAPPER_HH
#define NEBU_FRAMEWORK_LIBRARY_JSONWRAPPER_HH

#include <string>

#include <CLHEP/Vector/ThreeVector.h>
#include <json/json.h>

namespace NEBU {

class JsonWrapper {
 public:
  // Parses JSON text; anything but white space after the document is refused.
  // Throws Exception with the parser's messages at "JsonWrapper::StringToJson".
  static Json::Value StringToJson(const std::string& text);

  // An object with numeric members "x", "y", "z".
  static CLHEP::Hep3Vector JsonToThreeVector(const Json::Value& value);
};

}  // namespace NEBU

#endif
