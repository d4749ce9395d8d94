// Containers that were not closed cleanly, reverted through the real Kestrune
// binary: built with the test container builder, targets checked byte for
// byte, or the documented failure code when the container cannot be trusted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "kestrune_run.h"

using namespace kestrune_test;

namespace {

constexpr char kNeedsReadRoad[] = "needs the read road";

std::string PlainData(size_t size, unsigned seed = 11) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 23) : static_cast<char>(gen());
  return data;
}

std::string MakeContainer(const TestDir& dir, const std::string& name, const std::string& plain,
                          const std::string& options) {
  const std::string plainPath = Put(dir, name + ".plain", plain);
  const std::string out = dir.file(name);
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' " + options + " '" + plainPath + "' '" + out +
                          "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

// A container from a builder script (module API); the script sets img.
std::string MakeScripted(const TestDir& dir, const std::string& name, const std::string& body) {
  const std::string out = dir.file(name);
  const std::string script = Put(dir, name + ".py",
                                 "import sys\nsys.path.insert(0, '" + std::string(ENGINE_SOURCE_DIR) +
                                     "/tools')\nfrom mkcontainer import *\n" + body +
                                     "\nopen('" + out + "', 'wb').write(img)\n");
  EXPECT_EQ(std::system(("python3 '" + script + "'").c_str()), 0);
  return out;
}

RunResult Revert(const TestDir& dir, const std::string& in, const std::string& out) {
  const std::string t = Put(dir, "run.transfer", in + "\n" + out + "\n");
  return RunEngine(dir, {"-f", t}, "run");
}

// Reverts exactly to the plain bytes.
TEST(KestruneRecovery, UncleanContainersRevertExactly) {
  const struct {
    const char* name;
    const char* options;
  } rows[] = {
      {"no index", "--block-size 61440 --no-index"},
      {"index misses the last blocks", "--block-size 61440 --unclean"},
      {"padding, unclean", "--block-size 61440 --padding --unclean"},
      {"small logs, no index", "--block-size 61440 --log-size 512 --no-index"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestDir dir;
    const std::string plain = PlainData(300000);
    const std::string in = MakeContainer(dir, "c", plain, row.options);
    const std::string out = Put(dir, "target", "");
    const RunResult r = Revert(dir, in, out);
    EXPECT_EQ(r.exitCode, 123) << Log(dir);
    EXPECT_EQ(TestDir::ReadFile(out), plain);
  }
}

// Written with Adler-32 and read with the default CRC-32C setting: no log is
// valid, and the revert fails instead of giving an empty file.
TEST(KestruneRecovery, NoValidLogIsAFailure) {
  TestDir dir;
  const std::string in = MakeContainer(dir, "c", PlainData(50000), "--block-size 61440 --adler --no-index");
  const std::string out = Put(dir, "target", "");
  const RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 124) << Log(dir);
  EXPECT_TRUE(Contains(Log(dir), "QVR-1312")) << Log(dir);
}

// A recovered log one byte beyond 1536 GiB: message 1311 and exit 124.
TEST(KestruneRecovery, LogBeyondMaxFileSize) {
  TestDir dir;
  const std::string in = MakeScripted(
      dir, "c",
      "c = Container(61440)\nc.data(0, [((1536 << 30) + 1, b'z' * 10)])\nimg = c.image(0, NO_BLOCK, 0)\n");
  const std::string out = Put(dir, "target", "");
  const RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 124) << Log(dir);
  EXPECT_TRUE(Contains(Log(dir), "QVR-1311")) << Log(dir);
}

}  // namespace
