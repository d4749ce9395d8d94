// TaskFile: reading the task file into a configuration object and writing it
// back whole.
//
// parse reads the file's bytes and builds the toolkit's file configuration
// from them with the expansion of environment variables in values switched
// off. A file that starts with a byte-order mark is read in the encoding the
// mark names; any other text is taken as UTF-8 through the file-name
// conversion (FileNameConv), so a path holding bytes that are not UTF-8 keeps
// them. An empty file gives an empty configuration.
//
// save writes the configuration as UTF-8 through the same conversion into a
// new file created exclusively beside the task file, flushes it, gives it the
// permission bits (and, when running as root, the owner and group) of the
// file it replaces and renames it over that file, then flushes the
// directory. So the task file on disk is always either the old one or the new
// one, whole. When the path is a symbolic link (or a chain of them) the file
// it finally points to is replaced and the links stay. A new file that cannot
// be completed is removed again. The creates, renames, removals and flushes
// pass through FileSeam, where tests make them fail.
//
// Stateless; window thread only (the configuration object is not locked).
#pragma once

#include <memory>

#include <wx/fileconf.h>
#include <wx/string.h>

class TaskFile {
 public:
  // The parsed file; an empty configuration when the file cannot be read.
  // With `readError`, *readError is 0 when the whole file was read, else the
  // system's error number of the open or read that failed, so that a file
  // that cannot be read is never taken for an empty one.
  static std::unique_ptr<wxFileConfig> parse(const wxString& path, int* readError = nullptr);
  // True when the task file now holds `config`; false with errno set when
  // the old file (if any) is left as it was.
  static bool save(wxFileConfig& config, const wxString& path);

  // The file that `path` finally names: symbolic links followed (at most 40),
  // relative link texts taken from the link's directory. A path that is no
  // link, or does not exist, is its own answer.
  static wxString linkTarget(const wxString& path);
};
