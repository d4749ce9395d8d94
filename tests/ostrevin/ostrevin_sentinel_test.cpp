// The marker a task leaves in its destination: created or found, deleted when
// the object goes in both cases, and the answer when it cannot be created.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "Ostrevin/Files/Sentinel.h"
#include "tests/ostrevin/support/MessageLines.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestDir.h"

using ostrevin_test::Lines;
using ostrevin_test::MessageLines;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

TEST(Sentinel, CreatedOrFoundAndDeletedWhenTheObjectGoes) {
  struct Case {
    const char* what;
    bool there;
    int result;
  } cases[] = {
      {"created", false, 0},
      {"already there", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestDir dir;
    const std::string marker = dir.file("TestSentinel");
    if (c.there) TestDir::WriteFile(marker, "left by another task");
    RecordingHandler window;
    {
      Sentinel sentinel;
      EXPECT_EQ(sentinel.CheckSentinel(dir.path()), c.there);
      EXPECT_EQ(sentinel.CreateSentinel(dir.path()), c.result);
      EXPECT_TRUE(sentinel.CheckSentinel(dir.path()));
      EXPECT_EQ(TestDir::ReadFile(marker), c.there ? "left by another task" : "");
    }
    EXPECT_FALSE(Exists(marker));
    EXPECT_EQ(MessageLines(window), Lines());
  }
}

// A path under a regular file cannot hold a marker; nothing is deleted later.
TEST(Sentinel, CannotBeCreatedUnderARegularFile) {
  const TestDir dir;
  const std::string file = dir.file("file");
  TestDir::WriteFile(file, "x");
  RecordingHandler window;
  {
    Sentinel sentinel;
    EXPECT_EQ(sentinel.CreateSentinel(file), 2);
    EXPECT_FALSE(sentinel.CheckSentinel(file));
    EXPECT_TRUE(sentinel.DeleteSentinel());
  }
  EXPECT_EQ(TestDir::ReadFile(file), "x");
  EXPECT_EQ(MessageLines(window), Lines());
}

// A marker gone before its deletion: false, and on Linux the deletion's
// warning. The Windows build's deletion (the security layer's) sends no
// warning; its second try's steps report their own errors: the read-only
// flag's look-up and the ownership take-over's, each with the system's text.
TEST(Sentinel, DeleteSentinelDeletesOnceAndWarnsWhenTheMarkerIsGone) {
  const TestDir dir;
  const std::string marker = dir.file("TestSentinel");
  RecordingHandler window;
  Sentinel sentinel;
  EXPECT_TRUE(sentinel.DeleteSentinel());  // nothing created yet
  ASSERT_EQ(sentinel.CreateSentinel(dir.path()), 0);
  EXPECT_TRUE(sentinel.DeleteSentinel());
  EXPECT_FALSE(Exists(marker));
  EXPECT_TRUE(sentinel.DeleteSentinel());  // once only

  ASSERT_EQ(sentinel.CreateSentinel(dir.path()), 0);
  ASSERT_EQ(unlink(marker.c_str()), 0);
  EXPECT_FALSE(sentinel.DeleteSentinel());
  if (ostrevin_test::windowsBuild()) {
    const std::string named = dir.path() + "\\TestSentinel";  // the native separator
    const std::string missing = "504 " + MissingFileErrorText() + " (Error code 2) ";
    EXPECT_EQ(MessageLines(window), Lines({missing + "Could not get file attributes " + named,
                                           missing + "GetOwnerAndAcls failed " + named}));
  } else {
    EXPECT_EQ(MessageLines(window), Lines({"505 Could not delete file:  " + marker}));
  }
  EXPECT_TRUE(sentinel.DeleteSentinel());
}
