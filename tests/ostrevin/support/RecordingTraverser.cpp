/*
 * Turns each callback of a directory walk into one line of text and then lets a hook, if set,
 * steer the walk. The line is stored before the hook runs, so a path that the hook stops at is
 * still listed.
 */
#include "tests/ostrevin/support/RecordingTraverser.h"

#include <algorithm>

#include <wx/filename.h>

#include "Ostrevin/Files/FileNameConv.h"

RecordingTraverser::RecordingTraverser(const std::string& root) : m_prefix(root + "/") {}

std::string RecordingTraverser::record(char kind, const wxString& path) {
  std::string relative = FileNameConv::toBytes(path);
  // The walk gives the system's separators ("\\" on Windows); kept as "/".
  std::replace(relative.begin(), relative.end(), static_cast<char>(wxFileName::GetPathSeparator()),
               '/');
  // With root "/t", "/t/a/b" becomes "a/b"; a path outside the root stays whole.
  if (relative.compare(0, m_prefix.size(), m_prefix) == 0) relative.erase(0, m_prefix.size());
  m_lines.push_back(std::string(1, kind) + " " + relative);
  return relative;
}

wxDirTraverseResult RecordingTraverser::OnFile(const wxString& path) {
  const std::string relative = record('F', path);
  return onFile ? onFile(relative) : wxDIR_CONTINUE;
}

wxDirTraverseResult RecordingTraverser::OnDir(const wxString& path) {
  const std::string relative = record('D', path);
  return onDir ? onDir(relative) : wxDIR_CONTINUE;
}

wxDirTraverseResult RecordingTraverser::OnOpenError(const wxString& path) {
  record('E', path);
  // Ignoring the error lets the walk go on past the directory that did not open.
  return wxDIR_IGNORE;
}

std::vector<std::string> RecordingTraverser::files() const {
  std::vector<std::string> files;
  for (const std::string& line : m_lines) {
    // The path starts at index 2, after the kind letter and the space.
    if (line[0] == 'F') files.push_back(line.substr(2));
  }
  return files;
}
