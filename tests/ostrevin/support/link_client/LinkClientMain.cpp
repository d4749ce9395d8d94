// The client side of the link tests, as a program of its own: a client of the
// link blocks the thread it runs on, so it cannot share the event-loop thread
// of the server in the test process.
//
// Usage: ostrevin_link_client SERVICE
// Holds one fixed conversation with the server of SERVICE and writes to the
// standard output, one line each, every message of the toolkit's log as
// "log: TEXT" (message level) or "log LEVEL: TEXT" (any other level), and the
// outcome of each call that answers true or false as "CALL: 0|1". It starts
// an advise on the item "Item" and waits up to 10 s for three advises.
// Exit code: 0 when the conversation ran to its end, 1 when it could not be
// made or the advises did not come, 2 on a wrong command line or when the
// toolkit could not start.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/MyClient.h"
#include "Ostrevin/Files/MyConnection_c.h"

namespace {

void printLine(const wxString& text) {
  const std::string line = FileNameConv::toBytes(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void printOutcome(const char* call, bool outcome) {
  printLine(wxString::Format("%s: %d", call, outcome ? 1 : 0));
}

// Prints every log message as it is logged and counts the advises traced.
class LineLog : public wxLog {
 public:
  int advises = 0;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (msg.StartsWith("OnAdvise(")) ++advises;
    printLine(level == wxLOG_Message ? "log: " + msg : wxString::Format("log %lu: ", level) + msg);
  }
};

// Handles the toolkit's events until `count` advises were traced or 10 s went.
bool waitForAdvises(const LineLog& log, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log.advises < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxEventLoopBase::GetActive()->DispatchTimeout(10);
    wxAppConsole::GetInstance()->ProcessPendingEvents();
  }
  return true;
}

int converse(const wxString& service, const LineLog& log) {
  MyClient client;
  printOutcome("connect other", client.Connect("localhost", service, "other"));
  const bool made = client.Connect("localhost", service, "blah");
  printOutcome("connect blah", made);
  if (!made) return 1;
  MyConnection_c& link = *client.connection();
  printOutcome("execute", link.Execute("run", wxNO_LEN, wxIPC_TEXT));
  printOutcome("execute invalid", link.Execute("go", 3, wxIPC_INVALID));
  printOutcome("poke", link.Poke("item", "data", 5, wxIPC_INVALID));
  size_t size = 0;
  link.Request("Date+len", &size, wxIPC_TEXT);
  link.Request("Date");
  link.Request("bytes[3]", &size, wxIPC_PRIVATE);
  link.Request("unknown", &size, wxIPC_INVALID);
  printOutcome("start advise", link.StartAdvise("Item"));
  const bool advised = waitForAdvises(log, 3);
  printOutcome("advises", advised);
  printOutcome("stop advise", link.StopAdvise("Item"));
  client.Disconnect();
  return advised ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ostrevin_link_client SERVICE\n", stderr);
    return 2;
  }
  wxAppConsole::SetInstance(new wxAppConsole);
  wxInitializer toolkit(argc, argv);
  if (!toolkit.IsOk()) return 2;
  FileNameConv::install();
  std::unique_ptr<wxEventLoopBase> loop(
      wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
  wxEventLoopBase::SetActive(loop.get());
  auto* log = new LineLog;
  delete wxLog::SetActiveTarget(log);
  const int result = converse(FileNameConv::fromBytes(argv[1], std::strlen(argv[1])), *log);
  delete wxLog::SetActiveTarget(nullptr);
  wxEventLoopBase::SetActive(nullptr);
  return result;
}
