// CompressFileInstance: the open-file instance of the engine, one per open of a
// file, created by the server endpoint with new and owned by it until Release.
//
// Owns, besides what FInstance owns: the split pending list (SPLIT_PendingList)
// and the in-place pending list (PendingList) while they exist. Borrows the
// attached file (m_pFile, a CompressFile or the process's TransparentFile) and
// the file it left during an in-place conversion (m_pFile2); both are shared
// and outlive the attachment.
//
// Process-wide state (static members, touched only on the engine's request
// thread, no lock): the FileID maps M1 (FileIDMap1) and M2 (FileIDMap2) and the
// LRU list of finished M2 entries (m_FileIDLRUList), see FileIDMaps.h.
//
// Results: issuing operations return non-zero when a completion has been or
// will be delivered (possibly inside the call), 0 when nothing was started.
// Grant checks answer true / 1 for granted. The counters of gCounters follow
// the instance: counted as compressed at construction, moved to the
// transparent count when it attaches to the transparent file, taken off at
// destruction.
//
// Header writes: WriteHeader writes the 512-byte header sector through the
// request's client endpoint; every header write, also one that cannot be
// issued, ends in exactly one HandleWriteFileDone, which continues by the
// request's CFS state (FileID bookkeeping, parked header writes of the file,
// the file's own completion). The header buffer (m_pHeader) is allocated by
// the write when missing and released by its completion.
//
// The open road (header check, FileID look-ups, compressed and transparent
// attach), the close, release and reset of both kinds, the read and write
// entries, the header writes, the FileID verification read, split-file
// processing, the start of an in-place conversion (attribute fetch, new
// header, new compressed file, DVInPlaceStop) and the reopen of the other
// transparent instances of a converted file (held requests, header re-read,
// attach) are built.
#pragma once

#include <map>

#include "Compress/Instance/FInstance.h"
#include "Compress/Instance/FileIDMaps.h"
#include "Utils/FileIDType.h"
#include "SysUtils/SysTypes.h"

class CompressFile;
class TransparentFile;
class SplitFilePendingList;
class SplitFileReqDataHelper;
struct FileHeaderStruct;

class CompressFileInstance : public FInstance {
 public:
  // Message of an operation whose road is not part of this build.
  static constexpr int kNotBuiltMessage = 1690;
  // Logs kNotBuiltMessage for `operation`; the caller then ends the request
  // through its normal failure reply.
  static void NotBuilt(const char* operation, const void* req);
  // Message of a lock or unlock request on an instance without a file.
  static constexpr int kLockWithoutFileMessage = 1693;
  // Message of a held request answered as failed instead of replayed.
  static constexpr int kHeldRequestFailedMessage = 1694;
  // Split flags (m_SplitFlags).
  static constexpr u8 kSplitMode = 1;     // split-file mode on
  static constexpr u8 kSplitPrimary = 2;  // this instance started the split
  static constexpr u8 kDisableSplit = 4;  // never takes part in a split
  // In-place conversion flags (m_DVFlags).
  static constexpr u8 kDVInReopenPerformed = 1;
  static constexpr u8 kDVProcessPending = 2;
  static constexpr u8 kDVDelayedReopen = 4;
  static constexpr u8 kDVDelayedReopenPrev = 8;

  // Takes the request's protocol type and counts the instance as compressed.
  // The request is only read.
  explicit CompressFileInstance(const FileRequest* request);
  // Takes the instance off its count and frees the name copies. Does not
  // release OpenRequest nor detach from m_pFile (the release does both first).
  ~CompressFileInstance() override;

