// The task list's commands against a task file in memory, without a display:
// the dialog, the message boxes and the window's side of a deletion are a
// script, and a small tree of our own stands in for the message log.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/fileconf.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/MessageCounts.h"
#include "Ostrevin/Windows/MessageView.h"
#include "Ostrevin/Windows/TaskEditing.h"
#include "Ostrevin/Windows/TaskSettings.h"
#include "tests/ostrevin/support/ConfigText.h"

namespace {

using ostrevin_test::configEntries;
using ostrevin_test::configOf;
using ostrevin_test::configValue;

std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

// The headers of the message log and the number of lines under each.
class HeaderTree : public MessageView {
 public:
  bool viewShown() const override { return true; }
  void showView(bool) override {}
  void replaceRoot(const wxString&) override { headers.clear(); }
  void appendHeader(const wxString& text) override { headers.push_back({B(text), {}}); }
  void appendLine(int task, const wxString& text, MESSAGE_TYPE) override {
    headers.at(task).second.push_back(B(text));
  }
  void expandHeader(int) override {}
  void deleteLines(int task) override { headers.at(task).second.clear(); }
  void deleteHeader(int task) override { headers.erase(headers.begin() + task); }
  void setHeaderText(int task, const wxString& text) override { headers.at(task).first = B(text); }

  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
};

// Answers from a script and keeps what was asked.
class ScriptedPrompts : public TaskEditPrompts {
 public:
  struct Question {
    std::string text, caption;
  };

  bool editTask(int shownNumber, TaskValues& values) override {
    shownNumbers.push_back(shownNumber);
    seen.push_back(values);
    if (!accept) return false;
    if (edit) edit(values);
    return true;
  }
  void showMessage(const wxString& text) override { messages.push_back(B(text)); }
  bool confirm(const wxString& text, const wxString& caption) override {
    questions.push_back({B(text), B(caption)});
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void taskDeleted(int task) override {
    deleted.push_back(task);
    if (counts != nullptr) counts->removeTask(task);
  }

  bool accept = false;
  std::function<void(TaskValues&)> edit;
  std::deque<bool> answers;
  MessageCounts* counts = nullptr;
  std::vector<int> shownNumbers;
  std::vector<TaskValues> seen;
  std::vector<std::string> messages;
  std::vector<Question> questions;
  std::vector<int> deleted;
};

// Six tasks, each with its source "/src/N" and one list entry.
std::string SixTasks() {
  std::string text = "[Options]\nnoOfTasks=6\n";
  for (int n = 1; n <= 6; ++n) {
    const std::string group = "[Task_0" + std::to_string(n);
    text += group + "/Options]\nsrcDirectory=/src/" + std::to_string(n) + "\n";
    text += group + "/Options/DirsToIgnore]\n0=skip" + std::to_string(n) + "\n";
  }
  return text;
}

// The question before deleting a task that is not "Aborted".
std::string SureAbout(int shownNumber) {
  return "Are you sure that you want to delete this entry (Task " + std::to_string(shownNumber) +
         ") ?";
}

std::vector<std::string> Sources(wxConfigBase& config, int tasks) {
  std::vector<std::string> sources;
  for (int task = 0; task < tasks; ++task) {
    sources.push_back(configValue(config, B(TaskSettings::taskKey(task, "Options/srcDirectory"))));
  }
  return sources;
}

}  // namespace

// Rows 2 and 4 go: the later tasks move down, the second question names its
// task by the new number, and the message log's headers follow.
TEST(TaskDelete, TwoSelectedTasksGoAndTheLaterOnesMoveDown) {
  auto config = configOf(SixTasks());
  HeaderTree tree;
  MessageCounts counts(tree, [] { return wxString("STAMP"); });
  for (int task = 0; task < 6; ++task) {
    counts.addItemLineInfo(task, wxString::Format("line %d", task + 1));
  }
  ScriptedPrompts prompts;
  prompts.counts = &counts;
  int noOfTasks = 6;
  TaskEditing(*config, prompts).deleteTasks({2, 4}, noOfTasks);

  EXPECT_EQ(noOfTasks, 4);
  EXPECT_EQ(configValue(*config, "/Options/noOfTasks"), "4");
  EXPECT_FALSE(config->HasGroup("/Task_05"));
  EXPECT_FALSE(config->HasGroup("/Task_06"));
  EXPECT_EQ(Sources(*config, 4),
            (std::vector<std::string>{"/src/1", "/src/2", "/src/4", "/src/6"}));
  EXPECT_EQ(configEntries(*config, "/Task_04/Options/DirsToIgnore"),
            std::vector<std::string>{"0=skip6"});
  ASSERT_EQ(prompts.questions.size(), 2u);
  EXPECT_EQ(prompts.questions[0].text, SureAbout(3));
  EXPECT_EQ(prompts.questions[1].text, SureAbout(4));
  EXPECT_EQ(prompts.questions[1].caption, "Delete this entry?");
  EXPECT_EQ(prompts.deleted, (std::vector<int>{2, 3}));
  ASSERT_EQ(tree.headers.size(), 4u);
  const char* const survivors[] = {"line 1", "line 2", "line 4", "line 6"};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(tree.headers[k].first, "Task #" + std::to_string(k + 1));
    ASSERT_EQ(tree.headers[k].second.size(), 1u);
    EXPECT_NE(tree.headers[k].second[0].find(survivors[k]), std::string::npos);
  }
}

