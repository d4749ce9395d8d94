// ByteOrderMark: takes the UTF-8 byte-order mark off the front of a task
// file, as the Windows build does before it makes the backup copy: the file's
// text lines are written back without the mark, each followed by CR LF,
// UTF-8 encoded. The new contents are written beside the file and put in its
// place only when complete, so the task file is whole at every moment; a file
// whose text is not UTF-8 is left as it is. Works on a path only and keeps no
// state. Window thread (start-up).
#pragma once

#include <wx/string.h>

class ByteOrderMark {
 public:
  // Whether the file's first three bytes are EF BB BF.
  static bool startsWithMark(const wxString& path);

  // What the rewrite did.
  enum class Result {
    NoMark,     // the file does not start with the mark: untouched
    Rewritten,  // the file now holds its lines without the mark, CR LF ended
    Failed,     // the text could not be read or the new file not put in place: untouched
  };
  // Rewrites the file at `path` when it starts with the mark.
  static Result rewriteWithoutMark(const wxString& path);

  // The file's text after the mark (as decoded lines) in its rewritten form.
  static wxString rewrittenText(const wxString& textAfterMark);
};
