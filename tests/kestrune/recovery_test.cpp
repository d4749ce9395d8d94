// Containers that were not closed cleanly, reverted through the real Kestrune
// binary: built with the test container builder, targets checked byte for
// byte, or the documented failure code when the container cannot be trusted.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <random>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

std::string MakeContainer(const TestDir& dir, const std::string& name, const std::string& plain,
                          const std::string& options) {
  const std::string plainPath = Put(dir, name + ".plain", plain);
  const std::string out = dir.file(name);
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) + "/tools/mkcontainer.py' " +
                          options + " '" + plainPath + "' '" + out + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

// A container from a builder script (module API); the script sets img.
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
    const std::string plain = MixedPlain(300000);
    const std::string in = MakeContainer(dir, "c", plain, row.options);
    const std::string out = Put(dir, "target", "");
    const RunResult r = Revert(dir, in, out);
    EXPECT_EQ(r.exitCode, 123) << Log(dir);
    EXPECT_EQ(TestDir::ReadFile(out), plain);
  }
}

// A container and its expected plain bytes from the recovery container
// script beside this file (tests/kestrune/recovery_containers.py).
struct Built {
  std::string container;
  std::string expected;
};

Built MakeKind(const TestDir& dir, const std::string& kind) {
  Built b{dir.file(kind + ".cmp"), dir.file(kind + ".expected")};
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tests/kestrune/recovery_containers.py' " + kind + " '" + b.container +
                          "' '" + b.expected + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return b;
}

// Unindexed containers built block by block: overwritten ranges, and more
// than 100 blocks that are not data or scan empty before the data. Every row
// reverts to exactly its expected bytes. Damaged blocks and containers cut
// short fail instead (DamagedBlocksFailTheRevert, CutContainerFails).
TEST(KestruneRecovery, BuiltContainersRevertExactly) {
  const char* kinds[] = {"overwritten", "zero-99",   "zero-100",  "zero-101", "zero-150",
                         "empty-99",    "empty-100", "empty-101", "empty-150"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    TestDir dir;
    const Built b = MakeKind(dir, kind);
    const std::string out = Put(dir, "target", "");
    const RunResult r = Revert(dir, b.container, out);
    EXPECT_EQ(r.exitCode, 123) << Log(dir);
    const std::string got = TestDir::ReadFile(out);
    const std::string want = TestDir::ReadFile(b.expected);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want)
        << "first difference at "
        << std::distance(got.begin(),
                         std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first);
    EXPECT_EQ(Contains(Log(dir), "QVR-1343"), std::string(kind) == "cut") << Log(dir);
  }
}

