// Helpers of the attribute tests: a path's status, setting its times, and the
// owner and times a source carries; with the message lines the worker threads
// posted (MessageLines.h).
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/ostrevin/support/MessageLines.h"

namespace ostrevin_test {

// The mode bits attributes carry: permissions, set-user-id, set-group-id, sticky.
inline constexpr mode_t kModeBits = 07777;
// An owner and group other than root's (no account needs to exist for them).
inline constexpr uid_t kOtherUser = 1234;
inline constexpr gid_t kOtherGroup = 5678;
// A source's times, with nanoseconds below the microsecond.
inline constexpr struct timespec kSourceAtime = {1500000000, 987654321};
inline constexpr struct timespec kSourceMtime = {1600000000, 123456789};

// `t` truncated to whole microseconds, as utimes sets it.
struct timespec Micro(struct timespec t);

// lstat of `path`; the test fails when there is none.
struct stat64 StatOf(const std::string& path);

// Sets both times of `path` (not following a link) to `atime` and `mtime`.
void SetTimes(const std::string& path, struct timespec atime, struct timespec mtime);

}  // namespace ostrevin_test
