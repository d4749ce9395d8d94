// RevertRoad: one container's revert through a server endpoint, the road the
// revert program runs (and the fuzzing harness drives in memory): the open,
// the checks of the plain size the open answered against the header and the
// index, and the read of the plain file in steps of kReadStepSize bytes.
//
// Borrows the server endpoint and the request, which must outlive the road;
// the request's name is the container's path and its client endpoint the
// storage. Every call completes inside itself, as the engine's replies come
// back before the calls that cause them return. The road writes neither a
// report nor a target: a step's bytes go wherever the server endpoint's read
// reply puts them, and what the caller does around a step is its StepHooks.
// Results are the revert program's exit codes (RevertExitCode); a size that
// does not add up is damage and is logged as a numbered message.
#pragma once

#include "Kestrune/RevertProgram.h"
#include "SysUtils/SysTypes.h"

class CompressFile;
class FileSystemServer;
class RevertRequest;

class RevertRoad {
 public:
  // What the caller does around each read step of [pos, pos + len).
  class StepHooks {
   public:
    virtual ~StepHooks() = default;
    // Before the step; false ends the read there, uncompared (a bound on the
    // work of one run).
    virtual bool Before(i64 pos, u32 len) = 0;
    // After a step whose reply carried its bytes: an exit code ends the road
    // with it, 0 goes on.
    virtual int After(i64 pos, u32 len) = 0;
  };

  enum class Opened {
    kFailed,         // the open was refused or answered failure
    kNotCompressed,  // the input is no container
    kCompressed,     // a container: CheckOpenedSize and ReadPlainFile follow
  };

  RevertRoad(FileSystemServer& server, RevertRequest& request);

  // Opens the container read-only through the server endpoint; the reply
  // fields of the request say the rest.
  Opened Open();
  // The compressed file's own plain size; -1 without a compressed file.
  i64 FileSize() const;
  // Checks a container's sizes before anything is written: 0 to go on, else
  // the exit code. A negative size, a recovered file smaller than its header
  // says (1951; not when an end-of-file mark of its index ends it there), or
  // an index loaded at the open that places a log in a block beyond the
  // file's end (1952) cannot be reverted (124). An empty plain size is
  // checked against the index at once, with a read of no bytes that loads it:
  // a load that fails is a failed read (125), an index that describes bytes
  // is a size mismatch (1950, 125), and logs that locate bytes (1953) make
  // the empty size a damaged one (124); an end-of-file mark at 0 locates none.
  int CheckOpenedSize();
  // Reads the plain file in steps up to the size the open answered, then
  // compares that size with the one the index load found (1950, 125). Returns
  // 123, or 132 for an empty plain file, or the failure: 125 for a step whose
  // reply failed or came without its bytes (1986), else the hooks' code.
  int ReadPlainFile(StepHooks& hooks);
  // True when the hooks ended the read before the plain size was reached.
  bool CutShort() const { return m_CutShort; }

 private:
  CompressFile* File() const;
  // One read of [pos, pos + len) through the server endpoint; true when the
  // reply succeeded.
  bool ReadStep(i64 pos, u32 len);
  // 0 when the size the open answered is the compressed file's, else 125
  // after message 1950.
  int CompareWithIndexSize() const;
  // True when the log list the open loaded holds an end-of-file mark at
  // `size`: the file's own index ends it there.
  bool EndsAtMark(i64 size) const;
  // 0 unless the index, when the open loaded it, places a log in a block
  // beyond the file's end (124 after message 1952).
  int CheckLogsInFile() const;

  FileSystemServer& m_Server;
  RevertRequest& m_Request;
  bool m_CutShort = false;
};
