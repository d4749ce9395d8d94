// Sentinel: the marker file ("TestSentinel") that a task copying elsewhere
// leaves in its destination directory. The walk stops the task when it meets
// the marker in a source directory, since the destination then lies inside
// the tree being copied.
//
// It owns the marker's name and path, and m_created, set when this object
// created the marker or found it already there: the object then deletes the
// marker when it goes (or on DeleteSentinel), in both cases. One Sentinel
// belongs to one task thread. Directories are the toolkit's strings under
// the file-name conversion and are only read.
#pragma once

#include <cstdint>

#include <wx/string.h>

class Sentinel {
 public:
  // Results of CreateSentinel.
  enum CreateResult : int {
    kCreated = 0,       // a new, empty marker
    kAlreadyThere = 1,  // it could be opened for reading
    kCannotCreate = 2,  // neither opened nor created; m_created untouched
  };

  Sentinel();
  ~Sentinel();
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  // Sets the marker's path to dir, the separator and the name, then looks
  // for the marker and creates it when it is not there (through RootFile,
  // so a marker held under another process's write lock counts as absent
  // and is emptied). The toolkit's log output is off meanwhile.
  int CreateSentinel(const wxString& dir);
  // True when the marker exists in `dir` (logging off meanwhile).
  bool CheckSentinel(const wxString& dir);
  // With m_created set: deletes the marker (General::deleteFile, which warns
  // when it cannot), clears m_created and gives the result. Otherwise true.
  bool DeleteSentinel();
  // The name back to "TestSentinel".
  void SetDefaultSentinelName();
  // Switch m_debug, which nothing reads.
  void DebugOn();
  void DebugOff();

 private:
  wxString markerIn(const wxString& dir) const;

  int32_t m_debug;
  bool m_created;
  wxString m_name;
  wxString m_path;
};
