#include "Ostrevin/Win/AlternateStreams.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kestrune/ExitCodes.h"
#include "Ostrevin/Win/GeneralWin.h"
#include "Ostrevin/Win/SecurityHost.h"
#include "Ostrevin/Win/SecurityLock.h"
#include "Ostrevin/Win/StreamQuery.h"

namespace {

// The stream list starts at this size and grows by it while the query
// answers that it does not fit.
constexpr ULONG kListStep = 16384;
// Offsets in one entry of the list (StreamQuery.h).
constexpr size_t kNextOffset = 0;
constexpr size_t kNameLengthOffset = 4;
constexpr size_t kNameOffset = 24;
// Longer names end the list.
constexpr uint32_t kMaxNameBytes = 0x7FFF;
constexpr DWORD kCopyBlock = 3072;
constexpr int kRevertMode = 1;

uint32_t U32At(const std::vector<unsigned char>& list, size_t offset) {
  uint32_t value;
  std::memcpy(&value, list.data() + offset, sizeof value);
  return value;
}

HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool DestinationExists(const std::wstring& destination) {
  HANDLE file = Open(destination, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void ClearFirstName(std::vector<unsigned char>& list) {
  std::memset(list.data() + kNameLengthOffset, 0, sizeof(uint32_t));
}

// The source's stream list. The first entry's name length is cleared before
// every query, and again after a query that failed otherwise than by
// overflow (whatever it left in the buffer), so such a failure reads as an
// empty list.
std::vector<unsigned char> QueryStreams(StreamQueryFunction query, HANDLE file) {
  std::vector<unsigned char> list(kListStep);
  for (;;) {
    ClearFirstName(list);
    IO_STATUS_BLOCK status{};
    const NTSTATUS answer =
        query(file, &status, list.data(), static_cast<ULONG>(list.size()), kFileStreamInformation);
    if (answer != kStatusBufferOverflow) {
      if (answer < 0) ClearFirstName(list);
      return list;
    }
    list.assign(list.size() + kListStep, 0);
  }
}

// Opens the source stream to read its size; the handle is closed again
// before copyStream opens the stream without sharing. 1 for an empty stream,
// which is not created at the destination.
int CarryOver(int slot, const std::wstring& source, const std::wstring& destination,
              const std::wstring& name, int fileMode, CollectFileStats* statistics) {
  if (source.size() + name.size() >= kStreamPathUnits ||
      destination.size() + name.size() >= kStreamPathUnits) {
    return 0;
  }
  const std::wstring from = source + name;
  HANDLE stream = Open(from, GENERIC_READ, 0, 0);
  if (stream == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size{};
  const BOOL sized = GetFileSizeEx(stream, &size);
  CloseHandle(stream);
  if (!sized) return 0;
  if (size.QuadPart == 0) return 1;
  return copyStream(slot, from, destination + name, fileMode, statistics);
}

// Walks the list from its first entry. A name length of 0 or above
// kMaxNameBytes ends it, as does a next-entry offset of 0; an entry that
// would reach past the buffer is a list the query did not give whole: 0.
int WalkStreams(const std::vector<unsigned char>& list, int slot, const std::wstring& source,
                const std::wstring& destination, int fileMode, CollectFileStats* statistics) {
  for (size_t entry = 0;;) {
    if (entry + kNameOffset > list.size()) return 0;
    const uint32_t nameBytes = U32At(list, entry + kNameLengthOffset);
    if (nameBytes == 0 || nameBytes > kMaxNameBytes) return 1;
    if (entry + kNameOffset + nameBytes > list.size()) return 0;
    std::wstring name(nameBytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), list.data() + entry + kNameOffset, name.size() * sizeof(wchar_t));
    if (name != L"::$DATA" && !CarryOver(slot, source, destination, name, fileMode, statistics)) {
      return 0;
    }
    const uint32_t next = U32At(list, entry + kNextOffset);
    if (next == 0) return 1;
    entry += next;
  }
}

bool Reverted(int code) { return code == kExitReverted || code == kExitEmptyPlainFile; }

}  // namespace

int copyAlternateStreams(int slot, const std::wstring& source, const std::wstring& destination,
                         int fileMode, CollectFileStats* statistics) {
  const StreamQueryFunction query = streamQueryEntry();
  if (!query) return 0;
  HANDLE file = Open(source, 0, 0, 0);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (!DestinationExists(destination)) {
    CloseHandle(file);
    return 0;
  }
  const std::vector<unsigned char> list = QueryStreams(query, file);
  CloseHandle(file);
  return WalkStreams(list, slot, source, destination, fileMode, statistics);
}

int copyStream(int slot, const std::wstring& sourceStream, const std::wstring& destinationStream,
               int fileMode, CollectFileStats* statistics) {
  HANDLE from = Open(sourceStream, GENERIC_READ, 0, FILE_FLAG_SEQUENTIAL_SCAN);
  if (from == INVALID_HANDLE_VALUE) return 0;
  HANDLE to;
  {
    SecurityLockGuard hold;
    to = CreateFileW(destinationStream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
  }
  if (to == INVALID_HANDLE_VALUE) {
    CloseHandle(from);
    return 0;
  }
  if (fileMode == kRevertMode && General::isCompressed(from) == 0) {
    CloseHandle(from);
    CloseHandle(to);
    return Reverted(SecurityHost::current().revertStream(slot, sourceStream, destinationStream,
                                                         statistics))
               ? 1
               : 0;
  }
  const int copied = copyStreamBytes(from, to);
  CloseHandle(from);
  CloseHandle(to);
  return copied;
}

int copyStreamBytes(HANDLE source, HANDLE destination) {
  char block[kCopyBlock];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, block, kCopyBlock, &got, nullptr)) return 0;
    DWORD written = 0;
    if (got > 0 && (!WriteFile(destination, block, got, &written, nullptr) || written != got)) {
      return 0;
    }
    if (got != kCopyBlock) return 1;
  }
}
