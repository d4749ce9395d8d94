// StreamLister: the tests' stand-in for the stream list, which wine does not
// give (its NtQueryInformationFile answers STATUS_NOT_IMPLEMENTED for
// FileStreamInformation). Under wine a stream path "<file>:<name>:$DATA"
// opens a plain file of exactly that name beside the file, so opening,
// reading, writing and creating streams stay real; only the list comes from
// here.
//
// While one exists it is the layer's query entry point (and puts the
// system's back when it ends). Its query names the file by the handle and
// answers, in the system's layout (StreamQuery.h), "::$DATA" with the file's
// size first, then one entry ":<name>:$DATA" per sibling file named
// "<file>:<name>:$DATA" in the directory's order. It fills whole entries
// while they fit and answers STATUS_BUFFER_OVERFLOW when one does not;
// anything but FileStreamInformation answers STATUS_INVALID_INFO_CLASS. It
// keeps the buffer length of every query. One lister per test at a time; the
// query may run on any thread.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <mutex>
#include <string>
#include <vector>

#include "Ostrevin/Win/StreamQuery.h"

class StreamLister {
 public:
  StreamLister();
  ~StreamLister();
  StreamLister(const StreamLister&) = delete;
  StreamLister& operator=(const StreamLister&) = delete;

  // The buffer lengths of the queries answered so far, in order.
  std::vector<ULONG> queryLengths() const;

  static NTSTATUS NTAPI Query(HANDLE file, PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                              FILE_INFORMATION_CLASS kind);

 private:
  struct Entry {
    std::wstring name;
    LONGLONG size;
  };
  static std::vector<Entry> StreamsOf(HANDLE file);
  static NTSTATUS Fill(const std::vector<Entry>& entries, PIO_STATUS_BLOCK status,
                       unsigned char* buffer, ULONG length);

  StreamQueryFunction m_previous;
  mutable std::mutex m_mutex;
  std::vector<ULONG> m_lengths;
};
