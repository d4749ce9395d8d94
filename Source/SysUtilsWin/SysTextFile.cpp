/*
 * Writes and replaces files through C runtime descriptors, taking UTF-8 paths that are widened
 * before each system call. Failures come back as -1 with the reason in errno.
 */
#include "SysUtils/SysTextFile.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "SysUtilsWin/WideText.h"

int SysTextFileCreate(const char* path) {
  const std::wstring wide = WidenUtf8(path);
  if (wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  // Binary mode keeps each "\n" as one byte instead of letting the runtime write "\r\n".
  return _wopen(wide.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

long long SysTextFileWrite(int fd, const void* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}

int SysTextFileClose(int fd) { return _close(fd); }

int SysTextFileReplace(const char* from, const char* to) {
  const std::wstring source = WidenUtf8(from);
  const std::wstring target = WidenUtf8(to);
  if (!source.empty() && !target.empty() &&
      MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    return 0;
  // MoveFileExW reports through GetLastError and not errno, so its code is translated for callers
  // that read errno.
  const DWORD code = GetLastError();
  errno = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || source.empty()) ? ENOENT
                                                                                           : EACCES;
  return -1;
}
