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
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/arrstr.h>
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
  static void sendErrorMessage(const wxString& text);                               // 504
  static void sendErrorMessage(const wxString& first, const wxString& second);      // 504
  static void sendWarningMessage(const wxString& first, const wxString& second);    // 505
  static void sendFatalErrorMessage(const wxString& first, const wxString& second); // 506
  // Read the calling thread's last system error n before anything else; post the
  // system's message for n, " ", "(Error code n)", " ", second, " ", first.
  static void sendErrorMessageSystem(const wxString& first, const wxString& second);      // 504
  static void sendFatalErrorMessageSystem(const wxString& first, const wxString& second); // 506
  static void sendMessageDirFound(const wxString& text);  // 521
  static void sendSetLogFNMessage(const wxString& name);  // 524
  // 525: text2 = text, text1 = caption, style.
  static void sendAlert(const wxString& text, const wxString& caption, int style);
  // Event id 527, type 0, length2 = task.
  static void sendEditTask(int task);

  // Queues `record` on `target` under event id `id`, or releases it when the
  // target is null. The senders post through it with the window set above.
  static void postWorkerEvent(wxEvtHandler* target, WorkerEvent* record, int id);

  // A heap copy of the bytes of `s` (FileNameConv) with a terminating NUL; their
  // count, without the NUL, goes to *length. The receiver frees it with free().
  static char* wxStringToBuffer(const wxString& s, int* length);
  // Debug print to standard output: the text, then one line "%d %s\n" per
  // element (index, element).
  static void dumpArrayString(const wxString& text, const wxArrayString& array);
  // Calcs::wxStringToUnsignedLongLong.
  static uint64_t wxStringToUnsignedLongLong(const wxString& text);

 private:
  static std::atomic<wxEvtHandler*> m_window;

  static void post(WorkerEvent* record, int id = WORKER_EVENT_ID);
  static void postText2(int type, const wxString& text);
  static wxString systemMessage(const wxString& first, const wxString& second);
};
