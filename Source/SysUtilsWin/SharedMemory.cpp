#include "SysUtils/SharedMemory.h"

#include <cstdio>
#include <string>

#include <windows.h>

SharedMemory::SharedMemory(const char* name, bool keep)
    : m_Name(name ? name : ""),
      m_pAddress(nullptr),
      m_Size(0),
      m_Fd(-1),
      m_LastError(0),
      m_bKeep(keep),
      m_hMapping(nullptr) {}

SharedMemory::~SharedMemory() {
  if (m_bKeep) return;
  if (m_pAddress) UnmapViewOfFile(m_pAddress);
  if (m_hMapping) CloseHandle(m_hMapping);
}

// The file is never created here. Its handle is not kept: once mapped it stays
// open for the life of the process.
bool SharedMemory::open() {
  char path[255];
  std::snprintf(path, sizeof path, "C:/%s", m_Name.c_str());
  // The name is expected to be ASCII: widened byte by byte.
  std::wstring wide(path, path + std::char_traits<char>::length(path));
  // Shared for writing too, as a POSIX shared-memory object is: a reader that
  // holds the area mapped for writing must not keep the tracer out.
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    m_LastError = static_cast<int>(GetLastError());
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    m_LastError = static_cast<int>(GetLastError());
    CloseHandle(file);
    return false;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (!mapping) {
    m_LastError = static_cast<int>(GetLastError());
    CloseHandle(file);
    return false;
  }
  m_hMapping = mapping;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                             static_cast<SIZE_T>(static_cast<DWORD>(size.QuadPart)));
  if (!view) {
    m_LastError = static_cast<int>(GetLastError());
    CloseHandle(mapping);
    m_hMapping = nullptr;
    return false;
  }
  m_pAddress = static_cast<u8*>(view);
  m_Size = static_cast<u64>(size.QuadPart);
  return true;
}

void SharedMemory::Unmap(u8* address, u64) {
  if (address) UnmapViewOfFile(address);
}
