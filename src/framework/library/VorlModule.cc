/*
 * Builds a tree of geometry modules from a JSON file and answers look-ups on it. The constructor
 * that takes a file name reads the document and delegates to the one that builds a single module,
 * which constructs its daughters in turn through readDaughters. A mother owns its daughters, and
 * they point back to it with a plain pointer that paths and global positions rely on. A property
 * is held as a variant whose type the JSON value decides, and a look-up has to ask for exactly
 * that type. Descriptions of the wrong shape throw Exception with the file and the module's path.
 */
#include "framework/library/VorlModule.hh"

#include <string>

#include "framework/library/Exception.hh"
#include "framework/library/JsonFile.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

const char* const kConstructor = "VorlModule::VorlModule";

// The type names by which modules are searched.
const char* type_name(const int&) { return "int"; }
const char* type_name(const double&) { return "double"; }
const char* type_name(const std::string&) { return "string"; }
const char* type_name(const bool&) { return "bool"; }
const char* type_name(const CLHEP::Hep3Vector&) { return "Hep3Vector"; }

[[noreturn]] void fail_file(const std::string& file_name, const std::string& problem) {
  throw Exception(Exception::recoverable, "Geometry file '" + file_name + "' " + problem,
                  kConstructor);
}

[[noreturn]] void fail_module(const std::string& file_name, const std::string& path,
                              const std::string& problem) {
  fail_file(file_name, "module '" + path + "': " + problem);
}

// The text of Unreadable continues the sentence that fail_file begins: "Geometry file 'a.json' is
// a directory".
Json::Value read_description(const std::string& file_name) {
  try {
    return JsonFile::read(file_name, JsonFile::Limits());
  } catch (const JsonFile::Unreadable& unreadable) {
    fail_file(file_name, unreadable.what());
  }
}

bool is_number(const Json::Value& value) {
  const Json::ValueType type = value.type();
  return type == Json::intValue || type == Json::uintValue || type == Json::realValue;
}

// Integers and reals may be mixed, as in [0, 2.5, 10]; the size is tested before the elements are
// looked at.
bool is_three_vector(const Json::Value& value) {
  return value.isArray() && value.size() == 3 && is_number(value[0]) && is_number(value[1]) &&
         is_number(value[2]);
}

// Call it after is_three_vector has accepted the value: asDouble throws for elements that cannot
// be converted.
CLHEP::Hep3Vector to_three_vector(const Json::Value& value) {
  return CLHEP::Hep3Vector(value[0].asDouble(), value[1].asDouble(), value[2].asDouble());
}

// A missing name gives an empty string, which the constructor replaces by a label in the path. The
// path passed in is built from that label, as the name is not known yet.
std::string read_name(const Json::Value& description, const std::string& file_name,
                      const std::string& path) {
  const Json::Value* name = find_member(description, "name");
  if (!name) return std::string();
  if (!name->isString()) fail_module(file_name, path, "\"name\" is not a string");
  return name->asString();
}

// The type follows the JSON type: 3 is an int, 3.0 a double.
template <typename Property>
Property read_property(const Json::Value& value, const std::string& file_name,
                       const std::string& path, const std::string& name) {
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
      // An integer that does not fit is refused rather than turned into a double: with a 32-bit
      // int, 3000000000 fails here.
      if (!value.isInt())
        fail_module(file_name, path, "property '" + name + "' is out of the range of an int");
      return Property(value.asInt());
    case Json::realValue:
      return Property(value.asDouble());
    case Json::stringValue:
      return Property(value.asString());
    case Json::booleanValue:
      return Property(value.asBool());
    // Arrays, objects and null arrive here; a property written as null is therefore an error, not
    // a missing property.
    default:
      if (is_three_vector(value)) return Property(to_three_vector(value));
      fail_module(file_name, path,
                  "property '" + name +
                      "' is not a number, a string, a boolean or an array of three numbers");
  }
}

}  // namespace

VorlModule::VorlModule(const std::string& file_name)
    : VorlModule(read_description(file_name), nullptr, file_name, "(root)") {}

// The path has to be complete before the read methods run: they report failures with it, and
// daughters take their prefix from it. The second entry of "modules" in a root named "Hall" gets
// "Hall/modules[1]" when it has no name, or "Hall/Cell" when it is named "Cell".
VorlModule::VorlModule(const Json::Value& description, const VorlModule* mother,
                       const std::string& file_name, const std::string& unnamed_label)
    : _mother(mother) {
  const std::string prefix = mother ? mother->_path + "/" : std::string();
  if (!description.isObject())
    fail_module(file_name, prefix + unnamed_label, "is not a JSON object");
  _name = read_name(description, file_name, prefix + unnamed_label);
  _path = prefix + (_name.empty() ? unnamed_label : _name);

  readPosition(description, file_name);
  readProperties(description, file_name);
  readDaughters(description, file_name);
}

