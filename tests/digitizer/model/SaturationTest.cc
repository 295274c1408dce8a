// The saturating conversions of the 32-bit counts: values inside the range
// pass unchanged, values at or beyond a limit are held at that limit.
#include "digitizer/model/Saturation.hh"

#include <limits>

#include <gtest/gtest.h>

namespace NEBU {
namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(Saturation, WholeToIntHoldsWholeNumbersAndInfinitiesWithinTheIntRange) {
  const struct {
    const char* name;
    double whole;
    int expected;
  } cases[] = {
      {"zero", 0., 0},
      {"a negative zero", -0., 0},
      {"a small count", 12345., 12345},
      {"a small negative count", -7., -7},
      {"one below the upper limit", 2147483646., kIntMax - 1},
      {"the upper limit", 2147483647., kIntMax},
      {"one beyond the upper limit", 2147483648., kIntMax},
      {"far beyond the upper limit", 1e300, kIntMax},
      {"plus infinity", kInfinity, kIntMax},
      {"one above the lower limit", -2147483647., kIntMin + 1},
      {"the lower limit", -2147483648., kIntMin},
      {"one beyond the lower limit", -2147483649., kIntMin},
      {"far beyond the lower limit", -1e300, kIntMin},
      {"minus infinity", -kInfinity, kIntMin},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(test_case.expected, whole_to_int(test_case.whole));
  }
}

TEST(Saturation, ClampToIntHoldsWideIntegersWithinTheIntRange) {
  constexpr long long kLongMax = std::numeric_limits<long long>::max();
  constexpr long long kLongMin = std::numeric_limits<long long>::min();
  const struct {
    const char* name;
    long long value;
    int expected;
  } cases[] = {
      {"zero", 0, 0},
      {"a negative value", -5, -5},
      {"the upper limit", kIntMax, kIntMax},
      {"one beyond the upper limit", static_cast<long long>(kIntMax) + 1, kIntMax},
      {"the largest wide integer", kLongMax, kIntMax},
      {"the lower limit", kIntMin, kIntMin},
      {"one beyond the lower limit", static_cast<long long>(kIntMin) - 1, kIntMin},
      {"the smallest wide integer", kLongMin, kIntMin},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(test_case.expected, clamp_to_int(test_case.value));
  }
}

TEST(Saturation, SaturatingAddStopsAtEitherLimitInsteadOfWrapping) {
  const struct {
    const char* name;
    int a;
    int b;
    int expected;
  } cases[] = {
      {"two small counts", 1, 2, 3},
      {"counts of opposite signs", -5, 3, -2},
      {"the limits against each other", kIntMax, kIntMin, -1},
      {"up to the upper limit exactly", kIntMax - 1, 1, kIntMax},
      {"one past the upper limit", kIntMax, 1, kIntMax},
      {"the upper limit twice", kIntMax, kIntMax, kIntMax},
      {"the upper limit and nothing", kIntMax, 0, kIntMax},
      {"down to the lower limit exactly", kIntMin + 1, -1, kIntMin},
      {"one past the lower limit", kIntMin, -1, kIntMin},
      {"the lower limit twice", kIntMin, kIntMin, kIntMin},
      {"the lower limit and nothing", kIntMin, 0, kIntMin},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(test_case.expected, saturating_add(test_case.a, test_case.b));
    EXPECT_EQ(test_case.expected, saturating_add(test_case.b, test_case.a));
  }
}

}  // namespace
}  // namespace NEBU
