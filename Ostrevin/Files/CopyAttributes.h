// CopyAttributes: keeps a destination looking like its source. GetAttributes
// reads a file's status into a record, SetAttributes applies a record's owner,
// group, times and permission bits to another path, hasMtimeChanged tells
// whether a file was modified between two snapshots.
//
// Stateless and static; callable from any thread at once (each call works on
// its own paths, no lock). Paths are the toolkit's strings under the file-name
// conversion. A failure is reported once, where it happens, through the
// worker-event senders: the system form (Utils::sendErrorMessageSystem, the
// system's text, its error code, the message and the path) unless said
// otherwise. The records are the caller's and are only borrowed for the call.
//
// Windows build: GetAttributes and SetAttributes are the security layer's
// (SecurityLayer.h: times, owner, access lists, attributes, their own results
// and texts), and hasMtimeChanged answers false: that build makes no
// modification check.
#pragma once

#include <wx/string.h>

#include "Ostrevin/Files/AttributesFileInfo.h"

class CopyAttributes {
 public:
  // Results of GetAttributes and SetAttributes. No caller acts on them; they
  // name the step that failed.
  enum Result : int {
    kDone = 0,
    kNoStatus = 9,        // neither stat nor lstat: "Could not stat file"
    kNoOwner = 10,        // chown: "Could not chown file"
    kNoTimes = 11,        // utimensat, or an invalid record: "Could not change file times"
    kNoPermissions = 12,  // chmod: "Could not chmod file"
  };

  // Fills *info from stat of `path`, following a link, or else from lstat,
  // so that a dangling link yields its own status: kDone, valid true. When
  // both fail: valid false, kNoStatus.
  static int GetAttributes(const wxString& path, ATTRIBUTES_FILE_INFO* info);

  // Applies *info to `destination`, in this order, stopping at the first
  // failure:
  //   1. with ownerAndTimes, owner and group (chown, following links);
  //   2. with ownerAndTimes, access and modification times (utimensat, the
  //      nanoseconds truncated to microseconds); an invalid record fails here
  //      without trying; reported without the system's text;
  //   3. always, the mode's low 12 bits (chmod).
  // So the permission bits come last, after chown has cleared set-user-id and
  // set-group-id. When chown fails the permission bits are still applied,
  // without set-user-id and set-group-id (they would belong to an owner the
  // file did not get), so a file never keeps a more open mode than its
  // source's; the result is still kNoOwner. `source` and `type` are not used
  // on this platform.
  static int SetAttributes(const wxString& source, const wxString& destination, CA_TYPE type,
                           bool ownerAndTimes, const ATTRIBUTES_FILE_INFO* info);
  // The same steps, results and reports on the open file `descriptor`
  // (fchown, futimens, fchmod): a file that is not yet under its final name
  // gets its attributes before it takes that name. `named` is the name the
  // reports give.
  static int SetAttributesOf(int descriptor, const wxString& named, bool ownerAndTimes,
                             const ATTRIBUTES_FILE_INFO* info);

  // True when the modification times of the two snapshots differ by more than
  // the tolerance. Within one second the tolerance is 10,000 ns. Across
  // seconds it is MTIME_PRECISION, read at each call as a decimal number of
  // nanoseconds; absent, empty, not a number or beyond 64 bits, it is 10,000.
  static bool hasMtimeChanged(const ATTRIBUTES_FILE_INFO* before,
                              const ATTRIBUTES_FILE_INFO* after);
};
