// SecurityHost: what the Windows security layer uses of the recovery program's
// file processing, which holds the window and the log. The layer posts every
// line through the one host set here; a Windows build of the file processing
// gives its senders (error, warning and fatal lines, alerts, the request to
// dump the open handles) and its revert of a container stream through the
// revert engine, and tests give a host that records.
//
// The host must live while the layer may post (normally the whole run); the
// layer keeps only a pointer. Lines with system text carry the Win32 error
// code the calling thread had when the line was posted; the host makes the
// text "<system text> (Error code <code>) <text>" of it (SystemErrorText).
// Until a host is set, lines go to the standard error.
#pragma once

#include <windows.h>

#include <string>

class CollectFileStats;

class SecurityHost {
 public:
  virtual ~SecurityHost() = default;

  // An error line: text, one blank, path.
  virtual void error(const std::wstring& path, const std::wstring& text) = 0;
  // The same with the system's text for `code` first.
  virtual void errorSystem(const std::wstring& path, const std::wstring& text, DWORD code) = 0;
  virtual void warning(const std::wstring& path, const std::wstring& text) = 0;
  virtual void fatal(const std::wstring& path, const std::wstring& text) = 0;
  virtual void fatalSystem(const std::wstring& path, const std::wstring& text, DWORD code) = 0;
  // A message box (or, with the window hidden, a log line): text, caption and
  // the toolkit's style flags.
  virtual void alert(const std::wstring& text, const std::wstring& caption, int style) = 0;
  // Asks the window to run the handle-dump command and log its output.
  virtual void dumpHandles() = 0;
  // Switches the toolkit's log output on or off for the calling thread and
  // answers the previous state. A host without a toolkit log keeps nothing.
  virtual bool setLogEnabled(bool enabled) {
    (void)enabled;
    return true;
  }
  // Reverts the container stream `source` into `destination`, which exists
  // and is empty, as the file processing reverts a file: the revert job of
  // `statistics`, the two stream paths and `slot`, run without scan and with
  // the engine raising its privileges. Answers the engine's exit code; a
  // host that starts no engine answers kNoEngine. Called on file threads,
  // with no handle of either stream open.
  static constexpr int kNoEngine = -1;
  virtual int revertStream(int slot, const std::wstring& source, const std::wstring& destination,
                           CollectFileStats* statistics) {
    (void)slot, (void)source, (void)destination, (void)statistics;
    return kNoEngine;
  }

  // The host the layer posts through; null restores the standard-error host.
  static void set(SecurityHost* host);
  static SecurityHost& current();
};

// "<system text for code> (Error code <code>) <text>", the system text without
// its line end.
std::wstring SystemErrorText(DWORD code, const std::wstring& text);
