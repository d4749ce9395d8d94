// TestShm: a shared-memory object of a given size with a name unique to this
// process and test, created zero-filled and removed (shm_unlink) when the
// object goes away. The tracer maps it by name(); bytes() maps it in the test
// too, so what the tracer wrote can be read back, also after it has stopped.
#pragma once

#include <cstddef>
#include <string>

class TestShm {
 public:
  explicit TestShm(size_t size);
  ~TestShm();
  TestShm(const TestShm&) = delete;
  TestShm& operator=(const TestShm&) = delete;

  // The object's name as shm_open takes it ("/...").
  const std::string& name() const { return m_Name; }
  size_t size() const { return m_Size; }
  // The object's bytes, mapped shared; null when it could not be created.
  unsigned char* bytes() const { return m_pBytes; }
  // True while the object exists under its name.
  bool exists() const;

 private:
  std::string m_Name;
  size_t m_Size;
  unsigned char* m_pBytes;
};
