// Utils: the worker-event senders, through which the worker threads (and a few
// window-side objects) tell the main window everything, and the text copies
// they are built from.
//
// Every sender is static, callable from any thread and returns nothing. It
// allocates a zero-filled WorkerEvent, sets its type and fields, attaches it as
// client data to a menu command event (id 500 unless stated) and queues that
// event on the target with the toolkit's thread-safe AddPendingEvent. The texts
// are copied before the event is queued, so callers may change or drop their
// strings at once; the record belongs to the receiver from then on. Events from
// one thread arrive in the order they were queued. With no target set nothing
// is posted and the record is released. Out of memory ends the program
// (WorkerHeap).
//
// The target is set once by setWindow, before any worker starts, and outlives
// every worker; it is the main window (any event handler will do).
//
// Utils also holds the stateless path, disk-space and system-error helpers
// that the walk, the file threads and the main window share (UtilsPaths.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/arrstr.h>
#include <wx/longlong.h>
#include <wx/string.h>

#include "Ostrevin/Files/WorkerEvent.h"

class wxEvtHandler;

class Utils {
 public:
  static void setWindow(wxEvtHandler* window);

  // 502: progress of a file (slot, messageNo, extra, bytesRead, bytesCompressed,
  // flag, text1 = name).
  static void sendFileMessage(int slot, const wxString& name, uint64_t read, uint64_t compressed,
                              int messageNo, bool flag, uint64_t extra);
  // 503 and 508: `a` to bytesRead, `b` to bytesCompressed, text1 = name.
  static void sendVerifyMessage(int slot, const wxString& name, uint64_t a, uint64_t b, bool flag);
  static void sendStatisticsMessage(int slot, const wxString& name, uint64_t a, uint64_t b,
                                    bool flag);
  // 518: slot, flag and text1 = name; the two numbers and the int are not stored.
  static void sendValidatorFileMessage(int slot, const wxString& name, uint64_t, uint64_t, int,
                                       bool flag);
  static void sendDirMessage(int slot, const wxString& dir);  // 515, text1 = dir
  static void sendThreadFinishedMessage(int slot);            // 507
  static void sendTaskDefaults(int value);                    // 519, slot = value
  static void sendToggleMessages(int value);                  // 520, slot = value
  static void sendAllThreadsFinishedMessage();                // 510
  static void sendTruncate();                                 // 522
  static void sendDumpHandles();                              // 523
  static void sendStopTaskMessage(int code);                  // type = code (511 or 512)
  // 516: argCount = the array's count; its first nine arguments are copied.
  static void sendDecompressMessage(int slot, const wxArrayString& args);

  // Message lines, all into text2. The two-text forms take the subject (usually
  // a path) first and the message second and post second + " " + first.
  static void sendErrorMessage(const wxString& text);                                // 504
  static void sendErrorMessage(const wxString& first, const wxString& second);       // 504
  static void sendWarningMessage(const wxString& first, const wxString& second);     // 505
  static void sendFatalErrorMessage(const wxString& first, const wxString& second);  // 506
  // Read the calling thread's last system error n before anything else; post the
  // system's message for n, " ", "(Error code n)", " ", second, " ", first.
  static void sendErrorMessageSystem(const wxString& first, const wxString& second);       // 504
  static void sendFatalErrorMessageSystem(const wxString& first, const wxString& second);  // 506
  static void sendMessageDirFound(const wxString& text);                                   // 521
  static void sendSetLogFNMessage(const wxString& name);                                   // 524
  // 525: text2 = text, text1 = caption, style.
  static void sendAlert(const wxString& text, const wxString& caption, int style);
  // Event id 527, type 0, length2 = task.
  static void sendEditTask(int task);

  // Queues `record` on `target` under event id `id`, or releases it when the
  // target is null. The senders post through it with the window set above.
  static void postWorkerEvent(wxEvtHandler* target, WorkerEvent* record, int id);

  // A heap copy of the bytes of `s` (FileNameConv) with a terminating NUL; their
  // count, without the NUL, goes to *length. The receiver frees it with free().
  // Windows build: a UTF-16 copy (two bytes per character, a two-byte NUL),
  // the length in characters.
  static char* wxStringToBuffer(const wxString& s, int* length);
  // The text of such a copy of `length` (the record's length field); empty
  // for a null text. The reading side of wxStringToBuffer on either system.
  static wxString bufferToString(const char* text, int32_t length);
  // Debug print to standard output: the text, then one line "%d %s\n" per
  // element (index, element).
  static void dumpArrayString(const wxString& text, const wxArrayString& array);
  // Calcs::wxStringToUnsignedLongLong.
  static uint64_t wxStringToUnsignedLongLong(const wxString& text);

