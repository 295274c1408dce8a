// Arbitrary bytes as the spill text handed to `process`: text to document,
// _process, failure handling and wrapping, on a module born on the shipped
// geometry and datacards. A crash, a sanitizer report, a leak or an exception
// leaving process_pyobj is a finding.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "digitizer/module/Ardonel.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "tests/support/DatacardsFile.hh"

namespace {

std::unique_ptr<NEBU::Ardonel> digitizer;

std::string shipped_datacards() {
  const Json::Value datacards = NEBU::DatacardsFile::read(ARDONEL_SHARE_DIR "/datacards.json");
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
  NEBU::PyReference text(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                                   static_cast<Py_ssize_t>(size)));
  NEBU::PyReference result(digitizer->process_pyobj(text.get()));
  return 0;
}
