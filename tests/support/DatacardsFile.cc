/*
 * Reads a whole file, parses it as JSON and rewrites one member, so that a relative geometry name
 * becomes a path beside the datacards. An absolute, empty or non-string name is left as it is, as
 * is a document that is not an object.
 */
#include "tests/support/DatacardsFile.hh"

#include <fstream>
#include <sstream>

#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {

namespace {
const char* const kGeometryKey = "simulation_geometry_filename";
}  // namespace

Json::Value DatacardsFile::read(const std::string& file_name) {
  std::ifstream file(file_name);
  if (!file.is_open())
    throw Exception(Exception::recoverable, "Could not read datacards file " + file_name,
                    "DatacardsFile::read");
  std::stringstream text;
  text << file.rdbuf();
  Json::Value datacards = JsonWrapper::StringToJson(text.str());
  // Datacards without a geometry name stay without one: birth reports that.
  const Json::Value* geometry =
      datacards.isObject() ? find_member(datacards, kGeometryKey) : nullptr;
  if (geometry && geometry->isString()) {
    const std::string name = geometry->asString();
    if (!name.empty() && name[0] != '/') {
      const std::string::size_type slash = file_name.rfind('/');
      // The slash is kept: "share/datacards.json" has it at index 5, so the folder is "share/" and
      // "geo.json" becomes "share/geo.json". Without a slash the name stays unchanged.
      const std::string folder = slash == std::string::npos ? "" : file_name.substr(0, slash + 1);
      datacards[kGeometryKey] = folder + name;
    }
  }
  return datacards;
}

}  // namespace NEBU
