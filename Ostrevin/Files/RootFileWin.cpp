// Windows bodies of RootFile: the security layer's file does the opening,
// locking and closing; m_file works on a descriptor of a duplicate of its
// handle. The duplicate is closed before the layer's own handle, so that the
// times the layer puts back after a read come last.
#include "Ostrevin/Files/RootFile.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Win/RootFileWin.h"
#include "Ostrevin/Win/SecurityLock.h"

RootFile::RootFile() = default;

RootFile::~RootFile() { RootClose(); }

bool RootFile::attachLayerHandle() {
  if (m_file.IsOpened()) _close(m_file.Detach());
  if (!m_win || m_win->m_file == INVALID_HANDLE_VALUE) return false;
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, m_win->m_file, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    const DWORD error = GetLastError();
    m_win->RootClose();
    SetLastError(error);
    return false;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
  if (fd < 0) {
    CloseHandle(copy);
    m_win->RootClose();
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  m_file.Attach(fd);
  return true;
}

bool RootFile::RootOpenRead(const wxString& path, bool randomAccess) {
  RootClose();
  m_win = std::make_unique<RootFileWin>();
  return m_win->RootOpenRead(path.ToStdWstring(), randomAccess) && attachLayerHandle();
}

bool RootFile::RootOpenWrite(const wxString& path, bool setSecurity) {
  RootClose();
  m_win = std::make_unique<RootFileWin>();
  return m_win->RootOpenWrite(path.ToStdWstring(), setSecurity) && attachLayerHandle();
}

// The system refuses an existing name in the same step that creates the
// file, so neither a thread of this program nor another process that takes
// the name meanwhile has its file emptied; the file-system lock keeps the
// security layer's view of the new file whole.
bool RootFile::RootCreateNew(const wxString& path, bool setSecurity) {
  RootClose();
  if (FileSeam::refuse(FileSeam::kCreate, FileNameConv::toBytes(path)) != 0) return false;
  SecurityLockGuard guard;
  const std::wstring name = path.ToStdWstring();
  m_win = std::make_unique<RootFileWin>();
  if (!m_win->RootCreateNew(name, setSecurity)) {
    const DWORD error = GetLastError();
    m_win.reset();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                    GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES
                ? EEXIST
                : EACCES;
    return false;
  }
  if (attachLayerHandle()) return true;
  RootClose();
  errno = EACCES;
  return false;
}

bool RootFile::RootOpenAppend(const wxString& path) {
  RootClose();
  m_win = std::make_unique<RootFileWin>();
  return m_win->RootOpenAppend(path.ToStdWstring()) && attachLayerHandle();
}

bool RootFile::RootLockFile() { return !m_win || m_win->RootLockFile(); }

bool RootFile::RootUnlockFile() { return !m_win || m_win->RootUnlockFile(); }

bool RootFile::RootClose() {
  bool closed = true;
  if (m_file.IsOpened()) closed = _close(m_file.Detach()) == 0;
  if (m_win) closed = m_win->RootClose() && closed;
  m_win.reset();
  return closed;
}
