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
// Linux the permission bits `mode` (markSource's by default), the owner
// kOtherUser and group kOtherGroup, and the times kSourceAtime and
// kSourceMtime (FileStatus.h); on Windows markSource's and all three times on
// a day in 2019 (`mode` is Linux's alone).
void markSourceWhole(const std::string& path, unsigned mode = 0640);
// Those marks of `path` as one text, to compare with an earlier one: on
// Linux the permission bits, owner, group and modification second; on
// Windows the hidden attribute and the modification second.
std::string keptMarks(const std::string& path);
// keptMarks without the time: on Linux "<bits> <owner>:<group>", on Windows
// marksOf's.
std::string carriedMarks(const std::string& path);
// What carriedMarks gives for a copy of a file marked by markSourceWhole
// that was made without the source's attributes: on Linux the permission
// bits still follow ("640") with the process's own owner and group, on
// Windows nothing follows ("").
std::string marksWithoutAttributes();
// The modification and access times of `path` to the system's finest unit,
// as text (read before anything reads the file, which may move its access
// time).
std::string exactTimes(const std::string& path);
// What exactTimes gives for a file that took the times of one marked by
// markSourceWhole: on Linux kSourceMtime and kSourceAtime to the
// microsecond (the times are given through utimes), on Windows the 2019 day.
std::string keptExactTimes();

}  // namespace ostrevin_test
