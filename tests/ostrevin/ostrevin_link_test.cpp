// The link between program instances: its address (a socket file in the home
// directory, gone with the server), the topics it accepts, the answers and
// traces of both sides, and a whole conversation with a client in a process of
// its own (a client on this, the server's event-loop thread, would block it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/MyConnection.h"
#include "Ostrevin/Files/MyConnection_c.h"
#include "Ostrevin/Files/MyServer.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/support/TestDir.h"

extern char** environ;

namespace {

// The toolkit's default date format and "%X %x" under the tests' C locale.
const char kDate[] = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";
const char kTimeAndDate[] = "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}/[0-9]{2}/[0-9]{2}";

bool FullyMatches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sends what this process writes to its standard output into a file until
// finish, which gives the text written.
class StdoutCapture {
 public:
  StdoutCapture() : m_path(ostrevin_test::processDir() + "/stdout.txt") {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutCapture() { finish(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // What has been printed so far, the capture going on.
  std::string sofar() {
    std::fflush(stdout);
    return TestDir::ReadFile(m_path);
  }

  std::string finish() {
    if (m_saved >= 0) {
      std::fflush(stdout);
      dup2(m_saved, STDOUT_FILENO);
      close(m_saved);
      m_saved = -1;
    }
    return TestDir::ReadFile(m_path);
  }

 private:
  std::string m_path;
  int m_saved;
};

// What `run` prints to the standard output.
std::string PrintedBy(const std::function<void()>& run) {
  StdoutCapture capture;
  run();
  return capture.finish();
}

// The toolkit's log target while it exists: keeps every message with its
// level.
class LogCapture : public wxLog {
 public:
  LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
  ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }

  std::vector<std::pair<wxLogLevel, std::string>> records;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    records.emplace_back(level, FileNameConv::toBytes(msg));
  }

 private:
  wxLog* m_previous;
};

// A connection that was never attached to a socket: the toolkit counts a new
// connection as connected until it says otherwise, and a disconnect without a
// socket fails its assertion.
template <typename Connection>
struct Unattached : Connection {
  Unattached() { this->SetConnected(false); }
};

std::string Text(const void* answer, size_t length) {
  return std::string(static_cast<const char*>(answer), length);
}

// Starts the link's client program on `service`, its standard output going to
// `output`; its process id, or -1.
pid_t SpawnClient(const std::string& service, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = LINK_CLIENT_BINARY;
  std::string argument = service;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The service name is the home directory (the test's own), "/", "session" and
// the process id, also past the range of a port number. Create listens on a
// socket file there that only its owner can reach, replacing a stale file of
// that name, and the server removes the file when it goes.
TEST(LinkServer, ListensOnASocketFileInTheHomeDirectoryThatGoesWithIt) {
  EXPECT_EQ(FileNameConv::toBytes(MyServer::serviceName(70000)),
            ostrevin_test::processDir() + "/session70000");
  const wxString service = MyServer::serviceName(getpid());
  const std::string path = FileNameConv::toBytes(service);
  TestDir::WriteFile(path, "stale");
  {
    MyServer server;
    ASSERT_TRUE(server.Create(service));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  EXPECT_FALSE(Exists(path));
}

// Only the topic "blah" gets a connection; a new one replaces (and deletes)
// the current one, and Disconnect leaves none.
TEST(LinkServer, AcceptsTheTopicBlahOnly) {
  MyServer server;
  EXPECT_EQ(server.OnAcceptConnection("other"), nullptr);
  EXPECT_EQ(server.OnAcceptConnection(""), nullptr);
  EXPECT_EQ(server.connection(), nullptr);
  wxConnectionBase* first = server.OnAcceptConnection("blah");
  ASSERT_NE(first, nullptr);
  first->SetConnected(false);
  EXPECT_EQ(first, server.connection());
  wxConnectionBase* second = server.OnAcceptConnection("blah");
  ASSERT_NE(second, nullptr);
  second->SetConnected(false);
  EXPECT_EQ(second, server.connection());
  server.Disconnect();
  EXPECT_EQ(server.connection(), nullptr);
}

// Each item's answer and size; the answer stays valid after the call.
TEST(LinkConnection, AnswersRequestsByItem) {
  constexpr size_t kLengthPlusOne = 1;
  struct Case {
    const char* item;
    const char* pattern;  // the answer (a text up to its terminator); null: none
    size_t size;
  };
  const Case cases[] = {
      {"Date", kDate, wxNO_LEN}, {"Date+len", kTimeAndDate, kLengthPlusOne},
      {"bytes[3]", "123", 3},    {"unknown", nullptr, 0},
      {"date", nullptr, 0},
  };
  Unattached<MyConnection> connection;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    size_t size = 99;
    const void* answer = nullptr;
    PrintedBy([&] { answer = connection.OnRequest("blah", c.item, &size, wxIPC_TEXT); });
    if (c.pattern == nullptr) {
      EXPECT_EQ(answer, nullptr);
      EXPECT_EQ(size, 0u);
      continue;
    }
    ASSERT_NE(answer, nullptr);
    const std::string text =
        c.size == 3 ? Text(answer, 3) : std::string(static_cast<const char*>(answer));
    EXPECT_TRUE(FullyMatches(text, c.pattern)) << text;
    EXPECT_EQ(size, c.size == kLengthPlusOne ? text.size() + 1 : c.size);
  }
}

// The server side traces to the standard output: the prefix and "[invalid
// data]" for format 0 without a line end, "blah" for the text formats 1 and
// 13, nothing for others; a poke is refused and an execute accepted.
TEST(LinkConnection, TracesToTheStandardOutputByFormat) {
  Unattached<MyConnection> c;
  size_t size = 0;
  struct Case {
    const char* name;
    std::function<bool()> call;
    bool result;
    const char* printed;
  };
  const Case cases[] = {
      {"execute 0", [&] { return c.OnExecute("blah", "run", 4, wxIPC_INVALID); }, true,
       "OnExecute(\"blah\",[invalid data],4)"},
      {"execute 1", [&] { return c.OnExecute("blah", "run", 4, wxIPC_TEXT); }, true, "blah\n"},
      {"execute 13", [&] { return c.OnExecute("blah", u"r", 4, wxIPC_UTF16TEXT); }, true, "blah\n"},
      {"execute 17", [&] { return c.OnExecute("blah", "run", 4, wxIPC_UTF8TEXT); }, true, ""},
      {"execute 20", [&] { return c.OnExecute("blah", "run", 3, wxIPC_PRIVATE); }, true, ""},
      {"poke 0", [&] { return c.OnPoke("blah", "item", "data", 5, wxIPC_INVALID); }, false,
       "OnPoke(\"blah\",\"item\",[invalid data],5)"},
      {"poke 0 without topic and item", [&] { return c.OnPoke("", "", "data", 5, wxIPC_INVALID); },
       false, "OnPoke([invalid data],5)"},
      {"poke 1", [&] { return c.OnPoke("blah", "item", "data", 5, wxIPC_TEXT); }, false, "blah\n"},
      {"request 0 unknown",
       [&] { return c.OnRequest("blah", "unknown", &size, wxIPC_INVALID) != nullptr; }, false,
       "OnRequest(\"blah\",\"unknown\",[invalid data],0)"},
      {"request 0 Date",
       [&] { return c.OnRequest("blah", "Date", &size, wxIPC_INVALID) != nullptr; }, true,
       "OnRequest(\"blah\",\"Date\",[invalid data],-1)"},
      {"request 20 bytes",
       [&] { return c.OnRequest("blah", "bytes[3]", &size, wxIPC_PRIVATE) != nullptr; }, true, ""},
      {"disconnect", [&] { return c.OnDisconnect(); }, true, "OnDisconnect()"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    bool result = !k.result;
    EXPECT_EQ(PrintedBy([&] { result = k.call(); }), k.printed);
    EXPECT_EQ(result, k.result);
  }
}

TEST(LinkConnection, RemembersTheAdvisedItemUntilTheAdviseStops) {
  Unattached<MyConnection> c;
  EXPECT_TRUE(c.OnStartAdvise("blah", "Item"));
  EXPECT_EQ(c.advisedItem(), "Item");
  EXPECT_TRUE(c.OnStopAdvise("blah", "Item"));
  EXPECT_TRUE(c.advisedItem().empty());
}

// The client side traces to the toolkit's log at message level, with "topic="
// and "item=", the text formats with their data, the private format with its
// three bytes (or "..." for another size), nothing for other formats.
TEST(LinkClientConnection, TracesToTheToolkitsLogByFormat) {
  const char16_t utf16[] = u"Zeit";
  struct Case {
    const char* name;
    const wxString topic, item;
    const void* data;
    size_t size;
    wxIPCFormat format;
    const char* logged;  // null: nothing
  };
  const Case cases[] = {
      {"0", "blah", "Item", "1234", 4, wxIPC_INVALID,
       "OnAdvise(topic=\"blah\",item=\"Item\",[invalid data],4)"},
      {"1", "blah", "Item", "12:00", 6, wxIPC_TEXT,
       "OnAdvise(topic=\"blah\",item=\"Item\",\"12:00\",6)"},
      {"1 without size", "blah", "Item", "12:00", wxNO_LEN, wxIPC_TEXT,
       "OnAdvise(topic=\"blah\",item=\"Item\",\"12:00\",-1)"},
      {"1 without terminator", "blah", "Item", "12:00", 2, wxIPC_TEXT,
       "OnAdvise(topic=\"blah\",item=\"Item\",\"12\",2)"},
      {"1 without topic and item", "", "", "12:00", 6, wxIPC_TEXT, "OnAdvise(\"12:00\",6)"},
      {"13", "blah", "Item", utf16, sizeof utf16, wxIPC_UTF16TEXT,
       "OnAdvise(topic=\"blah\",item=\"Item\",\"Zeit\",10)"},
      {"20 with three bytes", "blah", "Item", "123", 3, wxIPC_PRIVATE,
       "OnAdvise(topic=\"blah\",item=\"Item\",'123',3)"},
      {"20 with five bytes", "blah", "Item", "12345", 5, wxIPC_PRIVATE,
       "OnAdvise(topic=\"blah\",item=\"Item\",...,5)"},
      {"17", "blah", "Item", "12:00", 6, wxIPC_UTF8TEXT, nullptr},
      {"2", "blah", "Item", "12:00", 6, wxIPC_BITMAP, nullptr},
  };
  Unattached<MyConnection_c> c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogCapture log;
    EXPECT_TRUE(c.OnAdvise(k.topic, k.item, k.data, k.size, k.format));
    if (k.logged == nullptr) {
      EXPECT_TRUE(log.records.empty());
      continue;
    }
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].first, wxLOG_Message);
    EXPECT_EQ(log.records[0].second, k.logged);
  }
  LogCapture log;
  EXPECT_TRUE(c.OnDisconnect());
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].second, "OnDisconnect()");
}

