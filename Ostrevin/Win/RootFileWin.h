// RootFileWin (Windows): the file through which the copy and verification code
// opens what it reads and writes, so that reading a source leaves its times
// as they were and no other process changes it meanwhile.
//
// It owns the open handle m_file, through which callers read and write, and
// the three times read when a file was opened for reading. One RootFileWin
// belongs to one thread. Each open first closes what the object still holds
// (RootClose). The opens return true when the file is open; after a failed
// open nothing is open and the thread's last error says why. Every open is
// unshared and uses backup semantics, so the backup and restore privileges
// reach files whose access lists refuse the user.
//
// g_lockFile (true at start-up; the program's options may clear it) makes
// RootOpenRead lock the file's whole range; a refused lock closes it again.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

extern std::atomic<bool> g_lockFile;

class RootFileWin {
 public:
  RootFileWin() = default;
  ~RootFileWin();
  RootFileWin(const RootFileWin&) = delete;
  RootFileWin& operator=(const RootFileWin&) = delete;

  // Opens an existing file for reading (sequential scan unless
  // `randomAccess`), reads its creation, access and write times, and locks it
  // when g_lockFile is set.
  bool RootOpenRead(const std::wstring& path, bool randomAccess);
  // Under globalCriticalSectionForSecurity creates the file (always new,
  // write-through, sequential scan) and, with `setSecurity`, gives it the
  // current user's one-entry access list (set_windows_security). A refused
  // list does not fail the open: the file exists and is open.
  bool RootOpenWrite(const std::wstring& path, bool setSecurity);
  // As RootOpenWrite, but the file must not exist yet: the system refuses an
  // existing name in the same step that creates it, so no file that appears
  // meanwhile (another program's, or a second run's) is ever emptied.
  bool RootCreateNew(const std::wstring& path, bool setSecurity);
  // Reopens an existing file for writing at its end, neither creating nor
  // truncating it.
  bool RootOpenAppend(const std::wstring& path);

  // The whole-file lock of RootOpenRead; true when granted or none is wanted.
  bool RootLockFile();
  bool RootUnlockFile();
  // Unlocks and closes. After a read whose times were read, opens the path
  // again for writing its attributes and puts the three times back. The
  // result of closing; true when nothing was open.
  bool RootClose();
  // Closes the handle alone (no time restore); the object keeps its path.
  void closeHandleOnly();

  HANDLE m_file = INVALID_HANDLE_VALUE;

 private:
  enum Mode : int { kRead = 0, kWrite = 1, kAppend = 2 };

  bool open(const std::wstring& path, Mode mode, DWORD access, DWORD disposition, DWORD flags);
  bool create(const std::wstring& path, DWORD disposition, bool setSecurity);
  void restoreTimes() const;

  std::wstring m_fileName;
  Mode m_mode = kRead;
  bool m_timesOk = false;
  bool m_locked = false;
  FILETIME m_creation{}, m_access{}, m_write{};
};