  // --- Overrides, in slot order ---
  bool LimitExceeded(FileRequest* req) const override;
  void Release() override;
  int CloseFile(FileRequest* req) override;
  int ReadFile(FileRequest* req, i64 pos, u32 len) override;
  int WriteFile(FileRequest* req, i64 pos, u32 len, const u8* data) override;
  int SetEndOfFile(FileRequest* req, i64 size) override;
  int HandleOpenFileDone(FileRequest* req, int succeed, const Handle128& handle, i64 size) override;
  int HandleCloseFileDone(FileRequest* req, int succeed) override;
  int HandleReadFileDone(FileRequest* req, int succeed, u32 dataLen) override;
  int HandleWriteFileDone(FileRequest* req, int succeed, u32 dataLen) override;
  int HandleSetEndOfFileDone(FileRequest* req, int succeed) override;
  int HandleSetAllocationSizeDone(FileRequest* req, bool succeed) override;
  bool IsIndexLoadInProgress() const override;
  void StopInternalIO(bool trace) override;
  bool CloseFileInProcess() const override;
  u32 GetFileSize(FileRequest* req) const override;
  i64 GetFileSize(FileRequest* req, int flag) const override;
  u64 GetAllocationSize(const FileRequest* req) const override;
  void SetAllocationSize(FileRequest* req, u64 size) override;
  i64 GetFileCreatedTime() const override;
  i64 GetFileAccessTime() const override;
  i64 GetFileModifiedTime() const override;
  i64 GetFileChangeTime() const override;
  i64 GetStorageModifiedTime() const override;
  i64 GetStorageLastModifiedTime() const override;
  i64 GetSavedFileMTime() const override;
  i64 GetLastAttribModifiedTime() const override;
  i64 GetNewAttribModifiedTime() const override;
  i64 GetFileOpenTimeStamp() const override;
  i64 GetLastFileSize() const override;
  i64 GetLastFileMTime() const override;
  i64 SetLastAttrib() const override;
  void SetFileCreatedTime(i64 value) override;
  void SetFileOpenTimeStamp(i64 value) override;
  void SetFileAccessTime(i64 value) override;
  void SetNewAttribModifiedTime(i64 value) override;
  void SetFileModifiedTime(i64 value, bool keep) override;
  void SetFileChangeTime(i64 value) override;
  void SetStorageModifiedTime(i64 value) override;
  void SetStorageModifiedTime() override;
  u64 GetPendingBuffersSize() const override;
  double GetCompressionRatio() const override;
  i64 GetUsedFileSize() const override;
  u32 GetUsedBlocksCount() const override;
  u32 GetFreeBlocksCount() const override;
  u32 GetPartBlocksCount() const override;
  u64 GetUnusedSpace() const override;
  u32 GetStatus() override;
  void SetStatus(u32 status) override;
  void SetReadOnly() override;
  bool IsLastFileInstance() const override;
  void SetExcelBugModifiedTime(i64 value, u32 clientIP) override;
  i64 GetExcelBugModifiedTime() const override;
  int OpenExistingFile(FileRequest* req, CompressFile* file, const Handle128& handle,
                       i64 size) override;
  int WriteHeader(FileRequest* req, const FileHeaderStruct* header) override;
  bool ReadOnlyOpen() const override;
  u8 CloseFileWithoutSegment() const override;
  void CloseFileWithoutSegment(u8 value) override;
  // Forward to the attached file; without one the request is refused
  // (kLockWithoutFileMessage, reply 0). Both return 1.
  int LockFile(FileRequest* req) override;
  int UnlockFile(FileRequest* req) override;
  int GrantOpen(const FileRequest* req, u64 id) override;
  int GrantRead(FileRequest* req, u64 id) override;
  int GrantWrite(FileRequest* req, u64 id) override;
  void RemoveShare(const FileRequest* req, u64 id) override;
  void SetWriteError(int value) override;
  int IsWriteError() const override;
  u32 GetDVInPlaceCompressionProgress() const override;
  // New in this class: completion of the client endpoint's GetFileAttributes.
  virtual int HandleGetFileAttributesDone(FileRequest* req, int succeed, i64 accessTime,
                                          i64 modifiedTime, i64 changeTime, i64 fileSize);

