// Arbitrary bytes as an output line on both paths of the KL cell
// reconstruction: the module's (text converter, _process, compact writer)
// and the native one (KLRecoLineText), on reconstructions born with the
// shipped and with the realistic datacards. Where the native path writes a
// line, the module must record no failure and write the same document, its
// counts those of the module's summary; for a line that the compact writer
// wrote, the same bytes, also when read as the digitizer's line. A mismatch
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <json/json.h>

#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/SpillSummary.hh"
#include "reconstruction/linetext/KLRecoLineText.hh"
#include "reconstruction/module/KLDocumentReconstructor.hh"
#include "tests/support/DatacardsFile.hh"

namespace {

struct Born {
  NEBU::KLDocumentReconstructor module;
  NEBU::KLRecoLineText native;
};

std::unique_ptr<Born> reconstructions[2];

std::string datacards_text(const char* name) {
  const std::string share = ARDONEL_SHARE_DIR;
  Json::Value datacards = NEBU::DatacardsFile::read(share + "/" + name);
  datacards["simulation_geometry_filename"] = share + "/geometry/KL.json";
  datacards.removeMember("KLcalibrationFilename");
  return Json::writeString(Json::StreamWriterBuilder(), datacards);
}

[[noreturn]] void mismatch(const std::string& what, const std::string& native,
                           const std::string& expected) {
  std::cerr << "native and module paths differ: " << what << "\nnative: " << native
            << "\nmodule: " << expected << std::endl;
  std::abort();
}

void compare(Born& born, const std::string& text) {
  Json::Value document;
  std::string expected;
  bool failed = false;
  try {
    document = NEBU::JsonWrapper::StringToJson(text);
    born.module._process(&document);
    expected = NEBU::CompactJsonWriter::text(document);
  } catch (const std::exception&) {
    failed = true;
  }
  std::string native;
  NEBU::KLRecoLineText::Counts counts;
  if (!born.native.reconstruct(born.module.reconstructor(), text, false, native, counts)) return;
  if (failed) mismatch("a line where the module records a failure", native, "");
  const Json::Value read = NEBU::JsonWrapper::StringToJson(native);
  if (!(read == document)) mismatch("the documents", native, expected);
  const NEBU::SpillSummary summary(document);
  if (counts.events != summary.events() || counts.kl_hits != summary.kl_hits() ||
      counts.kl_digits != summary.kl_digits() || counts.errors != summary.errors())
    mismatch("the counts", native, expected);
  // A line of the compact writer: the same bytes, read whole or not.
  Json::Value input;
  try {
    input = NEBU::JsonWrapper::StringToJson(text);
  } catch (const std::exception&) {
    return;
  }
  if (NEBU::CompactJsonWriter::text(input) != text) return;
  if (native != expected) mismatch("the lines of the compact writer", native, expected);
  std::string digitized;
  if (!born.native.reconstruct(born.module.reconstructor(), text, true, digitized, counts) ||
      digitized != native)
    mismatch("the line read as the digitizer's", digitized, native);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* datacards[2] = {"datacards.json", "datacards-realistic.json"};
  for (int index = 0; index < 2; ++index) {
    reconstructions[index] = std::make_unique<Born>();
    reconstructions[index]->module.birth(datacards_text(datacards[index]));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::unique_ptr<Born>& born : reconstructions) compare(*born, text);
  return 0;
}
