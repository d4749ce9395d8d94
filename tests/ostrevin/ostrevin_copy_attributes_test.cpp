// Reading, applying and comparing file attributes on real files: what
// GetAttributes records, what SetAttributes changes and in which order, the
// failures it reports, the permission bits after an owner that could not be
// set, and when a modification time counts as changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyAttributes.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

using ostrevin_test::kModeBits;
using ostrevin_test::kNobody;
using ostrevin_test::kOtherGroup;
using ostrevin_test::kOtherUser;
using ostrevin_test::kSourceAtime;
using ostrevin_test::kSourceMtime;
using ostrevin_test::Lines;
using ostrevin_test::MessageLines;
using ostrevin_test::Micro;
using ostrevin_test::SetTimes;
using ostrevin_test::StatOf;

namespace {

const struct timespec kOldAtime = {1000000000, 111111111};
const struct timespec kOldMtime = {1100000000, 222222222};

void MakeFile(const std::string& path, mode_t mode) {
  TestDir::WriteFile(path, "data");
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  SetTimes(path, kOldAtime, kOldMtime);
}

// A record as GetAttributes fills it, with the given owner and mode and the
// source's times.
ATTRIBUTES_FILE_INFO Record(uid_t uid, gid_t gid, mode_t mode, bool valid = true) {
  ATTRIBUTES_FILE_INFO info = {};
  info.valid = valid;
  info.status.st_mode = S_IFREG | mode;
  info.status.st_uid = uid;
  info.status.st_gid = gid;
  info.status.st_atim = kSourceAtime;
  info.status.st_mtim = kSourceMtime;
  return info;
}

void ExpectTime(struct timespec actual, struct timespec expected) {
  EXPECT_EQ(actual.tv_sec, expected.tv_sec);
  EXPECT_EQ(actual.tv_nsec, expected.tv_nsec);
}

}  // namespace

