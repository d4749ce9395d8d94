// TestShm: a trace area of a given size with a name unique to this process and
// test, created zero-filled and removed when the object goes away. Linux: a
// POSIX shared-memory object ("/..."), removed with shm_unlink. Windows: the
// file "C:/" + name (the tracer's place for it), deleted unless the tracer
// still maps it. The tracer maps it by name(); bytes() maps it in the test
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

  // The area's name as the tracer's Key takes it ("/..." on Linux).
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
