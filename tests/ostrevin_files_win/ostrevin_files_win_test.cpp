// The Windows build's own behaviour of the file layer, on real files on
// wine's drive Z: the files opened through the security layer, the lister's
// path limit, the UTF-16 worker texts, the log's CR LF lines with the user
// and group lines, the transfer file written once in UTF-8, the place
// record's recovery by each file's volume serial and index, the link that
// never replaces a name, and the temporary names' secure random numbers,
// taken wholly under the file-system lock.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include "Ostrevin/Files/FileLayerHost.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/MyDirSimple.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/TransferFile.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Win/SecurityLock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/ostrevin_files_win/support/NameListing.h"
#include "tests/support/TestDir.h"

namespace {

wxString Wx(const std::string& utf8) { return wxString::FromUTF8(utf8); }

class FilesWin : public testing::Test {
 protected:
  void SetUp() override { FileLayerHost::install(); }

  // The error texts (504) that reached the window.
  std::vector<std::string> Errors() { return Texts(WORKER_ERROR); }

  // The texts of the records of `type` that reached the window.
  std::vector<std::string> Texts(int type) {
    window.drain();
    std::vector<std::string> texts;
    for (const auto& arrival : window.arrivals()) {
      if (arrival.record != nullptr && arrival.record->type == type) {
        texts.push_back(
            Utils::bufferToString(arrival.record->text2, arrival.record->length2).utf8_string());
      }
    }
    return texts;
  }

  TestDir dir;
  RecordingHandler window;
};

// A file open for reading is held without sharing: a second open fails until
// the first is closed; what is written through the toolkit's file arrives;
// an exclusive create refuses a name that exists.
TEST_F(FilesWin, RootFileHoldsTheFileAndWritesThroughTheToolkitsFile) {
  const std::string path = dir.file("d\xc3\xa9j\xc3\xa0.txt");
  RootFile writer;
  ASSERT_TRUE(writer.RootOpenWrite(Wx(path), false));
  ASSERT_EQ(writer.m_file.Write("plain", 5), 5u);
  ASSERT_TRUE(writer.RootClose());
  EXPECT_EQ(TestDir::ReadFile(path), "plain");

  RootFile reader;
  ASSERT_TRUE(reader.RootOpenRead(Wx(path), false));
  char bytes[8] = {};
  EXPECT_EQ(reader.m_file.Read(bytes, sizeof bytes), 5);
  RootFile second;
  EXPECT_FALSE(second.RootOpenRead(Wx(path), false));
  ASSERT_TRUE(reader.RootClose());
  EXPECT_TRUE(second.RootOpenRead(Wx(path), false));
  second.RootClose();

  RootFile fresh;
  errno = 0;
  EXPECT_FALSE(fresh.RootCreateNew(Wx(path), false));
  EXPECT_EQ(errno, EEXIST);
  // The refusal is the create's own, so the file that holds the name keeps
  // its bytes.
  EXPECT_EQ(TestDir::ReadFile(path), "plain");
  EXPECT_TRUE(fresh.RootCreateNew(Wx(dir.file("new")), false));
  EXPECT_TRUE(fresh.RootClose());
}

// Entries whose full path has 249 characters or more are not listed; the
// error names the path, as a file or as a folder. Real entries of the
// lengths around the limit.
TEST_F(FilesWin, ListerLeavesOutPathsBeyondTheLimitWithAnError) {
  const wxString root = Wx(dir.path());
  // The name that makes the lister's full path (root, separator, name) `length` long.
  const auto nameOf = [&](size_t length, char fill) {
    return std::string(length - root.length() - 1, fill);
  };
  TestDir::WriteFile(dir.file(nameOf(248, 'a')), "x");
  TestDir::WriteFile(dir.file(nameOf(249, 'b')), "x");
  ASSERT_TRUE(wxDir::Make(root + "/" + Wx(nameOf(248, 'c'))));
  ASSERT_TRUE(wxDir::Make(root + "/" + Wx(nameOf(249, 'd'))));
  wxArrayString files, dirs;
  MyDirSimple lister(files, dirs, nullptr);
  wxDir(root).Traverse(lister);
  ASSERT_EQ(files.GetCount(), 1u);
  EXPECT_TRUE(files[0].EndsWith(Wx(nameOf(248, 'a'))));
  ASSERT_EQ(dirs.GetCount(), 1u);
  EXPECT_TRUE(dirs[0].EndsWith(Wx(nameOf(248, 'c'))));
  std::vector<std::string> errors = Errors();
  std::sort(errors.begin(), errors.end());
  // The toolkit names the entries below the root with the system's separator.
  wxString native = root;
  native.Replace("/", "\\");
  const std::string separator = (native + wxFILE_SEP_PATH).utf8_string();
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "File Name Exceeds MAX_PATH 256 : " + separator + nameOf(249, 'b'),
                        "Folder Name Exceeds MAX_PATH 256 : " + separator + nameOf(249, 'd')}));
}