  // --- Open road ---
  // Reads the header of an open once more for req (its state is the one the
  // read came in with, 3 or 4); the read that follows goes on past an update
  // that has ended. Called by HeaderReReads only; the result is ReadHeader's.
  int ReissueHeaderRead(FileRequest* req);
  // Always false.
  bool LimitExceededCheck(FileRequest* req);
  // Protocol type, block size and block length of a container header; false
  // (with its message) when one of them is refused.
  bool VerifyFileHeader(FileRequest* req, const FileHeaderStruct* header);
  // Attaches to `file`, or to a new CompressFile made from `header` when file
  // is null, and opens it.
  int OpenCompressFile(CompressFile* file, const FileHeaderStruct* header, FileRequest* req,
                       int isNewFile);
  // Attaches to the process's TransparentFile (file is null) and opens it;
  // the open is answered as a success that is not compressed.
  int OpenTransparentFile(FileRequest* req, TransparentFile* file);
  // Detaches from the file; the last instance's reset deletes or keeps it.
  void ResetFI();
  // Close of a compressed instance (parked behind internal I/O, handed to the
  // file, or to the client endpoint when no file was attached); always 1.
  int CloseCompressFile(FileRequest* req);

  // --- Transparent files ---
  // True for a CIFS request whose last name component holds a colon (a named
  // data stream); the request is only read.
  static bool IsStreamFile(const FileRequest* req);
  // Attaches the instance to the process's one TransparentFile (map key 0),
  // creating it on first use; an instance in an in-place reopen (state 53) is
  // left alone.
  void OpenningTransparentFile(FileRequest* req);
  // Attaches as OpenningTransparentFile does, keeping a file already attached.
  void ConnectTransparentFI(FileRequest* req);
  // Close of a transparent instance; always 1.
  int CloseTransparentFile(FileRequest* req);
  // Deletes the transparent file (and its map entry) once no instance is
  // attached to it any more.
  static void DeleteTransparentFileWhenUnused(TransparentFile* file);
  // Sets the file's times on the storage side; the client's result when it
  // issued the call, else 0 after completing it at once on the file.
  int TFISetFileTimes(FileRequest* req);
  void TFISetFileTimesDone(FileRequest* req);
  // One system-log line per map entry, in key order.
  static void DumpStorageIP2TransparentFile();

  // --- Counters of gCounters (traced) ---
  void IncCompressFI() const;
  void DecCompressFI() const;
  void IncTransparentFI() const;
  void DecTransparentFI() const;
  // Prints "FileInfo:" and the block totals of the files in M1 to stdout.
  static void PrintFileCounters();
  // The instance's own OpenAccessTimeStamp = value (not made relative).
  void SetFileInstanceOpenTimeStamp(i64 value);

