// TransferFile: the file through which the recovery program names the
// container and the target. It holds two lines, each a path followed by its
// line end (a line feed, a carriage return and a line feed, or for the second
// the end of the file), and after them nothing but line ends.
//
// Load() reads it once, early and silently, so that the report file can be
// checked against the paths it names before the report is opened. Apply()
// later reports what Load() found, in the order of the program's report, and
// either copies the two paths out or ends the process with 128 after its
// numbered message. Only a regular file or a character device is opened: a
// FIFO or a socket would block its reader. The file is opened for reading
// and writing, as the recovery program's transfer file always can be, and is
// never written. Owns copies of everything it was given.
#pragma once

#include "Kestrune/RevertProgram.h"

class TransferFile {
 public:
  // Examines, opens and reads the file at `path` (cut to the path buffer).
  void Load(const char* path);
  // The two paths as far as they were read (empty when not), also those of a
  // file that Apply() will refuse: the report must not be any file it names.
  const char* Input() const { return m_Lines[0]; }
  const char* Output() const { return m_Lines[1]; }
  // Reports the file's examination and its two lines, copies them into
  // `input` and `output` (path buffers) and returns; on any problem the
  // process ends with 128.
  void Apply(char* input, char* output) const;

 private:
  enum class Result {
    kNotLoaded,
    kStatFailed,       // stat failed (m_Error)
    kNotFileOrDevice,  // neither a regular file nor a character device
    kOpenFailed,       // fopen for reading and writing failed (m_Error)
    kNoInputLine,      // line 1 missing or longer than a path buffer
    kNoOutputLine,     // line 2 missing or longer than a path buffer
    kMoreLines,        // something else than line ends after line 2
    kRead,
  };

  // The examination and the open; ends the process when either failed.
  void ReportOpen() const;
  // The report's hint to the log, then the end of the process with 128.
  [[noreturn]] void Problem() const;

  char m_Path[kPathBufferSize] = "";
  Result m_Result = Result::kNotLoaded;
  int m_Error = 0;
  // The two lines as read, without their line ends.
  char m_Lines[2][kPathBufferSize] = {"", ""};
};
