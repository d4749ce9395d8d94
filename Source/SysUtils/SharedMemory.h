// SharedMemory: maps an existing trace area whole, shared for reading and
// writing. It never creates or resizes one.
//
// Linux: the POSIX shared-memory object of the name (falling back to the file
// "/dev/shm/<name>" where shared memory is not supported); the descriptor is
// closed once mapped. Windows: the file "C:/" + name (at most 254 characters of
// path), opened for reading and writing with read and write sharing and mapped
// through an unnamed mapping object; the file handle stays open for the life
// of the process.
//
// Owns the mapping until the keep flag hands it over. Unless the keep flag is
// set, the destructor unmaps the area (and on Linux removes the named object,
// on Windows closes the mapping); the tracer always sets the flag, so its
// mapping outlives this object and is let go with Unmap.
#pragma once

#include <string>

#include "SysUtils/SysTypes.h"

class SharedMemory {
 public:
  SharedMemory(const char* name, bool keep);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Maps the area whole. True when mapped; otherwise address() is null and
  // lastError() is the system's error number of the failing step (errno on
  // Linux, a Win32 code on Windows: 2 for a missing file).
  bool open();

  u8* address() const { return m_pAddress; }
  u64 size() const { return m_Size; }
  int lastError() const { return m_LastError; }

  // Lets go of an area that a kept SharedMemory mapped.
  static void Unmap(u8* address, u64 size);

 private:
  std::string m_Name;
  u8* m_pAddress;
  u64 m_Size;
  int m_Fd;
  int m_LastError;
  bool m_bKeep;
  // Windows: the mapping object (null on Linux).
  void* m_hMapping;
};