  // --- FileID maps ---
  // True when M2 holds the FileID with m_count exactly 1.
  static bool IsUpdateFileIDInProgress(const FileIDType& id);
  // Sets m_inLRUList and appends an element for the entry (once).
  void AddEntryToFileID_LRU_List(FileIDMap2Type::iterator entry);
  // Marks the update away from the entry's FileID done (now).
  void UpdateFileIDDone(FileIDMap2Type::iterator entry);
  // Time-out check of an update in flight; may mark it done. Sets
  // clockMovedBack (never clears it) when the clock went below the start.
  bool isRRHeader_Bug_7329(FileIDMap2Type::iterator entry, u64 timeout, bool& clockMovedBack);
  // The time-out of the header reads parked on an update in flight, armed on
  // the timer table (gpSysTimer, made when missing) when the first read parks:
  // once the update has been in flight for more than kUpdateFileIDTimeoutMs
  // it counts as done, each parked read logs 1988 and is read once more,
  // whether or not another open arrives. An update that ends otherwise first
  // leaves the deadline nothing to do. The deadline runs on the thread that
  // fires the table's entries: a caller that drives the engine from another
  // thread must keep the two apart.
  static constexpr u64 kUpdateFileIDTimeoutMs = 100000;
  static void ArmUpdateWaitDeadline(FileIDMap2Type::iterator entry);
  static void UpdateWaitDeadline(void* number);
  // The FileIDs of the armed deadlines, by the number their timer entry carries.
  static std::map<u32, FileIDType> s_UpdateDeadlines;
  static u32 s_NextUpdateDeadline;
  // 1: attach to the file of the M1 entry that `it` designates afterwards
  // (advanced in place); 0: open a new compressed file.
  int HandleMultipleFileID(FileIDMap1Type::iterator& it, FileRequest* req);
  // Removes (id, file) from M1: 1 when removed, 0 (message 1603) when absent.
  static int FileIDMapErase(const FileIDType& id, CompressFile* file, bool alsoDropPrevious);
  // Undoes a failed update: m_pFile back under its previous FileID. The caller
  // has decremented the entry's m_count. `state` names the step in messages.
  void UpdateFileIDRollback(FileIDMap2Type::iterator entry, int state);
  // Re-keys m_pFile in M1 from oldId to newId; with keepOld records oldId in M2
  // as an update in flight.
  void HandleNewFileID(const FileIDType& oldId, const FileIDType& newId, bool keepOld);
  // Whether this instance may run a FileID verification read (req may be null).
  bool FI_4_FileIDVerification(const FileRequest* req) const;
  // Drops expired LRU entries from M2; always 0. `context` is not read. The
  // size limit of M2 is taken from gCfgParams on the first run in the process
  // (s_MaxM2Size, once s_MaxM2SizeTaken is set; a test clears the flag to
  // leave the process as it found it).
  static int FileIDTimerHandlerCallback(void* context);
  static u64 s_MaxM2Size;
  static bool s_MaxM2SizeTaken;
  // Registers nothing; 1.
  int RegisterFileIDTimer();
  // Erases an M2 entry; the header reads parked on it are read once more.
  static void EraseUpdatedFileID(FileIDMap2Type::iterator entry);
  // Prints M1 with the instances of its files to stdout.
  static void FileIDMapPrint();
  // The attached file's pending request lists (nothing without a file).
  void PrintPendingLists();

  // --- Split files (CompressFileInstanceSplit.cpp) ---
  // Enters split mode (flags, an empty held list), unless closing or
  // split-disabled; `initiator` (when given) decides kSplitPrimary.
  void SplitFileInstanceStartProcessing(const CompressFileInstance* initiator);
  // The first held request of the initiator; null otherwise.
  FileRequest* SplitFileInstanceGetInitialWriteReq();
  // Rereads the header with a duplicate of the open request in `state`; 1
  // when the read was issued, 0 for a closing or split-disabled instance.
  int SplitFileInstanceReopenFile(int state);
  // Attaches to `file` (found under the reread FileID), or to a new file
  // built from `header` that carries the old file's times; then the file's
  // SplitFileOpenFile, whose result it returns.
  int SplitFileInstanceOpenCompressFile(CompressFile* file, const FileHeaderStruct* header,
                                        FileRequest* req, int isNewFile);
  // Leaves split mode and replays the held requests in arrival order; ends
  // one internal I/O when endInternalIO is 1; releases a duplicated `req`.
  // A split-disabled instance answers what it held as failed.
  void SplitFileInstanceStopProcessing(int endInternalIO, FileRequest* req);
  // Sets kDisableSplit; the other split flags stay.
  void SplitFileInstanceDisableSplit();
  bool IsSplitMode() const { return (m_SplitFlags & kSplitMode) != 0; }
  bool IsSplitPrimary() const { return (m_SplitFlags & kSplitPrimary) != 0; }
  bool IsSplitDisabled() const { return (m_SplitFlags & kDisableSplit) != 0; }

