#ifndef NEBU_FRAMEWORK_LIBRARY_JSONWRAPPER_HH
#define NEBU_FRAMEWORK_LIBRARY_JSONWRAPPER_HH

#include <string>

#include <CLHEP/Vector/ThreeVector.h>
#include <json/json.h>

namespace NEBU {

class JsonWrapper {
 public:
  // Parses JSON text, all of its bytes; anything but white space after the
  // document is refused, as are a NUL anywhere and arrays and objects nested
  // more than 1000 deep. Throws Exception with the parser's messages (line and
  // column) at "JsonWrapper::StringToJson". Text that simdjson reads with
  // the meaning jsoncpp gives it is read by simdjson, the rest by jsoncpp:
  // the documents and the messages are jsoncpp's either way.
  static Json::Value StringToJson(const std::string& text);

  // An object with numeric members "x", "y", "z".
  static CLHEP::Hep3Vector JsonToThreeVector(const Json::Value& value);
};

}  // namespace NEBU

#endif
