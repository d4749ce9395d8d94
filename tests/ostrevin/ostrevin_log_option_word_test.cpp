// The options dialog's word logic without a display: what a stored
// log-option word opens with (controls and the log writer's caps, in their
// order), the word and cap "&OK" stores for the controls, and what an
// accepted "&OK" writes: the flags, the caller's values and the task-file
// keys in their order, with the log writer reopened between the log file's
// name and the threshold behaviour, and never the upgrade flag.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <wx/fileconf.h>
#include <wx/sstream.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/ConfigureExchange.h"
#include "Ostrevin/Windows/LogOptionWord.h"
#include "tests/support/TestDir.h"

namespace {

std::string Bytes(const wxString& text) { return FileNameConv::toBytes(text); }
wxString Path(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

// A task file read from a stream that keeps every write in order, with the
// log writer's path at the moment of the write (numbers are written as their
// decimal text, through DoWriteString).
class RecordingConfig : public wxFileConfig {
 public:
  RecordingConfig(wxInputStream& in, const StoreMessages& log) : wxFileConfig(in), m_log(log) {}

  struct Write {
    std::string key, value, logPath;
  };
  std::vector<Write> writes;

 protected:
  bool DoWriteString(const wxString& key, const wxString& value) override {
    writes.push_back({Bytes(key), Bytes(value), Bytes(m_log.getFileName())});
    return wxFileConfig::DoWriteString(key, value);
  }

 private:
  const StoreMessages& m_log;
};

struct AcceptRun {
  TestDir dir;
  StoreMessages log{"options"};
  wxStringInputStream in{"[Options]\nLogFileName=/old.log\n"};
  RecordingConfig config{in, log};
  ConfigureExchange::ProgramOptions options;

  AcceptRun() {
    log.setReleaseFile(Path(dir.file("no-release")));
    log.setMaxFileSize(7);
  }
  void accept(const ConfigureExchange::Choice& choice) {
    ConfigureExchange::accept(choice, options, log, config);
  }
};

}  // namespace

TEST(LogOptionWord, OpeningSetsTheControlsAndTheCapsInTheirOrder) {
  struct Case {
    int word;
    bool applies, extended, files;
    const char* size;
    std::vector<int> caps;
  } cases[] = {
      {0, false, false, false, "Unlimited", {}},
      {-5, false, false, false, "Unlimited", {}},
      {0x16, true, true, true, "1MB", {1}},
      {0x30, true, false, false, "10MB", {1, 10}},
      {0x09, true, false, false, "Unlimited", {}},
      {0x18, true, false, false, "1MB", {1}},
      {0xF8, true, false, false, "1GB", {1, 10, 100, 1024}},
      {0x41, true, false, false, "100MB", {100}},
      {0x03, true, false, true, "Unlimited", {}},
      {0x84, true, true, false, "1GB", {1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const LogOptionWord::Opening opening = LogOptionWord::opening(c.word);
    EXPECT_EQ(opening.applies, c.applies);
    EXPECT_EQ(opening.controls.extended, c.extended);
    EXPECT_EQ(opening.controls.files, c.files);
    EXPECT_EQ(Bytes(opening.controls.size), c.size);
    EXPECT_EQ(opening.capsMB, c.caps);
  }
}

TEST(LogOptionWord, OkSetsOneListingBitAndOneSizeBitWithItsCap) {
  struct Case {
    bool extended, files;
    const char* size;
    int word, cap;
  } cases[] = {
      {false, false, "Unlimited", 0x09, 0}, {true, true, "1MB", 0x16, 1},
      {false, false, "10MB", 0x21, 10},     {true, false, "100MB", 0x45, 100},
      {false, true, "1GB", 0x82, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const LogOptionWord::Choice choice = LogOptionWord::onOk({c.extended, c.files, c.size});
    EXPECT_EQ(choice.word, c.word);
    EXPECT_TRUE(choice.capChosen);
    EXPECT_EQ(choice.capMB, c.cap);
  }
  // What the dialog shows after opening on a word is stored as it opened,
  // with one size bit of several.
  for (int word : {0x16, 0x30, 0x09, 0xF8}) {
    SCOPED_TRACE(word);
    const int stored = LogOptionWord::onOk(LogOptionWord::opening(word).controls).word;
    EXPECT_EQ(stored, word == 0x30 ? 0x21 : word == 0xF8 ? 0x81 : word);
  }
  EXPECT_EQ(LogOptionWord::onOk(LogOptionWord::opening(0).controls).word, 9);
}

TEST(LogOptionWord, TheSizeListHoldsItsChoicesInOrder) {
  std::vector<std::string> choices;
  for (const wxString& choice : LogOptionWord::sizeChoices()) choices.push_back(Bytes(choice));
  EXPECT_EQ(choices, (std::vector<std::string>{"1MB", "10MB", "100MB", "1GB", "Unlimited"}));
}

TEST(ConfigureExchange, OkWritesTheKeysInOrderAndReopensTheLogBetween) {
  AcceptRun run;
  const std::string newLog = run.dir.file("new.log");
  ConfigureExchange::Choice choice;
  choice.noOfThreads = 2;
  choice.thresholdErrors = 250;
  choice.actionOnThresholdErrors = "Abort";
  choice.lockFile = true;
  choice.upgradePriv = false;
  choice.logFileName = Path(newLog);
  choice.log = {true, true, "10MB"};
  g_upgradePriv = true;
  g_lockFile = false;
  const std::string before = Bytes(run.log.getFileName());
  run.accept(choice);

  ASSERT_EQ(run.config.writes.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/Options/noOfThreads", "2"},       {"/Options/lockfile", "1"},
      {"/Options/thresholdErrors", "250"}, {"/State/ExtendedLog", "38"},
      {"/Options/LogFileName", newLog},    {"/Options/actionOnThresholdErrors", "Abort"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.config.writes[i].key, expected[i].first);
    EXPECT_EQ(run.config.writes[i].value, expected[i].second);
  }
  // The log writer takes the new name after the name is written and before
  // the behaviour is.
  EXPECT_EQ(run.config.writes[4].logPath, before);
  EXPECT_EQ(run.config.writes[5].logPath, newLog);
  EXPECT_TRUE(run.log.isFileOpen());
  EXPECT_EQ(run.log.getMaxFileSize(), 10);

  EXPECT_TRUE(g_lockFile.load());
  EXPECT_FALSE(g_upgradePriv.load());
  EXPECT_EQ(run.options.noOfThreads, 2);
  EXPECT_EQ(run.options.thresholdErrors, 250);
  EXPECT_EQ(Bytes(run.options.actionOnThresholdErrors), "Abort");
  EXPECT_EQ(run.options.ExtendedLog, 0x26);
  EXPECT_EQ(Bytes(run.config.Read("/Options/LogFileName")), newLog);
}

TEST(ConfigureExchange, OkStoresTheLockFlagAsZeroAndUnlimitedAsNoCap) {
  AcceptRun run;
  ConfigureExchange::Choice choice;
  choice.lockFile = false;
  choice.upgradePriv = true;
  choice.logFileName = Path(run.dir.file("same.log"));
  g_lockFile = true;
  g_upgradePriv = false;
  run.accept(choice);
  std::vector<std::string> keys;
  for (const auto& write : run.config.writes) keys.push_back(write.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/Options/noOfThreads", "/Options/lockfile",
                                      "/Options/thresholdErrors", "/State/ExtendedLog",
                                      "/Options/LogFileName", "/Options/actionOnThresholdErrors"}));
  EXPECT_EQ(Bytes(run.config.Read("/Options/lockfile")), "0");
  EXPECT_EQ(run.config.Read("/State/ExtendedLog", -1L), 9);
  EXPECT_EQ(run.options.ExtendedLog, 9);
  EXPECT_EQ(run.log.getMaxFileSize(), 0);
  EXPECT_FALSE(g_lockFile.load());
  EXPECT_TRUE(g_upgradePriv.load());
}