  // Paths, disk space and system errors: no state, callable from any thread.
  // A path's components are what the file-name object (myFileName) makes of
  // the path with a separator appended, so its last part counts as a
  // directory too; they are compared as the bytes of the file-name conversion.

  // `path` moved from under `oldRoot` to under `newRoot`: as many leading
  // components as oldRoot has are dropped, without comparing them, and the
  // rest follow newRoot (its volume, its components); no trailing separator.
  // A path with no more components than oldRoot gives newRoot.
  static wxString reHomeFile(const wxString& path, const wxString& oldRoot,
                             const wxString& newRoot);
  // True when one path lies inside the other: different texts whose
  // components agree up to the shorter count.
  static bool dirSameRoot(const wxString& a, const wxString& b);
  // The walk's order, exactly -1, 0 or 1: 0 for the same text; else the first
  // pair of components that differ decides, as unsigned bytes, a proper
  // prefix first; else the path with fewer components comes first (0 when
  // their counts agree too). So a directory comes directly before everything
  // below it, and a/b before a-b. Serves as wxArrayString::Sort's function.
  static int sortDirCompareFunction(const wxString& a, const wxString& b);
  // The system's access test for reading, for the calling process.
  static bool isReadable(const wxString& path);
  // True when the calling thread's last system error is ENOSPC or EIO: the
  // copy code then gives up the whole task, not just the file.
  static bool isFatalError();
  // The address of the appliance behind the NFS mount holding `path`.
  // `mountOutput` is the output of "mount -t nfs", lines joined by "\n". Of
  // the lines that contain "type nfs " and match the extended expression
  // "([^[:space:]]+)[[:space:]]+type nfs[[:space:]]+.*=(.+).", the one whose
  // mount point (group 1) is the longest leading part of the text of `path`
  // (it need not end at a separator) gives group 2: what follows the last
  // "=" of the line, less the line's last character. Empty when none does.
  static wxString getMountIp(const wxString& path, const wxString& mountOutput);
  // Asks for the total and free bytes of the volume holding `path`; the free
  // bytes go to *freeBytes, the free share to *freePercent (free / total x
  // 100, rounded to the nearest whole number). True when the free bytes are
  // at most *minFree (signed: a threshold beyond 2^63 - 1 is negative and
  // never reached) or *freePercent is at most *minPercent. When the volume's
  // size cannot be had (the query fails, or the total is 0) the free share
  // cannot be computed: *freePercent = 100 and false, so a task is never
  // paused on a figure that does not exist.
  static bool hasDiskSpaceThreshReached(const wxString& path, const wxLongLong* minFree,
                                        int* minPercent, int* freePercent, wxLongLong* freeBytes);
  // The query behind it (wxGetDiskSpace); tests put their own figures in
  // place, null restores it. Set it before the threads that ask start.
  using DiskSpaceQuery = bool (*)(const wxString& path, wxLongLong* total, wxLongLong* free);
  static void replaceDiskSpaceQuery(DiskSpaceQuery query);

  // Nothing in the program calls these. `out` = `in` when it begins with the
  // long-name prefix \\?\ (four characters), that prefix + `in` when its
  // second character is ':', else \\?\UNC\ + `in` less its first two
  // characters.
  static void getWindowsLongUNCName(const wxString& in, wxString& out);
  // Linux: 0 and true. Windows: the program's threads in a system snapshot
  // (0 when it fails), and whether the file's owner and its account name can
  // be read (the security layer's).
  static int CountThreads();
  static bool GetFileOwner(const wxString* path);

 private:
  // The Windows build's host of the security layer posts its handle-dump
  // request itself.
  friend class FileLayerHost;
  static std::atomic<wxEvtHandler*> m_window;

  static void post(WorkerEvent* record, int id = WORKER_EVENT_ID);
  static void postText2(int type, const wxString& text);
  static wxString systemMessage(const wxString& first, const wxString& second);
};
