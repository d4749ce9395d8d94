#include "Ostrevin/Files/TaskFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include <wx/convauto.h>
#include <wx/mstream.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/RootFile.h"

namespace {

constexpr int kMaxLinks = 40;

// The file's bytes; *error is 0, or the error number of the open or read
// that failed (the bytes read so far are dropped then).
std::string readBytes(const std::string& path, int* error) {
  *error = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return std::string();
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      bytes.clear();
      break;
    }
    bytes.append(buffer, size_t(got));
  }
  close(fd);
  return bytes;
}

bool startsWith(const std::string& bytes, const char* mark, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
}

// The byte-order marks of UTF-8, UTF-16 and UTF-32 (UTF-32 LE begins as
// UTF-16 LE does, so both are caught by FF FE).
bool hasByteOrderMark(const std::string& bytes) {
  return startsWith(bytes, "\xEF\xBB\xBF", 3) || startsWith(bytes, "\xFF\xFE", 2) ||
         startsWith(bytes, "\xFE\xFF", 2) || startsWith(bytes, "\0\0\xFE\xFF", 4);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The configuration's text as the bytes the file gets.
std::string contentOf(wxFileConfig& config) {
  wxMemoryOutputStream out;
  config.Save(out, FileNameConv::get());
  std::string bytes(out.GetSize(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// Gives the new file the mode, and as root the owner, of the file it
// replaces; a file that is gone meanwhile leaves the new one owner-only.
bool takeOverAttributes(int fd, const std::string& target) {
  struct stat old;
  if (stat(target.c_str(), &old) != 0) return true;
  if (fchmod(fd, old.st_mode & 07777) != 0) return false;
  if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) return false;
  return true;
}

// Fills the new file, closes it and flushes it; false with errno set.
bool writeNewFile(RootFile& file, const wxString& name, const std::string& bytes,
                  const std::string& target) {
  if (file.m_file.Write(bytes.data(), bytes.size()) != bytes.size()) {
    if (errno == 0) errno = EIO;
    return false;
  }
  if (!takeOverAttributes(file.m_file.fd(), target)) return false;
  if (!file.RootClose()) return false;
  return FileSeam::flush(FileNameConv::toBytes(name)) == 0;
}

}  // namespace

std::unique_ptr<wxFileConfig> TaskFile::parse(const wxString& path, int* readError) {
  int error = 0;
  const std::string bytes = readBytes(FileNameConv::toBytes(path), &error);
  if (readError != nullptr) *readError = error;
  wxMemoryInputStream in(bytes.data(), bytes.size());
  std::unique_ptr<wxFileConfig> config;
  if (hasByteOrderMark(bytes)) {
    config = std::make_unique<wxFileConfig>(in, wxConvAuto());
  } else {
    config = std::make_unique<wxFileConfig>(in, FileNameConv::get());
  }
  config->SetExpandEnvVars(false);
  return config;
}

wxString TaskFile::linkTarget(const wxString& path) {
  std::string current = FileNameConv::toBytes(path);
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::string text(PATH_MAX, '\0');
    const ssize_t length = readlink(current.c_str(), text.data(), text.size());
    if (length <= 0) break;
    text.resize(size_t(length));
    current = text[0] == '/' ? text : directoryOf(current) + "/" + text;
  }
  return FileNameConv::fromBytes(current.data(), current.size());
}

bool TaskFile::save(wxFileConfig& config, const wxString& path) {
  const wxString target = linkTarget(path);
  const std::string targetBytes = FileNameConv::toBytes(target);
  const std::string bytes = contentOf(config);
  RootFile file;
  wxString name;
  if (!General::createTempFileName(target, &name, &file, false)) {
    if (errno == 0) errno = EEXIST;
    return false;
  }
  const std::string nameBytes = FileNameConv::toBytes(name);
  errno = 0;
  if (!writeNewFile(file, name, bytes, targetBytes) ||
      FileSeam::rename(nameBytes, targetBytes) != 0) {
    const int error = errno;
    file.RootClose();
    FileSeam::remove(nameBytes);
    errno = error;
    return false;
  }
  // The file is in place; a directory that cannot be flushed changes nothing
  // about which file the name holds now.
  FileSeam::flush(directoryOf(targetBytes));
  return true;
}