// Cancel keeps the task and the next one is still asked about, by its own
// number; an aborted task gets the other question.
TEST(TaskDelete, CancelKeepsThatTaskAndAnAbortedTaskIsAskedAboutItsRun) {
  auto config = configOf(SixTasks() + "[Task_05/State]\nprogramState=Aborted\n");
  ScriptedPrompts prompts;
  prompts.answers = {false, true};
  int noOfTasks = 6;
  TaskEditing(*config, prompts).deleteTasks({1, 4}, noOfTasks);

  EXPECT_EQ(noOfTasks, 5);
  EXPECT_EQ(Sources(*config, 5),
            (std::vector<std::string>{"/src/1", "/src/2", "/src/3", "/src/4", "/src/6"}));
  ASSERT_EQ(prompts.questions.size(), 2u);
  EXPECT_EQ(prompts.questions[0].text, SureAbout(2));
  EXPECT_EQ(prompts.questions[1].text,
            "This task has not finished running. Do you want to delete it?");
  EXPECT_EQ(prompts.questions[1].caption, "Delete Task");
  EXPECT_EQ(prompts.deleted, std::vector<int>{4});
}

// The 98th task is written with its keys and lists and no state; the next
// New is refused before any dialog.
TEST(TaskNew, TheNinetyEighthTaskIsCreatedAndTheNextOneRefused) {
  auto config = configOf("[Options]\nnoOfTasks=97\n");
  ScriptedPrompts prompts;
  prompts.accept = true;
  prompts.edit = [](TaskValues& values) {
    values.srcDirectory = "/src/new";
    values.dstDirectory = "/dst/new";
    values.filesToCopy.Add("/src/new/a");
  };
  TaskEditing editing(*config, prompts);
  int noOfTasks = 97;
  TaskValues created;
  ASSERT_TRUE(editing.newTask(noOfTasks, 0, &created));
  EXPECT_EQ(noOfTasks, 98);
  EXPECT_EQ(prompts.shownNumbers, std::vector<int>{98});
  EXPECT_EQ(B(created.srcDirectory), "/src/new");
  EXPECT_EQ(configValue(*config, "/Options/noOfTasks"), "98");
  EXPECT_EQ(configEntries(*config, "/Task_98/Options"),
            (std::vector<std::string>{"copyAllFiles=1", "copyAttributes=1", "dstDirectory=/dst/new",
                                      "inPlace=0", "priority=High", "recurseDirectories=1",
                                      "srcDirectory=/src/new", "verifyCopy=0"}));
  EXPECT_EQ(configEntries(*config, "/Task_98/Options/DirsToIgnore"),
            (std::vector<std::string>{"0=.snapshot", "1=~snapshot"}));
  EXPECT_EQ(configEntries(*config, "/Task_98/Options/FilesToCopy"),
            std::vector<std::string>{"0=/src/new/a"});
  EXPECT_FALSE(config->HasEntry("/Task_98/State/programState"));

  EXPECT_FALSE(editing.newTask(noOfTasks, 0, &created));
  EXPECT_EQ(prompts.messages, std::vector<std::string>{"Only 98 tasks are allowed"});
  EXPECT_EQ(prompts.shownNumbers.size(), 1u);
  EXPECT_EQ(noOfTasks, 98);
}

// A cancelled New writes nothing.
TEST(TaskNew, ACancelledDialogWritesNothing) {
  auto config = configOf("[Options]\nnoOfTasks=2\n");
  ScriptedPrompts prompts;
  int noOfTasks = 2;
  TaskValues created;
  EXPECT_FALSE(TaskEditing(*config, prompts).newTask(noOfTasks, 0, &created));
  EXPECT_EQ(noOfTasks, 2);
  EXPECT_FALSE(config->HasGroup("/Task_03"));
  EXPECT_EQ(configValue(*config, "/Options/noOfTasks"), "2");
}

