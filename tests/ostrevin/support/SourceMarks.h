// SourceMarks: what the copy operations carry from a source to its copy and
// to the file they put in its place, in the form each system has it, for
// the copy tests of both trees. Linux (SourceMarksLinux.cpp): the permission
// bits, 0640. Windows (SourceMarksWin.cpp): the hidden attribute, which wine
// keeps (it keeps no read-only flag of a root process's files, nor owners).
#pragma once

#include <cstdint>
#include <string>

namespace ostrevin_test {

// Gives the file `path` the marks a new file lacks; the test fails when it
// cannot.
void markSource(const std::string& path);
// The marks of `path` that markSource gives, as text: on Linux the
// permission bits in octal ("640" after markSource), on Windows "hidden" or
// "".
std::string marksOf(const std::string& path);
// What marksOf gives after markSource.
std::string sourceMarks();
// The modification time of `path` in whole seconds since 1970.
int64_t modifiedSecond(const std::string& path);

// Gives the file `path` every mark a put-in-place file must keep of it: on
// Linux markSource's, the owner kOtherUser and group kOtherGroup, and the
// times kSourceAtime and kSourceMtime (FileStatus.h); on Windows
// markSource's and all three times on a day in 2019.
void markSourceWhole(const std::string& path);
// Those marks of `path` as one text, to compare with an earlier one: on
// Linux the permission bits, owner, group and modification second; on
// Windows the hidden attribute and the modification second.
std::string keptMarks(const std::string& path);

}  // namespace ostrevin_test
