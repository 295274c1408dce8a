#ifndef NEBU_FRAMEWORK_LIBRARY_JSONWRAPPER_HH
#define NEBU_FRAMEWORK_LIBRARY_JSONWRAPPER_HH

#include <cstddef>
#include <string>

#include <CLHEP/Vector/ThreeVector.h>
#include <json/json.h>

namespace NEBU {

class JsonWrapper {
 public:
  // Arrays and objects nested deeper than this are refused, so that reading
  // and destroying a document never recurse without bound.
  static constexpr std::size_t kDeepestNesting = 1000;

  // Parses JSON text, all of its bytes; anything but white space after the
  // document is refused, as are a NUL anywhere and arrays and objects nested
  // more than 1000 deep. Throws Exception with the parser's messages (line and
  // column) at "JsonWrapper::StringToJson". Text that simdjson reads with
  // the meaning jsoncpp gives it is read by simdjson, the rest by jsoncpp:
  // the documents and the messages are jsoncpp's either way.
  static Json::Value StringToJson(const std::string& text);

  // jsoncpp's reading alone, with its messages: what StringToJson gives for
  // the texts its fast route leaves to jsoncpp. A NUL is not looked for; the
  // parser takes it for the end of the text.
  static Json::Value JsoncppToJson(const std::string& text);

  // An object with numeric members "x", "y", "z".
  static CLHEP::Hep3Vector JsonToThreeVector(const Json::Value& value);
};

}  // namespace NEBU

#endif
