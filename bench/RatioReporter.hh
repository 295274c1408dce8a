#ifndef ARDONEL_BENCH_RATIOREPORTER_HH
#define ARDONEL_BENCH_RATIOREPORTER_HH

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace NEBU {

// Prints Google Benchmark's table and then, from the same run, the ratio of
// pairs of benchmarks, each figure divided by its own unit count first (hits,
// say), so that figures of different sizes compare per unit.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void addRatio(std::string label, std::string numerator, double numerator_units,
                std::string denominator, double denominator_units, double goal = 0.);

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  struct Ratio {
    std::string label, numerator, denominator;
    double numerator_units, denominator_units, goal;
  };

  std::map<std::string, double> _seconds;
  std::vector<Ratio> _ratios;
};

}  // namespace NEBU

#endif
