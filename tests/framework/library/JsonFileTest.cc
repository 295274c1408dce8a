/*
 * Checks JsonFile::read against real paths: what it refuses, with the wording of each problem, and
 * what it returns for a file within its limits. A fixture gives each test a fresh folder with one
 * small valid file.
 */
#include "framework/library/JsonFile.hh"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace NEBU {
namespace {

// A private folder holding "pair.json", five bytes of JSON, removed after
// each test.
class JsonFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "json-file-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so pattern must be writable and is the folder's
    // real name only afterwards.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    _folder = pattern;
    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before a test reads them.
    std::ofstream(pair()) << "[1,2]";
  }
  void TearDown() override { std::filesystem::remove_all(_folder); }

  std::string folder() const { return _folder.string(); }
  std::string pair() const { return (_folder / "pair.json").string(); }

 private:
  std::filesystem::path _folder;
};

JsonFile::Limits limits(bool regular_only, std::uintmax_t largest_bytes) {
  JsonFile::Limits limits;
  limits.regular_only = regular_only;
  limits.largest_bytes = largest_bytes;
  return limits;
}

TEST_F(JsonFiles, WhatCannotBeReadIsTheProblemAloneAndTheLimitsOnlyWhenAsked) {
  struct Case {
    std::string name;
    JsonFile::Limits limits;
    std::string problem;
  };
  // The folder is called a directory even when only regular files are allowed, so that finding
  // comes first. A largest size of 0 sets no limit, and 4 is one less than the five bytes of
  // pair.json.
  const std::vector<Case> cases = {
      {folder() + "/absent.json", limits(false, 0),
       "could not be opened: No such file or directory"},
      {folder(), limits(false, 0), "is a directory"},
      {folder(), limits(true, 1), "is a directory"},
      {"/dev/null", limits(true, 0), "is not a regular file"},
      {"/dev/null", limits(false, 0), "is not JSON: "},
      {pair(), limits(false, 4), "is larger than 4 bytes"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    try {
      JsonFile::read(test_case.name, test_case.limits);
      ADD_FAILURE() << "read";
    } catch (const JsonFile::Unreadable& unreadable) {
      // Matches the start only, since the parser's own message follows "is not JSON: ".
      EXPECT_EQ(std::string(unreadable.what()).rfind(test_case.problem, 0), 0u)
          << unreadable.what();
    }
  }
}

TEST_F(JsonFiles, AFileWithinTheLimitsGivesItsDocument) {
  Json::Value expected(Json::arrayValue);
  expected.append(1);
  expected.append(2);
  // The limit is inclusive: five bytes pass a limit of 5.
  EXPECT_EQ(JsonFile::read(pair(), limits(true, 5)), expected);
  EXPECT_EQ(JsonFile::read(pair(), limits(false, 0)), expected);
}

}  // namespace
}  // namespace NEBU
