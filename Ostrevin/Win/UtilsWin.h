// Utils (Windows security layer): the senders through which the layer posts
// its lines, as the file processing names them, and two look-ups nothing in
// the program calls. The senders forward to SecurityHost::current(); the
// ...System senders take the calling thread's last error at the call, so
// nothing may run between the failed call and the sender. Any thread.
#pragma once

#include <windows.h>

#include <string>

namespace Utils {

void sendErrorMessage(const std::wstring& path, const std::wstring& text);
void sendErrorMessageSystem(const std::wstring& path, const std::wstring& text);
void sendWarningMessage(const std::wstring& path, const std::wstring& text);
void sendFatalErrorMessage(const std::wstring& path, const std::wstring& text);
void sendFatalErrorMessageSystem(const std::wstring& path, const std::wstring& text);
void sendAlert(const std::wstring& text, const std::wstring& caption, int style);
void sendDumpHandles();

// The threads of this process in a system snapshot; 0 when the snapshot
// cannot be taken.
int CountThreads();
// Reads the owner of the file's security descriptor and its account name
// (into *account when given). False when the descriptor cannot be read or
// has no owner.
bool GetFileOwner(const std::wstring& path, std::wstring* account = nullptr);

}  // namespace Utils
