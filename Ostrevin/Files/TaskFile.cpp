#include "Ostrevin/Files/TaskFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>

#include <wx/convauto.h>
#include <wx/mstream.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/RootFile.h"

namespace {


std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// Fills the new file, closes it and flushes it; false with errno set.
bool writeNewFile(RootFile& file, const wxString& name, const std::string& bytes,
                  const std::string& target) {
  if (file.m_file.Write(bytes.data(), bytes.size()) != bytes.size()) {
    if (errno == 0) errno = EIO;
    return false;
  }
  if (!TaskFile::takeOverAttributes(file.m_file.fd(), target)) return false;
  if (!file.RootClose()) return false;
  return FileSeam::flush(FileNameConv::toBytes(name)) == 0;
}

}  // namespace

std::unique_ptr<wxFileConfig> TaskFile::parse(const wxString& path) {
  const std::string bytes = readBytes(FileNameConv::toBytes(path));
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
