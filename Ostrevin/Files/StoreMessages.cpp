/*
 * Passes log text through a staging buffer into one open file. Each successful open writes the
 * header first, and addMessage then appends its text to the buffer, writes the whole buffer and
 * clears it. At the size cap the file is closed with the buffer still full, so the next addMessage
 * after a reopening writes the held text ahead of its own.
 */
#include "Ostrevin/Files/StoreMessages.h"

#include <string>

#include <wx/filename.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/Utils.h"

namespace {

const char* const kVersion = "3.9.0.01 (b01)";
const size_t kBufferReserve = 512000;

wxString ruleLine() { return wxString('_', 62) + "\n"; }

}  // namespace

StoreMessages::StoreMessages(const wxString& name)
    : m_fileName(wxGetHomeDir() + wxFileName::GetPathSeparator() + name + ".log"),
      m_programName(name) {
  m_buffer.reserve(kBufferReserve);
}

StoreMessages::~StoreMessages() {
  // The empty text pushes out anything held since the cap. With no file open addMessage returns at
  // once, and the held text is lost with the object.
  addMessage(wxString(), false);
  close();
}

void StoreMessages::close() {
  if (m_file) m_file->Close();
  m_file.reset();
  // Only a file that is open now counts as open, so a reopening that fails
  // does not leave the log looking open.
  m_fileOpen = false;
}

bool StoreMessages::setFileName(const wxString& name) {
  close();
  m_fileName = name;
  return Open(wxFile::write_append);
}

bool StoreMessages::Truncate() {
  m_buffer.clear();
  close();
  // unlink, not remove: a directory in the log's place must stay.
  FileSeam::remove(FileNameConv::toBytes(m_fileName));
  // This mode also empties an existing file, so the log starts afresh even when the removal above
  // failed.
  return Open(wxFile::write);
}

bool StoreMessages::Open(wxFile::OpenMode mode) {
  auto file = std::make_unique<wxFile>();
  // The file is opened in a local object first, so a failure here leaves m_file and m_fileOpen
  // unchanged.
  if (!file->Open(m_fileName, mode, wxS_DEFAULT)) return false;
  m_file = std::move(file);
  writeHeader();
  return true;
}

void StoreMessages::writeHeader() {
  const wxString rule = ruleLine();
  const bool empty = m_file->Length() == 0;
  m_fileOpen = true;
  m_file->SeekEnd();
  wxString header;
  if (!empty) header += rule;
  header += wxGetOsDescription() + " - " + wxString::Format("%d", int(wxGetOsVersion())) + "\n";
  header += m_programName + " - " + kVersion +
            wxString::Format("  -=-  PID : %u", unsigned(wxGetProcessId())) + "\n";
  header += systemLines();
  write(header);
}

void StoreMessages::write(const wxString& text) {
  const std::string bytes = bytesOnDisk(text);
  m_file->Write(bytes.data(), bytes.size());
}

void StoreMessages::addMessage(const wxString& text, bool) {
  if (!m_file) return;
  m_buffer += text;
  if (capReachedBy(text)) {
    stopAtCap();
    return;
  }
  write(m_buffer);
  m_buffer.clear();
}

bool StoreMessages::capReachedBy(const wxString& text) const {
  if (m_maxSizeMB <= 0 || m_capReached) return false;
  const double size = double(text.length()) + double(m_file->Tell());
  // With a cap of 1 the limit is 1048576: a position of 1048570 and a text of 6 characters reach
  // it, 5 characters do not. m_maxSizeMB is a double, so a cap of 2048 or more does not overflow
  // an int here.
  return size >= m_maxSizeMB * 1024 * 1024;
}

// The buffer keeps the text for the next open; Truncate discards it.
void StoreMessages::stopAtCap() {
  m_capReached = true;
  Utils::sendWarningMessage(m_fileName, "Log Maximum File Size Exceeded, Extended logging halted.");
  close();
}
