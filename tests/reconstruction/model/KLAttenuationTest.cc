/*
 * Checks the two-exponential attenuation model, in which the log ratio of the light at a cell's
 * two ends gives the place along it. Places are turned into ratios and back, ratios outside the
 * cell are held at its ends, and factors and fadings are compared with values worked out by hand.
 */
#include "reconstruction/model/KLAttenuation.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace NEBU {
namespace {

// The shipped fibres: a cell of 1000 mm.
constexpr KLAttenuation kShipped{2400.0, 200.0, 0.655, 0.345};
constexpr double kHalf = 500.0;

TEST(KLAttenuationTest, TheRatioOfAPlaceGivesThatPlaceBackAtTheEndsAndInBetween) {
  for (const double place : {-500.0, -499.9, -430.0, -250.0, 0.0, 1e-3, 137.0, 499.9, 500.0}) {
    const double log_ratio = kShipped.log_ratio_at(place, kHalf);
    EXPECT_NEAR(kShipped.place_of_log_ratio(log_ratio, kHalf), place, 1e-9) << place;
  }
}

TEST(KLAttenuationTest, ARatioBeyondAnEndIsHeldThere) {
  // The ratio is greatest at +kHalf and, by symmetry, its negative at -kHalf. Adding 0.5 therefore
  // passes the end, and a NaN comes out at -kHalf.
  const double at_pmt0 = kShipped.log_ratio_at(kHalf, kHalf);
  EXPECT_EQ(kShipped.place_of_log_ratio(at_pmt0 + 0.5, kHalf), kHalf);
  EXPECT_EQ(kShipped.place_of_log_ratio(-at_pmt0 - 0.5, kHalf), -kHalf);
  EXPECT_EQ(kShipped.place_of_log_ratio(std::nan(""), kHalf), -kHalf);
}

TEST(KLAttenuationTest, OneComponentAloneHasItsClosedForm) {
  // ln A(h - s) - ln A(h + s) = 2 s / L: a ratio of e gives s = L / 2.
  const KLAttenuation long_only{2400.0, 200.0, 1.0, 0.0};
  // With L = 2400, 1.0 gives 1200 and -0.25 gives -300. The half length of 2000 keeps both clear
  // of the ends.
  EXPECT_NEAR(long_only.place_of_log_ratio(1.0, 2000.0), 1200.0, 1e-9);
  EXPECT_NEAR(long_only.place_of_log_ratio(-0.25, 2000.0), -300.0, 1e-9);
  EXPECT_NEAR(long_only.fading(123.0), 1.0 / 2400.0, 1e-18);
}

TEST(KLAttenuationTest, FactorAndFadingAreTheTwoExponentials) {
  // At 200 mm: 0.655 e^(-1/12) and 0.345 e^(-1).
  const double long_part = 0.655 * std::exp(-200.0 / 2400.0);
  const double short_part = 0.345 * std::exp(-1.0);
  const KLAttenuation::Light light = kShipped.at(200.0);
  EXPECT_DOUBLE_EQ(light.factor, long_part + short_part);
  EXPECT_DOUBLE_EQ(kShipped.factor(200.0), light.factor);
  EXPECT_DOUBLE_EQ(light.fading,
                   (long_part / 2400.0 + short_part / 200.0) / (long_part + short_part));
  EXPECT_DOUBLE_EQ(kShipped.fading(200.0), light.fading);
}

}  // namespace
}  // namespace NEBU