void VorlModule::readPosition(const Json::Value& description, const std::string& file_name) {
  const Json::Value* position = find_member(description, "position");
  // Without a "position" the module stays at the origin of its mother, since a Hep3Vector starts
  // as zero.
  if (!position) return;
  if (!is_three_vector(*position))
    fail_module(file_name, _path, "\"position\" is not an array of three numbers");
  _position = to_three_vector(*position);
}

void VorlModule::readProperties(const Json::Value& description, const std::string& file_name) {
  const Json::Value* properties = find_member(description, "properties");
  if (!properties) return;
  if (!properties->isObject()) fail_module(file_name, _path, "\"properties\" is not an object");
  for (const std::string& name : properties->getMemberNames())
    _properties.emplace(name, read_property<Property>((*properties)[name], file_name, _path, name));
}

void VorlModule::readDaughters(const Json::Value& description, const std::string& file_name) {
  const Json::Value* modules = find_member(description, "modules");
  if (!modules) return;
  if (!modules->isArray()) fail_module(file_name, _path, "\"modules\" is not an array");
  // The recursion is bounded by the parser's nesting limit: a module takes two levels, its object
  // and its "modules" array, so 1000 levels allow about 500 generations. Daughters keep the
  // address of this module, which must therefore not change.
  for (Json::ArrayIndex i = 0; i < modules->size(); ++i) {
    std::unique_ptr<VorlModule> daughter(
        new VorlModule((*modules)[i], this, file_name, "modules[" + std::to_string(i) + "]"));
    _daughters.push_back(std::move(daughter));
  }
}

VorlModule::~VorlModule() {}

const std::string& VorlModule::name() const { return _name; }

const VorlModule* VorlModule::mother() const { return _mother; }

const std::vector<std::unique_ptr<VorlModule>>& VorlModule::daughters() const { return _daughters; }

// Searches depth first: this module, then the subtrees of its daughters in file order. The
// pointers stay owned by the tree and are valid as long as it lives.
std::vector<const VorlModule*> VorlModule::findModulesByPropertyString(
    const std::string& property, const std::string& value) const {
  std::vector<const VorlModule*> found;
  // The type is checked first because propertyString throws when the property is missing or is not
  // a string.
  if (propertyExists(property, "string") && propertyString(property) == value)
    found.push_back(this);
  for (const std::unique_ptr<VorlModule>& daughter : _daughters) {
    const std::vector<const VorlModule*> below =
        daughter->findModulesByPropertyString(property, value);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

// Compares the name of the held type, without conversion: a property written 3 exists as "int" but
// not as "double". An unknown type name gives false.
bool VorlModule::propertyExists(const std::string& property, const std::string& type) const {
  const auto found = _properties.find(property);
  return found != _properties.end() &&
         type == std::visit([](const auto& value) { return type_name(value); }, found->second);
}

// Shared by the typed getters, which pass their own name as the location of the error. No
// conversion is made, so propertyDouble throws for a property written 3 and needs 3.0. The
// reference points into _properties.
template <typename T>
const T& VorlModule::typedProperty(const std::string& property, const char* location) const {
  const auto found = _properties.find(property);
  if (found == _properties.end() || !std::holds_alternative<T>(found->second))
    throw Exception(
        Exception::recoverable,
        "Module '" + _path + "' has no property '" + property + "' of type " + type_name(T()),
        location);
  return std::get<T>(found->second);
}

int VorlModule::propertyInt(const std::string& property) const {
  return typedProperty<int>(property, "VorlModule::propertyInt");
}

double VorlModule::propertyDouble(const std::string& property) const {
  return typedProperty<double>(property, "VorlModule::propertyDouble");
}

bool VorlModule::propertyBool(const std::string& property) const {
  return typedProperty<bool>(property, "VorlModule::propertyBool");
}

const std::string& VorlModule::propertyString(const std::string& property) const {
  return typedProperty<std::string>(property, "VorlModule::propertyString");
}

CLHEP::Hep3Vector VorlModule::propertyHep3Vector(const std::string& property) const {
  return typedProperty<CLHEP::Hep3Vector>(property, "VorlModule::propertyHep3Vector");
}

const CLHEP::Hep3Vector& VorlModule::position() const { return _position; }

// Adds up the offsets along the chain of mothers to the root, without any rotation: a module at
// (1, 0, 5) in a root at (0, 0, 100) is at (1, 0, 105).
CLHEP::Hep3Vector VorlModule::globalPosition() const {
  return _mother ? _mother->globalPosition() + _position : _position;
}

}  // namespace NEBU
