// The file-selection language: what compiles, what each file yields, and the
// errors recorded on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Ostrevin/Files/Policy.h"

namespace {

struct File {
  const char* mtime;
  const char* ctime;
  const char* atime;
  uint64_t size;
  const char* ext;
};

// Three different dates, so that each name is seen to pick its own.
constexpr File kFile{"20120615", "20100101", "20050505", 1001, "txt"};

File withSize(uint64_t size) {
  File file = kFile;
  file.size = size;
  return file;
}

File withExt(const char* ext) {
  File file = kFile;
  file.ext = ext;
  return file;
}

File withMtime(const char* mtime) {
  File file = kFile;
  file.mtime = mtime;
  return file;
}

File with(uint64_t size, const char* ext, const char* mtime) {
  File file = kFile;
  file.size = size;
  file.ext = ext;
  file.mtime = mtime;
  return file;
}

bool execute(Policy& policy, const File& file) {
  return policy.Execute(file.mtime, file.ctime, file.atime, file.size, file.ext);
}

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

}  // namespace

// Each row: the policy, the file, whether it compiles, the result, and the
// reason recorded after the evaluation ("" when none).
TEST(Policy, SelectsFilesAsTheLanguageSays) {
  struct Case {
    const char* policy;
    File file;
    bool compiles;
    bool result;
    const char* reason;
  } cases[] = {
      {"", kFile, false, false, "Invalid expression"},
      // Sizes are compared as 20-digit texts.
      {"size > 1000", withSize(999), true, false, ""},
      {"size > 1000", withSize(1001), true, true, ""},
      {"size>1000", withSize(1001), true, true, ""},
      {"size = 1001", withSize(1001), true, true, ""},
      {"size < 99999999999999999999", withSize(UINT64_MAX), true, true, ""},
      {"size > 123456789012345678901", kFile, false, false,
       "The length given for size is too long"},
      // A year by the calendar dates.
      {"mtime >= 20120101 and mtime < 20130101", withMtime("20111231"), true, false, ""},
      {"mtime >= 20120101 and mtime < 20130101", withMtime("20120101"), true, true, ""},
      {"mtime >= 20120101 and mtime < 20130101", withMtime("20121231"), true, true, ""},
      {"mtime >= 20120101 and mtime < 20130101", withMtime("20130101"), true, false, ""},
      {"mtime > 2012010", kFile, false, false, "The date format must be yyyymmdd"},
      {"atime > 201201011", kFile, false, false, "The date format must be yyyymmdd"},
      {"mtime = 20120615", kFile, true, true, ""},
      {"ctime = 20100101", kFile, true, true, ""},
      {"atime = 20050505", kFile, true, true, ""},
      {"atime > 20100101", kFile, true, false, ""},
      // The quoted literal is a pattern searched in the extension, whatever
      // the operator.
      {"ext = 'txt'", withExt("txt"), true, true, ""},
      {"ext = 'txt'", withExt("txt2"), true, true, ""},
      {"ext = 'txt'", withExt("atxt"), true, true, ""},
      {"ext = 'txt'", withExt("doc"), true, false, ""},
      {"ext = 'txt'", withExt("TXT"), true, false, ""},
      {"ext = '^txt$'", withExt("txt"), true, true, ""},
      {"ext = '^txt$'", withExt("txt2"), true, false, ""},
      {"ext > 'txt'", withExt("txt2"), true, true, ""},
      {"ext > 'txt'", withExt("doc"), true, false, ""},
      {"ext < 'z'", withExt("doc"), true, false, ""},
      {"ext = ''", withExt(""), true, true, ""},
      {"ext = 'a('", kFile, true, false, "Invalid expression"},
      // The toolkit's syntax: "\d" is a digit.
      {"ext = '^mp\\d$'", withExt("mp3"), true, true, ""},
      // "and" and "or" group from the right.
      {"size > 5 and ext = 'log' or mtime < 20000101", with(3, "log", "19990101"), true, false, ""},
      {"size > 5 or ext = 'log' and mtime < 20000101", with(10, "doc", "20120615"), true, true, ""},
      // "!" reaches to the end of the expression or of its group.
      {"! (size > 5) and ext = 'log'", with(10, "doc", "20120615"), true, true, ""},
      {"! size > 5 and ext = 'log'", with(10, "doc", "20120615"), true, true, ""},
      {"(! size > 5) and ext = 'log'", with(10, "doc", "20120615"), true, false, ""},
      {"(size>1000 and ext='txt')or !mtime<20120101", with(1001, "txt", "20110101"), true, true,
       ""},
      {"(size>1000 and ext='txt')or !mtime<20120101", with(999, "txt", "20120101"), true, true, ""},
      {"(size>1000 and ext='txt')or !mtime<20120101", with(999, "txt", "20110101"), true, false,
       ""},
      {"(size > 1 and size > 2 and size > 3) or mtime > 20000101", withSize(0), true, true, ""},
      // A surplus "(" is dropped; a surplus ")" only empties the operators,
      // which here ends the reach of "!".
      {"( size > 5", withSize(10), true, true, ""},
      {"! size > 5 ) or ext = 'txt'", with(10, "txt", "20120615"), true, true, ""},
      // Tokens outside the language.
      {"size > 5 AND ext = 'txt'", kFile, false, false, "Invalid token"},
      {"Size > 5", kFile, false, false, "Invalid token"},
      {"size > 10MB", kFile, false, false, "Invalid token"},
      {"size >\t5", kFile, false, false, "Invalid token"},
      {"ext = 'a b'", kFile, false, false, "Invalid token"},
      {"size == 5", kFile, false, false, "Invalid token"},
      {"! size", kFile, false, false, "Invalid expression"},
      // A date compared with a quoted text, quotes included.
      {"mtime > '2000'", kFile, true, true, ""},
      {"mtime < '2000'", kFile, true, false, ""},
      // With the literal on the left the empty text is compared.
      {"20000101 < mtime", withMtime("19990101"), true, true, ""},
      {"20000101 <= mtime", kFile, true, true, ""},
      {"20000101 > mtime", withMtime("20120615"), true, false, ""},
      {"20000101 >= mtime", kFile, true, false, ""},
      {"20000101 = mtime", kFile, true, false, ""},
      // Errors that only evaluating finds.
      {"'mtime' > 20000101", kFile, true, false, "Invalid atime/ctime/mtime expression"},
      {"size > 5 and", kFile, true, false, "Invalid expression"},
      {"size ! ext", kFile, true, false, "Invalid expression"},
      {"size size > 5", kFile, true, false, "Invalid expression"},
      {"(size > 5) (size > 6)", kFile, true, false, "Invalid expression"},
  };
  for (const Case& c : cases) {
    Policy policy(c.policy);
    policy.CreateRPNStack();
    EXPECT_EQ(policy.isOk(), c.compiles) << '"' << c.policy << '"';
    EXPECT_EQ(execute(policy, c.file), c.result) << '"' << c.policy << '"';
    EXPECT_EQ(text(policy.getErrorReason()), c.reason) << '"' << c.policy << '"';
    EXPECT_EQ(policy.isOk(), *c.reason == '\0') << '"' << c.policy << '"';
  }
}