  // --- In-place conversion (CompressFileInstanceDVInPlace.cpp) ---
  // Message of a failed attribute fetch on the start road.
  static constexpr int kDVInPlaceFetchFailedMessage = 1659;
  // Message of an attribute completion in a state it does not belong to.
  static constexpr int kAttributesUnknownStateMessage = 1660;
  // Message of a start refused because the request's protocol gives no
  // container block size.
  static constexpr int kDVInPlaceNoBlockSizeMessage = 1695;
  // Starts the conversion of this transparent instance's file in place:
  // fetches the file's attributes through a duplicate of OpenRequest, which
  // the road carries and releases. Always 1.
  int DVInPlaceStart();
  // Asks the storage side for the attributes of finst's file with a
  // duplicate of its OpenRequest (operation 19, state 9); a call that is not
  // started completes at once as failed. 0 when the fetch was started, 1
  // otherwise.
  int DVInPlaceStarting(CompressFileInstance* finst);
  // The fetch has ended: builds the new container's header and opens it as a
  // new compressed file (the instance becomes FI_Type_DVInPlace with its
  // transparent file in m_pFile2). A failed fetch, or a protocol without a
  // block size, leaves the instance transparent and releases req.
  void DVInPlaceStartingAfterGetAttrib(FileRequest* req, int succeed);
  // Ends the start of a conversion: on success the instance leaves its
  // transparent file for the new compressed file; on failure (the caller has
  // detached it from the new file) it goes back to the transparent file.
  // m_pFile2 is cleared and req (when given) released. With converted false
  // a success only moves the instance onto the new file (whose start could
  // not be made plain again): it is neither counted nor marked as converted.
  void DVInPlaceStop(FileRequest* req, bool succeeded, bool converted = true);

  // --- The other transparent instances of a converted file
  //     (CompressFileInstanceReopen.cpp) ---
  // Ends in-place holding on a compressed or transparent instance: the
  // reopen request `req` (state 8) released, the times handed to a file this
  // instance alone has, a delayed reopen given up (what is held then stays
  // held), else the held closes and data re-issued in arrival order (data
  // through the server endpoint's DVInPlaceProceedPending, the copies freed;
  // another kind: message 1652 and the request released) and the flags
  // cleared. A file still in state 51 makes a transparent instance hold again.
  // With mode 1 it ends one internal I/O; 1 then, else 0. `trace` only
  // switches the trace record on.
  int DVInPlaceStopProcessing(int mode, FileRequest* req, bool trace);
  // Rereads the header of a transparent instance's file through a named
  // duplicate of OpenRequest (state 8, one internal I/O); delayed (0) while
  // the held list exists but is empty; 0 for another kind, else 1.
  int DVInPlaceReopenFile(bool trace);
  // Makes a transparent instance a compressed one and reads its header on
  // the open road; it stays counted on its transparent file (nothing calls
  // it).
  void DVInPlaceRereadFileHeader(FileRequest* req);
  // The attributes of a reopen are in: the instance leaves its transparent
  // file and opens the container of the header in m_pHeader (the open file
  // of its FileID, or a new one). Always 1.
  int DVInPlaceGetFileTimesDone(FileRequest* req);
  // Opens the held list of a transparent instance that is not closing.
  void DVInPlaceStartProcessing();
  // The server endpoint's check of a request on a transparent or converting
  // instance: held (a copy of `data` kept, 1 through `pended`) while a list
  // exists or a reopen waits, which it then starts unless the conversion
  // timed out. The last argument is not read.
  void DVInPlaceServerCheckTransparent(FileRequest* req, const u8* data, u32 length, int* pended,
                                       int unused);
  // Whether req may be served as a plain transparent-file request.
  bool DVInPlaceClientCheckTransparent(const FileRequest* req) const;
  // Hooks that do nothing.
  void DVInPlaceHandleQvrdbFI(const FileRequest* req);
  void DVInPlaceHandleQvrdbFI(const FileHeaderStruct* header);

