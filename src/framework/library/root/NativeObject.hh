#ifndef NEBU_FRAMEWORK_LIBRARY_ROOT_NATIVEOBJECT_HH
#define NEBU_FRAMEWORK_LIBRARY_ROOT_NATIVEOBJECT_HH

#include <memory>
#include <string>

namespace NEBU {

// What an object proxy holds: one native data object and the full name of its
// class ("NEBU::Data"). For a class that is not one of the framework's data
// classes there is no object, only the name.
class NativeObject {
 public:
  // A default-constructed object of the class.
  explicit NativeObject(const std::string& class_name);
  // An object read from JSON text: the spill document for "NEBU::Data", and
  // "start_time", "end_time" or "run_number" for the headers, footers and
  // images. Throws Exception when the text is not JSON or not of that layout.
  NativeObject(const std::string& class_name, const std::string& json_text);

  const std::string& class_name() const;
  // The object's address; null when there is none.
  void* address() const;

 private:
  using Holder = std::unique_ptr<void, void (*)(void*)>;

  std::string _class_name;
  Holder _object;
};

}  // namespace NEBU

#endif
