// The tests' stand-in for the engine under its Windows name: started as
// "kestrunw.exe -f "<transfer file>" ...", it does the steps of the file
// "kestrunw.steps" beside itself, one a line, a word and its argument (the
// rest of the line, UTF-8), and then ends with 0 unless a step said
// otherwise. A word it does not know ends it with 91. The steps
// (tests/ostrevin/support/EngineSteps.h writes them):
//   cd DIR            makes DIR the directory of the names below
//   args NAME         the arguments after the program's name, each followed
//                     by a NUL, into NAME
//   transfer NAME     a copy of the transfer file into NAME
//   write-target HEX  the bytes (two hex digits each) as the whole target
//   append-source HEX the bytes added to the end of the source
//   target-name NAME  the target's path, as the transfer file gives it
//   zeros-target N    N zero bytes as the whole target
//   more-zeros-target N   N zero bytes added to the target
//   touch NAME        creates NAME empty
//   wait NAME         waits until NAME exists
//   pid NAME          its process id, written whole under NAME at once
//   output N          N bytes on its standard output and N on its standard
//                     error, in turns of 64 KiB
//   sleep MS          sleeps MS milliseconds
//   journal PATH      the source's path and a line end added to PATH
//   engine PATH       runs the program PATH with its own arguments, waits
//                     for it and ends with its exit code
//   exit N            ends with N
// The source and target are the transfer file's first and second lines.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& text) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

std::string narrow(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

bool readFile(const std::wstring& path, std::string& bytes) {
  std::FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  std::fclose(in);
  return true;
}

bool writeFile(const std::wstring& path, const std::string& bytes, bool append = false) {
  std::FILE* out = _wfopen(path.c_str(), append ? L"ab" : L"wb");
  if (out == nullptr) return false;
  const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && whole;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(at, 2).c_str(), nullptr, 16)));
  return bytes;
}

// Line `index` (from 0) of the transfer file, without its line end.
std::string transferLine(const std::wstring& transfer, int index) {
  std::string text;
  if (!readFile(transfer, text)) return std::string();
  size_t start = 0;
  for (int line = 0; line < index; ++line) {
    start = text.find('\n', start);
    if (start == std::string::npos) return std::string();
    ++start;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool writeAll(HANDLE stream, const std::string& bytes) {
  DWORD done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(stream, bytes.data() + done, static_cast<DWORD>(bytes.size()) - done, &wrote,
                   nullptr))
      return false;
    done += wrote;
  }
  return true;
}

bool output(unsigned long long count) {
  const std::string chunk(64 * 1024, 'x');
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  for (unsigned long long done = 0; done < count; done += chunk.size()) {
    const std::string part = chunk.substr(0, static_cast<size_t>(std::min<unsigned long long>(
                                                 chunk.size(), count - done)));
    if (!writeAll(out, part) || !writeAll(err, part)) return false;
  }
  return true;
}

// Its own command line after the program's name, as it came.
std::wstring argumentsGiven() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (*line == L' ' && !quoted) break;
  }
  return line;
}

// Runs `program` with the arguments this process was given; its exit code,
// 93 when it could not be started.
int runProgram(const std::wstring& program) {
  std::wstring command = L"\"" + program + L"\"" + argumentsGiven();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child))
    return 93;
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 93;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

std::wstring stepFile() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"kestrunw.steps";
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  const std::wstring transfer = args.size() >= 2 ? wide(args[1]) : std::wstring();

  std::string steps;
  if (!readFile(stepFile(), steps)) return 92;
  size_t start = 0;
  while (start < steps.size()) {
    size_t end = steps.find('\n', start);
    if (end == std::string::npos) end = steps.size();
    const std::string line = steps.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const std::wstring name = wide(value);
    bool done = true;
    if (word == "cd") {
      done = SetCurrentDirectoryW(name.c_str()) != 0;
      if (!done) return 90;
    } else if (word == "args") {
      std::string all;
      for (const std::string& arg : args) all += arg + std::string(1, '\0');
      done = writeFile(name, all);
    } else if (word == "transfer") {
      std::string bytes;
      if (readFile(transfer, bytes)) done = writeFile(name, bytes);
    } else if (word == "write-target") {
      done = writeFile(wide(transferLine(transfer, 1)), fromHex(value));
    } else if (word == "append-source") {
      done = writeFile(wide(transferLine(transfer, 0)), fromHex(value), true);
    } else if (word == "target-name") {
      done = writeFile(name, transferLine(transfer, 1));
    } else if (word == "zeros-target" || word == "more-zeros-target") {
      done = writeFile(wide(transferLine(transfer, 1)),
                       std::string(std::strtoul(value.c_str(), nullptr, 10), '\0'),
                       word == "more-zeros-target");
    } else if (word == "touch") {
      done = writeFile(name, std::string());
    } else if (word == "wait") {
      while (!exists(name)) Sleep(10);
    } else if (word == "pid") {
      const std::wstring fresh = name + L".new";
      done = writeFile(fresh, std::to_string(GetCurrentProcessId()) + "\n") &&
             MoveFileExW(fresh.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    } else if (word == "output") {
      done = output(std::strtoull(value.c_str(), nullptr, 10));
    } else if (word == "sleep") {
      Sleep(static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10)));
    } else if (word == "journal") {
      done = writeFile(name, transferLine(transfer, 0) + "\n", true);
    } else if (word == "engine") {
      return runProgram(name);
    } else if (word == "exit") {
      return std::atoi(value.c_str());
    } else {
      std::fprintf(stderr, "unknown step: %s\n", line.c_str());
      return 91;
    }
    if (!done) std::fprintf(stderr, "step failed: %s\n", line.c_str());
  }
  return 0;
}
