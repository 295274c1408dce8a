// Benchmarks of the KL digitizer. Every figure the goals speak of is printed
// as a ratio of two benchmarks of the same run (see RatioReporter).
#include "framework/library/interpreter/PythonHeaders.hh"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/RandPoisson.h>
#include <benchmark/benchmark.h>
#include <json/json.h>

#include "BenchmarkSpills.hh"
#include "RatioReporter.hh"
#include "digitizer/module/Ardonel.hh"
#include "digitizer/spilltext/SpillTextDigitizer.hh"
#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "tests/support/DatacardsFile.hh"

namespace NEBU {
namespace {

constexpr int kEvents = 100;
// The position in this array is also the index into Fixture's `spill` and `text`. Position 1, the
// 100 hits, feeds six_draws, the Python inputs and the larger digitized output, and names such as
// "process/100" repeat its value by hand.
const int kHitCounts[] = {10, 100, 1000};

std::string compact_text(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// The text as generated spills come: reals of the few digits they were
// made with, which the writer writes otherwise.
std::string generated_text(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["precision"] = 15;
  return Json::writeString(writer, value);
}

// The I/O floor of a spill: parse its text and write it back.
void parse_and_write(benchmark::State& state, const std::string& text) {
  Json::CharReaderBuilder reader_builder;
  std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
  for (auto _ : state) {
    Json::Value document;
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &document, &errors);
    benchmark::DoNotOptimize(compact_text(document));
  }
}

void process_spill(benchmark::State& state, const Ardonel& digitizer, const Json::Value& spill) {
  for (auto _ : state) {
    // _process changes its document in place, so each iteration needs a fresh copy of the
    // undigitized spill; the copy is made with the clock stopped.
    state.PauseTiming();
    Json::Value document(spill);
    state.ResumeTiming();
    digitizer._process(&document);
    benchmark::DoNotOptimize(document);
  }
}

// The six draws the model makes for each hit of `spill`, with the means that
// hit gives at the middle of its cell, and nothing else.
void six_draws(benchmark::State& state, const Json::Value& configuration,
               const Json::Value& spill) {
  const double attenuation_at_middle =
      configuration["KLattLengthLongNorm"].asDouble() *
          std::exp(-500. / configuration["KLattLengthLong"].asDouble()) +
      configuration["KLattLengthShortNorm"].asDouble() *
          std::exp(-500. / configuration["KLattLengthShort"].asDouble());
  const double photons_per_mev = 1. / configuration["KLconversionFactor"].asDouble();
  const double photoelectrons_per_photon =
      configuration["KLlightCollectionEff"].asDouble() * attenuation_at_middle *
      configuration["KLlightGuideEff"].asDouble() * configuration["KLquantumEff"].asDouble();
  // The means are worked out before the timed loop, so that walking the JSON is not counted as
  // part of the draws. A deposit of 10 MeV gives a mean of 10 / KLconversionFactor photons.
  std::vector<double> photon_means;
  for (const Json::Value& event : spill["mc_events"])
    for (const Json::Value& hit : event["kl_hits"])
      photon_means.push_back(hit["energy_deposited"].asDouble() * photons_per_mev);
  for (auto _ : state) {
    long sum = 0;
    for (double mean : photon_means)
      for (int pmt = 0; pmt < 2; ++pmt) {
        const long photons = CLHEP::RandPoisson::shoot(mean);
        // The photon count just drawn sets the mean of the photoelectron draw. Two Poisson draws
        // and one Gaussian for each of two PMTs make the six.
        sum += CLHEP::RandPoisson::shoot(static_cast<double>(photons) * photoelectrons_per_photon);
        // The cast truncates towards zero: 0.4 adds 0 and -1.7 adds -1. The value has no meaning;
        // the sum only has to depend on the draws, so that they are not optimized away.
        sum += static_cast<long>(CLHEP::RandGauss::shoot());
      }
    benchmark::DoNotOptimize(sum);
  }
}

// The text of a processed spill as the framework's to_json_text wrote it
// before: jsoncpp's own compact writer.
void write_with_jsoncpp(benchmark::State& state, const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["useSpecialFloats"] = true;
  for (auto _ : state) benchmark::DoNotOptimize(Json::writeString(builder, document));
}

void write_compact(benchmark::State& state, const Json::Value& document) {
  for (auto _ : state) benchmark::DoNotOptimize(CompactJsonWriter::text(document));
}

// `process` as the run control calls it, on an input that Python hands over.
void process_from_python(benchmark::State& state, const Ardonel& digitizer, PyObject* input) {
  for (auto _ : state) {
    // PyReference drops the returned object at the end of each iteration, so results do not pile
    // up, and the release is timed with the call.
    PyReference result(digitizer.process_pyobj(input));
    benchmark::DoNotOptimize(result.get());
  }
}

// The native spill path on the text of a spill, into one output kept from
// spill to spill as a batch keeps it.
void digitize_text(benchmark::State& state, const Ardonel& digitizer, const std::string& text) {
  SpillTextDigitizer native;
  std::string output;
  SpillTextDigitizer::Counts counts;
  for (auto _ : state) {
    output.clear();
    if (!native.digitize(digitizer.core(), digitizer.configuration(), text, output, counts))
      state.SkipWithError("the native path declined the spill");
    benchmark::DoNotOptimize(output.data());
  }
}

// The reporter finds benchmarks by these exact names: name("process", 100) gives "process/100",
// which some ratios spell out as a literal.
std::string name(const char* what, int hits) {
  return std::string(what) + "/" + std::to_string(hits);
}

// The waveform datacards, every readout effect on and the samples written,
// with the file names made absolute.
std::string waveform_datacards() {
  const std::string share_dir = ARDONEL_SHARE_DIR;
  Json::Value configuration = DatacardsFile::read(share_dir + "/datacards-waveform.json");
  configuration["KLcalibrationFilename"] = share_dir + "/KL-calibration.json";
  return compact_text(configuration);
}

// The readout effects, each on top of the shipped datacards, that the
// bench weighs against the default's _process.
struct ReadoutEffect {
  const char* name;
  // The keys that switch it on; the realistic datacards for none.
  std::vector<std::pair<const char*, Json::Value>> keys;
  // Its cost is weighed against this one's too, when it builds on it.
  const char* base;
};

const std::vector<ReadoutEffect>& readout_effects() {
  static const std::vector<ReadoutEffect> effects = {
      {"adc", {{"V1724_ADC_Range_Max", 16383}, {"V1724_Pedestal", 100}}, nullptr},
      {"noise",
       {{"V1724_ADC_Range_Max", 16383}, {"V1724_Pedestal", 100}, {"V1724_Noise_Sigma", 4.}},
       "adc"},
      {"gain_per_photoelectron", {{"KLpmtGainPerPhotoelectron", true}}, nullptr},
      {"time", {{"KLfibreLightSpeed", 170.}, {"KLtimeResolution", 0.15}}, nullptr},
      {"timing",
       {{"KLfibreLightSpeed", 170.},
        {"KLtimeResolution", 0.15},
        {"KLtimeResolutionStochastic", 2.5}},
       "time"},
      {"window",
       {{"KLfibreLightSpeed", 170.},
        {"KLtimeResolution", 0.15},
        {"KLtimeWindowStart", 0.},
        {"KLtimeWindowEnd", 300.}},
       "time"},
      {"non_linearity", {{"KLpmtLinearityLimit", 40000.}}, nullptr},
      {"realistic", {}, nullptr},
  };
  return effects;
}

// The datacards of `effect`: the shipped ones and its keys, or the
// realistic ones with their calibration file beside them.
std::string effect_datacards(const BenchmarkSpills& spills, const ReadoutEffect& effect) {
  Json::Value configuration = spills.configuration();
  if (effect.keys.empty()) {
    const std::string share = ARDONEL_SHARE_DIR;
    const Json::Value realistic = DatacardsFile::read(share + "/datacards-realistic.json");
    for (const std::string& key : realistic.getMemberNames())
      if (key != "simulation_geometry_filename") configuration[key] = realistic[key];
    configuration["KLcalibrationFilename"] =
        share + "/" + realistic["KLcalibrationFilename"].asString();
  }
  for (const auto& [key, value] : effect.keys) configuration[key] = value;
  return Json::writeString(Json::StreamWriterBuilder(), configuration);
}

struct Fixture {
  BenchmarkSpills spills{ARDONEL_SHARE_DIR};
  Ardonel digitizer;
  Ardonel waveform_digitizer;
  // Born on each readout effect's datacards, in the order of
  // readout_effects().
  std::vector<std::unique_ptr<Ardonel>> readouts;
  Json::Value spill[3];
  std::string text[3];
  // The spills of 10 and 100 hits per event as a chain hands them over:
  // with an entry of "recon_events" per event, from another detector; and
  // as an earlier pass wrote them, its digits to be replaced; and as they
  // are generated.
  std::string chained_text[2], earlier_pass_text[2], generated[2];
  // Digitized: the run control's spill of 10 events x 10 hits, and one of
  // 100 events x 100 hits.
  Json::Value small_output, output;
  PyReference python_text, python_dict, capsule;

