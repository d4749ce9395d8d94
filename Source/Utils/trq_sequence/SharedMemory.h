// SharedMemory: maps an existing POSIX shared-memory object whole, shared for
// reading and writing. It never creates or resizes an object.
//
// Owns the mapping until release() hands it over. Unless the keep flag is set,
// the destructor unmaps the area and removes the named object; the tracer always
// sets the flag, so its mapping outlives this object and the object stays.
#pragma once

#include <string>

#include "SysUtils/SysTypes.h"

class SharedMemory {
 public:
  SharedMemory(const char* name, bool keep);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Opens the object (falling back to the file "/dev/shm/<name>" where shared
  // memory is not supported), maps all of it and closes the descriptor.
  // True when mapped; otherwise lastError() is the errno of the failing step.
  bool open();

  u8* address() const { return m_pAddress; }
  u64 size() const { return m_Size; }
  int lastError() const { return m_LastError; }

 private:
  std::string m_Name;
  u8* m_pAddress;
  u64 m_Size;
  int m_Fd;
  int m_LastError;
  bool m_bKeep;
};
