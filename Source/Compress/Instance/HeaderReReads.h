// HeaderReReads: the header reads of opens that are issued once more because
// a FileID update touched the header they read. Process-wide, touched only on
// the engine's request thread, no lock.
//
// A re-read is issued by the outermost Drain, in arrival order: a re-read
// asked for while another one is being issued further up the stack (its read
// completed inside the call), or while a Batch is open, is only queued. A
// completion handler that may end FileID updates opens a Batch, so the opens
// that waited for the update are read again after the handler's own
// bookkeeping, and a read that completes inside its call costs one stack
// level, never one per re-read.
//
// Each queued request holds one reference, given back once its re-read has
// been issued. The request's instance (finst) must outlive its re-read: an
// open in progress holds one internal I/O on it. The re-read itself is the
// instance's (CompressFileInstance::ReissueHeaderRead).
#pragma once

#include <cstddef>
#include <deque>
#include <list>

class FileRequest;

class HeaderReReads {
 public:
  // Queues req, taking one reference, and drains.
  static void Queue(FileRequest* req);
  // Moves the requests of `parked` behind the queue with the references they
  // carry (`parked` is left empty) and drains.
  static void Resume(std::list<FileRequest*>& parked);
  // Issues the queued re-reads, unless a Drain is running further up the stack
  // or a Batch is open.
  static void Drain();
  // Re-reads queued and not yet issued.
  static size_t Queued() { return s_Queue.size(); }

  // Holds the drain back for its lifetime; the outermost Batch drains when it
  // closes. Touches no object but the queue, so it may outlive the handler's
  // instance.
  class Batch {
   public:
    Batch() { ++s_Batches; }
    ~Batch() {
      --s_Batches;
      Drain();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

 private:
  static std::deque<FileRequest*> s_Queue;
  static int s_Batches;
  static bool s_Draining;
};
