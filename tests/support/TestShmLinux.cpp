#include "tests/support/TestShm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TestShm::TestShm(size_t size) : m_Size(size), m_pBytes(nullptr) {
  static std::atomic<int> serial{0};
  char name[96];
  std::snprintf(name, sizeof name, "/engine-test-trq-%d-%d", static_cast<int>(getpid()),
                serial.fetch_add(1));
  m_Name = name;
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Process ids come back soon when thousands of test programs run, and an
    // object of a program that ended without its destructors stays behind: no
    // process that runs now has this id, so the old object is stale.
    shm_unlink(name);
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0 && size > 0) {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at != MAP_FAILED) m_pBytes = static_cast<unsigned char*>(at);
  }
  close(fd);
}

TestShm::~TestShm() {
  if (m_pBytes) munmap(m_pBytes, m_Size);
  shm_unlink(m_Name.c_str());
}

bool TestShm::exists() const {
  int fd = shm_open(m_Name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}
