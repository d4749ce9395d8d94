// RecordingTraverser: a traverser for the walk tests. It keeps, in order,
// every path it is offered as a line "F <path>" (OnFile), "D <path>" (OnDir)
// or "E <path>" (OnOpenError), the path as the bytes of the file-name
// conversion, written with "/" (on Windows too), with the root given at
// construction and its "/" cut off the front. It answers 1 to files and directories and -1 to open errors, unless
// a hook, given the relative path, answers otherwise. Used by one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/string.h>

class RecordingTraverser : public wxDirTraverser {
 public:
  using Hook = std::function<wxDirTraverseResult(const std::string& relative)>;

  explicit RecordingTraverser(const std::string& root);

  wxDirTraverseResult OnFile(const wxString& path) override;
  wxDirTraverseResult OnDir(const wxString& path) override;
  wxDirTraverseResult OnOpenError(const wxString& path) override;

  // Every line so far, and the paths of the files alone.
  const std::vector<std::string>& lines() const { return m_lines; }
  std::vector<std::string> files() const;

  Hook onFile;
  Hook onDir;

 private:
  std::string record(char kind, const wxString& path);

  std::string m_prefix;
  std::vector<std::string> m_lines;
};
