/*
 * Answers stream queries from a plain directory search. The constructor publishes the object in a
 * global pointer and installs Query as the layer's entry point; the destructor undoes both. Query
 * is static, so that pointer is its only way to the object whose lengths it records under the
 * lock. It then has StreamsOf turn the handle into a list of streams and Fill pack that list into
 * the caller's buffer.
 */
#include "tests/ostrevin_win/support/StreamLister.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
// Bytes before the name in an entry: next offset (4), name length (4), size (8) and allocated size
// (8), as Fill writes them.
constexpr size_t kNameAt = 24;
const std::wstring kDataSuffix = L":$DATA";

std::atomic<StreamLister*> g_lister{nullptr};

void PutU32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
void PutI64(unsigned char* at, int64_t value) { std::memcpy(at, &value, sizeof value); }

// The file's full path without the "\\?\" that the handle's name carries.
std::wstring PathOf(HANDLE file) {
  std::wstring path(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  // A failed call gives 0 and a too small buffer gives the size needed; both end as an empty path,
  // which StreamsOf answers with no entries.
  path.resize(length < path.size() ? length : 0);
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t EntrySize(const std::wstring& name) {
  // Rounds up to 8 so the next entry's 64-bit fields stay aligned: "::$DATA" takes 24 + 14 = 38
  // bytes, so 40.
  return (kNameAt + name.size() * sizeof(wchar_t) + 7) / 8 * 8;
}

}  // namespace

StreamLister::StreamLister() : m_previous(streamQueryEntry()) {
  // The pointer is set before Query is installed, so a query that arrives at once already finds
  // its lister; the destructor goes in the reverse order.
  g_lister.store(this);
  setStreamQueryEntry(&StreamLister::Query);
}

StreamLister::~StreamLister() {
  setStreamQueryEntry(m_previous);
  g_lister.store(nullptr);
}

std::vector<ULONG> StreamLister::queryLengths() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_lengths;
}

std::vector<StreamLister::Entry> StreamLister::StreamsOf(HANDLE file) {
  const std::wstring path = PathOf(file);
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return {};
  const std::wstring directory = path.substr(0, slash);
  const std::wstring base = path.substr(slash + 1);
  std::vector<Entry> entries{{L"::$DATA", 0}};
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    const LONGLONG size = static_cast<LONGLONG>(
        (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    if (name == base) {
      entries[0].size = size;
    } else if (name.size() > base.size() + 1 + kDataSuffix.size() &&
               name.rfind(base + L":", 0) == 0 && EndsWith(name, kDataSuffix)) {
      entries.push_back({name.substr(base.size()), size});
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

NTSTATUS StreamLister::Fill(const std::vector<Entry>& entries, PIO_STATUS_BLOCK status,
                            unsigned char* buffer, ULONG length) {
  size_t at = 0;
  unsigned char* last = nullptr;
  NTSTATUS answer = kStatusSuccess;
  for (const Entry& entry : entries) {
    const size_t nameBytes = entry.name.size() * sizeof(wchar_t);
    // Tested without the padding, so a lone "::$DATA" fits in 38 bytes.
    if (at + kNameAt + nameBytes > length) {
      answer = kStatusBufferOverflow;
      break;
    }
    unsigned char* here = buffer + at;
    // An entry is linked only once its successor fits, so the last one written keeps the offset 0
    // that ends the list.
    if (last) PutU32(last, static_cast<uint32_t>(here - last));
    PutU32(here, 0);
    PutU32(here + 4, static_cast<uint32_t>(nameBytes));
    PutI64(here + 8, entry.size);
    PutI64(here + 16, (entry.size + 4095) / 4096 * 4096);
    std::memcpy(here + kNameAt, entry.name.data(), nameBytes);
    last = here;
    at += EntrySize(entry.name);
  }
  status->Status = answer;
  // The padding may carry `at` past the buffer (40 against 38 above), hence the cap.
  status->Information = at < length ? at : length;
  return answer;
}

NTSTATUS NTAPI StreamLister::Query(HANDLE file, PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                                   FILE_INFORMATION_CLASS kind) {
  StreamLister* lister = g_lister.load();
  if (lister) {
    // The length is kept before the kind is checked, so refused kinds count too; the lock ends
    // before the directory search.
    std::lock_guard<std::mutex> hold(lister->m_mutex);
    lister->m_lengths.push_back(length);
  }
  if (kind != kFileStreamInformation) return kStatusInvalidInfoClass;
  return Fill(StreamsOf(file), status, static_cast<unsigned char*>(buffer), length);
}
