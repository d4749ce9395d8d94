// TransferFile: writes the file through which a file thread tells the revert
// engine what to revert: the container's path and the target's path, one line
// each.
//
// write() creates or truncates the file (permissions 0666 less the umask),
// writes the whole text in one call, closes it and then asks the file system
// for its size. A close that fails is tried again up to 23 more times,
// waiting 300, 600 ... 6,900 ms (WorkerClock) after each failed attempt; once
// the system has released the descriptor (on Linux a failed close releases it
// too) a further attempt has nothing left to close and succeeds, so no retry
// can ever close another thread's file. The result says whether the file on
// disk is at least as long as the text; the file is left in place either way.
// Callable from any thread; the caller serialises writers of one path.
//
// Windows build: the file is written once and closed once; the result says
// whether the whole text was written (the close's answer and the size on disk
// do not count). The replaced close is that one close.
#pragma once

#include <string>

class TransferFile {
 public:
  static bool write(const std::string& path, const std::string& text);

  // One close attempt on `fd`: sets fd to -1 once the descriptor is released
  // and answers whether the close succeeded. Tests put one in place that fails
  // on demand; null restores the system's.
  using CloseFunction = bool (*)(int& fd);
  static void replaceClose(CloseFunction close);

 private:
  static void closeWithRetries(int& fd);
};
