// FileSeam: the one door through which the copy operations create, rename,
// remove and flush the files they put in place, so that a test can make any
// of these calls fail, or act (change a file, end the process) just before
// one, and so check that no outcome loses a file.
//
// Without a gate every call is the system's own and nothing else: rename(2),
// unlink(2), and fsync(2) on a descriptor opened for the flush; creation is
// RootFile::RootCreateNew's exclusive open, which asks refuse() first. A gate
// (tests only) is asked before each call with its kind and path(s): 0 lets
// the call run, an error number fails it with that number in errno without
// touching the file system. The gate is process-wide: set it before the
// threads that make these calls start; it must outlive them. Paths are the
// bytes of the file-name conversion. Results are those of the system: 0, or
// -1 with errno set. A link is link(2): a second name for a file, never
// replacing an existing one. On Windows a removal also removes the name of a
// read-only file, as unlink(2) does, leaving the flag to the file's other
// names (FileSeamWin.cpp).
#pragma once

#include <string>

class FileSeam {
 public:
  enum Operation { kCreate, kRename, kRemove, kFlush, kLink };

  class Gate {
   public:
    virtual ~Gate() = default;
    // `to` is the new name of a rename, empty for the other calls.
    virtual int before(Operation operation, const std::string& path, const std::string& to) = 0;
  };
  // Null takes the gate away.
  static void replaceGate(Gate* gate);

  // 0 when the call may go ahead; else the gate's error number, also left
  // in errno and, as systemErrorOf gives it, as the thread's system error,
  // where the reports read it (as the failed system call would leave it).
  static int refuse(Operation operation, const std::string& path, const std::string& to = "");
  // The system's error code for the error number `error`: the number itself
  // on Linux, where errno is the system's error; on Windows its Win32
  // equivalent (FileSeamWin.cpp).
  static int systemErrorOf(int error);

  static int rename(const std::string& from, const std::string& to);
  static int remove(const std::string& path);
  static int link(const std::string& from, const std::string& to);
  // Writes what the system holds of the file, or of the directory's entries,
  // to the device: opened read-only for the call, flushed, closed. A file
  // system that offers no flush (EINVAL or ENOTSUP from fsync) counts as
  // flushed; a failed close counts as a failed flush.
  static int flush(const std::string& path);
  // The same flush through a descriptor the caller holds open (and closes):
  // a file it may no longer be able to open once its final mode is set.
  static int flushOpen(int descriptor, const std::string& path);

 private:
  // Per system: leaves `error` in errno and systemErrorOf(error) as the
  // thread's system error.
  static void leaveError(int error);
};
