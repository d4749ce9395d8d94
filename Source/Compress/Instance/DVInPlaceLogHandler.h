// DVInPlaceLogHandler: the text log of in-place conversions, one line when the
// conversion of a file starts and one when it completes:
// "<local time>, Protocol=<name>, Export=<file handle>, Filename=<name>,
// Status=Started|Completed\r\n", at most 2047 bytes. When the current file
// holds maxLines lines, the next line first rotates it: the full file takes the
// name with ".0" appended (replacing an older one) and a new file is started.
//
// Owns the open log file (closed by the destructor). The path given to init is
// the caller's string, not copied: it must outlive every later call. Results
// are 1 for success and 0 for failure; every failure is written to the system
// log (group LOGFS) and leaves the handler usable. Before a path was given a
// line opens nothing and writes nothing. One thread, no lock.
//
// The program has one handler, gl_DVInPlaceLogHandler; the revert program
// never opens it.
#pragma once

class FileRequest;

class DVInPlaceLogHandler {
 public:
  DVInPlaceLogHandler() = default;
  ~DVInPlaceLogHandler();
  DVInPlaceLogHandler(const DVInPlaceLogHandler&) = delete;
  DVInPlaceLogHandler& operator=(const DVInPlaceLogHandler&) = delete;

  // Stores the path and the line limit and creates the file. 0, changing
  // nothing, when a file is open, path is null or maxLines is 0; 0 when the
  // file cannot be created (1902; path and limit stay stored).
  int init(const char* path, int maxLines);
  // Creates or empties the file at the stored path (an open file is not
  // closed first); the line count starts again. 0 on failure (1902) and,
  // without a message, before a path was given.
  int openLog();
  // Closes the file; 1 also when none is open. 0 on failure (1901; the
  // descriptor stays).
  int closeLog();
  // Closes the file, renames it to the path with ".0" appended and creates a
  // new one. 0 when the close (1901) or the creation (1902) fails; a failed
  // rename (1904) still starts the new file. 0, doing nothing, before a path
  // was given.
  int rotateLog();
  // Appends the request's line (opening or rotating the file first as
  // needed); a null request writes nothing. Failures: 1902, 1905, 1907, 1908.
  void logMsg(const FileRequest* request, bool started);
  // dst[i] = src[i] taken as a signed byte and widened; no terminator. Returns
  // len (nothing is copied for 0 or less).
  int convert2Unicode(const char* src, int len, unsigned short* dst);

  const char* logPath = nullptr;
  int maxLines = 0;
  int currLineNum = 0;
  int logFd = -1;
  char lineBuf[2048] = {};

 private:
  int createFile();
  bool closeFile();
};

// Defined in InstanceGlobals.cpp.
extern DVInPlaceLogHandler gl_DVInPlaceLogHandler;
