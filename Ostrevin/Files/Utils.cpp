/*
 * Turns each notification into a zero-filled record, fills the fields that its type uses and hands
 * it to the window's event queue. Senders get the record from fileRecord, slotRecord, postText2 or
 * WorkerEvent::create and pass it to post, which loads the shared window pointer and calls
 * postWorkerEvent. That step either queues the record or frees it, so a sender must finish filling
 * it first and not touch it afterwards. The window has to be set before the first send, or the
 * message is dropped.
 */
#include "Ostrevin/Files/Utils.h"

#include <cstdio>
#include <cstring>

#include <wx/event.h>
#include <wx/log.h>

#include "Ostrevin/Files/Calcs.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Files/WorkerHeap.h"

// Atomic because senders on several threads load it while posting.
std::atomic<wxEvtHandler*> Utils::m_window{nullptr};

namespace {

// The pointer is overwritten without freeing an earlier text, so this may run only once per
// record. The copy and its length come from the same call and therefore agree.
void setText1(WorkerEvent* record, const wxString& text) {
  record->text1 = Utils::wxStringToBuffer(text, &record->length1);
}

void setText2(WorkerEvent* record, const wxString& text) {
  record->text2 = Utils::wxStringToBuffer(text, &record->length2);
}

// The sender's slot, counts, flag and name of 502, 503, 508 and 518.
WorkerEvent* fileRecord(int type, int slot, const wxString& name, uint64_t read,
                        uint64_t compressed, bool flag) {
  WorkerEvent* record = WorkerEvent::create(type);
  record->slot = slot;
  record->bytesRead = read;
  record->bytesCompressed = compressed;
  record->flag = flag ? 1 : 0;
  setText1(record, name);
  return record;
}

WorkerEvent* slotRecord(int type, int slot) {
  WorkerEvent* record = WorkerEvent::create(type);
  record->slot = slot;
  return record;
}

}  // namespace

// This release store pairs with the acquire load in post: a thread that sees the pointer also sees
// what was written to the window object before this call.
void Utils::setWindow(wxEvtHandler* window) { m_window.store(window, std::memory_order_release); }

void Utils::post(WorkerEvent* record, int id) {
  postWorkerEvent(m_window.load(std::memory_order_acquire), record, id);
}

void Utils::postWorkerEvent(wxEvtHandler* target, WorkerEvent* record, int id) {
  // Ownership of the record passes to this function in either case. Without a receiver it ends
  // here, texts included.
  if (target == nullptr) {
    WorkerEvent::release(record);
    return;
  }
  // The queue keeps a copy of the event, client data included, so this one
  // can go when the call returns.
  wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, id);
  // Only the pointer is stored. A command event does not free its client data, so copies of the
  // event share one record and the receiver must release it exactly once.
  event.SetClientData(record);
  target->AddPendingEvent(event);
}

void Utils::sendFileMessage(int slot, const wxString& name, uint64_t read, uint64_t compressed,
                            int messageNo, bool flag, uint64_t extra) {
  WorkerEvent* record = fileRecord(WORKER_FILE_PROGRESS, slot, name, read, compressed, flag);
  record->messageNo = messageNo;
  record->extra = extra;
  post(record);
}

void Utils::sendVerifyMessage(int slot, const wxString& name, uint64_t a, uint64_t b, bool flag) {
  post(fileRecord(WORKER_VERIFY_PROGRESS, slot, name, a, b, flag));
}

void Utils::sendStatisticsMessage(int slot, const wxString& name, uint64_t a, uint64_t b,
                                  bool flag) {
  post(fileRecord(WORKER_STATISTICS_FILE, slot, name, a, b, flag));
}

void Utils::sendValidatorFileMessage(int slot, const wxString& name, uint64_t, uint64_t, int,
                                     bool flag) {
  post(fileRecord(WORKER_VALIDATOR_FILE, slot, name, 0, 0, flag));
}

void Utils::sendDirMessage(int slot, const wxString& dir) {
  WorkerEvent* record = slotRecord(WORKER_DIRECTORY, slot);
  setText1(record, dir);
  post(record);
}

void Utils::sendThreadFinishedMessage(int slot) { post(slotRecord(WORKER_THREAD_FINISHED, slot)); }

void Utils::sendTaskDefaults(int value) { post(slotRecord(WORKER_TASK_DEFAULTS, value)); }

