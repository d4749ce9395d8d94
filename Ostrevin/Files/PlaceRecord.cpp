#include "Ostrevin/Files/PlaceRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"

namespace {

constexpr char kPrefix[] = "rev_threadno_";
constexpr char kRecordEnd[] = ".names";
constexpr char kTransferEnd[] = ".log";
constexpr char kTemporary = 'T';
constexpr char kParking = 'P';

struct Entry {
  char kind;
  dev_t device;
  ino_t inode;
  std::string name;
  std::string original;  // parking names only
};

std::string homeBytes() {
  std::string home = FileNameConv::toBytes(General::homeDirectory());
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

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
    if (text[i] < '0' || text[i] > '9' || value > 100000000) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool holds(const std::string& name, dev_t device, ino_t inode) {
  struct stat64 status;
  return lstat64(name.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

bool absent(const std::string& name) {
  struct stat64 status;
  return lstat64(name.c_str(), &status) != 0 && errno == ENOENT;
}

std::string readAll(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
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
    if (std::sscanf(header.c_str(), "%c %llu %llu %zu %zu", &kind, &device, &inode, &nameLength,
                    &originalLength) != 5) {
      break;
    }
    const size_t start = lineEnd + 1;
    if (text.size() < start + nameLength + originalLength + 1) break;
    entries.push_back({kind, static_cast<dev_t>(device), static_cast<ino_t>(inode),
                       text.substr(start, nameLength),
                       text.substr(start + nameLength, originalLength)});
    at = start + nameLength + originalLength + 1;
  }
  return entries;
}

wxString textOf(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

// A parked original back under its own name, which must still be free: a
// link never replaces a file; a file system without links gets the rename.
bool restore(const std::string& parking, const std::string& original) {
  if (FileSeam::link(parking, original) == 0) {
    FileSeam::remove(parking);
    return true;
  }
  return errno != EEXIST && absent(original) && FileSeam::rename(parking, original) == 0;
}

}  // namespace

PlaceRecord::PlaceRecord(int slot)
    : m_path(homeBytes() + "/" + kPrefix + std::to_string(slot) + kRecordEnd) {}

PlaceRecord::~PlaceRecord() {
  if (m_written) unlink(m_path.c_str());
}

void PlaceRecord::temporary(const wxString& name) {
  const std::string bytes = FileNameConv::toBytes(name);
  struct stat64 status;
  if (lstat64(bytes.c_str(), &status) != 0) return;
  append(kTemporary, bytes, "", status.st_dev, status.st_ino);
}

void PlaceRecord::parking(const wxString& name, const wxString& original, dev_t device,
                          ino_t inode) {
  append(kParking, FileNameConv::toBytes(name), FileNameConv::toBytes(original), device, inode);
}

void PlaceRecord::append(char kind, const std::string& name, const std::string& original,
                         dev_t device, ino_t inode) {
  char header[128];
  std::snprintf(header, sizeof header, "%c %llu %llu %zu %zu\n", kind,
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode),
                name.size(), original.size());
  const std::string entry = header + name + original + "\n";
  const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  m_written = true;
  // One write, so that a killed process leaves whole entries.
  if (write(fd, entry.data(), entry.size()) < 0) {
    // Nothing to do: only the tidying after a crash depends on it.
  }
  close(fd);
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
  unlink(record.c_str());
}

void PlaceRecord::recoverLeftovers() {
  const std::string home = homeBytes();
  DIR* dir = opendir(home.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> records, transfers;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!startsWith(name, kPrefix)) continue;
    const size_t digits = sizeof kPrefix - 1;
    if (endsWith(name, kRecordEnd) &&
        numberIn(name, digits, name.size() - (sizeof kRecordEnd - 1)) >= 0) {
      records.push_back(home + "/" + name);
      continue;
    }
    const size_t separator = name.find('_', digits);
    if (!endsWith(name, kTransferEnd) || separator == std::string::npos ||
        numberIn(name, digits, separator) < 0) {
      continue;
    }
    const long pid = numberIn(name, separator + 1, name.size() - (sizeof kTransferEnd - 1));
    if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      transfers.push_back(home + "/" + name);
    }
  }
  closedir(dir);
  for (const std::string& record : records) recover(record);
  for (const std::string& transfer : transfers) unlink(transfer.c_str());
}

bool PlaceRecord::isOwnFile(const wxString& path) {
  const std::string bytes = FileNameConv::toBytes(path);
  const size_t slash = bytes.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string directory = slash == 0 ? std::string("/") : bytes.substr(0, slash);
  return directory == homeBytes() && startsWith(bytes.substr(slash + 1), kPrefix);
}
