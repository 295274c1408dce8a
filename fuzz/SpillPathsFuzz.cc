// Arbitrary bytes as a spill line on both paths: the module's (text
// converter, _process, compact writer) and the native one (simdjson parse,
// the core, text straight out), on modules born with the shipped datacards
// and with every readout effect. Where the native path writes a line it must
// be the module's, byte for byte, with the same counts and the same draws;
// where the module records a failure the native path must decline, so that
// the run records the module's failure. The native path reads the bytes
// once copied and once where they lie, bytes after them that would close a
// document cut short: both must give the same. Every line the module writes
// is digitized again on both paths, as the next pass of a chain reads it.
// A mismatch aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <CLHEP/Random/RandFlat.h>
#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/Random.h>
#include <json/json.h>

#include "digitizer/module/Ardonel.hh"
#include "digitizer/spilltext/SpillTextDigitizer.hh"
#include "digitizer/spilltext/SpillTextStringBuffer.hh"
#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/JsonWrapper.hh"
#include "framework/library/SpillSummary.hh"
#include "tests/support/DatacardsFile.hh"

namespace {

struct BornModule {
  NEBU::Ardonel module;
  NEBU::SpillTextDigitizer native;
};

std::unique_ptr<BornModule> modules[2];

std::string datacards_text(const char* name) {
  const std::string share = ARDONEL_SHARE_DIR;
  Json::Value datacards = NEBU::DatacardsFile::read(share + "/" + name);
  if (datacards.isMember("KLcalibrationFilename"))
    datacards["KLcalibrationFilename"] =
        share + "/" + datacards["KLcalibrationFilename"].asString();
  return Json::writeString(Json::StreamWriterBuilder(), datacards);
}

void seed_engine(long seed) {
  CLHEP::HepRandom::setTheSeed(seed);
  CLHEP::RandGauss::setFlag(false);
}

[[noreturn]] void mismatch(const std::string& what, const std::string& native,
                           const std::string& expected) {
  std::cerr << "native and module paths differ: " << what << "\nnative: " << native
            << "\nmodule: " << expected << std::endl;
  std::abort();
}

// The native path on `text` read where it lies, with the parser's padding
// after it: the same outcome as on its copy.
void compare_in_place(BornModule& born, const std::string& text, long seed, bool written,
                      const std::string& native, double native_draw) {
  seed_engine(seed);
  const std::string padded = text + std::string(simdjson::SIMDJSON_PADDING, '}');
  std::string in_place;
  NEBU::SpillTextDigitizer::Counts counts;
  bool in_place_written = false;
  {
    NEBU::SpillTextStringBuffer output(in_place);
    in_place_written = born.native.digitize(born.module.core(), born.module.configuration(),
                                            std::string_view(padded.data(), text.size()),
                                            padded.size(), output, counts);
  }
  const double draw = CLHEP::RandFlat::shoot();
  if (in_place_written != written) mismatch("declined on one reading only", in_place, native);
  if (in_place != native) mismatch("the lines read in place", in_place, native);
  if (written && draw != native_draw) mismatch("the draws read in place", in_place, native);
}

// The module's line of `text`, or empty where it records a failure.
std::string compare(BornModule& born, const std::string& text, long seed) {
  seed_engine(seed);
  bool recorded_failure = false;
  std::string expected;
  std::size_t counts[3] = {0, 0, 0};
  try {
    Json::Value document = NEBU::JsonWrapper::StringToJson(text);
    born.module._process(&document);
    expected = NEBU::CompactJsonWriter::text(document) + "\n";
    const NEBU::SpillSummary summary(document);
    counts[0] = summary.events();
    counts[1] = summary.kl_hits();
    counts[2] = summary.kl_digits();
  } catch (const std::exception&) {
    recorded_failure = true;
  }
  const double expected_draw = CLHEP::RandFlat::shoot();

  seed_engine(seed);
  std::string native;
  NEBU::SpillTextDigitizer::Counts native_counts;
  const bool written = born.native.digitize(born.module.core(), born.module.configuration(), text,
                                            native, native_counts);
  const double native_draw = CLHEP::RandFlat::shoot();
  compare_in_place(born, text, seed, written, native, native_draw);
  if (!written) {
    if (!native.empty()) mismatch("declined with bytes written", native, "");
    return expected;
  }
  if (recorded_failure) mismatch("a line where the module records a failure", native, "");
  if (native != expected) mismatch("the lines", native, expected);
  if (native_counts.events != counts[0] || native_counts.kl_hits != counts[1] ||
      native_counts.kl_digits != counts[2])
    mismatch("the counts", native, expected);
  if (native_draw != expected_draw) mismatch("the draws", native, expected);
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* datacards[2] = {"datacards.json", "datacards-realistic.json"};
  for (int index = 0; index < 2; ++index) {
    modules[index] = std::make_unique<BornModule>();
    modules[index]->module.birth(datacards_text(datacards[index]));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The module's line digitized again, as a chain's next pass reads it:
  // text in the writer's own form, with the digits to be replaced.
  for (const std::unique_ptr<BornModule>& born : modules) {
    const std::string line = compare(*born, text, 4242);
    // Another seed, so that the digits replaced are not those written.
    if (!line.empty()) compare(*born, line.substr(0, line.size() - 1), 4243);
  }
  return 0;
}
