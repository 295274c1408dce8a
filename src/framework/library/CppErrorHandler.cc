#include "framework/library/CppErrorHandler.hh"

#include <utility>

namespace NEBU {

namespace {

// Makes `value` an object; a value of another kind is kept under `member` of
// the new object rather than lost.
void make_object(Json::Value& value, const char* member) {
  if (value.isObject()) return;
  Json::Value object(Json::objectValue);
  if (!value.isNull()) object[member] = std::move(value);
  value = std::move(object);
}

// Makes `value` an array; a value of another kind becomes its first element.
void make_array(Json::Value& value) {
  if (value.isArray()) return;
  Json::Value array(Json::arrayValue);
  if (!value.isNull()) array.append(std::move(value));
  value = std::move(array);
}

}  // namespace

CppErrorHandler* CppErrorHandler::getInstance() {
  static CppErrorHandler instance;
  return &instance;
}

// The framework's signature takes the class name by value.
// NOLINTBEGIN(performance-unnecessary-value-param)
Json::Value CppErrorHandler::HandleStdExc(Json::Value document, std::exception& exc,
                                          std::string class_name) {
  // NOLINTEND(performance-unnecessary-value-param)
  make_object(document, "document");
  Json::Value& errors = document["errors"];
  make_object(errors, "errors");
  Json::Value& entries = errors[class_name];
  make_array(entries);
  entries.append(exc.what());
  return document;
}

}  // namespace NEBU