  // --- Fields, in order (after FInstance's) ---
  // Requests held while an in-place step runs; null until needed (owned).
  SplitFilePendingList* PendingList = nullptr;
  // 0 none, 53 in-place reopen under way, 54 own conversion past phase one.
  u8 m_DVInPlaceState = 0;
  // kDVInReopenPerformed, kDVProcessPending, kDVDelayedReopen, kDVDelayedReopenPrev.
  u8 m_DVFlags = 0;
  // 1 when the in-place flag `bit` is set, else 0 (as trace records show it).
  int DVFlag(u8 bit) const { return (m_DVFlags & bit) != 0 ? 1 : 0; }
  // The file left during an in-place conversion (borrowed).
  TransparentFile* m_pFile2 = nullptr;
  // A set-file-times on the transparent file is under way.
  bool m_TFISetFileTimesPending = false;
  // Times as the open reported them, and the open-access time stamp.
  i64 m_FileCreatedTime = 0;
  i64 OpenAccessTimeStamp = 0;
  i64 m_FileAccessTime = 0;
  i64 m_FileModifiedTime = 0;
  i64 m_FileChangeTime = 0;
  bool DVInPlaceIsFirstIO = true;
  u32 m_Status = 0;
  bool m_WriteError = false;
  bool ReadOnly = false;
  bool m_CloseFileWithoutSegment = false;
  // The opening request's protocol type: 1 CIFS, 2 NFS.
  u8 m_ProtocolType = 0;
  // Requests held while split-file processing runs; null until needed (owned).
  SplitFilePendingList* SPLIT_PendingList = nullptr;
  // kSplitMode, kSplitPrimary, kDisableSplit.
  u8 m_SplitFlags = 0;
  // The header was read once more because of a FileID update.
  bool RR_Once = false;
  // Set by the in-place conversion when the first block could not be
  // compressed small enough.
  u8 m_DVInPlaceFirstBlockRefused = 0;

  // --- Process-wide FileID maps ---
  static FileIDMap1Type FileIDMap1;
  static FileIDMap2Type FileIDMap2;
  static FileIDLRUList m_FileIDLRUList;
  // The transparent files by storage address (the attach uses key 0 only).
  // The map borrows the files: the reset of a file's last instance deletes it.
  static std::map<u32, TransparentFile*> storageIP2TransparentFileMap_;

