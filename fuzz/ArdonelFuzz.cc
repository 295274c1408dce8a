// Arbitrary bytes as the spill text handed to `process`: text to document,
// _process, failure handling and wrapping, on a module born on the shipped
// geometry and datacards. A crash, a sanitizer report, a leak or an exception
// leaving process_pyobj is a finding.
#include "framework/python/PythonHeaders.hh"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <json/json.h>

#include "digitizer/Ardonel.hh"
#include "framework/library/JsonWrapper.hh"

namespace {

std::unique_ptr<NEBU::Ardonel> digitizer;

struct PyRelease {
  void operator()(PyObject* object) const { Py_XDECREF(object); }
};
using PyReference = std::unique_ptr<PyObject, PyRelease>;

std::string shipped_datacards() {
  const std::string share_dir = ARDONEL_SHARE_DIR;
  std::ifstream in(share_dir + "/datacards.json");
  std::stringstream text;
  text << in.rdbuf();
  Json::Value datacards = NEBU::JsonWrapper::StringToJson(text.str());
  std::string geometry = datacards["simulation_geometry_filename"].asString();
  if (geometry.empty() || geometry[0] != '/')
    datacards["simulation_geometry_filename"] = share_dir + "/" + geometry;
  return Json::writeString(Json::StreamWriterBuilder(), datacards);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Py_Initialize();
  digitizer.reset(new NEBU::Ardonel());
  digitizer->birth(shipped_datacards());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PyReference text(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), size));
  PyReference result(digitizer->process_pyobj(text.get()));
  return 0;
}