// A whole conversation over the link with a client in another process: the
// topic "blah" accepted and another refused, executes accepted, the poke
// traced by the server (which refuses it), the answers by item, an advise
// started by the client that receives the server's three advises, and the
// traces of both sides. Nothing is left at the service name afterwards.
TEST(Link, HoldsAConversationWithAClientInAnotherProcess) {
  const wxString service = MyServer::serviceName(getpid());
  const std::string socketPath = FileNameConv::toBytes(service);
  const std::string clientOutput = ostrevin_test::processDir() + "/client.txt";
  std::string printed;
  int status = -1;
  bool ended = false;
  {
    MyServer server;
    ASSERT_TRUE(server.Create(service));
    StdoutCapture capture;
    const pid_t client = SpawnClient(socketPath, clientOutput);
    bool advised = false;
    ended = client > 0 && ostrevin_test::runUntil([&] {
              MyConnection* connection = server.connection();
              if (!advised && connection != nullptr && !connection->advisedItem().empty()) {
                server.Advise();
                advised = true;
              }
              return waitpid(client, &status, WNOHANG) == client;
            });
    if (!ended && client > 0) {
      kill(client, SIGKILL);
      waitpid(client, &status, 0);
    }
    // The client's end and the server's sight of its closed socket are two
    // events: the second may come a turn of the loop later.
    if (ended) {
      ostrevin_test::runUntil(
          [&] { return capture.sofar().find("OnDisconnect()") != std::string::npos; });
    }
    printed = capture.finish();
  }
  EXPECT_FALSE(Exists(socketPath));
  ASSERT_TRUE(ended) << TestDir::ReadFile(clientOutput);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TestDir::ReadFile(clientOutput);

  EXPECT_EQ(printed,
            "blah\n"
            "OnExecute(\"blah\",[invalid data],3)"
            "OnPoke(\"blah\",\"item\",[invalid data],5)"
            "blah\n"
            "blah\n"
            "OnRequest(\"blah\",\"unknown\",[invalid data],0)"
            "blah\n"
            "blah\n"
            "OnDisconnect()");

  const std::string quotedDate = std::string("\"") + kDate + "\"";
  const std::string quotedTime = std::string("\"") + kTimeAndDate + "\"";
  const std::vector<std::string> expected = {
      "connect other: 0",
      "connect blah: 1",
      "log: Execute\\(\"run\",-1\\)",
      "execute: 1",
      "log: Execute\\(\\[invalid data\\],3\\)",
      "execute invalid: 1",
      "log: Poke\\(item=\"item\",\\[invalid data\\],5\\)",
      "poke: 1",
      "log: Request\\(item=\"Date\\+len\"," + quotedTime + ",18\\)",
      "log: Request\\(item=\"Date\"," + quotedDate + ",-1\\)",
      "log: Request\\(item=\"bytes\\[3\\]\",'123',3\\)",
      "log: Request\\(item=\"unknown\",\\[invalid data\\],0\\)",
      "start advise: 1",
      "log: OnAdvise\\(topic=\"blah\",item=\"Item\"," + quotedDate + ",25\\)",
      "log: OnAdvise\\(topic=\"blah\",item=\"Item\"," + quotedTime + ",18\\)",
      "log: OnAdvise\\(topic=\"blah\",item=\"Item\",'123',3\\)",
      "advises: 1",
      "stop advise: 1",
      "log: Client disconnected from server",
  };
  const std::vector<std::string> lines = Lines(TestDir::ReadFile(clientOutput));
  ASSERT_EQ(lines.size(), expected.size()) << TestDir::ReadFile(clientOutput);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(FullyMatches(lines[i], expected[i])) << lines[i] << "\n  vs " << expected[i];
  }
}