  Fixture() {
    digitizer.birth(spills.datacards());
    waveform_digitizer.birth(waveform_datacards());
    for (int size = 0; size < 3; ++size) {
      spill[size] = spills.spill(kEvents, kHitCounts[size]);
      text[size] = compact_text(spill[size]);
    }
    for (int size = 0; size < 2; ++size) {
      Json::Value chained = spill[size];
      for (int event = 0; event < kEvents; ++event)
        chained["recon_events"][event]["tof_event"] = Json::Value(Json::objectValue);
      chained_text[size] = compact_text(chained);
      Json::Value earlier = spill[size];
      digitizer._process(&earlier);
      earlier_pass_text[size] = compact_text(earlier);
      generated[size] = generated_text(spill[size]);
    }
    const std::string& middle = text[1];
    python_text = PyReference(
        PyBytes_FromStringAndSize(middle.data(), static_cast<Py_ssize_t>(middle.size())));
    PyReference json(PyImport_ImportModule("json"));
    python_dict = PyReference(PyObject_CallMethod(json.get(), "loads", "s", middle.c_str()));
    capsule = PyReference(digitizer.process_pyobj(python_text.get()));
    small_output = spills.spill(10, 10);
    digitizer._process(&small_output);
    output = spill[1];
    digitizer._process(&output);
    for (const ReadoutEffect& effect : readout_effects()) {
      readouts.push_back(std::make_unique<Ardonel>());
      readouts.back()->birth(effect_datacards(spills, effect));
    }
  }
};

// _process of the spill of 10 hits per event with each readout effect on,
// against the default's and the effect it builds on.
void register_readout_benchmarks(const Fixture& fixture, RatioReporter& reporter) {
  const std::string plain = name("process", kHitCounts[0]);
  const std::string sizes =
      std::to_string(kEvents) + " events x " + std::to_string(kHitCounts[0]) + " hits";
  for (std::size_t index = 0; index < readout_effects().size(); ++index) {
    const ReadoutEffect& effect = readout_effects()[index];
    const std::string benchmark_name =
        name((std::string("readout_") + effect.name).c_str(), kHitCounts[0]);
    benchmark::RegisterBenchmark(benchmark_name.c_str(), process_spill,
                                 std::cref(*fixture.readouts[index]), std::cref(fixture.spill[0]))
        ->Unit(benchmark::kMicrosecond);
    reporter.addRatio(std::string("_process, readout ") + effect.name + " / default, " + sizes,
                      benchmark_name, 1., plain, 1.);
    if (effect.base)
      reporter.addRatio(
          std::string("_process, readout ") + effect.name + " / " + effect.base + ", " + sizes,
          benchmark_name, 1., name((std::string("readout_") + effect.base).c_str(), kHitCounts[0]),
          1.);
  }
}

void register_writers(const Fixture& fixture, RatioReporter& reporter) {
  const struct {
    const char* size;
    const Json::Value& document;
  } outputs[] = {{"10x10", fixture.small_output}, {"100x100", fixture.output}};
  for (const auto& output : outputs) {
    const std::string jsoncpp = std::string("write_jsoncpp/") + output.size;
    const std::string compact = std::string("write_compact/") + output.size;
    // RegisterBenchmark stores its extra arguments by value; std::cref makes it store a reference,
    // so the document is not copied but must live until the run ends.
    benchmark::RegisterBenchmark(jsoncpp.c_str(), write_with_jsoncpp, std::cref(output.document))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(compact.c_str(), write_compact, std::cref(output.document))
        ->Unit(benchmark::kMicrosecond);
    reporter.addRatio(
        std::string("compact writer / jsoncpp's writer, digitized spill ") + output.size, compact,
        1., jsoncpp, 1.);
  }
}

void register_native(const Fixture& fixture, RatioReporter& reporter) {
  for (int size = 0; size < 2; ++size) {
    const int hits = kHitCounts[size];
    const std::string plain = name("native/plain", hits), chained = name("native/chained", hits),
                      earlier = name("native/earlier_pass", hits),
                      generated = name("native/generated", hits);
    const struct {
      const std::string& name;
      const std::string& text;
    } cases[] = {{plain, fixture.text[size]},
                 {chained, fixture.chained_text[size]},
                 {earlier, fixture.earlier_pass_text[size]},
                 {generated, fixture.generated[size]}};
    for (const auto& spill : cases)
      benchmark::RegisterBenchmark(spill.name.c_str(), digitize_text, std::cref(fixture.digitizer),
                                   std::cref(spill.text))
          ->Unit(benchmark::kMicrosecond);
    const std::string sizes =
        std::to_string(kEvents) + " events x " + std::to_string(hits) + " hits";
    reporter.addRatio("native path, entries of recon_events / none, " + sizes, chained, 1., plain,
                      1., 1.1);
    reporter.addRatio("native path, an earlier pass's output / its input, " + sizes, earlier, 1.,
                      plain, 1.);
    reporter.addRatio("native path, generated reals / the writer's own, " + sizes, generated, 1.,
                      plain, 1.);
  }
}

void register_benchmarks(Fixture& fixture, RatioReporter& reporter) {
  const double draws_hits = kEvents * kHitCounts[1];
  benchmark::RegisterBenchmark("six_draws/100", six_draws, fixture.spills.configuration(),
                               fixture.spill[1]);
  for (int size = 0; size < 3; ++size) {
    const int hits = kHitCounts[size];
    const std::string process = name("process", hits), io = name("parse_write", hits);
    benchmark::RegisterBenchmark(process.c_str(), process_spill, std::cref(fixture.digitizer),
                                 std::cref(fixture.spill[size]))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(io.c_str(), parse_and_write, fixture.text[size])
        ->Unit(benchmark::kMicrosecond);
    const std::string sizes =
        std::to_string(kEvents) + " events x " + std::to_string(hits) + " hits";
    reporter.addRatio("_process / (parse + write of the spill text), " + sizes, process, 1., io, 1.,
                      hits <= 100 ? 0.35 : 0.);
    reporter.addRatio("_process per hit / six draws per hit, " + sizes, process, kEvents * hits,
                      "six_draws/100", draws_hits, 2.5);
  }
  register_writers(fixture, reporter);
  register_native(fixture, reporter);
  register_readout_benchmarks(fixture, reporter);
  for (int size = 0; size < 2; ++size) {
    const int hits = kHitCounts[size];
    const std::string waveform = name("process_waveform", hits);
    benchmark::RegisterBenchmark(waveform.c_str(), process_spill,
                                 std::cref(fixture.waveform_digitizer),
                                 std::cref(fixture.spill[size]))
        ->Unit(benchmark::kMicrosecond);
    // A throughput of at least a quarter of the default's at 10 hits.
    reporter.addRatio("_process with the waveform datacards / default, " + std::to_string(kEvents) +
                          " events x " + std::to_string(hits) + " hits",
                      waveform, 1., name("process", hits), 1., hits == 10 ? 4. : 0.);
  }
  // What the sampling adds to the realistic readout it builds on.
  reporter.addRatio("_process with the waveform datacards / realistic, " + std::to_string(kEvents) +
                        " events x 10 hits",
                    name("process_waveform", 10), 1., name("readout_realistic", 10), 1.);
  reporter.addRatio("_process per hit, 1000 hits per event / 10 hits per event", "process/1000",
                    kEvents * 1000., "process/10", kEvents * 10., 1.3);
  const struct {
    const char* kind;
    PyObject* input;
  } inputs[] = {{"capsule", fixture.capsule.get()},
                {"dict", fixture.python_dict.get()},
                {"text", fixture.python_text.get()}};
  for (const auto& input : inputs) {
    const std::string benchmark_name = std::string("process_pyobj/") + input.kind + "/100";
    benchmark::RegisterBenchmark(benchmark_name.c_str(), process_from_python,
                                 std::cref(fixture.digitizer), input.input)
        ->Unit(benchmark::kMicrosecond);
    reporter.addRatio(std::string("process from Python (") + input.kind + ") / _process, " +
                          std::to_string(kEvents) + " events x 100 hits",
                      benchmark_name, 1., "process/100", 1.);
  }
}

}  // namespace
}  // namespace NEBU

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Py_Initialize();
  // The constructor makes Python objects, so the interpreter has to be up by now. Nothing here
  // finalizes it, so it is still up when the destructor drops those objects at the end of main.
  NEBU::Fixture fixture;
  NEBU::RatioReporter reporter;
  NEBU::register_benchmarks(fixture, reporter);
  // Benchmarks must be registered before this call. It ends with the reporter's Finalize, which
  // prints the ratios.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
