// StreamQuery: the system's stream-information query (NtQueryInformationFile,
// information class FileStreamInformation), which the import libraries do
// not offer: it is looked up in "ntdll.dll" by name on first use and kept for
// the life of the process. Every thread that needs it first writes the same
// value, so the look-up needs no lock.
//
// The answer's layout, a chain of entries in the caller's buffer, each 8-byte
// aligned: next-entry offset (u32, bytes from this entry, 0 for the last),
// name length (u32, bytes), stream size (i64), allocation size (i64), the
// name (UTF-16, not terminated) at offset 24. The main stream is "::$DATA",
// a named one ":<name>:$DATA". When the buffer is too small the query fills
// the whole entries that fit and answers kStatusBufferOverflow.
//
// setStreamQueryEntry puts another function in the looked-up one's place
// (tests list the streams wine does not keep); null reads as a system without
// the query. Replace it only while no stream copy runs.
#pragma once

#include <windows.h>
#include <winternl.h>

using StreamQueryFunction = NTSTATUS(NTAPI*)(HANDLE file, PIO_STATUS_BLOCK status, PVOID buffer,
                                             ULONG length, FILE_INFORMATION_CLASS kind);

constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr FILE_INFORMATION_CLASS kFileStreamInformation = static_cast<FILE_INFORMATION_CLASS>(22);

// The entry point; null when "ntdll.dll" has none.
StreamQueryFunction streamQueryEntry();
void setStreamQueryEntry(StreamQueryFunction entry);