void Utils::sendToggleMessages(int value) { post(slotRecord(WORKER_TOGGLE_MESSAGES, value)); }

void Utils::sendAllThreadsFinishedMessage() { post(WorkerEvent::create(ALL_THREADS_FINISHED)); }

void Utils::sendTruncate() { post(WorkerEvent::create(WORKER_TRUNCATE_LOG)); }

void Utils::sendStopTaskMessage(int code) { post(WorkerEvent::create(code)); }

void Utils::sendDecompressMessage(int slot, const wxArrayString& args) {
  WorkerEvent* record = slotRecord(WORKER_START_ENGINE, slot);
  // The full count is kept although at most nine texts are copied. With twelve arguments argCount
  // is 12 and args[0] to args[8] are filled, so a reader must stop at both limits.
  record->argCount = static_cast<int32_t>(args.GetCount());
  for (size_t i = 0; i < args.GetCount() && i < WORKER_EVENT_MAX_ARGS; ++i) {
    record->args[i].text = wxStringToBuffer(args[i], &record->args[i].length);
  }
  post(record);
}

void Utils::postText2(int type, const wxString& text) {
  WorkerEvent* record = WorkerEvent::create(type);
  setText2(record, text);
  post(record);
}

void Utils::sendErrorMessage(const wxString& text) { postText2(WORKER_ERROR, text); }

void Utils::sendErrorMessage(const wxString& first, const wxString& second) {
  // With first "/data/a" and second "Cannot open" the line reads "Cannot open /data/a".
  postText2(WORKER_ERROR, second + " " + first);
}

void Utils::sendWarningMessage(const wxString& first, const wxString& second) {
  postText2(WORKER_WARNING, second + " " + first);
}

void Utils::sendFatalErrorMessage(const wxString& first, const wxString& second) {
  postText2(WORKER_FATAL_ERROR, second + " " + first);
}

wxString Utils::systemMessage(const wxString& first, const wxString& second) {
  // Saved before the string work below, which may itself change the thread's error code, and used
  // twice so that the text and the number agree. Callers must get here straight after the failing
  // call. On Linux, code 13 with second "Cannot read" and first "/a" gives "Permission denied
  // (Error code 13) Cannot read /a".
  const unsigned long error = wxSysErrorCode();
  return wxSysErrorMsgStr(error) + " " + wxString::Format("(Error code %lu)", error) + " " +
         second + " " + first;
}

void Utils::sendErrorMessageSystem(const wxString& first, const wxString& second) {
  postText2(WORKER_ERROR, systemMessage(first, second));
}

void Utils::sendFatalErrorMessageSystem(const wxString& first, const wxString& second) {
  postText2(WORKER_FATAL_ERROR, systemMessage(first, second));
}

void Utils::sendMessageDirFound(const wxString& text) { postText2(WORKER_DIR_FOUND, text); }

void Utils::sendSetLogFNMessage(const wxString& name) { postText2(WORKER_SET_LOG_FILE, name); }

void Utils::sendAlert(const wxString& text, const wxString& caption, int style) {
  WorkerEvent* record = WorkerEvent::create(WORKER_ALERT);
  // The message uses text2 like the other message lines, which leaves text1 for the caption.
  setText2(record, text);
  setText1(record, caption);
  record->style = style;
  post(record);
}

void Utils::sendEditTask(int task) {
  WorkerEvent* record = WorkerEvent::create(0);
  // Here length2 is a plain number and text2 stays null, so it must not be read as a text length.
  // The receiver recognises the request by its event id, as the type is 0.
  record->length2 = task;
  post(record, EDIT_TASK_EVENT_ID);
}

void Utils::dumpArrayString(const wxString& text, const wxArrayString& array) {
  std::printf("%s\n", FileNameConv::toBytes(text).c_str());
  for (size_t i = 0; i < array.GetCount(); ++i) {
    // The bytes are used within the same full expression, so a temporary string lives until printf
    // has returned.
    std::printf("%d %s\n", static_cast<int>(i), FileNameConv::toBytes(array[i]).c_str());
  }
  // Output to a pipe or file is buffered in blocks; flushing makes the lines appear at once.
  std::fflush(stdout);
}

uint64_t Utils::wxStringToUnsignedLongLong(const wxString& text) {
  return Calcs::wxStringToUnsignedLongLong(text);
}