// Damaged blocks among good ones, not the last block written: the damaged
// start of the second block's stream, and a wrong end-of-block check of the
// first block. The revert fails (exit 124, message 1342) and the target stays
// empty.
TEST(KestruneRecovery, DamagedBlocksFailTheRevert) {
  const struct {
    const char* kind;
    const char* line;
  } rows[] = {
      {"damaged-start",
       "ProceedRecovery: damaged data block BlockID=1 Offset=1 BlockLen=0 (inflate error in a log "
       "header)"},
      {"damaged-eob", "ProceedRecovery: damaged data block BlockID=0 Offset="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    TestDir dir;
    const Built b = MakeKind(dir, row.kind);
    const std::string out = Put(dir, "target", "");
    const RunResult r = Revert(dir, b.container, out);
    EXPECT_EQ(r.exitCode, 124) << Log(dir);
    EXPECT_TRUE(Contains(Log(dir), std::string("QVR-1342 (LOGFS) Error: ") + row.line)) << Log(dir);
    EXPECT_EQ(TestDir::ReadFile(out), "");
  }
}

// A container that ends inside its last block's stream recovers less than
// its header names: a copy cut short, not a file to revert.
TEST(KestruneRecovery, CutContainerFails) {
  TestDir dir;
  const Built b = MakeKind(dir, "cut");
  const std::string out = Put(dir, "target", "");
  const RunResult r = Revert(dir, b.container, out);
  EXPECT_EQ(r.exitCode, 124) << Log(dir);
  EXPECT_TRUE(Contains(Log(dir),
                       "QVR-1951 (LOGFS) Error: Recovered file size below header. "
                       "FileSize=300000 RecoveredFileSize="))
      << Log(dir);
  EXPECT_EQ(TestDir::ReadFile(out), "");
}

// More logs than one index data buffer holds: the further index records go to
// secondary buffers, no log is dropped (no message 1118).
TEST(KestruneRecovery, MoreLogsThanOneIndexBuffer) {
  const char* rows[] = {"--block-size 61440 --log-size 64 --no-index",
                        "--block-size 61440 --log-size 100 --unclean"};
  for (const char* options : rows) {
    SCOPED_TRACE(options);
    TestDir dir;
    const std::string plain = MixedPlain(400000, 3);  // 4000 or more logs, 1024 records a buffer
    const std::string in = MakeContainer(dir, "c", plain, options);
    const std::string out = Put(dir, "target", "");
    const RunResult r = Revert(dir, in, out);
    EXPECT_EQ(r.exitCode, 123) << Log(dir);
    EXPECT_FALSE(Contains(Log(dir), "QVR-1118")) << Log(dir);
    EXPECT_TRUE(TestDir::ReadFile(out) == plain);
  }
}

// The engine as a child with its stack limited to stackBytes (set in the
// child before exec, so the limit holds for the whole run).
RunResult RevertWithStack(const TestDir& dir, const std::string& in, const std::string& out,
                          rlim_t stackBytes) {
  dir.UseAsLogDir();
  const std::string t = Put(dir, "run.transfer", in + "\n" + out + "\n");
  const std::string outPath = dir.file("run.out");
  const std::string errPath = dir.file("run.err");
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_STACK, &lim) != 0) _exit(249);
    lim.rlim_cur = stackBytes;
    if (setrlimit(RLIMIT_STACK, &lim) != 0) _exit(248);
    int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fdErr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdOut < 0 || fdErr < 0) _exit(250);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(251);
    char* argv[] = {const_cast<char*>(Binary()), const_cast<char*>("-f"),
                    const_cast<char*>(t.c_str()), nullptr};
    execv(Binary(), argv);
    _exit(252);
  }
  return Wait(dir, pid, "run");
}

// Many thousand unindexed blocks (and 150 zero blocks among them) recover
// under a 1 MiB stack: the driver's re-entries do not nest per block.
TEST(KestruneRecovery, ManyBlocksUnderReducedStack) {
  TestDir dir;
  const Built b = MakeKind(dir, "many-6000");
  const std::string out = Put(dir, "target", "");
  const RunResult r = RevertWithStack(dir, b.container, out, 1u << 20);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitCode, 123) << Log(dir);
  const std::string want = TestDir::ReadFile(b.expected);
  ASSERT_EQ(want.size(), 6000u * 40u);
  EXPECT_TRUE(TestDir::ReadFile(out) == want);
}

// Written with Adler-32 and read with the default CRC-32C setting: no log is
// valid, and the revert fails instead of giving an empty file.
TEST(KestruneRecovery, NoValidLogIsAFailure) {
  TestDir dir;
  const std::string in =
      MakeContainer(dir, "c", MixedPlain(50000), "--block-size 61440 --adler --no-index");
  const std::string out = Put(dir, "target", "");
  const RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 124) << Log(dir);
  EXPECT_TRUE(Contains(Log(dir), "QVR-1312")) << Log(dir);
}

