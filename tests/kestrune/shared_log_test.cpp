// Engines started together write one log directory: the real Kestrune binary,
// a few rounds of three engines at once. Every engine's lines stay, in the
// log or in its history file, and every line of the log's header is whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

size_t CountLines(const std::string& text, const std::regex& pattern) {
  std::istringstream lines(text);
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += std::regex_match(line, pattern) ? 1 : 0;
  return n;
}

TEST(KestruneSharedLog, EnginesStartedTogetherKeepEveryLine) {
  TestDir dir;
  std::string plain(70000, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 13 % 251);
  const std::string plainPath = Put(dir, "c.plain", plain);
  const std::string in = dir.file("c.cmp");
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --block-size 61440 '" + plainPath + "' '" + in +
                          "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  constexpr int kRounds = 5;
  constexpr int kEngines = 3;
  std::vector<std::string> transfers;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> pids;
    std::vector<std::string> tags;
    for (int i = 0; i < kEngines; ++i) {
      const std::string tag = "e" + std::to_string(round) + "-" + std::to_string(i);
      const std::string target = Put(dir, tag + ".target", "");
      transfers.push_back(Put(dir, tag + ".transfer", in + "\n" + target + "\n"));
      tags.push_back(tag);
      pids.push_back(Start(dir, {"-f", transfers.back()}, tag));
    }
    for (int i = 0; i < kEngines; ++i) EXPECT_EQ(Wait(dir, pids[i], tags[i]).exitCode, 123);
  }

  const std::string history = TestDir::ReadFile(dir.file("_Revert.log"));
  // Below the size at which the history is emptied: nothing left it.
  ASSERT_LT(history.size(), 65536u);
  const std::string all = history + TestDir::ReadFile(dir.file("Revert.log"));
  for (const std::string& t : transfers) {
    EXPECT_TRUE(Contains(all, "\tconfig file \"" + t + "\"\n")) << t;
    EXPECT_TRUE(Contains(all, "Read config file \"" + t + "\":\n")) << t;
  }
  const size_t engines = kRounds * kEngines;
  EXPECT_EQ(CountLines(all, std::regex("--- Started at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                       "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} --- \\(0\\)")),
            engines);
  EXPECT_EQ(CountLines(all, std::regex("Vobrisk Version  \\(r\\) \\(Build 41036\\) ")), engines);
  EXPECT_EQ(CountLines(all, std::regex("Software Build Made on .*")), engines);
  EXPECT_EQ(CountLines(all, std::regex("Start Revert utility process at .*")), engines);
  EXPECT_EQ(CountLines(all, std::regex("Finish Revert utility process at .*")), engines);
}

}  // namespace
