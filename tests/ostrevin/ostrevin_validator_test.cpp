// The validation walk: what it counts, which files it hands to its sink in
// place and in copy mode, its selection by names and without recursion, a
// stop, its status-bar texts and the texts of its log file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/file.h>
#include <wx/regex.h>

#include "Ostrevin/Files/TraverserValidator.h"
#include "tests/ostrevin/support/MessageLines.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/RecordingTraverser.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestDir.h"

using ostrevin_test::Lines;
using ostrevin_test::MakeTree;
using ostrevin_test::MessageLines;
using ostrevin_test::NativePath;

namespace {

// 512 bytes that begin as a container does.
std::string Container() { return std::string("CMP\x03", 4) + std::string(508, 'x'); }

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The status-bar texts posted (518), as "<slot> <text1>", sorted.
Lines StatusTexts(RecordingHandler& window) {
  window.drain();
  Lines texts;
  for (const RecordingHandler::Arrival& arrival : window.arrivals()) {
    const WorkerEvent& r = *arrival.record;
    if (r.type != WORKER_VALIDATOR_FILE) continue;
    texts.push_back(std::to_string(r.slot) + " " + RecordingHandler::bytes(r.text1, r.length1));
  }
  return Sorted(texts);
}

// A root "r" holding two containers and two plain files, one of each in a
// subdirectory, and a destination "d" holding copies of some of them.
class ValidatorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::create_directory(m_root));
    ASSERT_TRUE(std::filesystem::create_directory(m_copy));
    MakeTree(m_root, {"plain", "sub/plain2"});
    TestDir::WriteFile(m_root + "/packed", Container());
    TestDir::WriteFile(m_root + "/sub/packed2", Container());
  }

  const TestDir m_dir;
  // The roots written with "/", for the files and the sink; the validator is
  // given them with the system's separators, as the walk gives its paths.
  const std::string m_root = m_dir.file("r");
  const std::string m_copy = m_dir.file("d");
  const std::string m_nativeRoot = NativePath(m_root);
  const std::string m_nativeCopy = NativePath(m_copy);
  std::atomic<bool> m_stop{false};
};

}  // namespace

// In place a container is not reverted yet; the sink gets it and every
// directory. A directory removed as the sink sees it cannot be opened: an
// error, and without a log file no message.
TEST_F(ValidatorTest, InPlaceTheContainersGoToTheSinkAndEverythingIsCounted) {
  MakeTree(m_root, {"gone/x"});
  RecordingHandler window;
  RecordingTraverser sink(m_root);
  sink.onDir = [&](const std::string& relative) {
    if (relative == "gone") std::filesystem::remove_all(m_root + "/gone");
    return wxDIR_CONTINUE;
  };
  TraverserValidator validator(m_nativeRoot, m_nativeCopy, sink, m_stop, nullptr, true);
  EXPECT_TRUE(validator.start(wxArrayString(), true));
  EXPECT_EQ(Sorted(sink.lines()),
            Lines({"D gone", "D sub", "E gone", "F packed", "F sub/packed2"}));
  EXPECT_EQ(validator.totalFiles, 4);
  EXPECT_EQ(validator.totalDirs, 2);
  EXPECT_EQ(validator.totalErrors, 1);
  EXPECT_EQ(MessageLines(window).size(), 4u);  // the status-bar texts only
  Lines texts = StatusTexts(window);
  for (std::string& text : texts) text.erase(0, 2);  // the slots come from the count
  EXPECT_EQ(Sorted(texts),
            Sorted({"Validating : " + NativePath(m_root + "/packed"),
                    "Validating : " + NativePath(m_root + "/plain"),
                    "Validating : " + NativePath(m_root + "/sub/packed2"),
                    "Validating : " + NativePath(m_root + "/sub/plain2")}));
}

// In copy mode a file is reverted when the destination holds a file at its
// relative path; names select files of the root alone; so does turning off
// recursion; a stop ends the walk at its next entry, and the sink gets
// nothing.
TEST_F(ValidatorTest, CopyModeNamesRecursionAndStop) {
  MakeTree(m_copy, {"plain", "sub/packed2"});
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool recurse;
    bool stopped;
    Lines sink;
    int files, dirs;
  } cases[] = {
      {"everything", {}, true, false, {"D sub", "F packed", "F sub/plain2"}, 4, 1},
      {"names", {"packed", "plain2", "nothing"}, true, false, {"F packed"}, 2, 0},
      {"no recursion", {}, false, false, {"F packed"}, 2, 0},
      // The toolkit's enumeration, stopped at the first directory, still
      // offers the first file, which stops it too: one of each counted.
      {"stopped", {}, true, true, {}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHandler window;
    RecordingTraverser sink(m_root);
    m_stop = c.stopped;
    TraverserValidator validator(m_nativeRoot, m_nativeCopy, sink, m_stop, nullptr, false);
    wxArrayString names;
    for (const std::string& name : c.names) names.Add(name);
    EXPECT_TRUE(validator.start(names, c.recurse));
    EXPECT_EQ(Sorted(sink.lines()), c.sink);
    EXPECT_EQ(validator.totalFiles, c.files);
    EXPECT_EQ(validator.totalDirs, c.dirs);
    EXPECT_EQ(validator.totalErrors, 0);
  }
}

