/*
 * Runs host shell commands from a Windows process. Both run functions wrap the command in
 * parentheses and pass it to RunScript, which writes a script, starts it and polls for the status
 * file that the script leaves as its last act. StatusPath gives each call its own file name, from
 * which the script and output names are formed.
 */
#include "tests/support/HostCommand.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "SysUtilsWin/WideText.h"
#include "tests/support/TestDir.h"

namespace {

// Longest wait for a host command's status: the builder's largest containers
// take seconds; a command that never ends fails the call instead of the run.
constexpr DWORD kMaxWaitMs = 600000;

std::wstring Wide(const std::string& text) { return WidenUtf8(text.c_str()); }

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the script through the host's /bin/sh and waits for its status file.
int RunScript(const std::string& body, const std::string& status) {
  const std::string script = status + ".sh";
  // The status goes to a .part file first and is then renamed, so the polling loop cannot see a
  // file that exists but is still empty.
  TestDir::WriteFile(script, body + "echo $? > '" + HostPath(status) + ".part' && mv '" +
                                 HostPath(status) + ".part' '" + HostPath(status) + "'\n");
  std::wstring line = L"Z:\\bin\\sh \"" + Wide(HostPath(script)) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Stays -1 when the wait runs out.
  int result = -1;
  for (DWORD waited = 0; waited < kMaxWaitMs; waited += 10) {
    if (Exists(status)) {
      result = std::atoi(TestDir::ReadFile(status).c_str());
      break;
    }
    Sleep(10);
  }
  DeleteFileW(Wide(script).c_str());
  DeleteFileW(Wide(status).c_str());
  return result;
}

// A fresh status path in the tests' directory.
std::string StatusPath() {
  // The process id and this counter keep names apart between processes and between threads.
  static std::atomic<int> serial{0};
  const char* base = std::getenv("ENGINE_TEST_TMP");
  std::string root = (base && *base) ? base : "C:/";
  return root + "/host-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(serial.fetch_add(1)) + ".status";
}

}  // namespace

int RunHostCommand(const std::string& command) {
  // The parentheses make a subshell, so an exit inside the command does not skip the status line.
  return RunScript("( " + command + " )\n", StatusPath());
}

int RunHostCommandOutput(const std::string& command, std::string* output) {
  const std::string status = StatusPath();
  const std::string out = status + ".out";
  const int result = RunScript("( " + command + " ) > '" + HostPath(out) + "'\n", status);
  *output = TestDir::ReadFile(out);
  DeleteFileW(Wide(out).c_str());
  return result;
}

std::string HostPath(const std::string& path) {
  std::string host = path;
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  // \"Z:\\tmp\\x\" becomes \"/tmp/x\", while a path on another drive keeps its letter.
  if (host.size() >= 2 && (host[0] == 'Z' || host[0] == 'z') && host[1] == ':') host.erase(0, 2);
  return host;
}