// A worker text is a UTF-16 copy: two bytes a character, a two-byte NUL,
// the length in characters; it reads back whole.
TEST(WorkerTextsWin, AreUtf16CopiesThatReadBack) {
  const wxString text =
      Wx("donn\xc3\xa9"
         "es/\xe6\x95\xb0\xe6\x8d\xae");
  int length = -1;
  char* copy = Utils::wxStringToBuffer(text, &length);
  ASSERT_EQ(length, 10);
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(copy);
  EXPECT_EQ(wide[4], L'\x00e9');
  EXPECT_EQ(wide[8], L'\x6570');
  EXPECT_EQ(wide[10], L'\0');
  EXPECT_EQ(Utils::bufferToString(copy, length), text);
  std::free(copy);
  EXPECT_EQ(Utils::bufferToString(nullptr, 3), wxString());
}

// Every line of the log ends in CR LF, the header's after the process id
// with the user and group lines, and a message's own line ends too.
TEST_F(FilesWin, LogLinesEndInCrLfAndTheHeaderNamesUserAndGroups) {
  const std::string path = dir.file("run.log");
  {
    StoreMessages log("OstrevinWin");
    ASSERT_TRUE(log.setFileName(Wx(path)));
    log.addMessage("first\nsecond\r\n", false);
  }
  const std::string text = TestDir::ReadFile(path);
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ASSERT_GT(at, 0u);
    EXPECT_EQ(text[at - 1], '\r') << at;
  }
  const size_t pid = text.find("  -=-  PID : ");
  ASSERT_NE(pid, std::string::npos);
  const size_t afterPid = text.find("\r\n", pid) + 2;
  StoreMessages names("x");
  const std::string groups = names.GetUserGroups().utf8_string();
  EXPECT_EQ(text.substr(afterPid, groups.size()), groups);
  EXPECT_EQ(text.substr(text.size() - 15), "first\r\nsecond\r\n");
}

// The transfer file holds the text in UTF-8, written once; its name may lie
// beyond ASCII.
TEST_F(FilesWin, TransferFileIsWrittenOnceInUtf8) {
  const std::string path = dir.file("rev_\xc3\xa9.log");
  const std::string text = "Z:\\a\\\xe6\x95\xb0.doc\nZ:\\b\\\xe6\x95\xb0.doc\n";
  EXPECT_TRUE(TransferFile::write(path, text));
  EXPECT_EQ(TestDir::ReadFile(path), text);
  EXPECT_FALSE(TransferFile::write(dir.file("missing dir") + "/x.log", text));
}

}  // namespace

namespace {

using ostrevin_win_test::Listing;

bool Exists(const std::string& path) { return wxFileName::Exists(Wx(path)); }

}  // namespace

// What a program that ended without tidying up left (its record object is
// never destroyed) is put right by the volume serial and file index of each
// recorded name: a parked original whose name is absent gets it back, a
// temporary target and a parking name beside its file go; a look-alike name
// nothing recorded, and a recorded name that now holds another file, stay.
TEST_F(FilesWin, RecordedNamesArePutRightAfterARunThatNeverTidied) {
  const auto in = [&](const std::string& name) { return dir.file(name); };
  TestDir::WriteFile(in("f"), "the original bytes\n");
  TestDir::WriteFile(in("g"), "g now");
  TestDir::WriteFile(in("12345.f"), "the user's own");
  TestDir::WriteFile(in("other"), "another file");
  PlaceRecord* leaked = new PlaceRecord(3);
  TestDir::WriteFile(in("10001.f"), "half a new file");
  leaked->temporary(Wx(in("10001.f")));
  const std::pair<std::string, std::string> parked[] = {{"f", "10002.f"}, {"g", "10003.g"}};
  for (const auto& [name, parking] : parked) {
    uint64_t volume = 0, index = 0;
    ASSERT_TRUE(PlaceRecord::identityOf(in(name), &volume, &index));
    ASSERT_EQ(FileSeam::link(in(name), in(parking)), 0);
    leaked->parking(Wx(in(parking)), Wx(in(name)), volume, index);
  }
  ASSERT_EQ(FileSeam::remove(in("f")), 0);
  TestDir::WriteFile(in("10004.f"), "a temporary target");
  leaked->temporary(Wx(in("10004.f")));
  ASSERT_EQ(FileSeam::rename(in("other"), in("10004.f")), 0);
  ASSERT_TRUE(Exists(ostrevin_test::processDir() + "/rev_threadno_3.names"));

  PlaceRecord::recoverLeftovers();
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"10004.f", "12345.f", "f", "g"}));
  EXPECT_EQ(TestDir::ReadFile(in("f")), "the original bytes\n");
  EXPECT_EQ(TestDir::ReadFile(in("10004.f")), "another file");
  EXPECT_EQ(TestDir::ReadFile(in("12345.f")), "the user's own");
  const std::vector<std::string> warnings = Texts(WORKER_WARNING);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Restored to its name after an interrupted run:  " + in("f"),
                "Removed a second name left by an interrupted run:  " + in("10003.g"),
                "Removed a temporary file left by an interrupted run:  " + in("10001.f")}));
  EXPECT_FALSE(Exists(ostrevin_test::processDir() + "/rev_threadno_3.names"));
  PlaceRecord::recoverLeftovers();
  EXPECT_EQ(Texts(WORKER_WARNING).size(), warnings.size());
}

