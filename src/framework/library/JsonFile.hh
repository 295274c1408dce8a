#ifndef NEBU_FRAMEWORK_LIBRARY_JSONFILE_HH
#define NEBU_FRAMEWORK_LIBRARY_JSONFILE_HH

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <json/json.h>

namespace NEBU {

// A JSON document read from a file, for the readers of the geometry and the
// calibration files. Each names the file in its own words, so what went
// wrong comes back as the problem alone, said after the file's name: "is a
// directory", "could not be opened: <the system's reason>", "is not JSON:
// <the parser's messages>".
class JsonFile {
 public:
  // What a reader refuses beyond what cannot be read.
  struct Limits {
    // Anything but a regular file: a device such as /dev/zero would be read
    // without end, and a FIFO waited on for good.
    bool regular_only = false;
    // Files larger than this many bytes; 0 takes any size.
    std::uintmax_t largest_bytes = 0;
  };

  // The file cannot be read as JSON: what() says why.
  class Unreadable : public std::exception {
   public:
    explicit Unreadable(std::string problem) : _problem(std::move(problem)) {}
    const char* what() const noexcept override { return _problem.c_str(); }

   private:
    std::string _problem;
  };

  // The document of the file `name`, read as JsonWrapper::StringToJson reads
  // text. Throws Unreadable.
  static Json::Value read(const std::string& name, const Limits& limits);
};

}  // namespace NEBU

#endif
