// Utilities::CopyFile: puts one file in place for its file thread. It reverts
// a container where it lies (copyInPlace), reverts or copies a file into the
// destination tree (copySomewhereElse), or runs the engine over a container
// without a target (scanOnly).
//
// The data always goes into a new file beside its final place (the temporary
// target, owner-only while it is written), which is flushed to the device and
// then takes the final name by one rename. In place, the new file gets the
// original's attributes and is flushed with them before that rename, which
// replaces the original in one step; a second name of the original beside it
// (the parking name, a hard link) stays until the directory's entries are on
// the device. So at every moment, a crash or power cut included, the source's
// name holds either the original or the complete new file with the
// original's attributes, never nothing. Copied elsewhere, an existing
// destination stays until the new file replaces it.
//
// Borrows the file thread's two statistics objects, neither null, which must
// outlive it: the first counts the bytes, reports progress and carries the
// task's stop flag; the second, in verify mode, receives the verification's
// percentage points. The slot names the engine's processInfo entry. The file
// thread makes one object per file, calls one operation and drops it; one
// thread. Each failure is reported once, where it happens, through the
// worker-event senders; the operations return COPY_RESULT values. The
// toolkit's log output is off for the calling thread during each operation.
// Creation, links, renames, removals and flushes of files pass through
// FileSeam. The temporary target and the parking name are written down in the
// slot's PlaceRecord while the operation runs, so that the start of a later
// task can put right what a killed program left.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "Ostrevin/Files/AttributesFileInfo.h"
#include "Ostrevin/Files/CSHA1.h"
#include "Ostrevin/Files/CopyResult.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/RootFile.h"

class CCompressFile;
class CollectFileStats;

namespace Utilities {

class CopyFile {
 public:
  CopyFile(CollectFileStats* copyStats, CollectFileStats* verifyStats, int slot);
  CopyFile(const CopyFile&) = delete;
  CopyFile& operator=(const CopyFile&) = delete;

  // Reverts (FILE_MODE_REVERT) or copies the file at `path` into a new file
  // that then takes its name with the original's owner, group, permission
  // bits and times (with NO_INPLACE_ATTRIBUTES in the environment: the
  // process's owner and the default permissions). A file that is no
  // container, in revert mode, gives COPY_NOTHING_TO_DO without a report.
  int copyInPlace(const wxString& path, FILE_MODE mode, bool verify);
  // Reverts a container (a source that turns out to be none is copied) or
  // copies the source into `destination`; a symbolic link is made again
  // there. `copyAttributes` carries owner and times over (the permission
  // bits always follow the source).
  int copySomewhereElse(const wxString& source, const wxString& destination, FILE_MODE mode,
                        bool verify, bool copyAttributes);
  // The engine in scan mode over a container, without a target. The engine
  // of this platform refuses scan mode, so a container ends in a report.
  int scanOnly(const wxString& path);

  // The SHA-1 digest text (hexadecimal pairs and blanks) of the file into
  // `digest`, which holds 1,024 characters. `total` is the byte count that
  // the verification progress is measured against (0: no progress). COPY_OK,
  // COPY_READ_SRC_FAILED, COPY_ABORT_REQUESTED, COPY_VERIFY_OPEN_FAILED or
  // COPY_MEMORY_ALLOCATION.
  int getChecksum(const wxString& path, char* digest, unsigned long long total);
  // One rename of the system, replacing an existing `to`; reported when it
  // fails. Never a copy and a delete.
  bool renameFile(const wxString& from, const wxString& to);
  // A new, empty, closed file beside `path` under a free temporary name.
  bool createTempFileName(const wxString& path, wxString* name);
  // Whether the two paths name one directory, found by a probe file made in
  // the destination and looked for in the source. Nothing in the program
  // asks.
  DIR_RESULT areDstAndSrcDirsSame(const wxString& sourceDir, const wxString& destinationDir);

  // The result's text and a line end on standard output; nothing calls them.
  static void printCopyResult(COPY_RESULT result);
  static void printDirResult(DIR_RESULT result);

 private:
  // Which operation a shared step serves; their texts and retries differ.
  enum Road { kInPlace, kElsewhere, kScan };
  // A step's result that lets the operation go on to its next step.
  static constexpr int kGoOn = -1;

