/*
 * Turns nested calls for a road into a loop: the outermost Run executes steps, and calls made from
 * inside them only append to the queue.
 */
#include "Compress/Segment/SegmentStepQueue.h"

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"

int SegmentStepQueue::Run(FileSegment* segment, FileRequest* request) {
  if (m_Active) {
    // Keeps the request alive until its turn; the loop below gives this reference back.
    request->AddRef();
    m_Waiting.push_back(request);
    return 1;
  }
  m_Active = true;
  m_Step(segment, request);
  while (!m_Waiting.empty()) {
    FileRequest* next = m_Waiting.front();
    m_Waiting.pop_front();
    CompressFile* file = next->finst != nullptr ? next->finst->m_pFile : nullptr;
    if (file != nullptr && file->segment != nullptr && next->Operation == m_Operation)
      m_Step(file->segment, next);
    else if (file != nullptr)
      file->ProceedOperation(next);
    next->Release();
  }
  // Cleared only once the queue is empty, so requests added by queued steps are served by the same
  // loop.
  m_Active = false;
  return 1;
}
