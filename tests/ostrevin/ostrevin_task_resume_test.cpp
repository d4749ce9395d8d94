// A stopped task that resumes from the entries the window keeps, through the
// real engine in the start directory (EngineInStartDir.h): in place, over
// containers whose names sort around the blank (and, where a name can hold
// it, the tab) that the resume entries carry.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/EngineInStartDir.h"
#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/TestDir.h"

using ostrevin_test::ContainerBatch;
using ostrevin_test::NativePath;
using ostrevin_test::PlainData;
using ostrevin_test::TaskRun;
using ostrevin_test::TaskSettings;

namespace {

// The names of each directory of the stopped task: around the blank, and the
// tab, which sorts below it. No Windows name holds a tab (nor any character
// below the blank): there a name with "!", just above it, takes its place.
std::vector<std::string> NamesAroundTheBlank() {
  if (ostrevin_test::windowsBuild()) return {"a", "a!b", "a b", "b"};
  return {"a", "a\tb", "a b", "b"};
}

class TaskResumeTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ASSERT_TRUE(ostrevin_test::placeEngine(startDir));
    ostrevin_test::MakeTree(data.path(), {"tree/"});
  }

  void Build(const std::vector<std::string>& names) {
    ContainerBatch batch;
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t slash = names[i].rfind('/');
      if (slash != std::string::npos) {
        ostrevin_test::MakeTree(source, {names[i].substr(0, slash + 1)});
      }
      batch.add(In(names[i]), PlainData(700 + 131 * i, i));
    }
    batch.build();
  }

  bool Reverted(const std::string& name, size_t index) const {
    return TestDir::ReadFile(In(name)) == PlainData(700 + 131 * index, index);
  }

  TaskSettings Settings(const std::vector<std::string>& history) const {
    TaskSettings settings;
    settings.source = source;
    settings.inPlace = true;
    settings.threads = 3;
    settings.history = history;
    return settings;
  }

  // The entries the window keeps after a run: each slot's last file (509),
  // with "F" when it was finished (508) and "R" otherwise.
  std::vector<std::string> KeptEntries() {
    std::map<int, std::string> last;
    std::set<std::string> finished;
    for (const WorkerEvent* r : Records(WORKER_REGISTER_FILE)) {
      last[r->slot] = RecordingHandler::bytes(r->text2, r->length2);
    }
    for (const WorkerEvent* r : Records(WORKER_STATISTICS_FILE)) {
      finished.insert(RecordingHandler::bytes(r->text1, r->length1));
    }
    std::vector<std::string> entries;
    for (const auto& [slot, path] : last) {
      entries.push_back(path + (finished.count(path) ? " F" : " R"));
    }
    return entries;
  }

  std::string In(const std::string& relative) const { return source + "/" + relative; }

  const std::string source = data.file("tree");
};

TEST_F(TaskResumeTest, AStoppedTaskResumesWithoutMissingOrRepeatingAFile) {
  std::vector<std::string> names;
  for (const std::string dir : {"", "d/", "d/e/", "d/e b/", "f/"}) {
    for (const std::string& name : NamesAroundTheBlank()) names.push_back(dir + name);
  }
  Build(names);
  {
    TaskRun first(window, Settings({}));
    ASSERT_TRUE(first.finish([&] {
      if (Records(WORKER_STATISTICS_FILE).size() >= 5) first.thread().stopThread();
    }));
    EXPECT_TRUE(first.thread().getStopThreadFlag());
  }
  const size_t finishedFirst = Records(WORKER_STATISTICS_FILE).size();
  ASSERT_LT(finishedFirst, names.size());
  const std::vector<std::string> entries = KeptEntries();
  SCOPED_TRACE(testing::PrintToString(entries));
  {
    TaskRun second(window, Settings(entries));
    ASSERT_TRUE(second.finish());
  }
  // The walk names the files with the system's separators.
  std::map<std::string, int> reverts;
  for (const WorkerEvent* r : Records(WORKER_STATISTICS_FILE)) {
    ++reverts[RecordingHandler::bytes(r->text1, r->length1)];
  }
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(Reverted(names[i], i));
    EXPECT_EQ(reverts[NativePath(In(names[i]))], 1);
  }
  EXPECT_EQ(Records(ALL_THREADS_FINISHED).size(), 2u);
}

// Entries in the order a sort of whole entries gives them: the tab sorts
// below the blank, so "d/a\tb R" comes first. Sorted by their paths, d/a
// comes first and is processed again; the files before it are not.
TEST_F(TaskResumeTest, EntriesAreSortedByTheirPathsWithTheirLetters) {
  const std::vector<std::string> names = {"d/0", "d/a", "d/a\tb", "d/b"};
  Build(names);
  {
    TaskRun task(window, Settings({In("d/a\tb") + " R", In("d/a") + " R"}));
    ASSERT_TRUE(task.finish());
  }
  EXPECT_FALSE(Reverted("d/0", 0));
  EXPECT_TRUE(Reverted("d/a", 1));
  EXPECT_TRUE(Reverted("d/a\tb", 2));
  EXPECT_TRUE(Reverted("d/b", 3));
}

}  // namespace