// The start values for a defaults word; each later priority bit wins.
TEST(TaskNew, TheDefaultsWordGivesTheStartValues) {
  const struct {
    int word;
    const char* priority;
    bool inPlace, copyAttributes, recurse, verify;
  } cases[] = {
      {0, "High", false, true, true, false},
      {0x18, "On Hold", false, false, false, false},
      {0x70, "Low", false, false, false, false},
      {0x30 | 0x80 | 0x02, "Medium", false, true, true, false},
      {0x01 | 0x04, "High", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const TaskValues values = TaskEditing::startValues(c.word);
    EXPECT_EQ(B(values.priority), c.priority);
    EXPECT_EQ(values.inPlace, c.inPlace);
    EXPECT_EQ(values.copyAttributes, c.copyAttributes);
    EXPECT_EQ(values.recurseDirectories, c.recurse);
    EXPECT_EQ(values.verifyCopy, c.verify);
    EXPECT_TRUE(values.copyAllFiles);
    EXPECT_EQ(values.dirsToIgnore.size(), 2u);
    EXPECT_TRUE(values.filesToCopy.empty());
  }
}

// A finished task edited to "High" will run again; one kept "On Hold" stays
// finished and shows "On Hold".
TEST(TaskEdit, AFinishedTaskRunsAgainUnlessItIsOnHold) {
  const std::string text =
      "[Task_01/Options]\nsrcDirectory=/src\npriority=On Hold\n"
      "[Task_01/State]\nprogramState=Finished\n";
  {
    auto config = configOf(text);
    ScriptedPrompts prompts;
    prompts.accept = true;
    prompts.edit = [](TaskValues& values) { values.priority = "High"; };
    EXPECT_EQ(TaskEditing(*config, prompts).editTask(0), TaskEditing::RowStatus::kReadyToRun);
    EXPECT_EQ(configValue(*config, "/Task_01/State/programState"), "");
    EXPECT_EQ(configValue(*config, "/Task_01/Options/priority"), "High");
  }
  {
    auto config = configOf(text);
    ScriptedPrompts prompts;
    prompts.accept = true;
    EXPECT_EQ(TaskEditing(*config, prompts).editTask(0), TaskEditing::RowStatus::kOnHold);
    EXPECT_EQ(configValue(*config, "/Task_01/State/programState"), "Finished");
  }
}

// Cancelled, the stored values are written back as read: the flags as "1"
// or "0", the lists renumbered from "0". A missing "Options/inPlace" stays
// a copy; a missing "Options/copyAttributes" or "Options/verifyCopy" is
// written as set, a missing priority as "High".
TEST(TaskEdit, CancelWritesTheValuesBackWithTheEditorsDefaults) {
  auto config = configOf(
      "[Task_01/Options]\nsrcDirectory=/src\ndstDirectory=/dst\nrecurseDirectories=0\n"
      "copyAllFiles=0\n[Task_01/Options/FilesToCopy]\nb=/src/b\na=/src/a\n"
      "[Task_01/Options/DirsToIgnore]\nx=.snapshot\n");
  ScriptedPrompts prompts;
  EXPECT_EQ(TaskEditing(*config, prompts).editTask(0), TaskEditing::RowStatus::kUnchanged);
  ASSERT_EQ(prompts.seen.size(), 1u);
  EXPECT_FALSE(prompts.seen[0].inPlace);
  EXPECT_EQ(prompts.shownNumbers, std::vector<int>{1});
  EXPECT_EQ(configEntries(*config, "/Task_01/Options"),
            (std::vector<std::string>{"copyAllFiles=0", "copyAttributes=1", "dstDirectory=/dst",
                                      "inPlace=0", "priority=High", "recurseDirectories=0",
                                      "srcDirectory=/src", "verifyCopy=1"}));
  // The configuration gives a list's entries by name.
  EXPECT_EQ(configEntries(*config, "/Task_01/Options/FilesToCopy"),
            (std::vector<std::string>{"0=/src/a", "1=/src/b"}));
  EXPECT_EQ(configEntries(*config, "/Task_01/Options/DirsToIgnore"),
            std::vector<std::string>{"0=.snapshot"});
  EXPECT_FALSE(config->HasEntry("/Task_01/State/programState"));

  TaskSettings loaded;
  loaded.load(*config, 0);
  EXPECT_FALSE(loaded.inPlace);
  EXPECT_TRUE(loaded.copyAttributes);
}

// The edit reads and writes the task's own group only.
TEST(TaskEdit, OtherTasksAreLeftAlone) {
  auto config = configOf(SixTasks());
  ScriptedPrompts prompts;
  prompts.accept = true;
  prompts.edit = [](TaskValues& values) { values.dirsToIgnore.Clear(); };
  TaskEditing(*config, prompts).editTask(3);
  EXPECT_EQ(configEntries(*config, "/Task_04/Options/DirsToIgnore"), std::vector<std::string>{});
  EXPECT_EQ(configEntries(*config, "/Task_03/Options/DirsToIgnore"),
            std::vector<std::string>{"0=skip3"});
  EXPECT_EQ(configEntries(*config, "/Task_05/Options"),
            std::vector<std::string>{"srcDirectory=/src/5"});
}
