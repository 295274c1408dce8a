#ifndef NEBU_TESTS_SUPPORT_DATACARDSFILE_HH
#define NEBU_TESTS_SUPPORT_DATACARDSFILE_HH

#include <string>

#include <json/json.h>

namespace NEBU {

// Datacards kept in a file, such as the shipped share/datacards.json: a
// relative "simulation_geometry_filename" names a file beside them. That is
// the rule of the run control's datacards.py, repeated here so that the
// tests, benchmarks and fuzz targets read the datacards as a run does.
class DatacardsFile {
 public:
  // The datacards, a relative geometry file name prefixed with the folder of
  // `file_name`. Throws Exception when the file cannot be read or is not JSON.
  static Json::Value read(const std::string& file_name);
};

}  // namespace NEBU

#endif