// A compile error stays; an evaluation error lasts until the next evaluation.
TEST(Policy, CompileErrorsArePermanentEvaluationErrorsAreNot) {
  Policy failing("'ctime' = 20000101");
  failing.CreateRPNStack();
  ASSERT_TRUE(failing.isOk());
  EXPECT_FALSE(execute(failing, kFile));
  EXPECT_FALSE(failing.isOk());
  EXPECT_FALSE(execute(failing, kFile));
  EXPECT_EQ(text(failing.getErrorReason()), "Invalid atime/ctime/mtime expression");

  Policy policy("size > 5");
  policy.CreateRPNStack();
  policy.setError("Invalid expression");
  EXPECT_FALSE(policy.isOk());
  EXPECT_TRUE(execute(policy, kFile));
  EXPECT_TRUE(policy.isOk());
  EXPECT_EQ(text(policy.getErrorReason()), "");

  policy.setError("Invalid expression");
  policy.setErrorSetup("Invalid token");
  EXPECT_FALSE(execute(policy, kFile));
  EXPECT_EQ(text(policy.getErrorReason()), "Invalid token");
  policy.setError("Invalid expression");
  EXPECT_FALSE(execute(policy, kFile));
  EXPECT_FALSE(policy.isOk());
}

// The debug texts, and silence without setDebug.
TEST(Policy, DebugOutput) {
  Policy policy("size > 5 and ext = 'txt'");
  policy.setDebug();
  testing::internal::CaptureStdout();
  policy.CreateRPNStack();
  EXPECT_TRUE(execute(policy, withSize(10)));
  policy.State();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "TOKEN size\nTOKEN >\nTOKEN 5\nTOKEN and\nTOKEN ext\nTOKEN =\nTOKEN 'txt'\n"
            "Dump Operators\nDump Stack\nand\n=\n'txt'\next\n>\n5\nsize\nEND OF DUMP\n"
            "STACK size\nSTACK 00000000000000000005\nSTACK >\n"
            "value 00000000000000000010 compare 00000000000000000005\n"
            "STACK ext\nSTACK 'txt'\nSTACK =\nvalue txt compare txt\nSTACK and\n"
            "STATE\nRequest = size > 5 and ext = 'txt'\n");

  // An evaluation that fails leaves its operands and truth values behind.
  Policy leftovers("(size > 50) (ext = 'txt') mtime atime");
  leftovers.CreateRPNStack();
  EXPECT_FALSE(execute(leftovers, withSize(10)));
  leftovers.setDebug();
  testing::internal::CaptureStdout();
  leftovers.dumpCalcs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Results Calc Stack\natime\nmtime\nDump Results Stack\n1\n0\nEND OF DUMP\n");

  // Compiling that stops at a bad token leaves its operators behind.
  Policy stopped("( size > 5 AND");
  stopped.CreateRPNStack();
  stopped.setDebug();
  testing::internal::CaptureStdout();
  stopped.dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Dump Operators\n>\n(\nDump Stack\n5\nsize\nEND OF DUMP\n");

  Policy quiet("size > 5");
  testing::internal::CaptureStdout();
  quiet.CreateRPNStack();
  EXPECT_TRUE(execute(quiet, withSize(10)));
  quiet.State();
  quiet.dump();
  quiet.dumpCalcs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
