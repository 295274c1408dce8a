#ifndef NEBU_DIGITIZER_DATACARDSFILE_HH
#define NEBU_DIGITIZER_DATACARDSFILE_HH

#include <string>

#include <json/json.h>

namespace NEBU {

// Datacards kept in a file, such as the shipped share/datacards.json: a
// relative "simulation_geometry_filename" names a file beside them.
class DatacardsFile {
 public:
  // The datacards with the geometry file name made absolute. Throws Exception
  // when the file cannot be read or is not JSON.
  static Json::Value read(const std::string& file_name);
};

}  // namespace NEBU

#endif
