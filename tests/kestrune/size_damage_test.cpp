// Containers whose sizes do not add up, reverted through the real Kestrune
// binary: a header whose plain size differs from the index's or from what
// recovery finds, a copy cut short at the first, a middle or the last block,
// a copy that lost only the index block at its end (read by scanning its
// blocks), and an empty size over blocks that hold data. Built by the test builder
// (its --set-header and --cut options) in clean, padding-mode, unclean,
// indexless and partly converted containers. A row that reverts gives exactly
// the plain file; every other row fails with its code and numbered line, and
// its target holds no more than a start of the plain file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

std::string PlainData(size_t size) {
  std::mt19937 gen(29);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 23) : static_cast<char>(gen());
  return data;
}

struct Row {
  const char* name;
  const char* options;  // builder options after --block-size 61440
  int exitCode;
  std::string logPart;  // a piece of the engine log; empty for none
};

const std::string k1950 = "QVR-1950 (LOGFS) Error: File size in header differs from index. ";
const std::string k1951 = "QVR-1951 (LOGFS) Error: Recovered file size below header. ";
const std::string k1986 = "QVR-1986 (LOGFS) Error: Failed Read File (";

const Row kRows[] = {
    // Clean containers: the header against the index.
    {"clean", "", 123, ""},
    {"clean, header 1000 bytes below the index", "--set-header FileSize-=1000", 125,
     k1950 + "FileSize=299000 IndexFileSize=300000\n"},
    {"clean, header 1 byte below the index", "--set-header FileSize-=1", 125,
     k1950 + "FileSize=299999 IndexFileSize=300000\n"},
    {"clean, header above the index", "--set-header FileSize+=1000", 125,
     "QVR-1986 (LOGFS) Error: Failed Read File (pos=262144 , len=38856).\n"},
    {"clean, header size 0", "--set-header FileSize=0", 125,
     k1950 + "FileSize=0 IndexFileSize=300000\n"},
    {"padding, header 1 byte below the index", "--padding --set-header FileSize-=1", 125,
     k1950 + "FileSize=299999 IndexFileSize=300000\n"},
    {"padding, header size 0", "--padding --set-header FileSize=0", 125,
     k1950 + "FileSize=0 IndexFileSize=300000\n"},
    // Clean copies that lost the index block at their end: every data block is
    // whole, so scanning them gives the plain file. A header naming a first
    // index block far beyond the file reads the same way.
    {"clean, cut at the index", "--cut index+0", 123, ""},
    {"clean, first index block far beyond the file", "--set-header FirstIndexBlockID=0x7FFFFFFF",
     123, ""},
    {"clean, first index block just below none",
     "--cut index+0 --set-header "
     "FirstIndexBlockID=0xFFFFFFFE",
     123, ""},
    {"padding, cut at the index", "--padding --cut index+0", 123, ""},
    // Clean copies cut inside their data: less than the header names.
    {"clean, cut in the first block", "--cut first+30000", 125, k1986 + "pos=0 , len=65536).\n"},
    {"clean, cut in a middle block", "--cut middle+30000", 125, k1986},
    {"clean, cut in the last block", "--cut last+100", 125, k1986},
    // Not closed cleanly: recovery against the header.
    {"unclean", "--unclean", 123, ""},
    {"unclean, header older than the last logs", "--unclean --set-header FileSize-=5000", 123, ""},
    {"unclean, header 1 byte above what is recovered", "--unclean --set-header FileSize=300001",
     124, k1951 + "FileSize=300001 RecoveredFileSize=300000\n"},
    {"unclean, cut at the index", "--unclean --cut index+0", 123, ""},
    {"unclean, first index block far beyond the file",
     "--unclean --set-header FirstIndexBlockID=0x7FFFFFFF", 123, ""},
    {"unclean, cut in the first block", "--unclean --cut first+30000", 124,
     k1951 + "FileSize=267264 RecoveredFileSize="},
    {"unclean, cut in a middle block", "--unclean --cut middle+30000", 124,
     k1951 + "FileSize=267264 RecoveredFileSize="},
    {"unclean, cut in the last block", "--unclean --cut last+100", 124,
     k1951 + "FileSize=267264 RecoveredFileSize="},
    {"padding unclean, cut in a middle block", "--padding --unclean --cut middle+30000", 124,
     k1951 + "FileSize=272384 RecoveredFileSize="},
    {"no index", "--no-index", 123, ""},
    {"no index, cut in the first block", "--no-index --cut first+30000", 124,
     k1951 + "FileSize=300000 RecoveredFileSize="},
    {"no index, cut in a middle block", "--no-index --cut middle+30000", 124,
     k1951 + "FileSize=300000 RecoveredFileSize="},
    {"no index, cut in the last block", "--no-index --cut last+100", 124,
     k1951 + "FileSize=300000 RecoveredFileSize="},
    {"padding, no index, cut in a middle block", "--padding --no-index --cut middle+30000", 124,
     k1951 + "FileSize=300000 RecoveredFileSize="},
    {"no index, header 1 byte above what is recovered", "--no-index --set-header FileSize+=1", 124,
     k1951 + "FileSize=300001 RecoveredFileSize=300000\n"},
    // Partly converted containers with an empty size.
    {"partly converted", "--dv 1", 123, ""},
    {"partly converted, size 0", "--dv 1 --set-header FileSize=0", 124,
     "QVR-1953 (LOGFS) Error: Empty file holds data. FileSize=0 LogCount=1\n"},
    {"partly converted with index, size 0", "--dv 3 --set-header FileSize=0", 125,
     k1950 + "FileSize=0 IndexFileSize=300000\n"},
};

