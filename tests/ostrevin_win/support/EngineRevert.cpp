/*
 * Turns one revert call into one engine process. operator() writes the transfer file, Run starts
 * the program and waits for it, and the file is deleted only after Run has returned. The slot and
 * the process id name the files, so calls that run at the same time need different slots. The text
 * kept for the test is the only state that changes, and a mutex guards it.
 */
#include "tests/ostrevin_win/support/EngineRevert.h"

#include <windows.h>

#include <cwchar>
#include <utility>

namespace {

// A handle the child may inherit, for its standard output and error.
HANDLE InheritableOutput(const std::wstring& path) {
  // TRUE makes the handle inheritable; without it the child could not use the handle passed as its
  // standard output.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment with TEMP, the engine's log directory, set to
// `temp`: a block of "name=value" texts, each terminated, and one more 0.
std::wstring EnvironmentWithTemp(const std::wstring& temp) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  // The block is a run of terminated texts, so each step skips one text and its NUL, and an empty
  // text ends the loop.
  for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
    // Five characters are compared without regard to case: "Temp=x" is left out, while "TEMPDIR=x"
    // stays because its fifth character is not "=".
    if (_wcsnicmp(entry, L"TEMP=", 5) != 0) block.append(entry).push_back(L'\0');
  }
  if (strings) FreeEnvironmentStringsW(strings);
  block.append(L"TEMP=" + temp).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

bool WriteOnce(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Closed before the engine starts, because the share mode of 0 keeps others from opening the
  // file while this handle is open.
  CloseHandle(file);
  return wrote && written == text.size();
}

}  // namespace

EngineRevert::EngineRevert(std::wstring program, std::wstring directory)
    : m_program(std::move(program)), m_directory(std::move(directory)) {}

std::wstring EngineRevert::TransferPath(int slot) const {
  return m_directory + L"\\rev_threadno_" + std::to_wstring(slot) + L"_" +
         std::to_wstring(GetCurrentProcessId()) + L".log";
}

int EngineRevert::operator()(const RevertCall& call) const {
  const std::wstring transfer = TransferPath(call.slot);
  const std::string text = Narrow(call.source) + "\n" + Narrow(call.destination) + "\n";
  {
    std::lock_guard<std::mutex> hold(*m_mutex);
    *m_lastText = text;
  }
  // Written once; the engine is started whatever came of it and tells a
  // missing or short file by its exit code.
  WriteOnce(transfer, text);
  const int code = Run(call.slot, transfer);
  DeleteFileW(transfer.c_str());
  return code;
}

int EngineRevert::Run(int slot, const std::wstring& transfer) const {
  std::wstring line = L"\"" + m_program + L"\" -f \"" + transfer + L"\"";
  HANDLE output = InheritableOutput(m_directory + L"\\engine-" + std::to_wstring(slot) + L".out");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  std::wstring environment = EnvironmentWithTemp(m_directory);
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.data(), nullptr, &startup, &process);
  // The child holds its own inherited copy, so this one can go whether or not the start succeeded.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (!started) return SecurityHost::kNoEngine;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  const BOOL ended = GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  return ended ? static_cast<int>(exitCode) : SecurityHost::kNoEngine;
}

std::string EngineRevert::lastTransferText() const {
  std::lock_guard<std::mutex> hold(*m_mutex);
  return *m_lastText;
}
