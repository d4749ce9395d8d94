// ProgramTree: the trees of files that the whole-program tests (the Linux
// program's and, under wine, the Windows program's) hand to a run, and what
// they read back once it has ended.
//
// A tree is a list of paths below its root, each with the plain bytes the run
// must leave there: containers from the builder (built in one batch) or plain
// files. The files are spread over `dirs` (paths below the root, "" for the
// root itself) in turn. Nothing here keeps what it is given.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/ostrevin_windows/support/ProgramRun.h"

namespace ostrevin_window_test {

struct ProgramTree {
  std::vector<std::string> names;   // below the root, each beginning with "/"
  std::vector<std::string> plains;  // the bytes each name must hold
};

// `count` containers named <dir>/<tag><i>, of `size` plain bytes and more.
ProgramTree BuildContainers(const std::string& root, const std::vector<std::string>& dirs,
                            const std::string& tag, int count, size_t size);
// `count` small plain files named <dir>/<tag>-plain<i>.txt.
ProgramTree WritePlainFiles(const std::string& root, const std::vector<std::string>& dirs,
                            const std::string& tag, int count);
// How many files of `tree` under `root` hold their plain bytes.
int Reverted(const std::string& root, const ProgramTree& tree);
// The number of regular files in the tree `root`.
int FilesBelow(const std::string& root);
// The lines of the group `name` in the text of a task file, without their
// line ends (LF or CR LF).
std::vector<std::string> TaskFileSection(const std::string& text, const std::string& name);
// Waits at most `seconds`, looking every 50 ms, until `done` holds or the run
// has ended (then `done` once more).
bool WaitFor(ProgramRun& run, int seconds, const std::function<bool()>& done);

}  // namespace ostrevin_window_test