// Not closed cleanly, header size 0, blocks that hold nothing behind their
// type byte (allocated, never written further): an empty file, 132. A block
// that holds a byte which no valid log accounts for is still a failure.
TEST(KestruneRecovery, BlocksOfZerosAreAnEmptyFile) {
  struct Row {
    const char* name;
    const char* body;  // builder script; sets img
    int exitCode;
  } const rows[] = {
      {"one data block of zeros",
       "img = header_sector(0, 61440, NO_BLOCK, 0) + b'\\x01' + bytes(61439)", 132},
      {"three blocks of zeros, 32768 bytes",
       "img = header_sector(0, 32768, NO_BLOCK, 0) + (b'\\x01' + bytes(32767)) * 3", 132},
      {"a data block cut short and a block never typed",
       "img = header_sector(0, 61440, NO_BLOCK, 0) + bytes(61440) + b'\\x01' + bytes(100)", 132},
      {"a byte in the middle of a zero block",
       "img = bytearray(header_sector(0, 61440, NO_BLOCK, 0) + (b'\\x01' + bytes(61439)) * 2)\n"
       "img[512 + 61440 + 30000] = 7",
       124},
      {"a byte in the end-of-block check",
       "img = bytearray(header_sector(0, 61440, NO_BLOCK, 0) + b'\\x01' + bytes(61439))\n"
       "img[-1] = 1",
       124},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestDir dir;
    const std::string in = MakeScripted(dir, "c", row.body);
    const std::string out = Put(dir, "target", "");
    const RunResult r = Revert(dir, in, out);
    EXPECT_EQ(r.exitCode, row.exitCode) << Log(dir);
    EXPECT_EQ(Contains(Log(dir), "QVR-1312 (LOGFS) Error: ProceedRecovery: no valid log found"),
              row.exitCode == 124)
        << Log(dir);
    EXPECT_EQ(TestDir::ReadFile(out), "");
  }
  // The builder's own empty container without index.
  TestDir dir;
  const std::string in = MakeContainer(dir, "c", "", "--block-size 61440 --unclean --no-index");
  const std::string out = Put(dir, "target", "");
  EXPECT_EQ(Revert(dir, in, out).exitCode, 132) << Log(dir);
}

// The outcome of a revert whose `exitCode` is 123 or 124: 123 with the
// target exactly the plain file at `plainPath`; 124 with 1342 for block 0,
// the `damage` text, and an empty target.
void ExpectPlainOrDamageInBlock0(const TestDir& dir, const RunResult& r, int exitCode,
                                 const std::string& plainPath, const std::string& out,
                                 const char* damage) {
  EXPECT_EQ(r.exitCode, exitCode) << Log(dir);
  if (exitCode == 123) {
    EXPECT_TRUE(TestDir::ReadFile(out) == TestDir::ReadFile(plainPath));
  } else {
    EXPECT_TRUE(Contains(Log(dir),
                         "QVR-1342 (LOGFS) Error: ProceedRecovery: damaged data block "
                         "BlockID=0 Offset="))
        << Log(dir);
    EXPECT_TRUE(Contains(Log(dir), damage)) << Log(dir);
    EXPECT_EQ(TestDir::ReadFile(out), "");
  }
}

// Blocks filled up to their end by a writer that cuts a block's last log where
// the block ends, whatever the log's full length: with logs of 64 KiB that
// compress about 17 to 1, the last log of a block is cut when its full length
// would reach past the largest plain stream of a block (17 blocks). Only the
// bytes its stream yields count toward that size, so the container reverts.
// A block whose stream yields more than that size is damage.
TEST(KestruneRecovery, LastLogCutPastTheLargestPlainStream) {
  // Logs of 3500 random bytes and zeros; the builder's 17-block stop lifted,
  // so that only the room of a block ends it.
  const std::string writer =
      "import random\nimport mkcontainer\n"
      "mkcontainer.max_plain_length = lambda block_size: 1 << 40\n"
      "rnd = random.Random(7)\n"
      "def logs(n, noise):\n"
      "    return b''.join(bytes(rnd.getrandbits(8) for _ in range(noise)) + bytes(65536 - noise)\n"
      "                    for _ in range(n))\n";
  struct Row {
    const char* name;
    const char* body;
    int exitCode;
  } const rows[] = {
      {"blocks of 32768", "plain = logs(20, 3500)\nbs = 32768\n", 123},
      {"blocks of 61440", "plain = logs(40, 3500)\nbs = 61440\n", 123},
      {"text and zeros",
       "plain = logs(12, 3500) + bytes(100000) + b'share volume ' * 400\nbs = 32768\n", 123},
      {"a stream beyond 17 blocks", "plain = logs(200, 0)\nbs = 32768\n", 124},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestDir dir;
    const std::string plainPath = dir.file("c.plain");
    const std::string in = MakeScripted(
        dir, "c",
        writer + row.body + "open('" + plainPath +
            "', 'wb').write(plain)\n"
            "img, layout = build_from_plain(plain, block_size=bs, log_size=65536, index=False)\n"
            "cut = [b for b in layout['data_blocks'] if b['logs'] and b['logs'][-1][2]]\n"
            "over = [b for b in layout['data_blocks'] if b['plain_length'] > 17 * bs]\n"
            "assert cut and (not over) == " +
            (row.exitCode == 123 ? "True" : "False") + "\n");
    const std::string out = Put(dir, "target", "");
    ExpectPlainOrDamageInBlock0(dir, Revert(dir, in, out), row.exitCode, plainPath, out,
                                "(log length that cannot be one)");
  }
}

