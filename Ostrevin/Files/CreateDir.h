// CreateDir: creates a missing destination directory level by level and gives
// the new deepest level its source directory's attributes. The task thread and
// the directory walk call it for the destination root and for every directory
// they enter.
//
// Static and stateless; callable from several threads at once without a lock:
// a level that another thread creates meanwhile only makes that step's create
// fail, which is not reported. The toolkit's log output is off for the
// calling thread during the call. Paths are the toolkit's strings under the
// file-name conversion and are only read.
//
// Windows build: createDir is the security layer's (SecurityLayer.h), with
// its own reports ("Could not create directory" and those of the security
// copy); what it gives the deepest level is the source's security and file
// attributes, with copyAttributes only, never its times.
#pragma once

#include <wx/string.h>

class CreateDir {
 public:
  // True when `destination` exists, or when an existing ancestor was found
  // and the missing levels below it were asked for, top down, with mode 0777
  // less the process's mask; whether the creates succeeded shows when files
  // are put into them. The deepest level (the destination) then gets the
  // source's attributes (giveSourceAttributes), unless `deferred` is given:
  // then *deferred tells whether the destination was missing, and the caller
  // gives it the attributes once its contents are in place, so that a
  // read-only source directory does not stop its own copy from being filled.
  // False when not even the top level of the path exists, reported as "The
  // root directory does not exist" in the system form.
  static bool createDir(const wxString& source, const wxString& destination, bool copyAttributes,
                        bool* deferred = nullptr);
  // Gives `destination` the permission bits of `source` and, with
  // copyAttributes, also its owner, group and times (CopyAttributes); nothing
  // when the source's status cannot be read (reported there). Windows: with
  // copyAttributes its security and attributes, else nothing.
  static void giveSourceAttributes(const wxString& source, const wxString& destination,
                                   bool copyAttributes);

 private:
  // How many levels of `destination` are missing below its nearest existing
  // ancestor; -1 when none of its levels exists.
  static int missingLevels(const wxString& destination);
  static void createLevel(const wxString& destination, int levelsBelow);
};
