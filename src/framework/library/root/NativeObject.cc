/*
 * Turns a class name, with or without JSON text, into a heap object held behind a type-erased
 * pointer. Each constructor goes through its own chain of name comparisons, make_default or
 * make_from_json, whose branches return a holder with a deleter for the real type. A name outside
 * the chain gives a null holder, so only the name is kept. A new class has to enter both chains
 * for both constructors to build it.
 */
#include "framework/library/root/NativeObject.hh"

#include <json/json.h>

#include "framework/library/Data.hh"
#include "framework/library/Exception.hh"
#include "framework/library/ImageData.hh"
#include "framework/library/JobFooterData.hh"
#include "framework/library/JobHeaderData.hh"
#include "framework/library/JsonCppSpillConverter.hh"
#include "framework/library/JsonMember.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/RunFooterData.hh"
#include "framework/library/RunHeaderData.hh"

namespace NEBU {

namespace {

const char* const kLocation = "NativeObject::NativeObject";

using Holder = std::unique_ptr<void, void (*)(void*)>;

// Deleting through void* would run no destructor, so the deleter casts back to T first. The lambda
// captures nothing, which lets it convert to the plain function pointer in Holder.
template <typename T>
Holder own(T* object) {
  return Holder(object, [](void* held) { delete static_cast<T*>(held); });
}

Holder nothing() {
  return Holder(nullptr, [](void*) {});
}

// Refuses a document such as an array before the lookup by name. Callers take a null result as an
// absent member and keep the default.
const Json::Value* member(const Json::Value& document, const char* name,
                          const std::string& class_name) {
  if (!document.isObject())
    throw Exception(Exception::recoverable,
                    "The JSON text of a " + class_name + " is not an object", kLocation);
  return find_member(document, name);
}

// T is deduced from the setter passed in. With "start_time" as name, {"start_time": 5} calls the
// setter with 5.0.
template <typename T>
Holder with_time(const Json::Value& document, const char* name, const std::string& class_name,
                 void (T::*set)(double)) {
  // Held by unique_ptr so that a throw below frees the half-filled object.
  auto object = std::make_unique<T>();
  if (const Json::Value* value = member(document, name, class_name)) {
    if (!value->isNumeric())
      throw Exception(Exception::recoverable,
                      std::string("\"") + name + "\" of a " + class_name + " is not a number",
                      kLocation);
    (object.get()->*set)(value->asDouble());
  }
  return own(object.release());
}

template <typename T>
Holder with_run_number(const Json::Value& document, const std::string& class_name) {
  auto object = std::make_unique<T>();
  if (const Json::Value* value = member(document, "run_number", class_name)) {
    // A number outside the range of int, such as 3000000000, is refused here rather than
    // converted.
    if (!value->isInt())
      throw Exception(Exception::recoverable,
                      "\"run_number\" of a " + class_name + " is not an int", kLocation);
    object->SetRunNumber(value->asInt());
  }
  return own(object.release());
}

Holder make_default(const std::string& class_name) {
  if (class_name == "NEBU::Data") return own(new Data());
  if (class_name == "NEBU::JobHeaderData") return own(new JobHeaderData());
  if (class_name == "NEBU::JobFooterData") return own(new JobFooterData());
  if (class_name == "NEBU::RunHeaderData") return own(new RunHeaderData());
  if (class_name == "NEBU::RunFooterData") return own(new RunFooterData());
  if (class_name == "NEBU::ImageData") return own(new ImageData());
  return nothing();
}

Holder make_from_json(const std::string& class_name, const std::string& json_text) {
  // Parsed before the name is compared, so malformed text throws even for a class that would end
  // in nothing().
  const Json::Value document = JsonWrapper::StringToJson(json_text);
  if (class_name == "NEBU::Data") return own(JsonCppSpillConverter().convert(&document));
  if (class_name == "NEBU::JobHeaderData")
    return with_time(document, "start_time", class_name, &JobHeaderData::SetStartTime);
  if (class_name == "NEBU::JobFooterData")
    return with_time(document, "end_time", class_name, &JobFooterData::SetEndTime);
  if (class_name == "NEBU::RunHeaderData")
    return with_run_number<RunHeaderData>(document, class_name);
  if (class_name == "NEBU::RunFooterData")
    return with_run_number<RunFooterData>(document, class_name);
  if (class_name == "NEBU::ImageData") return with_run_number<ImageData>(document, class_name);
  return nothing();
}

}  // namespace

NativeObject::NativeObject(const std::string& class_name)
    : _class_name(class_name), _object(make_default(class_name)) {}

NativeObject::NativeObject(const std::string& class_name, const std::string& json_text)
    : _class_name(class_name), _object(make_from_json(class_name, json_text)) {}

const std::string& NativeObject::class_name() const { return _class_name; }

// The pointer is borrowed and untyped: class_name() tells which type to cast it to.
void* NativeObject::address() const { return _object.get(); }

}  // namespace NEBU