// A writer that stops a block's stream where it reaches the largest plain
// size (17 blocks), inside the block's last log, and never writes the block
// further: highly compressible data fills blocks that way long before their
// room. The last log is cut there (its end-of-block check over the bytes
// present), zeros lie behind the stream, and the rest of the log starts the
// next block. Such a container reverts; a byte behind such a stream, or an
// end-of-block check that does not match, is damage.
TEST(KestruneRecovery, AStreamStoppedAtTheLargestPlainSizeInsideItsLastLog) {
  const std::string writer =
      "import zlib\n"
      "def stopped(plain, bs, ls):\n"
      "    pieces = [(p, plain[p:p + ls]) for p in range(0, len(plain), ls)]\n"
      "    c = Container(bs)\n"
      "    bid = 0\n"
      "    while pieces:\n"
      "        comp = zlib.compressobj(1, zlib.DEFLATED, 15)\n"
      "        stream, used = b'', 0\n"
      "        block = bytearray(bs)\n"
      "        block[0] = 1\n"
      "        while pieces:\n"
      "            pos, data = pieces[0]\n"
      "            head = log_header(pos, len(data), 0, data)\n"
      "            take = min(len(data), max_plain_length(bs) - used - 16)\n"
      "            if take <= 0:\n"
      "                break\n"
      "            stream += comp.compress(head + data[:take]) + comp.flush(zlib.Z_SYNC_FLUSH)\n"
      "            used += 16 + take\n"
      "            if take < len(data):\n"
      "                block[bs - 4:] = cut_log_check(head, data[:take]).to_bytes(4, 'little')\n"
      "                pieces[0] = (pos + take, data[take:])\n"
      "                break\n"
      "            pieces.pop(0)\n"
      "        assert 1 + len(stream) <= bs - 4\n"
      "        block[1:1 + len(stream)] = stream\n"
      "        c.put(bid, bytes(block))\n"
      "        bid += 1\n"
      "    return c, bid\n"
      "text = b''.join([b'volume ', b'share ', b'report ', b'block '][i % 4] for i in range(1000))\n"
      "plain = bytes(3000000) + text[:5000]\n";
  struct Row {
    const char* name;
    int blockSize;
    const char* fault;  // python over block 0's bytes (b) of a block size bs
    int exitCode;
    const char* damage;
  } const rows[] = {
      {"blocks of 32768", 32768, "", 123, nullptr},
      {"blocks of 61440", 61440, "", 123, nullptr},
      {"a byte behind the stream", 32768, "b[bs - 100] = 0x5A\n", 124,
       "(inflate error in log data)"},
      {"an end-of-block check that does not match", 32768, "b[bs - 4] ^= 1\n", 124,
       "(check value mismatch)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestDir dir;
    const std::string plainPath = dir.file("c.plain");
    const std::string in =
        MakeScripted(dir, "c",
                     writer + "bs = " + std::to_string(row.blockSize) + "\nopen('" + plainPath +
                         "', 'wb').write(plain)\n"
                         "c, blocks = stopped(plain, bs, 65536)\n"
                         "assert blocks > 1\n"
                         "b = bytearray(c.blocks[0])\n" +
                         row.fault +
                         "c.put(0, bytes(b))\n"
                         "img = c.image(0, NO_BLOCK, 0)\n");
    const std::string out = Put(dir, "target", "");
    ExpectPlainOrDamageInBlock0(dir, Revert(dir, in, out), row.exitCode, plainPath, out,
                                row.damage);
  }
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
