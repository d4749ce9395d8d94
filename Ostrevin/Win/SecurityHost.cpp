/*
 * Holds the pointer to the host that receives posted lines, with a built-in fallback that prints
 * them to the standard error. The current host is looked up at each call, so a change made by set
 * reaches the next line posted. SystemErrorText turns a Win32 code into text for the fallback's
 * two system senders.
 */
#include "Ostrevin/Win/SecurityHost.h"

#include <atomic>
#include <cstdio>

namespace {

// Until the program sets its host: every line on the standard error.
class StderrHost : public SecurityHost {
 public:
  void error(const std::wstring& path, const std::wstring& text) override {
    line(L"error", text + L" " + path);
  }
  void errorSystem(const std::wstring& path, const std::wstring& text, DWORD code) override {
    line(L"error", SystemErrorText(code, text) + L" " + path);
  }
  void warning(const std::wstring& path, const std::wstring& text) override {
    line(L"warning", text + L" " + path);
  }
  void fatal(const std::wstring& path, const std::wstring& text) override {
    line(L"fatal", text + L" " + path);
  }
  void fatalSystem(const std::wstring& path, const std::wstring& text, DWORD code) override {
    line(L"fatal", SystemErrorText(code, text) + L" " + path);
  }
  void alert(const std::wstring& text, const std::wstring& caption, int) override {
    line(caption.c_str(), text);
  }
  void dumpHandles() override { line(L"dump", L"open handles requested"); }
  int revertStream(int, const std::wstring& source, const std::wstring& destination,
                   CollectFileStats*) override {
    // Nothing is reverted here; kNoEngine tells the caller that no engine ran.
    line(L"revert", L"no revert engine for " + source + L" to " + destination);
    return kNoEngine;
  }

 private:
  static void line(const std::wstring& kind, const std::wstring& text) {
    std::fwprintf(stderr, L"%ls: %ls\n", kind.c_str(), text.c_str());
  }
};

StderrHost g_stderrHost;
std::atomic<SecurityHost*> g_host{nullptr};

}  // namespace

void SecurityHost::set(SecurityHost* host) { g_host.store(host); }

SecurityHost& SecurityHost::current() {
  // One load serves both the test and the dereference, so a concurrent set(nullptr) cannot slip
  // between them.
  SecurityHost* host = g_host.load();
  return host ? *host : g_stderrHost;
}

std::wstring SystemErrorText(DWORD code, const std::wstring& text) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address, hence the cast; LocalFree releases it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring system = length ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  // System messages end in a line break. An unknown code leaves this part empty, so the result
  // then starts with the blank before the bracket.
  while (!system.empty() &&
         (system.back() == L'\n' || system.back() == L'\r' || system.back() == L' '))
    system.pop_back();
  return system + L" (Error code " + std::to_wstring(code) + L") " + text;
}
