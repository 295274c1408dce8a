/*
 * Writes small JSON calibrations to temporary files and reads them back through
 * KLRecoCalibration::read. One test follows accepted values and the defaults for entries left out.
 * The other runs a table of faulty texts and compares the whole message and location of the
 * Exception each one raises.
 */
#include "reconstruction/model/KLRecoCalibration.hh"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/library/Exception.hh"

namespace NEBU {
namespace {

// A calibration file of `text` in the test's temporary folder.
class CalibrationFile {
 public:
  // The file is named after the running test, so two of these alive at once in one test would
  // share a file. The temporary stream closes at the end of its statement, so the text is on disk
  // before anything reads it.
  explicit CalibrationFile(const std::string& text)
      : _name(testing::TempDir() + "reco-calibration-" +
              testing::UnitTest::GetInstance()->current_test_info()->name() + ".json") {
    std::ofstream(_name) << text;
  }
  ~CalibrationFile() { std::remove(_name.c_str()); }
  const std::string& name() const { return _name; }

 private:
  std::string _name;
};

TEST(KLRecoCalibrationTest, GainsLifeAndAttenuationAreReadTheFitsAccepted) {
  const CalibrationFile file(
      R"({"description": "fit", "channels": [
            {"cell": 3, "pmt": 0, "gain": 1.04, "gain_error": 0.003, "fit": {"chi2": 1.2}},
            {"cell": 3, "pmt": 1, "dead": true, "pedestal": 100, "noise": 4, "threshold": 12}],
          "cells": [{"cell": 3, "attenuation": {"long": 2350, "short": 210,
                     "long_weight": 0.66, "short_weight": 0.34}, "fit": {}}]})");
  const KLRecoCalibration calibration = KLRecoCalibration::read(file.name());
  EXPECT_EQ(calibration.channel(3, 0).gain, 1.04);
  EXPECT_FALSE(calibration.channel(3, 0).dead);
  EXPECT_TRUE(calibration.channel(3, 1).dead);
  EXPECT_EQ(calibration.channel(3, 1).noise, 4.0);
  // A noise left out stays empty instead of becoming 0. One channel with a noise, here PMT 1, is
  // enough for noisy() to be true.
  EXPECT_EQ(calibration.channel(3, 0).noise, std::nullopt);
  EXPECT_TRUE(calibration.noisy());
  // Cell 4 is not in the file: its channel falls back to a gain of 1, while its attenuation is a
  // null pointer, which callers must check before use.
  EXPECT_EQ(calibration.channel(4, 0).gain, 1.0);
  ASSERT_NE(calibration.attenuation(3), nullptr);
  EXPECT_EQ(calibration.attenuation(3)->long_length, 2350.0);
  EXPECT_EQ(calibration.attenuation(3)->short_weight, 0.34);
  EXPECT_EQ(calibration.attenuation(4), nullptr);
}

TEST(KLRecoCalibrationTest, WhatCannotBeReadFailsNamingTheEntryAndMember) {
  const struct {
    const char* text;
    // The part of the message after the quoted file name. The number after "channel" or "cell" is
    // the entry's position in its array, counted from 0, not its cell number: the repeated cell 1
    // is reported as channel 1 because it is the second entry.
    const char* problem;
  } cases[] = {
      {R"([])", " is [], not an object"},
      {R"({"channel": []})", ": unknown member \"channel\""},
      {R"({"channels": {}})", ": \"channels\" is {}, not an array"},
      {R"({"channels": [{"cell": 1, "pmt": 2}]})",
       ", channel 0: \"pmt\" is 2, not an integer from 0 to 1"},
      {R"({"channels": [{"cell": 1, "pmt": 0, "gain": 0}]})",
       ", channel 0: \"gain\" is 0, not a finite number above 0"},
      {R"({"channels": [{"cell": 1, "pmt": 0, "gian": 1}]})",
       ", channel 0: unknown member \"gian\""},
      {R"({"channels": [{"cell": 1, "pmt": 0}, {"cell": 1, "pmt": 0}]})",
       ", channel 1: cell 1, PMT 0 is given already"},
      {R"({"channels": [{"cell": 1, "pmt": 0, "dead": 1}]})",
       ", channel 0: \"dead\" is 1, not a boolean"},
      {R"({"channels": [{"cell": 1, "pmt": 0, "noise": -1}]})",
       ", channel 0: \"noise\" is -1, not a finite number of 0 or more"},
      {R"({"cells": [{"cell": 1}]})", ", cell 0: no \"attenuation\""},
      {R"({"cells": [{"cell": 1, "attenuation": {"long": 1, "short": 1, "long_weight": 0}}]})",
       ", cell 0: no \"short_weight\""},
      {R"({"cells": [{"cell": 1, "attenuation": {"long": 1, "short": 1, "long_weight": 0,
                                                 "short_weight": 0}}]})",
       ", cell 0: the attenuation's weights are both 0"},
  };
  for (const auto& each : cases) {
    // Made afresh in each round and removed at its end, since every case uses the same file name.
    const CalibrationFile file(each.text);
    try {
      KLRecoCalibration::read(file.name());
      // Reached only when read() did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << each.text << " was read";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.GetMessage(), "Calibration file '" + file.name() + "'" + each.problem)
          << each.text;
      // The location names the module's birth even though read() is called directly here.
      EXPECT_EQ(failure.GetLocation(), "KLCellReconstruction::_birth");
    }
  }
}

}  // namespace
}  // namespace NEBU