  int inspect(Road road, const wxString& path, FILE_MODE mode);
  // Per system (CopyFileLinux.cpp, CopyFileWin.cpp). The name's own status
  // and the hard links (Linux; Windows has no such check): kGoOn, COPY_OK for
  // a hard link that is skipped, or COPY_LSTAT_FAILED.
  int inspectName(Road road, const wxString& path, FILE_MODE mode);
  // Per system: the source's status from inspectName, as text, which the two
  // container-test reports of copyInPlace show in front of their texts
  // (Linux); empty on Windows, which keeps no such status.
  wxString sourceStatus() const;
  // A symbolic link is recreated instead of copied (Linux): true with the
  // operation's result in *result. Windows lists no links: false.
  bool copiedAsLink(const wxString& source, const wxString& destination, bool copyAttributes,
                    int* result);
  // Whether a directory (not a link to one) has the name.
  static bool isDirectoryName(const wxString& path);
  // Gives the open target its final size before the copy (a sparse end).
  static void preExtend(int fd, int64_t size);
  // Windows: the source's named streams onto the temporary target (the
  // security layer's copyAlternateStreams), reported against `reportedTarget`
  // when it fails; the operation goes on. Linux keeps no such streams.
  void copyStreams(const wxString& source, const wxString& reportedTarget, FILE_MODE mode);
  bool skipHardLink(Road road, const wxString& path, FILE_MODE mode);
  int checkContainer(const wxString& path, FILE_MODE mode);
  int openInPlace(const wxString& path);
  int reportCreateFailure(const wxString& path);
  int openElsewhere(const wxString& source, const wxString& destination, bool copyAttributes);
  int copyLink(const wxString& source, const wxString& destination, bool copyAttributes);

  int produce(Road road, const wxString& source, const wxString& named, FILE_MODE mode,
              bool verify);
  int plainCopy(const wxString& source, bool verify);
  int writeChunk(const wxString& source, const char* data, size_t count);
  int revert(Road road, const wxString& source, bool verify, bool* engineRan);
  int recheckSource(Road road, const wxString& source);
  int notAContainer(const wxString& source, int check);
  static int runEngine(CCompressFile& engine, bool scan, bool upgradePriv);
  void reportEngineExit(Road road, int code, const wxString& path);
  int closeFailed(Road road);
  int verifyTarget(const wxString& named);
  int checkUnmodified(const wxString& source);
  int checkScanned(const wxString& path);
  int scan(CCompressFile& engine);

  int swapInPlace(const wxString& path);
  // Per system: gives the temporary target the original's attributes
  // (`path`'s, as m_before holds them) and flushes it to the device before it
  // takes the name (Linux: the attributes through a descriptor opened first,
  // then the flush; Windows: the flush first, then the attributes by name);
  // kGoOn, or the failure reported.
  int settleTarget(const wxString& path);
  // The permissions a file created by the process would have
  // (NO_INPLACE_ATTRIBUTES); unchanged when the mask cannot be read.
  static void giveDefaultPermissions(const wxString& path);
  // Per system: `from` takes the name `to`, replacing the file under it in one
  // step; false, reported, when it did not.
  bool replaceFile(const wxString& from, const wxString& to);
  static bool makesNoLinks(int error);
  int restoreOriginal(const wxString& path, const wxString& parking);
  int dropOriginal(const wxString& path, const wxString& parking);
  bool holdsOriginal(const wxString& name) const;
  int placeElsewhere(const wxString& source, const wxString& destination, bool copyAttributes);
  // Per system: gives the temporary target the source's attributes (as
  // m_before holds them, owner and times with copyAttributes) before it takes
  // the destination's name, so that the name never holds a file without them;
  // failures are reported (naming `destination`) and do not stop the copy.
  void giveTargetAttributes(const wxString& source, const wxString& destination,
                            bool copyAttributes);

  // Up to 14 calls of `create`, sleeping 0, 190, 380 ... ms after each one
  // that fails; errno and the system's error (SystemError) are the last
  // failure's.
  static bool retryCreate(const std::function<bool()>& create);
  // Closes source and temporary target, deletes the latter, gives `result`.
  int discard(int result);
  void closeBoth();

  CollectFileStats* const m_copyStats;
  CollectFileStats* const m_verifyStats;
  const int m_slot;
  RootFile m_source;
  RootFile m_target;
  wxString m_targetName;          // empty until the temporary target exists
  ATTRIBUTES_FILE_INFO m_before;  // the source at the start
  ATTRIBUTES_FILE_INFO m_after;   // the source once the data is produced
  struct stat64 m_link;           // lstat of the source's name
  // The file under the source's name as the swap in place found it, by
  // PlaceRecord::identityOf: what holdsOriginal compares with on Windows,
  // which has no lstat record.
  uint64_t m_originalDevice = 0;
  uint64_t m_originalInode = 0;
  wxString m_status;     // the source's status as text (in place)
  CSHA1 m_sha1;          // the bytes the plain copy read
  PlaceRecord m_record;  // the names made beside the user's files
};

}  // namespace Utilities
