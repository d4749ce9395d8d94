// RootFile: the file through which the copy and verification code opens what
// it reads and writes, so that reading a source leaves its times as they were
// and respects the locks of other processes.
//
// It owns the open file, m_file, through which callers read and write, and
// the status read when a file was opened for reading. One RootFile belongs to
// one thread. Each open first closes what the object still holds
// (RootClose). The opens return true when the file is open; after a failed
// open nothing is open and errno says why. The descriptors are not inherited
// by the engine processes the program starts. Paths are the toolkit's strings
// under the file-name conversion; the object keeps its own copy.
//
// g_lockFile (true at start-up; the program's options may clear it) makes
// RootOpenRead take a shared lock on the whole file without waiting (a POSIX
// record lock), so a file another process holds under a write lock is
// refused rather than read. The lock ends when the file is closed.
//
// Windows build: the opens are the security layer's (RootFileWin: unshared,
// backup semantics, the three times put back after a read, new files
// write-through under the file-system lock, `setSecurity` honoured, the
// thread's last error saying why an open failed), and m_file reads and
// writes a duplicate of the layer's handle, so that callers work through the
// toolkit's file on both systems.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include <wx/file.h>
#include <wx/string.h>

extern std::atomic<bool> g_lockFile;

class RootFile {
 public:
  RootFile();
  ~RootFile();
  RootFile(const RootFile&) = delete;
  RootFile& operator=(const RootFile&) = delete;

  // Opens an existing file for reading. Its status is read first (m_statOk)
  // so that RootClose can put its access and modification times back. When
  // the lock (RootLockFile) is refused the file is closed again: false.
  // `randomAccess` is a hint this platform does not use.
  bool RootOpenRead(const wxString& path, bool randomAccess);
  // Creates the file, or empties an existing one, for writing; a new file
  // gets mode 0666 less the process's mask. `setSecurity` asks for an access
  // list of the current user alone, which this platform does not keep.
  bool RootOpenWrite(const wxString& path, bool setSecurity);
  // Creates a new file for writing, exclusively: false with errno EEXIST when
  // anything has that name already, a symbolic link included, which is left
  // as it is. The new file has mode 0600 whatever the process's mask. The
  // create passes through FileSeam (a test's gate may refuse it).
  // `setSecurity` as for RootOpenWrite.
  bool RootCreateNew(const wxString& path, bool setSecurity);
  // Opens the file for appending, creating it (mode 0666 less the mask) when
  // it does not exist.
  bool RootOpenAppend(const wxString& path);

  // With g_lockFile set, takes the shared whole-file lock without waiting:
  // false when another process holds a conflicting lock. True when the lock
  // was granted or none is wanted.
  bool RootLockFile();
  // True; the lock goes with the file when it is closed.
  bool RootUnlockFile();
  // Unlocks and closes. After a read of a file whose status was read at
  // opening, puts its access and modification times back on the path (to the
  // microsecond). The result of closing; true when nothing was open.
  bool RootClose();

  // The open file; callers read and write through it.
  wxFile m_file;

#ifdef _WIN32
  // The security layer's open file under m_file; null while nothing is open.
  class RootFileWin* layerFile() {
    return m_win.get();
  }
  // After the layer has reopened its file (General::setFileEncryption),
  // gives m_file a duplicate of the new handle; false when that fails, and
  // then nothing is open.
  bool attachLayerHandle();
#endif

 private:
#ifdef _WIN32
  std::unique_ptr<class RootFileWin> m_win;
#else
  enum Mode : int32_t { kRead = 0, kWrite = 1, kAppend = 2 };

  bool open(const wxString& path, Mode mode, int flags, mode_t permissions);
  void restoreTimes() const;

  wxString m_fileName;
  int32_t m_mode;
  bool m_statOk;
  struct stat64 m_status;
#endif
};
