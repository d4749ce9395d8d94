// PlaceRecord: the names that one copy operation makes beside a user's files
// (its temporary target, the parking name of an original), written down in a
// file of the home directory, "rev_threadno_<slot>.names", while the
// operation runs. A program that is killed leaves the record behind, and the
// start of the next task (recoverLeftovers) puts things right by it: a parked
// original whose own name is absent gets that name back, and every other
// recorded name that still holds the file it was made for is removed. So the
// program acts only on names it made itself, never on a user's file that
// merely looks like one of its temporary names.
//
// Each name is recorded with the device and inode of its file, in one
// appended write, right after the name is made (a temporary target) or
// before the step that needs it for the way back (a parking name); a name is
// acted on only while it still holds that file. One object per operation, on
// its file thread; the record goes with the object. A record that cannot be
// written costs only the tidying after a crash, so it is not reported.
// recoverLeftovers runs while no copy operation does (a task's start, before
// its walk) and reports what it restores or removes as warnings (505) through
// the worker-event senders. Paths are the toolkit's strings under the
// file-name conversion.
#pragma once

#include <sys/types.h>

#include <string>

#include <wx/string.h>

class PlaceRecord {
 public:
  explicit PlaceRecord(int slot);
  ~PlaceRecord();
  PlaceRecord(const PlaceRecord&) = delete;
  PlaceRecord& operator=(const PlaceRecord&) = delete;

  // A temporary target just made under `name`.
  void temporary(const wxString& name);
  // `name` made as a second name of the original at `original` (its device
  // and inode given), for the way back.
  void parking(const wxString& name, const wxString& original, dev_t device, ino_t inode);

  // Puts right what killed runs left: the records of every slot, and the
  // transfer files ("rev_threadno_<slot>_<pid>.log") of processes that no
  // longer run.
  static void recoverLeftovers();
  // Whether `path` is one of the program's own files in the home directory
  // (its records and transfer files), which a walk never offers as a user's.
  static bool isOwnFile(const wxString& path);

 private:
  void append(char kind, const std::string& name, const std::string& original, dev_t device,
              ino_t inode);
  static void recover(const std::string& record);

  const std::string m_path;
  bool m_written = false;
};
