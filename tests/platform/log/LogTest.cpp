/*
 * Checks the log's level filter and line format by replacing its sink with one that collects lines
 * in the fixture.
 */
#include "platform/log/Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tav::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramName("prog");
    SetSink([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override {
    // The sink captured this, so it has to go before the fixture does.
    SetSink(nullptr);
    SetLevel(Level::kInfo);
  }
  std::vector<std::string> lines;
};

TEST_F(LogTest, LevelFiltersAndEachEntryIsOneLine) {
  SetLevel(Level::kWarning);
  Error("sip", "bind failed");
  // The newline and the carriage return each become a space, hence the trailing blank expected
  // below.
  Warning("smtp", "two\nlines\r");
  Info("app", "not shown");
  Trace("line0", "not shown");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "prog: sip: bind failed");
  EXPECT_EQ(lines[1], "prog: smtp: two lines ");
}

TEST_F(LogTest, TraceLevelStampsTheTimeAndFormatsLongTexts) {
  SetLevel(Level::kTrace);
  std::string longText(2000, 'x');
  Printf(Level::kTrace, "line1", "%s %d", longText.c_str(), 7);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d prog: line1: x{2000} 7)")))
      << lines[0].substr(0, 40);
}

}  // namespace
}  // namespace tav::log
