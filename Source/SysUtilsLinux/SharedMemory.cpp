/*
 * Maps an existing shared-memory object for reading and writing. open() drops its descriptor once
 * done, since a mapping outlives it. The destructor unmaps the view and unlinks the name, unless
 * the keep flag is set: then both stay.
 */
#include "SysUtils/SharedMemory.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

SharedMemory::SharedMemory(const char* name, bool keep)
    : m_Name(name ? name : ""),
      m_pAddress(nullptr),
      m_Size(0),
      m_Fd(-1),
      m_LastError(0),
      m_bKeep(keep),
      m_hMapping(nullptr) {}

SharedMemory::~SharedMemory() {
  if (m_Fd >= 0) close(m_Fd);
  if (m_bKeep) return;
  if (m_pAddress) munmap(m_pAddress, m_Size);
  shm_unlink(m_Name.c_str());
}

bool SharedMemory::open() {
  m_Fd = shm_open(m_Name.c_str(), O_RDWR, 0600);
  // ENOSYS means shm_open is not implemented, so the object is opened as a file: "abc" becomes
  // /dev/shm/abc.
  if (m_Fd < 0 && errno == ENOSYS) {
    char path[256];
    std::snprintf(path, sizeof path, "/dev/shm/%s", m_Name.c_str());
    m_Fd = ::open(path, O_RDWR, 0600);
  }
  if (m_Fd < 0) {
    m_LastError = errno;
    return false;
  }
  struct stat st;
  if (fstat(m_Fd, &st) != 0) {
    m_LastError = errno;
  } else {
    // An object of size 0 fails here, as mmap rejects a zero length.
    void* at =
        mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, 0);
    if (at == MAP_FAILED) {
      m_LastError = errno;
    } else {
      m_pAddress = static_cast<u8*>(at);
      m_Size = static_cast<u64>(st.st_size);
    }
  }
  close(m_Fd);
  m_Fd = -1;
  return m_pAddress != nullptr;
}

void SharedMemory::Unmap(u8* address, u64 size) {
  if (address) munmap(address, size);
}
