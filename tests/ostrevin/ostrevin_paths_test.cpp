// The path helpers the walk and the file threads share: the walk's order, the
// prefix test of the resume logic, moving a path to the destination tree; the
// appliance address behind an NFS mount; the free-space test of the timer,
// with the file system's figures put in place; the long-name helper.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <string>

#include <wx/arrstr.h>
#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"
#include "tests/support/TestDir.h"

namespace {

// The explicit length and byte conversion let a case hold bytes that are not valid UTF-8, such as
// a lone 0xFF, which an ordinary conversion from a narrow string could refuse or lose.
wxString Bytes(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

}  // namespace

TEST(Paths, SortDirCompareOrdersComponentByComponent) {
  struct Case {
    std::string a, b;
    // Compared for equality below, so the function must return exactly -1, 0 or 1; a comparison
    // that merely had the right sign would fail.
    int result;
  } cases[] = {
      {"/d", "/d/x", -1},
      {"/d/x", "/d", 1},
      {"/d", "/d", 0},
      {"/A", "/a", -1},
      {"/a", "/A", 1},
      {"a/b", "a-b", -1},  // the component a before a-b, though '-' < '/'
      {"a-b", "a/b", 1},
      // Whole texts would put the tab (9) before the separator (47); the
      // component x orders before x<tab>.
      {"/d/x\t", "/d/x/y", 1},
      {"/d/x/y", "/d/x\t", -1},
      // Bytes are unsigned: 0xC3 and an invalid 0xFF sort after 'z'.
      {"/d/\xC3\xA9", "/d/z", 1},
      {"/d/\xFF", "/d/z", 1},
      {"/d/z", "/d/\xFF", -1},
      {"/d//x", "/d/x", 0},  // other texts, the same components
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(Utils::sortDirCompareFunction(Bytes(c.a), Bytes(c.b)), c.result);
  }
}

// The comparison function is handed straight to the toolkit's sort, so its signature has to stay
// the one that wxArrayString::Sort accepts. The expected order keeps a directory's contents
// directly behind it: "/d/a/b" comes before "/d/a-b", although '-' (45) is less than '/' (47) and
// a sort of whole texts would swap them.
TEST(Paths, SortDirCompareSortsAToolkitArray) {
  wxArrayString paths;
  for (const char* path : {"/d/b", "/d/a-b", "/d", "/d/a/b", "/D", "/d/a"}) paths.Add(path);
  paths.Sort(Utils::sortDirCompareFunction);
  wxArrayString expected;
  for (const char* path : {"/D", "/d", "/d/a", "/d/a/b", "/d/a-b", "/d/b"}) expected.Add(path);
  EXPECT_EQ(paths, expected);
}

// The test is symmetric but strict: equal paths give false, and the shorter path must end where a
// component ends, so "/d" does not hold "/dx".
TEST(Paths, DirSameRootWhenOneLiesInsideTheOther) {
  struct Case {
    const char *a, *b;
    bool result;
  } cases[] = {
      {"/d", "/d/x", true},    {"/d/x", "/d", true}, {"/d", "/d", false},
      {"/d/x", "/d/y", false}, {"/d", "/dx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(Utils::dirSameRoot(c.a, c.b), c.result);
  }
}

// The old root only tells how many leading components to drop. "/mnt/src" has two, so
// "/other/src/dir/f" keeps "dir/f" and becomes "/b/dir/f". A path with no components left over
// gives the bare new root, and a separator at the end of either root adds nothing.
TEST(Paths, ReHomeFileMovesThePathUnderTheNewRoot) {
  struct Case {
    const char *path, *oldRoot, *newRoot, *result;
  } cases[] = {
      {"/mnt/src/dir/file.txt", "/mnt/src", "/backup/out", "/backup/out/dir/file.txt"},
      {"/mnt/src", "/mnt/src", "/backup/out", "/backup/out"},
      {"/mnt", "/mnt/src", "/backup/out", "/backup/out"},
      {"/other/src/dir/f", "/mnt/src", "/b", "/b/dir/f"},  // leading parts are not compared
      {"/mnt/src/dir/f", "/mnt/src/", "/backup/out/", "/backup/out/dir/f"},
      {"src/dir/f", "src", "/backup", "/backup/dir/f"},  // the new root's own start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Utils::reHomeFile(c.path, c.oldRoot, c.newRoot), c.result);
  }
}

TEST(Paths, GetMountIpTakesTheLongestMountPointThatStartsThePath) {
  const std::string mnt = "srv:/exp on /mnt type nfs (rw,vers=3,addr=10.0.0.1)";
  const std::string app = "srv:/app on /mnt/app type nfs (rw,vers=3,addr=10.1.2.3)";
  const std::string a = "srv:/a on /mnt/a type nfs (rw,addr=10.9.9.9)";
  struct Case {
    const char* what;
    std::string path, mountOutput, address;
  } cases[] = {
      {"the longer wins", "/mnt/app/f", mnt + "\n" + app, "10.1.2.3"},
      {"in either order", "/mnt/app/f", app + "\n" + mnt, "10.1.2.3"},
      {"only the shorter starts the path", "/mnt/other", mnt + "\n" + app, "10.0.0.1"},
      {"not at a separator", "/mnt/ab/f", a, "10.9.9.9"},
      {"no NFS line", "/proc/x", "proc on /proc type proc (rw)\n", ""},
      {"not under the mount", "/srv/f", app, ""},
      {"nfs4 is not \"type nfs \"", "/mnt/app/f", "s:/ on /mnt/app type nfs4 (addr=1.1.1.1)", ""},
      {"a line without \"=\"", "/mnt/app/f", "srv:/app on /mnt/app type nfs (rw)\n" + mnt,
       "10.0.0.1"},
      {"after the last \"=\", less the last character", "/x/f",
       "s:/x on /x type nfs (rw,mountaddr=1.2.3.4,addr=5.6.7.8)", "5.6.7.8"},
      {"no output", "/mnt/f", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utils::getMountIp(c.path, c.mountOutput), c.address);
  }
}

namespace {

// The figures the file system gives in the next call.
struct Figures {
  bool ok;
  long long total, free;
} gFigures;

// The path is ignored, so the test can name one that need not exist. On failure the outputs stay
// untouched, and whatever the caller then reports is its own choice.
bool FakeQuery(const wxString&, wxLongLong* total, wxLongLong* free) {
  if (!gFigures.ok) return false;
  *total = gFigures.total;
  *free = gFigures.free;
  return true;
}

}  // namespace

// The threshold is reached when the free bytes or the rounded percentage are at or below their
// minimum. With 125 of 1000 free, 12.5 becomes 13, above 12; with 124 it becomes 12, which is
// reached. In the 2^62 row, free times 100 would overflow 64 bits. A minimum percentage of -1
// keeps that half of the test from ever applying. A total of 0 and a failed query both count as
// 100 percent free and not reached.
TEST(Paths, DiskSpaceThresholdOnTheFileSystemsFigures) {
  constexpr long long kAllOnes = -1;  // a threshold of 2^64 - 1 bytes
  struct Case {
    const char* what;
    Figures figures;
    long long minFree;
    int minPercent;
    bool reached;
    int freePercent;
    long long freeBytes;
  } cases[] = {
      {"free equals the minimum", {true, 1000, 250}, 250, 10, true, 25, 250},
      {"percentage equals the minimum", {true, 1000, 250}, 249, 25, true, 25, 250},
      {"above both", {true, 1000, 250}, 249, 24, false, 25, 250},
      {"12.5 rounds up", {true, 1000, 125}, 0, 12, false, 13, 125},
      {"12.4 rounds down", {true, 1000, 124}, 0, 12, true, 12, 124},
      {"beyond 32 bits", {true, 1LL << 62, 1LL << 61}, 1LL << 61, 0, true, 50, 1LL << 61},
      {"2^64 - 1 is never reached", {true, 1000, 0}, kAllOnes, -1, false, 0, 0},
      {"a total of 0", {true, 0, 0}, 100, 50, false, 100, 0},
      {"the query fails", {false, 0, 0}, 100, 50, false, 100, 0},
  };
  // The replacement outlives this test unless it is taken back, so the loop uses only checks that
  // carry on after a failure and the reset at the end is still run.
  Utils::replaceDiskSpaceQuery(FakeQuery);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gFigures = c.figures;
    const wxLongLong minFree(c.minFree);
    // No row expects -7, so an output that the call leaves unwritten shows up as a failure, also
    // in the rows where the query fails or the total is 0.
    int minPercent = c.minPercent, freePercent = -7;
    wxLongLong freeBytes = -7;
    EXPECT_EQ(
        Utils::hasDiskSpaceThreshReached("/any", &minFree, &minPercent, &freePercent, &freeBytes),
        c.reached);
    EXPECT_EQ(freePercent, c.freePercent);
    EXPECT_EQ(freeBytes.GetValue(), c.freeBytes);
  }
  // Puts the real query back, which the test of a real volume depends on when it runs later in the
  // same process.
  Utils::replaceDiskSpaceQuery(nullptr);
}

TEST(Paths, DiskSpaceOfARealVolume) {
  const TestDir dir;
  struct statvfs volume = {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &volume), 0);
  // statvfs counts f_blocks in units of f_frsize; the cast comes first so that the product is
  // formed in 64 bits.
  const long long total = static_cast<long long>(volume.f_blocks) * volume.f_frsize;
  const wxLongLong nothing(0);
  int noPercent = 0, freePercent = -1;
  wxLongLong freeBytes = -1;
  // With both minimums 0, this holds only if the volume has free bytes and at least half a percent
  // free, since less would round to 0 and reach the percentage minimum.
  EXPECT_FALSE(
      Utils::hasDiskSpaceThreshReached(dir.path(), &nothing, &noPercent, &freePercent, &freeBytes));
  EXPECT_GT(freeBytes.GetValue(), 0);
  EXPECT_LE(freeBytes.GetValue(), total);
  EXPECT_GE(freePercent, 0);
  EXPECT_LE(freePercent, 100);
  // The whole volume as the minimum is always reached.
  const wxLongLong everything(total);
  EXPECT_TRUE(Utils::hasDiskSpaceThreshReached(dir.path(), &everything, &noPercent, &freePercent,
                                               &freeBytes));

  // Silences the toolkit's log until the end of the test, as the next call asks about a path that
  // does not exist.
  wxLogNull quiet;
  // The minimum is still the whole volume, which any successful query would reach, so false here
  // can only come from the failed query.
  EXPECT_FALSE(Utils::hasDiskSpaceThreshReached(dir.file("missing"), &everything, &noPercent,
                                                &freePercent, &freeBytes));
  EXPECT_EQ(freePercent, 100);
}

// A name that already has the long prefix is kept, and a drive path gets the prefix in front.
// Anything else is taken as a share: its two leading characters give way to the UNC prefix, so "x"
// and the empty name leave the prefix alone.
TEST(Paths, LongUncNames) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"C:\\x", "\\\\?\\C:\\x"},
      {"\\\\srv\\share\\f", "\\\\?\\UNC\\srv\\share\\f"},
      {"x", "\\\\?\\UNC\\"},
      {"", "\\\\?\\UNC\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts with text so that a result added to the old value, or not written for an empty name,
    // is noticed.
    wxString out = "unchanged";
    Utils::getWindowsLongUNCName(c.in, out);
    EXPECT_EQ(out, c.out);
  }
}