 private:
  // The header reread of a split's reopen (request state 5).
  int HandleSplitReopenHeaderDone(FileRequest* req, int succeed, u32 dataLen);
  // Leaves `old` for a new file built from `header` with old's times.
  void AttachToNewFile(CompressFile* old, const FileHeaderStruct* header, FileRequest* req,
                       int isNewFile);
  // Hands one held request to the instance's own entry.
  void ReplayHeld(SplitFileReqDataHelper& entry, const FileRequest* trigger);
  // Answers every held request as failed, in arrival order (message
  // kHeldRequestFailedMessage naming `where`), and frees the held list.
  void FailHeldRequests(const char* where);
  // Logs kLockWithoutFileMessage and answers the lock request with 0.
  void RefuseLockWithoutFile(const char* operation, FileRequest* req);
  // The header completion of an open (request states 3 and 4).
  int HandleOpenHeaderDone(FileRequest* req, int succeed, u32 dataLen);
  // --- HandleOpenHeaderDone's steps ---
  // Whether a container header may be opened.
  enum class OpenHeaderCheck { Good, Refused };
  int OpenWithoutContainerHeader(FileRequest* req, int succeed, u32 dataLen, u8 arrivedState,
                                 u32 mark);
  // Refused: VerifyFileHeader refused it, or message 1692 (negative size).
  OpenHeaderCheck CheckOpenHeader(FileRequest* req, const FileHeaderStruct& header);
  int OpenOpenedFileID(FileRequest* req, FileIDMap1Type::iterator open, FileHeaderStruct& header,
                       u32 dataLen, u8 arrivedState);
  int OpenNewContainer(FileRequest* req, FileHeaderStruct& header, int succeed, u32 dataLen,
                       u8 arrivedState);
  // The header check's failure reply: status 0, not compressed.
  int HeaderFailureReply(FileRequest* req);
  // Asks the storage side whether the file is new (operation 21); falls back
  // to a failed header completion when the query is not started.
  int NewFileQuery(FileRequest* req, u32 dataLen, u8 state);
  // Frees the data that a one-I/O header read left in the task input buffer.
  static void DropOneIOData(FileRequest* req);
  // The FileID check of an open's header (states 3 and 4) against M2: 1 when
  // the read was parked behind an update in flight or is read again (the
  // request is then taken care of), 0 when the open goes on to M1.
  int HoldForUpdatedFileID(FileRequest* req, const FileIDType& id, u8 arrivedState,
                           bool reportTimeout = true);
  // --- HoldForUpdatedFileID's stages ---
  // What the FileID's entry in M2 says of a header read: an update away from
  // it is in flight (the read waits), the header was read after the update
  // ended (it stands), or the update ended while it was read (read again).
  enum class FileIDUpdate { InFlight, HeaderStands, ReadAgain };
  FileIDUpdate FileIDUpdateOf(const FileIDValue2& value) const;
  // The trace points of a FileID without entry and of one with an entry,
  // one point per road (split reopen, in-place conversion, open).
  static void TraceFileIDNotFound(const FileRequest* req, const FileIDType& id, u8 arrivedState);
  void TraceFileIDFound(const FileRequest* req, const FileIDType& id, const FileIDValue2& value,
                        u8 arrivedState) const;
  // Message 1988 when the update in flight has outlived its timeout.
  void ReportUnfinishedUpdate(FileRequest* req, FileIDMap2Type::iterator entry, u8 arrivedState);
  // 1: the read waits on the entry (one reference) / is queued to be read
  // again; the request is taken care of.
  int ParkBehindUpdate(FileRequest* req, FileIDMap2Type::iterator entry, u8 arrivedState);
  int ReadHeaderAgain(FileRequest* req, u8 arrivedState);
  // The in-place reopen's steps: its header completion, leaving the
  // transparent file, the times handed over, the end of holding and the
  // drain of the held list.
  int HandleDVInPlaceReopenHeaderDone(FileRequest* req, int succeed, u32 dataLen);
  void LeaveTransparentFile();
  void HandTimesToFile();
  void DVInPlaceEndHolding(FileRequest* req);
  // Clears m_pFile2, deleting the plain file's object when no instance is
  // left on it.
  void DropLeftTransparentFile();
  void DrainHeldRequests(const FileRequest* req);
  // A conversion in state 51 whose stamp is DVInPlaceTimeout seconds old.
  bool DVInPlaceTimedOut() const;
  // The FileID verification read (state 15).
  int HandleVerificationReadDone(FileRequest* req, int succeed, u32 dataLen);
  // The verification found the new FileID `id` open: the update of the
  // file's previous FileID is done.
  void SettleVerifiedFileID(const FileIDType& id);
  // The verification read found a FileID in neither map: nothing settles the
  // update, yet it must not stay in flight, or opens of the previous FileID
  // would wait for it for ever. Gives back the verification's count on the
  // previous FileID's entry; the opens waiting there read once more.
  void EndUnsettledVerification();

  // --- Write side ---
  // True when a write of req would start split-file processing of the file.
  bool StartsSplit(const FileRequest* req) const;
  // After a split-first write was held: the split's header update starts
  // now when no instance of the file has I/O in flight.
  void StartSplitUpdateWhenIdle();
  // The completions of HandleWriteFileDone, by the request's state.
  int HeaderWrittenOnClose(FileRequest* req, int succeed, u32 len);
  int HeaderWrittenThenResume(FileRequest* req, int succeed, u32 len);
  int UpdatedHeaderWritten(FileRequest* req, int succeed, u32 len);
  int NewFileHeaderWritten(FileRequest* req, int succeed);
  int FileIDUpdateWritten(FileRequest* req, int succeed);
  // The failed FileID update of state 13: verified by a header read of an
  // instance that may verify, or rolled back. 1 when a verification read was
  // started (it takes over the rest of the completion).
  int VerifyFailedFileIDUpdate(FileRequest* req, FileIDMap2Type::iterator entry);
  int OnCloseFileIDUpdateWritten(FileRequest* req, int succeed, u32 len);
};

// Calls CompressFileInstance::FileIDMapPrint.
void FileIDMapPrint();
