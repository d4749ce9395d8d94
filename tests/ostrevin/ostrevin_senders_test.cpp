// The worker-event senders as the main window receives them: the record each
// sender fills, the texts it builds, the copies it makes, what happens with no
// target and without memory, and the order of records posted from several
// threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/arrstr.h>

#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Files/WorkerHeap.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/LastSystemError.h"
#include "tests/support/TestDir.h"

namespace {

std::string Text1(const WorkerEvent& r) { return RecordingHandler::bytes(r.text1, r.length1); }
std::string Text2(const WorkerEvent& r) { return RecordingHandler::bytes(r.text2, r.length2); }

// The one record that `send` posts.
template <typename Check>
void ExpectOneRecord(const std::function<void()>& send, Check check) {
  RecordingHandler window;
  send();
  ASSERT_TRUE(window.waitFor(1));
  window.drain();
  ASSERT_EQ(window.arrivals().size(), 1u);
  ASSERT_NE(window.arrivals()[0].record, nullptr);
  check(window.arrivals()[0].id, window.at(0));
}

// Every field a record carries, for comparing whole records.
struct Fields {
  int id, type, slot, messageNo;
  uint64_t extra, bytesRead, bytesCompressed;
  int flag;
  std::string text1, text2;
  int length2, argCount, style;
};

Fields FieldsOf(int id, const WorkerEvent& r) {
  return {id,     r.type,   r.slot,   r.messageNo, r.extra,    r.bytesRead, r.bytesCompressed,
          r.flag, Text1(r), Text2(r), r.length2,   r.argCount, r.style};
}

bool operator==(const Fields& a, const Fields& b) {
  return a.id == b.id && a.type == b.type && a.slot == b.slot && a.messageNo == b.messageNo &&
         a.extra == b.extra && a.bytesRead == b.bytesRead &&
         a.bytesCompressed == b.bytesCompressed && a.flag == b.flag && a.text1 == b.text1 &&
         a.text2 == b.text2 && a.length2 == b.length2 && a.argCount == b.argCount &&
         a.style == b.style;
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "id " << f.id << " type " << f.type << " slot " << f.slot << " messageNo "
            << f.messageNo << " extra " << f.extra << " read " << f.bytesRead << " compressed "
            << f.bytesCompressed << " flag " << f.flag << " text1 \"" << f.text1 << "\" text2 \""
            << f.text2 << "\" length2 " << f.length2 << " argCount " << f.argCount << " style "
            << f.style;
}

}  // namespace

