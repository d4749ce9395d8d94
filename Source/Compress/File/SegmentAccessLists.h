// The access lists: the process-wide least-recently-used lists of idle file
// segments and of idle write contexts, their counts, and the operations that
// count the users of a segment or write context and close the oldest idle one
// when more are live than the engine parameters allow.
//
// A segment is on SegmentAccessList exactly while its LastAccessExist is 1 (its
// LastAccessIter is then its node); it joins the back when its
// ActiveAccessCount drops to 0 and leaves when a request starts using it. Write
// contexts follow the same rule on WriteContextAccessList with their own three
// fields. The front is the object idle the longest. The lists hold borrowed
// pointers: a segment leaves the list (IncSegmentActiveRequestCount with flag 1)
// before it is deleted. Everything here runs on the engine's request thread;
// nothing is locked.
#pragma once

#include <list>

#include "SysUtils/SysTypes.h"

class FileRequest;
class FileSegment;

using SegmentAccessListType = std::list<FileSegment*>;

extern SegmentAccessListType SegmentAccessList;
extern u32 SegmentAccessListSize;
// Live segments: the segment constructor adds 1, the destructor subtracts 1.
extern u32 SegmentCount;
extern SegmentAccessListType WriteContextAccessList;
extern u32 WriteContextAccessListSize;
// Live write contexts.
extern u32 WriteContextCount;

// Takes an idle segment off the list; unless `removeOnly` is non-zero then
// counts one more user. The request is only traced.
void IncSegmentActiveRequestCount(const FileRequest* request, FileSegment* segment, int removeOnly);
// Counts one user less (nothing for a null segment); at 0 the segment goes to
// the back of the list.
void DecSegmentActiveRequestCount(const FileRequest* request, FileSegment* segment);
// The instance detach: a segment with exactly one user becomes idle (count 0,
// back of the list); any other count changes nothing. Null: nothing.
void AddToSegmentAccessList(FileSegment* segment);
// When more segments are live than MaxOpenSegments and one is idle, closes or
// releases the one idle the longest (at most one per call). A front node out of
// step with its segment is dropped with message 1025 instead.
void CloseMaxOpenSegment();

// The segment's write context (which must exist) leaves the list if it was idle
// and counts one more user.
void IncWriteContextActiveRequestCount(FileSegment* segment);
// One user less for the segment's write context (which must exist); at 0 it
// goes to the back of WriteContextAccessList.
void DecWriteContextActiveRequestCount(FileSegment* segment);
// When more write contexts are live than MaxOpenWriteContexts and one is idle,
// marks its segment to reload the last write block and frees the context (at
// most one per call). A front node out of step is dropped with message 1028.
void CloseMaxOpenWriteContext();

u32 GetSegmentAccessListSize();
u32 GetWriteContextAccessListSize();
