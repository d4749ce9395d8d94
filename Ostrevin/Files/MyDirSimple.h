// MyDirSimple: the lister of one directory level for the sorted walk. Handed
// to the toolkit's enumeration (wxDir::Traverse), it sorts the level's
// entries into the two arrays it was given and never lets the enumeration
// descend.
//
// The toolkit reports an entry as a directory when it leads to one, a
// symbolic link to a directory included, so every entry is looked at again
// without following links (isDirOrFile): a symbolic link goes into the files,
// whatever it points to, and is never entered; character and block devices,
// named pipes and sockets are left out; an entry that cannot be looked at is
// kept. Paths are the toolkit's full paths under the file-name conversion.
//
// Windows build: an entry is looked up with the system's find-first-file
// call: a junction or symbolic link (the reparse-point attribute) is not
// listed at all, everything else is kept, and a directory is never a file.
//
// Borrows the two arrays, which must outlive it, and the trace file, which
// the walk passes as null and nothing here uses. Used by one thread.
#pragma once

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/string.h>

class wxFile;

class MyDirSimple : public wxDirTraverser {
 public:
  MyDirSimple(wxArrayString& files, wxArrayString& dirs, wxFile* traceFile);

  // Adds `path` to the files unless it is a device, pipe or socket; continues.
  wxDirTraverseResult OnFile(const wxString& path) override;
  // Adds a symbolic link to the files and any other kept entry to the
  // directories; ignores the entry (-1), so the enumeration never descends.
  wxDirTraverseResult OnDir(const wxString& path) override;
  // Posts "Could not open MyDirSimple dir: ", the directory, a blank and the
  // system's text for the last error (504) and ignores the directory. The
  // enumeration only calls it for a directory it descends into, which this
  // lister never asks for.
  wxDirTraverseResult OnOpenError(const wxString& dir) override;

  // lstat of `path`: false for a character or block device, a named pipe or a
  // socket, true otherwise, also when the entry cannot be looked at. Sets
  // *isLink to whether the entry is a symbolic link (false when unknown).
  static bool isDirOrFile(const wxString& path, bool* isLink);
  // Windows: a full path of 249 characters or more is not listed; the error
  // "File Name Exceeds MAX_PATH 256 : " (a file) or "Folder Name Exceeds
  // MAX_PATH 256 : " (a directory) with the path is posted instead. Linux
  // lists every length.
  static bool fitsPathLimit(const wxString& path, bool directory);

 private:
  wxArrayString& m_files;
  wxArrayString& m_dirs;
  [[maybe_unused]] wxFile* m_traceFile;  // the walk gives none
};