TEST(CopyAttributes, GetAttributesOfFilesLinksAndMissingPaths) {
  const TestDir dir;
  const std::string file = dir.file("file"), dangling = dir.file("dangling"),
                    link = dir.file("link"), missing = dir.file("missing");
  MakeFile(file, 0640);
  ASSERT_EQ(symlink("nowhere/at/all", dangling.c_str()), 0);
  ASSERT_EQ(symlink("file", link.c_str()), 0);
  struct Case {
    std::string path;
    int result;
    bool valid;
    mode_t type;
    off_t size;
    Lines messages;
  } cases[] = {
      {file, 0, true, S_IFREG, 4, {}},
      {link, 0, true, S_IFREG, 4, {}},       // a link is followed
      {dangling, 0, true, S_IFLNK, 14, {}},  // a dangling link gives its own status
      {missing,
       9,
       false,
       0,
       0,
       {"504 No such file or directory (Error code 2) Could not stat file " + missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingHandler window;
    ATTRIBUTES_FILE_INFO info = {};
    info.valid = !c.valid;
    EXPECT_EQ(CopyAttributes::GetAttributes(c.path, &info), c.result);
    EXPECT_EQ(info.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(info.status.st_mode & S_IFMT, c.type);
      EXPECT_EQ(info.status.st_size, c.size);
    }
    EXPECT_EQ(MessageLines(window), c.messages);
  }
}

// Each case starts from a fresh destination: mode 0600, owned by root, with the
// old times.
TEST(CopyAttributes, SetAttributesAppliesOwnerTimesAndModeInOrder) {
  struct Case {
    const char* what;
    bool destinationExists;
    ATTRIBUTES_FILE_INFO record;
    bool ownerAndTimes;
    int result;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    struct timespec atime, mtime;
    Lines messages;  // "%s" stands for the destination
  } cases[] = {
      {"only the mode without ownerAndTimes",
       true,
       Record(kOtherUser, kOtherGroup, 0640),
       false,
       0,
       0640,
       0,
       0,
       kOldAtime,
       kOldMtime,
       {}},
      // chown clears set-user-id and set-group-id: they survive only when the
      // mode is set after it.
      {"owner, times, then mode",
       true,
       Record(kOtherUser, kOtherGroup, 06755),
       true,
       0,
       06755,
       kOtherUser,
       kOtherGroup,
       Micro(kSourceAtime),
       Micro(kSourceMtime),
       {}},
      {"sticky bit and no permissions",
       true,
       Record(0, 0, 01000),
       true,
       0,
       01000,
       0,
       0,
       Micro(kSourceAtime),
       Micro(kSourceMtime),
       {}},
      {"an invalid record stops at the times",
       true,
       Record(kOtherUser, kOtherGroup, 0640, false),
       true,
       11,
       0600,
       kOtherUser,
       kOtherGroup,
       kOldAtime,
       kOldMtime,
       {"504 Could not change file times %s"}},
      {"chmod fails",
       false,
       Record(0, 0, 0640),
       false,
       12,
       0,
       0,
       0,
       {},
       {},
       {"504 No such file or directory (Error code 2) Could not chmod file %s"}},
      {"chown fails, the mode is still tried",
       false,
       Record(0, 0, 0640),
       true,
       10,
       0,
       0,
       0,
       {},
       {},
       {"504 No such file or directory (Error code 2) Could not chown file %s",
        "504 No such file or directory (Error code 2) Could not chmod file %s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestDir dir;
    const std::string destination = dir.file("destination");
    if (c.destinationExists) MakeFile(destination, 0600);
    RecordingHandler window;
    EXPECT_EQ(CopyAttributes::SetAttributes(dir.file("source"), destination, CA_FILE,
                                            c.ownerAndTimes, &c.record),
              c.result);
    Lines expected;
    for (const std::string& line : c.messages) {
      expected.push_back(line.substr(0, line.size() - 2) + destination);
    }
    EXPECT_EQ(MessageLines(window), expected);
    if (!c.destinationExists) continue;
    const struct stat64 after = StatOf(destination);
    EXPECT_EQ(after.st_mode & kModeBits, c.mode);
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.gid);
    ExpectTime(after.st_atim, c.atime);
    ExpectTime(after.st_mtim, c.mtime);
  }
}

// A user who may not give files away: chown fails, the times are left alone,
// and the mode is applied without set-user-id and set-group-id. Tests run as
// root, so the call runs in a child that drops root first; it sends back the
// result and the message lines.
TEST(CopyAttributes, FailedChownStillAppliesTheModeWithoutSetIdBits) {
  const TestDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  const std::string destination = dir.file("target");
  MakeFile(destination, 0600);
  ASSERT_EQ(chown(destination.c_str(), kNobody, kNobody), 0);
  const ATTRIBUTES_FILE_INFO record = Record(0, 0, 06750);

  const std::string reply = ostrevin_test::RunAsNobody(dir.path(), [&record] {
    RecordingHandler window;
    std::string text =
        std::to_string(CopyAttributes::SetAttributes("source", "target", CA_FILE, true, &record));
    for (const std::string& line : MessageLines(window)) text += "\n" + line;
    return text;
  });
  EXPECT_EQ(reply, "10\n504 Operation not permitted (Error code 1) Could not chown file target");
  const struct stat64 after = StatOf(destination);
  EXPECT_EQ(after.st_mode & kModeBits, 0750u);
  EXPECT_EQ(after.st_uid, kNobody);
  ExpectTime(after.st_mtim, kOldMtime);
}

// Snapshots whose modification times are the given seconds and nanoseconds.
TEST(CopyAttributes, HasMtimeChangedWithinAndAcrossSeconds) {
  struct Case {
    const char* precision;  // MTIME_PRECISION, null for absent
    time_t beforeSec;
    long beforeNs;
    time_t afterSec;
    long afterNs;
    bool changed;
  } cases[] = {
      // Within one second the tolerance is 10,000 ns, whatever the variable says.
      {nullptr, 100, 0, 100, 10000, false},
      {nullptr, 100, 0, 100, 10001, true},
      {nullptr, 100, 10001, 100, 0, true},
      {"0", 100, 0, 100, 10000, false},
      {"2000000000", 100, 0, 100, 10001, true},
      // Across seconds the whole difference counts against MTIME_PRECISION,
      // 10,000 ns when absent, empty or not a number.
      {nullptr, 100, 999999999, 101, 0, false},
      {nullptr, 100, 999995000, 101, 5000, false},
      {nullptr, 100, 999995000, 101, 5001, true},
      {nullptr, 101, 5001, 100, 999995000, true},
      {"", 100, 999999999, 101, 0, false},
      {"abc", 100, 999999999, 101, 0, false},
      {"abc", 100, 999995000, 101, 5001, true},
      {"-5", 100, 999999999, 101, 0, false},
      {"0", 100, 999999999, 101, 0, true},
      {"2000000000", 100, 0, 102, 0, false},
      {"2000000000", 100, 0, 102, 1, true},
      {"2000000000", 100, 500000000, 101, 0, false},
      {"99999999999999999999", 100, 0, 101, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.precision ? c.precision : "(absent)") + " " +
                 std::to_string(c.beforeSec) + "." + std::to_string(c.beforeNs) + " " +
                 std::to_string(c.afterSec) + "." + std::to_string(c.afterNs));
    if (c.precision) {
      setenv("MTIME_PRECISION", c.precision, 1);
    } else {
      unsetenv("MTIME_PRECISION");
    }
    ATTRIBUTES_FILE_INFO before = {}, after = {};
    before.valid = after.valid = true;
    before.status.st_mtim = {c.beforeSec, c.beforeNs};
    after.status.st_mtim = {c.afterSec, c.afterNs};
    EXPECT_EQ(CopyAttributes::hasMtimeChanged(&before, &after), c.changed);
  }
}
