/*
 * Appends an entry for each name during an operation and, at a later start, reads the entries back
 * and acts on them. An entry is a header line (kind, device, inode and the lengths of two names),
 * then the names' bytes and a line break. The lengths, not separators, delimit the names, so a
 * name may itself contain a line break. Recovery collects the leftover files first, then treats
 * each record's parking names, then its temporary ones, and deletes the record last.
 */
#include "Ostrevin/Files/PlaceRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"

namespace {

// Records and transfer files share this prefix, and both recoverLeftovers and isOwnFile find them
// by it.
constexpr char kPrefix[] = "rev_threadno_";
constexpr char kRecordEnd[] = ".names";
constexpr char kTransferEnd[] = ".log";
constexpr char kTemporary = 'T';
constexpr char kParking = 'P';

struct Entry {
  char kind;
  uint64_t device;
  uint64_t inode;
  std::string name;
  std::string original;  // parking names only
};

// Trailing separators go, so that isOwnFile compares one spelling: "/home/u/" gives "/home/u",
// while a lone "/" stays.
std::string homeBytes() {
  std::string home = FileNameConv::toBytes(General::homeDirectory());
  while (home.size() > 1 && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  return home;
}

const std::string kSeparator(1, static_cast<char>(wxFileName::GetPathSeparator()));

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The digits of `text` from `from` to `to` as a number; -1 when they are not
// all digits or there are none.
long numberIn(const std::string& text, size_t from, size_t to) {
  if (from >= to || to > text.size()) return -1;
  long value = 0;
  for (size_t i = from; i < to; ++i) {
    // The limit is tested before multiplying, so the largest result is 1000000009, which fits a
    // 32-bit long; anything above gives -1.
    if (text[i] < '0' || text[i] > '9' || value > 100000000) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Also false when the name is gone, so recovery passes over names already renamed or removed.
bool holds(const std::string& name, uint64_t device, uint64_t inode) {
  uint64_t d = 0, i = 0;
  return PlaceRecord::identityOf(name, &d, &i) && d == device && i == inode;
}

wxString textOf(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

bool absent(const std::string& name) { return PlaceRecord::nameAbsent(name); }

// The program's own files in the home directory go without the seam, which
// stands for the calls on the user's files.
void removeOwnFile(const std::string& path) {
  // The file may never have been created, since a failed append is silent, so the toolkit's
  // message is suppressed.
  wxLogNull noLog;
  wxRemoveFile(textOf(path));
}

// A file that cannot be opened gives an empty text, which parse turns into no entries.
std::string readAll(const std::string& path) {
  wxLogNull noLog;
  std::string text;
  wxFile file;
  if (!file.Open(textOf(path), wxFile::read)) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = file.Read(buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

// The whole entries of a record; a last one cut short by the end of the
// record is left out.
std::vector<Entry> parse(const std::string& text) {
  std::vector<Entry> entries;
  size_t at = 0;
  while (at < text.size()) {
    const size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string::npos) break;
    const std::string header = text.substr(at, lineEnd - at);
    char kind = 0;
    unsigned long long device = 0, inode = 0;
    size_t nameLength = 0, originalLength = 0;
    // Without all five fields the start of the next entry is unknown, so parsing ends here and
    // keeps the entries before it.
    if (std::sscanf(header.c_str(), "%c %llu %llu %zu %zu", &kind, &device, &inode, &nameLength,
                    &originalLength) != 5) {
      break;
    }
    const size_t start = lineEnd + 1;
    // The last 1 is the closing line break. With the header "T 5 9 6 0" the names start at 10, so
    // the entry needs 17 bytes and the next one starts at 17.
    if (text.size() < start + nameLength + originalLength + 1) break;
    entries.push_back({kind, device, inode, text.substr(start, nameLength),
                       text.substr(start + nameLength, originalLength)});
    at = start + nameLength + originalLength + 1;
  }
  return entries;
}

// A parked original back under its own name, which must still be free: a
// link never replaces a file; a file system without links gets the rename.
bool restore(const std::string& parking, const std::string& original) {
  if (FileSeam::link(parking, original) == 0) {
    FileSeam::remove(parking);
    return true;
  }
  // errno is read first, because the lookup in absent can overwrite it. The name is checked again
  // because a rename, unlike a link, could replace a file.
  return errno != EEXIST && absent(original) && FileSeam::rename(parking, original) == 0;
}

}  // namespace

// Only composes the path; the file appears with the first entry.
PlaceRecord::PlaceRecord(int slot)
    : m_path(homeBytes() + kSeparator + kPrefix + std::to_string(slot) + kRecordEnd) {}

PlaceRecord::~PlaceRecord() {
  if (m_written) removeOwnFile(m_path);
}

void PlaceRecord::temporary(const wxString& name) {
  const std::string bytes = FileNameConv::toBytes(name);
  uint64_t device = 0, inode = 0;
  // The identity is read from the disk, so a name that does not exist yet is not recorded.
  if (!identityOf(bytes, &device, &inode)) return;
  append(kTemporary, bytes, "", device, inode);
}

void PlaceRecord::parking(const wxString& name, const wxString& original, uint64_t device,
                          uint64_t inode) {
  append(kParking, FileNameConv::toBytes(name), FileNameConv::toBytes(original), device, inode);
}

void PlaceRecord::append(char kind, const std::string& name, const std::string& original,
                         uint64_t device, uint64_t inode) {
  char header[128];
  // The longest header has 86 characters: a letter, four numbers of up to 20 digits, four blanks
  // and the line break.
  std::snprintf(header, sizeof header, "%c %llu %llu %zu %zu\n", kind,
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode),
                name.size(), original.size());
  // Set before the write, so that the destructor also removes a file that was created but not
  // fully written.
  m_written = true;
  appendTo(m_path, header + name + original + "\n");
}

void PlaceRecord::recover(const std::string& record) {
  const std::vector<Entry> entries = parse(readAll(record));
  for (const Entry& entry : entries) {
    if (entry.kind != kParking || !holds(entry.name, entry.device, entry.inode)) continue;
    if (absent(entry.original)) {
      if (restore(entry.name, entry.original)) {
        Utils::sendWarningMessage(textOf(entry.original),
                                  "Restored to its name after an interrupted run: ");
      }
    } else if (FileSeam::remove(entry.name) == 0) {
      Utils::sendWarningMessage(textOf(entry.name),
                                "Removed a second name left by an interrupted run: ");
    }
  }
  for (const Entry& entry : entries) {
    if (entry.kind != kTemporary || !holds(entry.name, entry.device, entry.inode)) continue;
    if (FileSeam::remove(entry.name) == 0) {
      Utils::sendWarningMessage(textOf(entry.name),
                                "Removed a temporary file left by an interrupted run: ");
    }
  }
  // Last, so that a recovery cut short is repeated at the next start; holds then skips the entries
  // already dealt with.
  removeOwnFile(record);
}

void PlaceRecord::recoverLeftovers() {
  wxLogNull noLog;
  const std::string home = homeBytes();
  wxDir dir(textOf(home));
  if (!dir.IsOpened()) return;
  // Names are only collected during the listing and acted on after it, so that no removal disturbs
  // the enumeration.
  std::vector<std::string> records, transfers;
  wxString found;
  for (bool more = dir.GetFirst(&found, wxString(kPrefix) + "*", wxDIR_FILES | wxDIR_HIDDEN); more;
       more = dir.GetNext(&found)) {
    const std::string name = FileNameConv::toBytes(found);
    if (!startsWith(name, kPrefix)) continue;
    // The index of the first digit, without the terminating null: 13. In "rev_threadno_3.names"
    // the slot is the text from 13 to 14.
    const size_t digits = sizeof kPrefix - 1;
    if (endsWith(name, kRecordEnd) &&
        numberIn(name, digits, name.size() - (sizeof kRecordEnd - 1)) >= 0) {
      records.push_back(home + kSeparator + name);
      continue;
    }
    const size_t separator = name.find('_', digits);
    if (!endsWith(name, kTransferEnd) || separator == std::string::npos ||
        numberIn(name, digits, separator) < 0) {
      continue;
    }
    // In "rev_threadno_3_812.log" the separator is at 14, so the process id is read from 15 to 18.
    const long pid = numberIn(name, separator + 1, name.size() - (sizeof kTransferEnd - 1));
    // Zero is excluded because kill would take it as the caller's own process group; the current
    // process's transfer files stay.
    if (pid > 0 && static_cast<unsigned long>(pid) != wxGetProcessId() && processGone(pid)) {
      transfers.push_back(home + kSeparator + name);
    }
  }
  for (const std::string& record : records) recover(record);
  for (const std::string& transfer : transfers) removeOwnFile(transfer);
}

bool PlaceRecord::isOwnFile(const wxString& path) {
  const std::string bytes = FileNameConv::toBytes(path);
  const size_t slash = bytes.find_last_of(kSeparator);
  if (slash == std::string::npos) return false;
  // A file directly under the root would give an empty directory, but homeBytes keeps the root as
  // "/".
  const std::string directory = slash == 0 ? kSeparator : bytes.substr(0, slash);
  // Only the prefix counts here, not the slot number or the ending.
  return directory == homeBytes() && startsWith(bytes.substr(slash + 1), kPrefix);
}
