/*
 * Both entry points only append to one queue and call Drain, whose loop also picks up requests
 * added while it runs, so nested calls can return at once.
 */
#include "Compress/Instance/HeaderReReads.h"

#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Utils/trq_sequence/TracePoint.h"

std::deque<FileRequest*> HeaderReReads::s_Queue;
int HeaderReReads::s_Batches = 0;
bool HeaderReReads::s_Draining = false;

void HeaderReReads::Queue(FileRequest* req) {
  req->AddRef();
  s_Queue.push_back(req);
  Drain();
}

void HeaderReReads::Resume(std::list<FileRequest*>& parked) {
  for (FileRequest* req : parked) s_Queue.push_back(req);
  parked.clear();
  Drain();
}

void HeaderReReads::Drain() {
  if (s_Draining || s_Batches > 0) return;
  s_Draining = true;
  while (!s_Queue.empty()) {
    FileRequest* req = s_Queue.front();
    // Removed before the re-read is issued, because that call may append to the queue.
    s_Queue.pop_front();
    TRQ_MSG(LOGFS, 200, "reread header req=%p finst=%p\n", static_cast<void*>(req),
            static_cast<void*>(req->finst));
    // A request without an instance is dropped, yet its reference is still released.
    if (req->finst != nullptr)
      static_cast<CompressFileInstance*>(req->finst)->ReissueHeaderRead(req);
    req->Release();
  }
  s_Draining = false;
}
