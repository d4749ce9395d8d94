// StoreMessages: the recovery program's one text log file.
//
// It owns the open file and a staging buffer. Opening (setFileName, Truncate)
// writes a header that identifies the machine and the program run; after it,
// addMessage appends the writers' texts unchanged (they format their own lines
// and line ends). An optional size cap in MB stops the log: the first text that
// would take the file to the cap is held back, one warning (event 505) names the
// log and the file is closed; the held text goes out with the next text after
// the log is reopened, and the cap is not tested again until reset(). Texts
// are written as the bytes of the file-name conversion (FileNameConv). Write
// errors are ignored; a log that does not open drops the texts given to it.
//
// Used by the window thread only; nothing here locks.
#pragma once

#include <memory>
#include <string>

#include <wx/file.h>
#include <wx/string.h>

class StoreMessages {
 public:
  // The path is the user's home directory, the native separator, `name` and
  // ".log"; nothing is opened yet and there is no cap.
  explicit StoreMessages(const wxString& name);
  // Writes what the buffer still holds (an empty message), then closes.
  ~StoreMessages();
  StoreMessages(const StoreMessages&) = delete;
  StoreMessages& operator=(const StoreMessages&) = delete;

  // Closes the open file, takes `name` and opens it for appending with a
  // header. True when it opened.
  bool setFileName(const wxString& name);
  // Discards the held text, closes and deletes the file and creates it again
  // with a fresh header. True when it opened.
  bool Truncate();
  // Appends `text` (see above); dropped while no file is open. The flag has no
  // effect.
  void addMessage(const wxString& text, bool flag);

  // The cap in MB; 0 or less means none.
  void setMaxFileSize(int mb) { m_maxSizeMB = mb; }
  int getMaxFileSize() const { return m_maxSizeMB; }
  // Arms the cap again after it was reached.
  void reset() { m_capReached = false; }
  // A header was written to the file that is open now.
  bool isFileOpen() const { return m_fileOpen; }
  const wxString& getFileName() const { return m_fileName; }
  // The user and group lines of the Windows header (the security layer's);
  // empty on Linux, where nothing calls it.
  wxString GetUserGroups() const;

  // Opens the path in `mode` (permissions 0666 less the umask) and writes the
  // header at its end: a rule line unless the file is empty, the system, the
  // program and its process id, a rule, the release file's first line, the
  // lines of "free -k", a rule. False when the file does not open.
  // Windows build: every line ends in "\r\n", and after the process id the
  // user and group lines (GetUserGroups) stand in place of the rest.
  bool Open(wxFile::OpenMode mode);

  // The file whose first line the header names ("/etc/redhat-release"); tests
  // point it elsewhere.
  void setReleaseFile(const wxString& path) { m_releaseFile = path; }

 private:
  void close();
  void writeHeader();
  void write(const wxString& text);
  // Per system (StoreMessagesLinux.cpp, StoreMessagesWin.cpp): the header's
  // lines after the process id's, and the bytes a text is written as (UTF-8;
  // on Windows each "\n" then ends in "\r\n").
  wxString systemLines() const;
  static std::string bytesOnDisk(const wxString& text);
  bool capReachedBy(const wxString& text) const;
  void stopAtCap();

  wxString m_fileName;
  std::unique_ptr<wxFile> m_file;  // null while no file is open
  wxString m_buffer;
  double m_maxSizeMB = 0;
  wxString m_programName;
  bool m_fileOpen = false;
  bool m_capReached = false;
  wxString m_releaseFile = "/etc/redhat-release";
};
