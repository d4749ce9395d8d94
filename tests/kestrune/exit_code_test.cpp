// Rows of the exit-code table that the other end-to-end files leave open:
// a real revert through a CRLF transfer file, and a target write that fails
// for another reason than a full device.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

std::string PlainData(size_t size, unsigned seed = 5) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 23) : static_cast<char>(gen());
  return data;
}

// A container built by a builder script (module API) that sets img.
std::string MakeScripted(const TestDir& dir, const std::string& name, const std::string& body) {
  const std::string out = dir.file(name);
  const std::string script =
      Put(dir, name + ".py",
          "import sys\nsys.path.insert(0, '" + std::string(ENGINE_SOURCE_DIR) +
              "/tools')\nfrom mkcontainer import *\n" + body + "\nopen('" + out +
              "', 'wb').write(img)\n");
  EXPECT_EQ(std::system(("python3 '" + script + "'").c_str()), 0);
  return out;
}

std::string MakeContainer(const TestDir& dir, const std::string& name, const std::string& plain) {
  const std::string plainPath = Put(dir, name + ".plain", plain);
  return MakeScripted(dir, name,
                      "img, _ = build_from_plain(open('" + plainPath +
                          "', 'rb').read(), block_size=61440)");
}

TEST(KestruneExitCodes, CrlfTransferFileReverts) {
  TestDir dir;
  const std::string plain = PlainData(140000);
  const std::string in = MakeContainer(dir, "c", plain);
  const std::string out = Put(dir, "target", "");
  const std::string t = Put(dir, "t", in + "\r\n" + out + "\r\n");
  RunResult r = RunEngine(dir, {"-f", t});
  EXPECT_EQ(r.exitCode, 123);
  EXPECT_TRUE(TestDir::ReadFile(out) == plain);
  EXPECT_EQ(TestDir::ReadFile(t), in + "\r\n" + out + "\r\n");
}

// A write that fails with another error than a full device (here the file
// size limit: EFBIG) ends with 124; the whole steps before it stay.
TEST(KestruneExitCodes, OtherWriteFailureExits124) {
  TestDir dir;
  const std::string plain = PlainData(300000);
  const std::string in = MakeContainer(dir, "c", plain);
  const std::string out = Put(dir, "target", "");
  const std::string t = Put(dir, "t", in + "\n" + out + "\n");
  // The limit and the ignored signal are inherited by the engine.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limit = old;
  limit.rlim_cur = 3 * 65536;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  const pid_t pid = Start(dir, {"-f", t});
  std::signal(SIGXFSZ, previous);
  setrlimit(RLIMIT_FSIZE, &old);
  RunResult r = Wait(dir, pid);
  EXPECT_EQ(r.exitCode, 124);
  const std::string log = Log(dir);
  EXPECT_TRUE(Contains(log, "QVR-1978 (LOGFS) Error: WriteFile Failed (error=27)\n")) << log;
  EXPECT_TRUE(Contains(log,
                       "QVR-1987 (LOGFS) Error: Failed Write File (error=27 , pos=196608 , "
                       "len=65536).\n"));
  EXPECT_TRUE(TestDir::ReadFile(out) == plain.substr(0, 3 * 65536));
}

}  // namespace

// A target or report that is the container itself (or the target) would be
// written over what is being read: refused before anything is written, and
// every file stays as it was.
TEST(KestruneExitCodes, OutputOrReportThatIsAnotherArgumentIsRefused) {
  TestDir dir;
  const std::string plain = PlainData(140000);
  const std::string in = MakeContainer(dir, "c", plain);
  const std::string container = TestDir::ReadFile(in);
  const std::string link = dir.file("link-to-c");
  ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
  const std::string out = Put(dir, "target", "kept");

  struct Row {
    std::vector<std::string> args;
    int exitCode;
  } rows[] = {
      {{"-i", in, "-o", in}, 124},
      {{"-i", in, "-o", link}, 124},
      {{"-i", in, "-o", out, "-r", in}, 1},
      {{"-i", in, "-o", out, "-r", out}, 1},
  };
  for (const Row& row : rows) {
    RunResult r = RunEngine(dir, row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.args[3] << " " << row.args.size();
    EXPECT_TRUE(TestDir::ReadFile(in) == container) << "the container was changed";
    EXPECT_EQ(TestDir::ReadFile(out), "kept");
  }
  // Through a transfer file, the target is recognised as the container too.
  const std::string t = Put(dir, "t", in + "\n" + link + "\n");
  EXPECT_EQ(RunEngine(dir, {"-f", t}).exitCode, 124);
  EXPECT_TRUE(TestDir::ReadFile(in) == container);
  EXPECT_TRUE(Contains(Log(dir), "QVR-1981 (LOGFS) Error: Output file '"));
}
