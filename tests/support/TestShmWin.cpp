#include "tests/support/TestShm.h"

#include <atomic>
#include <cstdio>
#include <string>

#include <windows.h>

// The Windows trace area is a file "C:/" + name that the tracer maps; the test
// maps it too, through a mapping object of its own. Process ids come back
// soon under wine, and a file that a tracer still mapped when its process
// ended stays behind: an existing file of the name is emptied (no process that
// runs now has this id).
namespace {

std::wstring CPath(const std::string& name) {
  const std::string path = "C:/" + name;
  return std::wstring(path.begin(), path.end());
}

}  // namespace

TestShm::TestShm(size_t size) : m_Size(size), m_pBytes(nullptr) {
  static std::atomic<int> serial{0};
  char name[96];
  std::snprintf(name, sizeof name, "engine-test-trq-%lu-%d",
                static_cast<unsigned long>(GetCurrentProcessId()), serial.fetch_add(1));
  m_Name = name;
  HANDLE file = CreateFileW(CPath(m_Name).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (size > 0 && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file)) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (mapping) {
      void* at = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
      if (at) m_pBytes = static_cast<unsigned char*>(at);
      // The view keeps the mapping alive.
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
}

// A file that the tracer still maps cannot go; it is then left in the prefix.
TestShm::~TestShm() {
  if (m_pBytes) UnmapViewOfFile(m_pBytes);
  DeleteFileW(CPath(m_Name).c_str());
}

bool TestShm::exists() const {
  return GetFileAttributesW(CPath(m_Name).c_str()) != INVALID_FILE_ATTRIBUTES;
}
