// kestrunw_launcher: starts a Windows program with TEMP set, for the Linux
// tree's end-to-end tests of kestrunw under wine, which replaces a TEMP given
// from Linux by its prefix's own while a value set by a Windows parent reaches
// the child.
//
//   kestrunw_launcher <TEMP directory> <program> [arguments...]
//
// The arguments reach the program as this process received them (UTF-16,
// quoted again for its command line); it inherits the standard handles. The
// launcher's exit code is the program's, or 255 when it cannot be started.
#include <string>

#include <windows.h>
#include <shellapi.h>

namespace {

// One argument quoted for a command line as the C runtime splits it.
void AppendQuoted(std::wstring& line, const wchar_t* arg) {
  const std::wstring text(arg);
  if (!text.empty() && text.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += text;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 255;
  if (!SetEnvironmentVariableW(L"TEMP", argv[1])) return 255;
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += L' ';
    AppendQuoted(line, argv[i]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return 255;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 255;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
