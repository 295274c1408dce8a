/*
 * Drives ModuleBase through a small recording subclass. The name given to the constructor must be
 * kept, birth and death must reach _birth and _death in order with the text unchanged, and an
 * exception thrown in _birth must leave birth with its type and message intact.
 */
#include "framework/library/ModuleBase.hh"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace NEBU {
namespace {

class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Records what reaches the derived steps, and fails on request.
class RecordingModule : public ModuleBase {
 public:
  RecordingModule() : ModuleBase("RecordingModule") {}

  void _birth(const std::string& config_text) override {
    // Recorded before the possible throw, so a refused birth still leaves its entry in calls.
    calls.push_back("birth " + config_text);
    if (config_text == "refuse") throw Refused("bad datacards");
  }
  void _death() override { calls.push_back("death"); }

  const std::string& class_name() const { return _classname; }

  std::vector<std::string> calls;
};

TEST(ModuleBaseTest, KeepsTheClassNameAndRunsTheDerivedSteps) {
  RecordingModule module;
  EXPECT_EQ("RecordingModule", module.class_name());
  IModule& as_module = module;
  as_module.birth("{\"a\": 1}");
  as_module.death();
  EXPECT_EQ((std::vector<std::string>{"birth {\"a\": 1}", "death"}), module.calls);
}

TEST(ModuleBaseTest, FailuresOfBirthLeaveUnchanged) {
  RecordingModule module;
  try {
    module.birth("refuse");
    FAIL() << "birth did not throw";
  } catch (const Refused& exc) {
    EXPECT_STREQ("bad datacards", exc.what());
  }
}

}  // namespace
}  // namespace NEBU
