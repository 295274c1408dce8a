/*
 * Pins down what an Exception carries (joined text, message and location apart, error level, a
 * readable stack trace) and where Squeak sends its output. That output is a single setting shared
 * by the process, so the test that redirects it runs in a fixture which sets it back.
 */
#include "framework/library/Exception.hh"

#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/library/Squeak.hh"

namespace NEBU {
namespace {

TEST(ExceptionTest, WhatJoinsMessageAndLocationAndAccessorsGiveEachAlone) {
  const Exception exc(Exception::recoverable, "No time in hit", "Ardonel::make_kl_digits");
  EXPECT_STREQ("No time in hit at Ardonel::make_kl_digits", exc.what());
  EXPECT_EQ("No time in hit", exc.GetMessage());
  EXPECT_EQ("Ardonel::make_kl_digits", exc.GetLocation());
  EXPECT_EQ(Exception::recoverable, exc.GetErrorLevel());
  EXPECT_EQ(Exception::nonRecoverable,
            Exception(Exception::nonRecoverable, "m", "l").GetErrorLevel());
}

TEST(ExceptionTest, ThrownByValueTheCopyOwnsItsText) {
  try {
    // The local is destroyed while the stack unwinds, before the handler runs. If the thrown copy
    // pointed into the original's text, what() would read freed memory.
    Exception original(Exception::recoverable, "message", "Class::method");
    throw original;  // NOLINT(misc-throw-by-value-catch-by-reference): the copy is the test
  } catch (const std::exception& exc) {
    EXPECT_STREQ("message at Class::method", exc.what());
  }
}

TEST(ExceptionTest, StackTraceHoldsDemangledFramesOnePerLine) {
  const Exception exc(Exception::recoverable, "message", "Class::method");
  const std::string& trace = exc.GetStackTrace();
  // An assertion that ends the test, since back() on an empty string is undefined.
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ('\n', trace.back());
  // The first line break is not the last character, so there are at least two frames.
  EXPECT_NE(trace.find('\n'), trace.size() - 1) << "a single frame: " << trace;
  // The trace starts at the constructor's own frame, from the shared library,
  // whose symbols backtrace can name, under a sanitizer too.
  const std::string first_frame = trace.substr(0, trace.find('\n'));
  EXPECT_NE(std::string::npos, first_frame.find("NEBU::Exception::Exception(")) << trace;
  // This is how the mangled names of Exception's members begin; finding it would mean a frame was
  // left undemangled.
  EXPECT_EQ(std::string::npos, trace.find("_ZN4NEBU9Exception")) << trace;
}

class SqueakTest : public ::testing::Test {
 protected:
  // The captured stream is local to a test body, so Squeak must not go on pointing at it, even
  // when a test ends early.
  void TearDown() override { Squeak::setOutput(nullptr); }
};

TEST_F(SqueakTest, WritesToStandardErrorUnlessRedirected) {
  EXPECT_EQ(&std::cerr, &Squeak::mout(Squeak::debug));
  std::ostringstream captured;
  Squeak::setOutput(&captured);
  Squeak::mout(Squeak::debug) << "Stack trace:";
  Squeak::mout(Squeak::fatal) << " more";
  EXPECT_EQ("Stack trace: more", captured.str());
  Squeak::setOutput(nullptr);
  EXPECT_EQ(&std::cerr, &Squeak::mout(Squeak::error));
}

}  // namespace
}  // namespace NEBU
