/*
 * Collects the time of each benchmark while the console table is printed, then prints the
 * requested ratios. addRatio only stores names, so it may come before the benchmarks run; the
 * names are looked up in Finalize.
 */
#include "RatioReporter.hh"

#include <cstdio>
#include <utility>

namespace NEBU {

void RatioReporter::addRatio(std::string label, std::string numerator, double numerator_units,
                             std::string denominator, double denominator_units, double goal) {
  _ratios.push_back({std::move(label), std::move(numerator), std::move(denominator),
                     numerator_units, denominator_units, goal});
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  // Aggregates and failed runs are left out, and a repeated benchmark keeps its last time. Times
  // are brought to seconds because units differ: 250 us / 1e6 = 0.00025 s.
  for (const Run& run : runs)
    if (run.run_type == Run::RT_Iteration && !run.error_occurred)
      _seconds[run.benchmark_name()] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::printf("\nRatios (from this run):\n");
  for (const Ratio& ratio : _ratios) {
    auto numerator = _seconds.find(ratio.numerator);
    auto denominator = _seconds.find(ratio.denominator);
    // A benchmark that was filtered out or failed drops its ratio.
    if (numerator == _seconds.end() || denominator == _seconds.end()) continue;
    double value = (numerator->second / ratio.numerator_units) /
                   (denominator->second / ratio.denominator_units);
    std::printf("  %-72s %6.3f", ratio.label.c_str(), value);
    if (ratio.goal > 0.)
      std::printf("  (goal: at most %.2f, %s)", ratio.goal, value <= ratio.goal ? "met" : "missed");
    std::printf("\n");
  }
}

}  // namespace NEBU