// A second name is made only where no name is: an existing file is never
// replaced by a link.
TEST_F(FilesWin, LinkRefusesANameThatExists) {
  TestDir::WriteFile(dir.file("a"), "a");
  TestDir::WriteFile(dir.file("b"), "b");
  EXPECT_EQ(FileSeam::link(dir.file("a"), dir.file("b")), -1);
  EXPECT_EQ(TestDir::ReadFile(dir.file("b")), "b");
  ASSERT_EQ(FileSeam::link(dir.file("a"), dir.file("c")), 0);
  TestDir::WriteFile(dir.file("c"), "through the second name");
  EXPECT_EQ(TestDir::ReadFile(dir.file("a")), "through the second name");
}

// The temporary names' numbers come from the C runtime's secure source, whole
// unsigned 32-bit values: the C library's own generator here stops at 32767,
// so it would give neither numbers beyond 16 bits nor ones with the top bit
// set, and at most 32768 names per file. A name made from one of them carries
// it as "%05u", up to ten digits.
TEST_F(FilesWin, TemporaryNamesDrawWholeThirtyTwoBitNumbers) {
  bool beyond16Bits = false;
  bool topBit = false;
  for (int draw = 0; draw < 256; ++draw) {
    const auto value = static_cast<std::uint32_t>(General::getRandomNumber());
    beyond16Bits = beyond16Bits || value > 0xFFFFu;
    topBit = topBit || (value & 0x80000000u) != 0;
  }
  EXPECT_TRUE(beyond16Bits);
  EXPECT_TRUE(topBit);

  const std::string original = dir.file("report.txt");
  TestDir::WriteFile(original, "x");
  wxString name;
  ASSERT_TRUE(General::createTempFileName(Wx(original), &name, nullptr, false));
  const wxFileName made(name);
  const wxString number = made.GetName().BeforeFirst('.');
  EXPECT_EQ(made.GetName().AfterFirst('.'), "report");
  EXPECT_EQ(made.GetExt(), "txt");
  EXPECT_GE(number.length(), 5u);
  EXPECT_LE(number.length(), 10u);
  EXPECT_TRUE(number.IsNumber());
  EXPECT_TRUE(wxFileName::FileExists(name));
}

namespace {

// Whether a thread holds the file-system lock: another thread of its own
// tries to take it (the lock is re-entrant, so the holder itself could).
bool FileSystemLockIsHeld() {
  bool taken = false;
  std::thread other([&] {
    taken = globalCriticalSectionForSecurity.tryLock();
    if (taken) globalCriticalSectionForSecurity.unlock();
  });
  other.join();
  return !taken;
}

// A number source that gives every number twice (0, 0, 1, 1, ...), so that
// names collide, and notes whether the lock was held at each draw.
std::atomic<int> gDraws{0};
std::atomic<int> gDrawsOutsideTheLock{0};

int TwiceEachUnderWatch() {
  if (!FileSystemLockIsHeld()) ++gDrawsOutsideTheLock;
  return 1000 + gDraws++ / 2;
}

}  // namespace

// The numbers drawn, the tests for a free name and the creation all run under
// the file-system lock, so callers on several threads never interleave
// between a name's test and its creation: every call takes a name of its own
// (each number comes twice, so every other draw finds its name taken), and
// the lock is held at every draw and every creation.
TEST_F(FilesWin, TemporaryNamesAreTakenWhollyUnderTheFileSystemLock) {
  const std::string original = dir.file("report.txt");
  TestDir::WriteFile(original, "x");
  ScriptedSeam seam(dir.path());
  std::atomic<int> createsOutsideTheLock{0};
  seam.beforeOn(FileSeam::kCreate, "", [&] {
    if (!FileSystemLockIsHeld()) ++createsOutsideTheLock;
  });
  gDraws = 0;
  gDrawsOutsideTheLock = 0;
  General::replaceRandomSource(TwiceEachUnderWatch);
  constexpr int kThreads = 4, kEach = 10;
  std::mutex namesLock;
  std::vector<std::string> names;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        wxString name;
        if (!General::createTempFileName(Wx(original), &name, nullptr, false)) {
          ++failures;
          continue;
        }
        const std::lock_guard<std::mutex> hold(namesLock);
        names.push_back(name.utf8_string());
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  General::replaceRandomSource(nullptr);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names.size(), size_t{kThreads * kEach});
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string& name : names) EXPECT_TRUE(wxFileName::FileExists(Wx(name))) << name;
  EXPECT_GE(gDraws.load(), kThreads * kEach);
  EXPECT_EQ(gDrawsOutsideTheLock.load(), 0);
  EXPECT_EQ(createsOutsideTheLock.load(), 0);
}
