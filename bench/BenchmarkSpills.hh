#ifndef ARDONEL_BENCH_BENCHMARKSPILLS_HH
#define ARDONEL_BENCH_BENCHMARKSPILLS_HH

#include <string>
#include <vector>

#include <json/json.h>

namespace NEBU {

// Synthetic spills on the shipped geometry: every hit lies inside a KL cell,
// with an energy typical of a minimum-ionising particle.
class BenchmarkSpills {
 public:
  explicit BenchmarkSpills(const std::string& share_dir);

  // The shipped datacards, with the geometry file name made absolute.
  const std::string& datacards() const { return _datacards; }
  const Json::Value& configuration() const { return _configuration; }

  Json::Value spill(int events, int hits_per_event) const;

 private:
  struct Cell {
    int number;
    double x_min, x_max, y, z;
  };

  std::string _datacards;
  Json::Value _configuration;
  std::vector<Cell> _cells;
};

}  // namespace NEBU

#endif