TEST_F(ValidatorTest, ARootThatCannotBeOpenedIsReported) {
  RecordingHandler window;
  RecordingTraverser sink(m_root);
  const std::string missing = NativePath(m_dir.file("missing"));
  TraverserValidator validator(missing, m_nativeCopy, sink, m_stop, nullptr, true);
  EXPECT_FALSE(validator.start(wxArrayString(), true));
  EXPECT_EQ(MessageLines(window), Lines({"504 Cannot open directory  " + missing}));
  EXPECT_EQ(sink.lines(), Lines());
}

// With a log file: the start and end lines with the counts, each file still
// to revert, a path outside the root, the directory that could not be opened
// (also posted); a progress line on standard output every 1000 files.
TEST_F(ValidatorTest, WithALogFileItsTextsAreWritten) {
  std::vector<std::string> many;
  for (int i = 0; i < 997; ++i) many.push_back("many/" + std::to_string(i));
  MakeTree(m_root, many);
  MakeTree(m_root, {"gone/"});
  const std::string logPath = m_dir.file("validator.log");
  wxFile log;
  ASSERT_TRUE(log.Create(logPath));
  RecordingHandler window;
  RecordingTraverser sink(m_root);
  sink.onDir = [&](const std::string& relative) {
    if (relative == "gone") std::filesystem::remove_all(m_root + "/gone");
    return wxDIR_CONTINUE;
  };
  TraverserValidator validator(m_nativeRoot, m_nativeCopy, sink, m_stop, &log, true);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(validator.start(wxArrayString(), true));
  EXPECT_TRUE(validator.testIsReverted("/elsewhere/f"));
  const std::string printed = testing::internal::GetCapturedStdout();
  log.Close();

  EXPECT_EQ(validator.totalFiles, 1001);
  EXPECT_EQ(validator.totalDirs, 3);
  EXPECT_EQ(validator.totalErrors, 1);
  const std::string wrong =
      "\r\n The filename '/elsewhere/f' is wrong --> root '" + m_nativeRoot + "' \r\n";
  EXPECT_EQ(printed, "\n Processed : 1000 files till now ...\n\r\n " + wrong + " \r\n");
  const Lines errors = [&] {
    Lines lines;
    for (const std::string& line : MessageLines(window)) {
      if (line.rfind("504 ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }();
  EXPECT_EQ(errors, Lines({"504 Validator : Could not open dir: " + NativePath(m_root + "/gone") +
                           " " + MissingFileErrorText()}));

  std::string text = TestDir::ReadFile(logPath);
  wxRegEx time("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}", wxRE_EXTENDED);
  wxString masked = wxString::FromUTF8(text);
  EXPECT_EQ(time.ReplaceAll(&masked, "TIME"), 2);
  text = masked.utf8_string();
  const std::string start = "\r\n Start to traverse '" + m_nativeRoot + "' directory  --> TIME \r\n";
  const std::string finish = "\r\n Finished traverse '" + m_nativeRoot +
                             "' directory / files 1001 / dirs 3 / errors 1 --> TIME \r\n";
  ASSERT_EQ(text.rfind(start, 0), 0u) << text;
  ASSERT_GE(text.size(), start.size() + finish.size() + wrong.size());
  EXPECT_EQ(text.substr(text.size() - finish.size() - wrong.size()), finish + wrong);
  const std::string middle =
      text.substr(start.size(), text.size() - start.size() - finish.size() - wrong.size());
  const auto notReverted = [&](const std::string& relative) {
    return "\r\n Validator --> The file '" + NativePath(m_root + "/" + relative) +
           "' was not reverted --> revert it now ! \r\n";
  };
  EXPECT_TRUE(middle == notReverted("packed") + notReverted("sub/packed2") ||
              middle == notReverted("sub/packed2") + notReverted("packed"))
      << middle;
}