TEST(KestruneSizeDamage, SizesThatDoNotAddUpNeverRevert) {
  const std::string plain = PlainData(300000);
  TestDir built;
  const std::string plainPath = Put(built, "plain", plain);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    TestDir dir;
    const std::string in = dir.file("c.cmp");
    const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                            "/tools/mkcontainer.py' --block-size 61440 " + row.options + " '" +
                            plainPath + "' '" + in + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string out = Put(dir, "target", "");
    const std::string t = Put(dir, "transfer", in + "\n" + out + "\n");
    const RunResult r = RunEngine(dir, {"-f", t});
    EXPECT_EQ(r.exitCode, row.exitCode) << Log(dir);
    EXPECT_TRUE(Contains(Log(dir), row.logPart)) << Log(dir);
    const std::string got = TestDir::ReadFile(out);
    if (row.exitCode == 123) {
      EXPECT_TRUE(got == plain) << got.size() << " bytes";
    } else {
      EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
      // Refused at the open: the target is not touched.
      if (row.exitCode == 124) {
        EXPECT_EQ(got, "");
      }
    }
  }
}

// An index in front of its data blocks, and a copy cut after the second of
// them: the index names blocks the file does not reach. Not closed
// cleanly, the index is loaded at the open, which fails; closed cleanly, the
// first read of that block fails.
TEST(KestruneSizeDamage, IndexNamingBlocksBeyondTheFileNeverReverts) {
  const std::string plain = PlainData(300000);
  for (int closed : {0, 1}) {
    SCOPED_TRACE(closed);
    TestDir dir;
    const std::string plainPath = Put(dir, "plain", plain);
    const std::string in = dir.file("c.cmp");
    const std::string script = Put(
        dir, "c.py",
        "import sys\nsys.path.insert(0, '" + std::string(ENGINE_SOURCE_DIR) +
            "/tools')\nfrom mkcontainer import *\nplain = open('" + plainPath +
            "', 'rb').read()\nc = Container(61440)\npieces = [(p, plain[p:p + 1024]) for p in "
            "range(0, len(plain), 1024)]\nrecords, block = [], 1\nwhile pieces:\n"
            "    for i, (pos, n, _) in enumerate(c.data(block, pieces, allow_cut=False)):\n"
            "        records.append(index_record(block, pos, n, 0, 1 if i == 0 else 0))\n"
            "        pieces.pop(0)\n    block += 1\nassert block >= 4\n"
            "c.index(0, [records[:len(records) // 2], records[len(records) // 2:]])\n"
            "img = c.image(len(plain), 0, " +
            std::to_string(closed) + ")\nopen('" + in + "', 'wb').write(img[:512 + 3 * 61440])\n");
    ASSERT_EQ(std::system(("python3 '" + script + "'").c_str()), 0);
    const std::string out = Put(dir, "target", "");
    const RunResult r = RunEngine(dir, {"-i", in, "-o", out});
    const std::string log = Log(dir);
    if (closed == 0) {
      EXPECT_EQ(r.exitCode, 124) << log;
      EXPECT_TRUE(Contains(log,
                           "QVR-1952 (LOGFS) Error: Log in block beyond the file. BlockID=3 "
                           "DiskBlockCount=3\n"))
          << log;
      EXPECT_EQ(TestDir::ReadFile(out), "");
    } else {
      EXPECT_EQ(r.exitCode, 125) << log;
      EXPECT_TRUE(Contains(log, "QVR-1402 (LOGFS) Error: ReadBlock: Read Out-Of-File BlockID=3 "))
          << log;
      const std::string got = TestDir::ReadFile(out);
      EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
    }
  }
}

// A file cut or emptied after its header was written: the writer puts an
// end-of-file mark into its block and its index, and the header, not closed
// cleanly, still names the larger size. The index ends the file, so it
// reverts to what lies before the mark; that is no copy cut short (1951).
TEST(KestruneSizeDamage, AnUncleanFileItsIndexEndsBelowTheHeaderRevertsToThatEnd) {
  const std::string plain = PlainData(5000);
  for (int cut : {2000, 0}) {
    SCOPED_TRACE(cut);
    TestDir dir;
    const std::string plainPath = Put(dir, "plain", plain);
    const std::string in = dir.file("c.cmp");
    const std::string script =
        Put(dir, "c.py",
            "import sys\nsys.path.insert(0, '" + std::string(ENGINE_SOURCE_DIR) +
                "/tools')\nfrom mkcontainer import *\nplain = open('" + plainPath +
                "', 'rb').read()\nc = Container(61440)\n"
                "logs = [(p, plain[p:p + 1000]) for p in range(0, len(plain), 1000)]\n"
                "logs.append((" +
                std::to_string(cut) +
                ", b''))\n"
                "placed = c.data(0, logs)\nassert len(placed) == len(logs)\n"
                "c.index(1, [[index_record(0, p, n, 0, 1 if i == 0 else 0) "
                "for i, (p, n, _) in enumerate(placed)]])\n"
                "open('" +
                in + "', 'wb').write(c.image(len(plain), 1, 0))\n");
    ASSERT_EQ(std::system(("python3 '" + script + "'").c_str()), 0);
    const std::string out = Put(dir, "target", "");
    const std::string t = Put(dir, "transfer", in + "\n" + out + "\n");
    const RunResult r = RunEngine(dir, {"-f", t});
    EXPECT_EQ(r.exitCode, cut == 0 ? 132 : 123) << Log(dir);
    EXPECT_FALSE(Contains(Log(dir), "QVR-")) << Log(dir);
    EXPECT_TRUE(TestDir::ReadFile(out) == plain.substr(0, static_cast<size_t>(cut)));
  }
}

}  // namespace
