#ifndef NEBU_FRAMEWORK_LIBRARY_CPPERRORHANDLER_HH
#define NEBU_FRAMEWORK_LIBRARY_CPPERRORHANDLER_HH

#include <exception>
#include <string>

#include <json/json.h>

namespace NEBU {

// Records failures inside the data stream: document["errors"][class_name]
// is an array to which each failure's what() text is appended.
class CppErrorHandler {
 public:
  static CppErrorHandler* getInstance();

  Json::Value HandleStdExc(Json::Value document, std::exception& exc, std::string class_name);

 private:
  CppErrorHandler() = default;
};

}  // namespace NEBU

#endif
