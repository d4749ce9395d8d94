// CommandRun: runs one program to its end and keeps what it wrote: its output
// lines, its error lines and how it ended.
//
// The program is found on PATH and started from an argument vector, without a
// shell; its standard input is /dev/null, its standard output and error are
// pipes read here to their ends (both at once, so a full pipe blocks neither
// side), and no other descriptor of this process reaches it. The constructor
// then waits for exactly that child with waitpid: it never depends on a
// SIGCHLD handler, so it returns whatever this process does with SIGCHLD
// (the toolkit's handler, one that does nothing, the signal blocked), and it
// reaps no other child. It returns once the pipes are closed, so a child that
// hands them to a process that outlives it holds it until that one ends.
// Callable from any thread; the arguments are copied.
//
// Lines are split at "\n", "\r\n" or a lone "\r", as the toolkit's text
// streams split them, and carry no line end; a last line without one is kept,
// nothing after the last line end makes a line. Bytes that are not UTF-8 keep
// their values (FileNameConv).
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

class CommandRun {
 public:
  explicit CommandRun(const std::vector<std::string>& arguments);
  CommandRun(const CommandRun&) = delete;
  CommandRun& operator=(const CommandRun&) = delete;

  // False when the program could not be started (an empty vector, a program
  // not found or not executable, no pipes or no process to be had): nothing
  // ran, and there are neither lines nor an exit code.
  bool ran() const { return m_ran; }
  // The program's exit status; the negated signal number when a signal ended
  // it; -1 when its end could not be learnt (its status was taken elsewhere).
  int exitCode() const { return m_exitCode; }
  const std::vector<wxString>& outputLines() const { return m_output; }
  const std::vector<wxString>& errorLines() const { return m_errors; }

 private:
  // Starts the child with its output and error on the two write ends; its
  // process id, or -1.
  static int spawn(const std::vector<std::string>& arguments, int outWrite, int errWrite);
  // Reads both descriptors until each is at its end.
  static void readToEnds(int outRead, int errRead, std::string* out, std::string* err);
  static int waitFor(int pid);
  static std::vector<wxString> splitLines(const std::string& bytes);

  bool m_ran = false;
  int m_exitCode = -1;
  std::vector<wxString> m_output;
  std::vector<wxString> m_errors;
};
