// WorkerEvent: the record that a worker thread hands to the main window with
// each worker event, and the event ids and type codes that travel with it.
//
// A record is a plain block allocated zero-filled (create); every field that a
// type does not set reads 0 or null. Each text is a separate heap copy made by
// Utils::wxStringToBuffer: the bytes of the string in the file-name conversion
// (FileNameConv) followed by a NUL, with their count (without the NUL) in the
// length field beside it. The record and its texts belong to the receiver from
// the moment the event is queued; the receiver reads the record by its type and
// frees it and its texts (release). Nothing here locks: one thread fills a
// record, the event queue hands it over, one thread reads and frees it.
#pragma once

#include <cstdint>

// Event ids of the menu command events that carry a record.
constexpr int WORKER_EVENT_ID = 500;     // every worker event
constexpr int EDIT_TASK_EVENT_ID = 527;  // the task list's request to edit a task

// The record's type field. 513 and 514 are neither sent nor handled.
enum WORKER_EVENT_TYPE {
  WORKER_FILE_PROGRESS = 502,    // progress of one file
  WORKER_VERIFY_PROGRESS = 503,  // verification progress of one file
  WORKER_ERROR = 504,            // an error line; counts toward the error threshold
  WORKER_WARNING = 505,          // a warning line
  WORKER_FATAL_ERROR = 506,      // an error line, then every task is aborted
  WORKER_THREAD_FINISHED = 507,  // one file thread has ended
  WORKER_STATISTICS_FILE = 508,  // totals of a finished file
  WORKER_REGISTER_FILE = 509,    // a file was given to a slot
  ALL_THREADS_FINISHED = 510,    // the task's walk and its file threads are done
  WORKER_RUN_FINISHED = 511,     // the run has finished
  WORKER_RUN_STOPPED = 512,      // the run was stopped or aborted
  WORKER_DIRECTORY = 515,        // the directory a slot is entering
  WORKER_START_ENGINE = 516,     // start the revert engine for a slot
  WORKER_REFRESH_STATISTICS = 517,
  WORKER_VALIDATOR_FILE = 518,  // status-bar text
  WORKER_TASK_DEFAULTS = 519,   // the task dialog's defaults word
  WORKER_TOGGLE_MESSAGES = 520,
  WORKER_DIR_FOUND = 521,  // a timed line in the log file
  WORKER_TRUNCATE_LOG = 522,
  WORKER_DUMP_HANDLES = 523,
  WORKER_SET_LOG_FILE = 524,  // switch the log file
  WORKER_ALERT = 525,         // alert box or log line
  WORKER_THROUGHPUT = 526,    // appliance throughput against the throttles
};

// Most engine arguments a record carries.
constexpr int WORKER_EVENT_MAX_ARGS = 9;

struct WorkerEventArg {
  char* text;
  int32_t length;
};

struct WorkerEvent {
  int32_t slot;        // file-thread slot; the value given for 519 and 520
  int32_t messageNo;   // number of this progress message of the file, from 1 (502)
  uint64_t extra;      // file size of the last explicit report of a plain copy (502)
  uint64_t bytesRead;  // since the last message (502), percent verified (503), whole file (508)
  uint64_t bytesCompressed;  // the compressed-side figure beside bytesRead (502, 503, 508)
  int32_t type;              // WORKER_EVENT_TYPE; 0 in the edit request
  int32_t flag;              // the sender's flag (502, 503, 508, 518)
  char* text1;               // file or directory name; the caption of 525
  int32_t length1;
  char* text2;  // the message; in the edit request length2 is the task number
  int32_t length2;
  int32_t argCount;  // number of engine arguments given (516), possibly above 9
  int32_t style;     // message-box style bits (525)
  WorkerEventArg args[WORKER_EVENT_MAX_ARGS];  // engine arguments (516); 526's text in args[0]
  uint8_t waitFlag;                            // read only by the handler of 517

  // A zero-filled record of the given type. Out of memory ends the program
  // (WorkerHeap).
  static WorkerEvent* create(int type);
  // Frees the record's texts and the record; null does nothing.
  static void release(WorkerEvent* record);
};
