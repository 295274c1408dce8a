#ifndef NEBU_FRAMEWORK_LIBRARY_VORLMODULE_HH
#define NEBU_FRAMEWORK_LIBRARY_VORLMODULE_HH

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <CLHEP/Vector/ThreeVector.h>
#include <json/json.h>

namespace NEBU {

// The geometry model: a tree of modules, each with a position relative to its
// parent and typed, named properties ("int", "double", "string", "bool",
// "Hep3Vector"), read from a JSON geometry file.
class VorlModule {
 public:
  // Reads the geometry file; throws Exception naming the file (and the
  // offending module or property) when it is missing, unreadable, not JSON or
  // of the wrong shape.
  explicit VorlModule(const std::string& file_name);
  VorlModule(const VorlModule&) = delete;
  VorlModule& operator=(const VorlModule&) = delete;
  ~VorlModule();

  const std::string& name() const;
  const VorlModule* mother() const;
  const std::vector<std::unique_ptr<VorlModule>>& daughters() const;

  // Every module of the tree below and including this one whose string
  // property `property` equals `value`, depth first in file order.
  std::vector<const VorlModule*> findModulesByPropertyString(const std::string& property,
                                                             const std::string& value) const;

  bool propertyExists(const std::string& property, const std::string& type) const;
  // Each throws Exception naming the module and the property when it is
  // missing or of another type.
  int propertyInt(const std::string& property) const;
  double propertyDouble(const std::string& property) const;
  bool propertyBool(const std::string& property) const;
  const std::string& propertyString(const std::string& property) const;
  CLHEP::Hep3Vector propertyHep3Vector(const std::string& property) const;

  const CLHEP::Hep3Vector& position() const;
  // Sum of the positions along the path from the root.
  CLHEP::Hep3Vector globalPosition() const;

 private:
  using Property = std::variant<int, double, std::string, bool, CLHEP::Hep3Vector>;

  // Reads one module and, recursively, its daughters. Messages name a module
  // by its path of names from the root ("KL/KLCell3"), an unnamed one by
  // `unnamed_label` ("modules[2]").
  VorlModule(const Json::Value& description, const VorlModule* mother, const std::string& file_name,
             const std::string& unnamed_label);

  void readPosition(const Json::Value& description, const std::string& file_name);
  void readProperties(const Json::Value& description, const std::string& file_name);
  void readDaughters(const Json::Value& description, const std::string& file_name);

  template <typename T>
  const T& typedProperty(const std::string& property, const char* location) const;

  std::string _name;
  std::string _path;
  CLHEP::Hep3Vector _position;
  const VorlModule* _mother;
  std::map<std::string, Property> _properties;
  std::vector<std::unique_ptr<VorlModule>> _daughters;
};

}  // namespace NEBU

#endif
