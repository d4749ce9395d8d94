/*
 * All opens pass through open, which drops the previous file and takes the new one without
 * sharing. A read open also records the file times and locks the content, and RootClose later
 * unlocks, closes and writes those times back. m_mode and m_timesOk decide whether that last step
 * happens, so they must describe the file currently held.
 */
#include "Ostrevin/Win/RootFileWin.h"

#include "Ostrevin/Win/SecurityLock.h"
#include "Ostrevin/Win/WindowsSecurity.h"

// Consulted only when locking. Unlocking goes by m_locked, so switching this off while a file is
// open still releases its lock.
std::atomic<bool> g_lockFile{true};

RootFileWin::~RootFileWin() { RootClose(); }

bool RootFileWin::open(const std::wstring& path, Mode mode, DWORD access, DWORD disposition,
                       DWORD flags) {
  RootClose();
  m_file = CreateFileW(path.c_str(), access, 0, nullptr, disposition,
                       flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (m_file == INVALID_HANDLE_VALUE) return false;
  m_fileName = path;
  m_mode = mode;
  return true;
}

bool RootFileWin::RootOpenRead(const std::wstring& path, bool randomAccess) {
  if (!open(path, kRead, GENERIC_READ, OPEN_EXISTING, randomAccess ? 0 : FILE_FLAG_SEQUENTIAL_SCAN))
    return false;
  m_timesOk = GetFileTime(m_file, &m_creation, &m_access, &m_write) != 0;
  if (RootLockFile()) return true;
  const DWORD error = GetLastError();
  // Cleared so that RootClose does not write times back for a file that was never handed out; the
  // lock's error is then set again for the caller.
  m_timesOk = false;
  RootClose();
  SetLastError(error);
  return false;
}

bool RootFileWin::RootOpenWrite(const std::wstring& path, bool setSecurity) {
  return create(path, CREATE_ALWAYS, setSecurity);
}

bool RootFileWin::RootCreateNew(const std::wstring& path, bool setSecurity) {
  return create(path, CREATE_NEW, setSecurity);
}

bool RootFileWin::create(const std::wstring& path, DWORD disposition, bool setSecurity) {
  // Held across creation and set_windows_security, so both happen as one step for other holders of
  // the lock. The result of the latter does not affect the answer.
  SecurityLockGuard guard;
  if (!open(path, kWrite, GENERIC_WRITE, disposition,
            FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN)) {
    return false;
  }
  if (setSecurity) set_windows_security(path);
  return true;
}

bool RootFileWin::RootOpenAppend(const std::wstring& path) {
  if (!open(path, kAppend, GENERIC_WRITE, OPEN_EXISTING, 0)) return false;
  LARGE_INTEGER end{};
  SetFilePointerEx(m_file, end, nullptr, FILE_END);
  return true;
}

bool RootFileWin::RootLockFile() {
  if (!g_lockFile.load() || m_file == INVALID_HANDLE_VALUE) return true;
  // The range starts at 0 and has the largest 64-bit length, so it also covers bytes beyond the
  // current end, and an empty file can be locked.
  m_locked = LockFile(m_file, 0, 0, MAXDWORD, MAXDWORD) != 0;
  return m_locked;
}

bool RootFileWin::RootUnlockFile() {
  if (!m_locked) return true;
  m_locked = false;
  return UnlockFile(m_file, 0, 0, MAXDWORD, MAXDWORD) != 0;
}

void RootFileWin::closeHandleOnly() {
  if (m_file == INVALID_HANDLE_VALUE) return;
  RootUnlockFile();
  CloseHandle(m_file);
  // With the handle invalid, a later RootClose returns at once, so the times are not restored
  // after this kind of close.
  m_file = INVALID_HANDLE_VALUE;
}

bool RootFileWin::RootClose() {
  if (m_file == INVALID_HANDLE_VALUE) return true;
  RootUnlockFile();
  const bool closed = CloseHandle(m_file) != 0;
  m_file = INVALID_HANDLE_VALUE;
  // The read handle has no right to change attributes, so the times go back through a second
  // handle opened by name. A failure there is silent and leaves the result of the close unchanged.
  if (m_mode == kRead && m_timesOk) restoreTimes();
  m_timesOk = false;
  return closed;
}

void RootFileWin::restoreTimes() const {
  const HANDLE file = CreateFileW(m_fileName.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFileTime(file, &m_creation, &m_access, &m_write);
  CloseHandle(file);
}