// Each sender sets its type and exactly its fields; every other field reads 0.
// The lengths of texts are checked with the texts (Text1, Text2 take them).
// On Windows the handle-dump request is the security layer's, which posts the
// same record through the program's host.
TEST(Senders, EachSenderFillsItsTypeAndFields) {
  const wxString name = "/src/a.dat";
  struct Case {
    const char* sender;
    std::function<void()> send;
    Fields expected;
  } cases[] = {
      {"sendFileMessage",
       [&] { Utils::sendFileMessage(2, name, 10, 11, 3, true, 99); },
       {500, 502, 2, 3, 99, 10, 11, 1, "/src/a.dat", "", 0, 0, 0}},
      {"sendVerifyMessage",
       [&] { Utils::sendVerifyMessage(1, name, 40, 41, true); },
       {500, 503, 1, 0, 0, 40, 41, 1, "/src/a.dat", "", 0, 0, 0}},
      {"sendStatisticsMessage",
       [&] { Utils::sendStatisticsMessage(2, name, 7, 8, false); },
       {500, 508, 2, 0, 0, 7, 8, 0, "/src/a.dat", "", 0, 0, 0}},
      {"sendValidatorFileMessage",
       [&] { Utils::sendValidatorFileMessage(1, name, 5, 6, 7, true); },
       {500, 518, 1, 0, 0, 0, 0, 1, "/src/a.dat", "", 0, 0, 0}},
      {"sendDirMessage",
       [] { Utils::sendDirMessage(2, "/src/sub"); },
       {500, 515, 2, 0, 0, 0, 0, 0, "/src/sub", "", 0, 0, 0}},
      {"sendThreadFinishedMessage",
       [] { Utils::sendThreadFinishedMessage(1); },
       {500, 507, 1, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendTaskDefaults",
       [] { Utils::sendTaskDefaults(0x1234); },
       {500, 519, 0x1234, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendToggleMessages",
       [] { Utils::sendToggleMessages(-1); },
       {500, 520, -1, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendAllThreadsFinishedMessage",
       [] { Utils::sendAllThreadsFinishedMessage(); },
       {500, 510, 0, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendStopTaskMessage(511)",
       [] { Utils::sendStopTaskMessage(511); },
       {500, 511, 0, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendStopTaskMessage(512)",
       [] { Utils::sendStopTaskMessage(512); },
       {500, 512, 0, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendTruncate",
       [] { Utils::sendTruncate(); },
       {500, 522, 0, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendDumpHandles",
       [] { Utils::sendDumpHandles(); },
       {500, 523, 0, 0, 0, 0, 0, 0, "", "", 0, 0, 0}},
      {"sendErrorMessage(text)",
       [] { Utils::sendErrorMessage("Disk gone"); },
       {500, 504, 0, 0, 0, 0, 0, 0, "", "Disk gone", 9, 0, 0}},
      {"sendMessageDirFound",
       [] { Utils::sendMessageDirFound("/src/sub"); },
       {500, 521, 0, 0, 0, 0, 0, 0, "", "/src/sub", 8, 0, 0}},
      {"sendSetLogFNMessage",
       [] { Utils::sendSetLogFNMessage("/logs/x.log"); },
       {500, 524, 0, 0, 0, 0, 0, 0, "", "/logs/x.log", 11, 0, 0}},
      {"sendAlert",
       [] { Utils::sendAlert("Text", "Caption", 0x104); },
       {500, 525, 0, 0, 0, 0, 0, 0, "Caption", "Text", 4, 0, 0x104}},
      {"sendEditTask", [] { Utils::sendEditTask(6); }, {527, 0, 0, 0, 0, 0, 0, 0, "", "", 6, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    ExpectOneRecord(c.send, [&](int id, const WorkerEvent& r) {
      EXPECT_EQ(FieldsOf(id, r), c.expected);
      EXPECT_EQ(r.waitFlag, 0);
      for (const WorkerEventArg& arg : r.args) EXPECT_EQ(arg.text, nullptr);
      if (id == EDIT_TASK_EVENT_ID) {
        EXPECT_EQ(r.text2, nullptr);
      }
    });
  }
}

// The message lines: the two-text forms read the message, a blank and the
// subject; the system forms put the system's text and the error number first:
// the thread's last error, errno on Linux, the Win32 error on Windows.
TEST(Senders, MessageLinesJoinTheirParts) {
  const bool windows = ostrevin_test::windowsBuild();
  // A missing file and a refused access in the system's numbers and texts.
  const unsigned long missing = 2, refused = windows ? 5 : 13;
  const std::string missingText = windows ? "File not found." : "No such file or directory";
  const std::string refusedText = windows ? "Access denied." : "Permission denied";
  struct Case {
    const char* sender;
    std::function<void()> send;
    int type;
    std::string line;
  } cases[] = {
      {"error with a message ending in a blank",
       [] { Utils::sendErrorMessage("/src/a.dat", "Cannot open file: "); }, 504,
       "Cannot open file:  /src/a.dat"},
      {"error, one text", [] { Utils::sendErrorMessage("Cannot open file: /src/a.dat"); }, 504,
       "Cannot open file: /src/a.dat"},
      {"warning", [] { Utils::sendWarningMessage("/src/a.dat", "Could not delete file:"); }, 505,
       "Could not delete file: /src/a.dat"},
      {"fatal error", [] { Utils::sendFatalErrorMessage("/dst", "Destination is gone:"); }, 506,
       "Destination is gone: /dst"},
      {"error with the system's text",
       [&] {
         ostrevin_test::setLastSystemError(missing);
         Utils::sendErrorMessageSystem("/src/a.dat", "Cannot open file:");
       },
       504, missingText + " (Error code 2) Cannot open file: /src/a.dat"},
      {"fatal error with the system's text",
       [&] {
         ostrevin_test::setLastSystemError(refused);
         Utils::sendFatalErrorMessageSystem("/dst", "Cannot create directory:");
       },
       506, refusedText + " (Error code " + std::to_string(refused) +
                ") Cannot create directory: /dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    ExpectOneRecord(c.send, [&](int id, const WorkerEvent& r) {
      EXPECT_EQ(id, WORKER_EVENT_ID);
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(Text2(r), c.line);
      EXPECT_EQ(r.length2, static_cast<int>(c.line.size()));  // ASCII: bytes and characters
      EXPECT_EQ(r.text1, nullptr);
    });
  }
}

// A start request with more than nine arguments carries its full count but
// only the first nine, each a terminated copy with its length.
TEST(Senders, StartRequestCarriesNineOfTwelveArguments) {
  wxArrayString args;
  for (int i = 0; i < 12; ++i) args.Add(wxString::Format("arg%d", i));
  ExpectOneRecord([&] { Utils::sendDecompressMessage(2, args); },
                  [&](int, const WorkerEvent& r) {
                    EXPECT_EQ(r.type, WORKER_START_ENGINE);
                    EXPECT_EQ(r.slot, 2);
                    EXPECT_EQ(r.argCount, 12);
                    for (int i = 0; i < WORKER_EVENT_MAX_ARGS; ++i) {
                      const std::string expected = "arg" + std::to_string(i);
                      EXPECT_EQ(RecordingHandler::bytes(r.args[i].text, r.args[i].length),
                                expected);
                      EXPECT_TRUE(RecordingHandler::terminated(r.args[i].text, r.args[i].length));
                    }
                  });
}

// The engine's own argument list: the option keeps its trailing blank.
TEST(Senders, StartRequestKeepsArgumentsAsGiven) {
  wxArrayString args;
  args.Add("Kestrune");
  args.Add("-f ");
  args.Add("/tmp/transfer file");
  ExpectOneRecord([&] { Utils::sendDecompressMessage(0, args); },
                  [&](int, const WorkerEvent& r) {
                    EXPECT_EQ(r.argCount, 3);
                    EXPECT_EQ(RecordingHandler::bytes(r.args[1].text, r.args[1].length), "-f ");
                    EXPECT_EQ(RecordingHandler::bytes(r.args[2].text, r.args[2].length),
                              "/tmp/transfer file");
                    EXPECT_EQ(r.args[3].text, nullptr);
                  });
}

// An empty text is still a heap copy: the terminator alone, length 0.
TEST(Senders, EmptyTextsAreCopiesOfTheTerminator) {
  int length = -1;
  char* copy = Utils::wxStringToBuffer(wxString(), &length);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(copy[0], '\0');
  free(copy);

  ExpectOneRecord([] { Utils::sendAlert("", "", 0); },
                  [](int, const WorkerEvent& r) {
                    ASSERT_NE(r.text1, nullptr);
                    ASSERT_NE(r.text2, nullptr);
                    EXPECT_EQ(r.length1, 0);
                    EXPECT_EQ(r.length2, 0);
                    EXPECT_EQ(r.text1[0], '\0');
                    EXPECT_EQ(r.text2[0], '\0');
                  });
  wxArrayString none;
  ExpectOneRecord([&] { Utils::sendDecompressMessage(1, none); },
                  [](int, const WorkerEvent& r) {
                    EXPECT_EQ(r.argCount, 0);
                    EXPECT_EQ(r.args[0].text, nullptr);
                  });
}

// Texts are copied before the event is queued: the sender may change its
// strings at once.
TEST(Senders, SenderMayChangeItsStringsAtOnce) {
  RecordingHandler window;
  wxString name = "/src/first";
  Utils::sendDirMessage(0, name);
  name = "/src/second";
  Utils::sendDirMessage(0, name);
  name.clear();
  ASSERT_TRUE(window.waitFor(2));
  EXPECT_EQ(Text1(window.at(0)), "/src/first");
  EXPECT_EQ(Text1(window.at(1)), "/src/second");
}

// Text beyond ASCII travels as UTF-8 bytes on Linux, the length counting
// bytes; on Windows as UTF-16, the length counting characters (one for the
// two bytes of "\xc3\xa4").
TEST(Senders, TextsAreUtf8Bytes) {
  ExpectOneRecord([] { Utils::sendErrorMessage(wxString::FromUTF8("Datei fehlt: /src/\xc3\xa4")); },
                  [](int, const WorkerEvent& r) {
                    EXPECT_EQ(Text2(r), "Datei fehlt: /src/\xc3\xa4");
                    EXPECT_EQ(r.length2, ostrevin_test::windowsBuild() ? 19 : 20);
                    EXPECT_TRUE(RecordingHandler::terminated(r.text2, r.length2));
                  });
}

// With no target nothing is posted, and every record and text is released
// (LeakSanitizer checks the release in the sanitizer build).
TEST(Senders, NoTargetPostsNothingAndLeaksNothing) {
  RecordingHandler unregistered;
  Utils::setWindow(nullptr);
  wxArrayString args;
  for (int i = 0; i < 12; ++i) args.Add("argument");
  const wxString name = "/src/a.dat";
  Utils::sendFileMessage(0, name, 1, 1, 1, false, 0);
  Utils::sendVerifyMessage(0, name, 1, 1, false);
  Utils::sendStatisticsMessage(0, name, 1, 1, false);
  Utils::sendValidatorFileMessage(0, name, 1, 1, 1, false);
  Utils::sendDirMessage(0, "/src");
  Utils::sendDecompressMessage(0, args);
  Utils::sendErrorMessage("/src/a.dat", "Cannot open file: ");
  Utils::sendErrorMessageSystem("/src/a.dat", "Cannot open file: ");
  Utils::sendFatalErrorMessageSystem("/src/a.dat", "Cannot open file: ");
  Utils::sendAlert("text", "caption", 0);
  Utils::sendSetLogFNMessage("/logs/x.log");
  Utils::sendEditTask(1);
  Utils::sendStopTaskMessage(511);
  unregistered.drain();
  EXPECT_TRUE(unregistered.arrivals().empty());
}

// Out of memory for a record or a text: the message on standard output and
// exit code 1.
TEST(Senders, OutOfMemoryEndsTheProgramWithItsMessage) {
  TestDir dir;
  const std::string out = dir.file("stdout");
  struct Case {
    const char* what;
    void* (*allocator)(size_t, size_t);
  } cases[] = {
      {"no memory at all", [](size_t, size_t) -> void* { return nullptr; }},
      {"no memory for a text",
       [](size_t count, size_t size) -> void* {
         return size == sizeof(WorkerEvent) ? calloc(count, size) : nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          RecordingHandler window;
          if (!freopen(out.c_str(), "w", stdout)) _exit(99);
          WorkerHeap::replaceAllocator(c.allocator);
          Utils::sendErrorMessage("/src/a.dat", "Cannot open file: ");
          _exit(98);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(TestDir::ReadFile(out), "CANNOT ALLOCATE MEMORY\n");
  }
}

// Records from several threads arrive on the main thread, each thread's in the
// order it posted them, while the main thread is handling events.
TEST(Senders, RecordsArriveInPostingOrderFromEveryThread) {
  RecordingHandler window;
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      const wxString name = wxString::Format("/src/thread%d", t);
      for (int n = 1; n <= kEach; ++n) Utils::sendFileMessage(t, name, n, n, n, false, 0);
    });
  }
  const bool allArrived = window.waitFor(kThreads * kEach);
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(allArrived);
  int next[kThreads] = {1, 1, 1, 1};
  for (const RecordingHandler::Arrival& arrival : window.arrivals()) {
    ASSERT_TRUE(arrival.onMainThread);
    const WorkerEvent& r = *arrival.record;
    ASSERT_GE(r.slot, 0);
    ASSERT_LT(r.slot, kThreads);
    EXPECT_EQ(r.messageNo, next[r.slot]) << "thread " << r.slot;
    EXPECT_EQ(Text1(r), "/src/thread" + std::to_string(r.slot));
    next[r.slot] = r.messageNo + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach + 1);
}

TEST(Senders, DumpArrayStringPrintsTheTextAndOneLinePerElement) {
  wxArrayString array;
  array.Add("first");
  array.Add("");
  array.Add("third");
  testing::internal::CaptureStdout();
  Utils::dumpArrayString("Dirs to ignore", array);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dirs to ignore\n0 first\n1 \n2 third\n");
}
