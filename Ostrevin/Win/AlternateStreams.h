// Alternate data streams: carrying the named data streams of a file over to
// its copy once the main data is in place. Every non-empty named stream of
// the source is written to the stream of the same name on the destination;
// in file mode 1 a stream that begins with the container signature is
// reverted by the revert engine (the host's revertStream) instead of copied.
// Empty streams are not created, and the main stream ("::$DATA") is left to
// the caller.
//
// Called from file threads; only the creation of a destination stream takes
// globalCriticalSectionForSecurity. Paths are only read. Results are 1 done,
// 0 failure, with no line of their own: the caller posts its "Could not copy
// streams to " line with the destination. A source whose volume keeps no
// streams lists none, which is not a failure; a missing destination is.
// `statistics` is the calling file thread's per-file statistics object and
// `slot` its worker slot; both are only handed on to the revert.
#pragma once

#include <windows.h>

#include <string>

class CollectFileStats;

// A stream name or a stream path (file path and stream name) holds at most
// this many UTF-16 units with its terminator.
constexpr size_t kStreamPathUnits = 32768;

// 1 when every non-empty named stream of `source` was carried over to
// `destination` (also when there is none), 0 when the query entry point is
// missing, either file cannot be opened, a stream path would not fit, or a
// stream could not be copied. File mode 1 reverts container streams; any
// other mode copies every stream byte for byte.
int copyAlternateStreams(int slot, const std::wstring& source, const std::wstring& destination,
                         int fileMode, CollectFileStats* statistics);

// Creates (or truncates) `destinationStream` and fills it from
// `sourceStream`: by the revert engine in file mode 1 when the stream begins
// with the container signature, else by a byte copy. 1 when the byte copy
// went through whole, or the engine answered success (also for an empty
// plain stream); 0 when a stream cannot be opened or created, a read or write
// fails, or the engine answered anything else.
int copyStream(int slot, const std::wstring& sourceStream, const std::wstring& destinationStream,
               int fileMode, CollectFileStats* statistics);

// The byte copy: blocks of 3072 bytes from `source` to `destination` while a
// read returns exactly 3072 bytes (so a length of a multiple of 3072 ends with
// one empty read). 1 when every read and write went through whole, else 0.
// Both handles stay open.
int copyStreamBytes(HANDLE source, HANDLE destination);
