// Carrying named data streams over to a file's copy. Under wine a stream path
// opens a plain file of that name beside the file, so the streams' opens,
// reads, writes and creation are real; the list comes from the stand-in
// (StreamLister), since wine's query answers none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kestrune/ExitCodes.h"
#include "Ostrevin/Win/AlternateStreams.h"
#include "Ostrevin/Win/SecurityLock.h"
#include "Ostrevin/Win/StreamQuery.h"
#include "tests/ostrevin_win/support/EngineRevert.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/StreamLister.h"
#include "tests/ostrevin_win/support/WinSecDir.h"
#include "tests/support/HostCommand.h"

namespace {

// File mode 1 is the one in which streams with the signature go to the host's revert. Modes 0 and
// 2 are both tested below as plain copying.
constexpr int kRevert = 1;
constexpr int kCopy = 0;
const std::string kSignature = std::string("CMP\x03", 4);

// The expected revert calls are built with this helper as well, so it must spell a stream path
// just as the copying code does, with the :$DATA type at the end.
std::wstring Stream(const std::wstring& file, const std::wstring& name) {
  return file + L":" + name + L":$DATA";
}

// Only its handle's address reaches the host.
CollectFileStats* Statistics() {
  // A static object keeps one address for the whole run, so the pointer passed to the copy can be
  // compared with the one recorded at the revert.
  static int token;
  return reinterpret_cast<CollectFileStats*>(&token);
}

// A source with the given streams and an existing destination, in a fresh
// directory.
struct Pair {
  explicit Pair(const std::vector<std::pair<std::wstring, std::string>>& streams = {}) {
    WinSecDir::Write(source, "main data");
    WinSecDir::Write(destination, "main data");
    for (const auto& [name, bytes] : streams) WinSecDir::Write(Stream(source, name), bytes);
  }
  // The 2 is the thread number. It comes back as the first field of the recorded revert call and
  // in the name of the transfer file, rev_threadno_2_.
  int copy(int mode) { return copyAlternateStreams(2, source, destination, mode, Statistics()); }
  std::string at(const std::wstring& name) const {
    return WinSecDir::Read(Stream(destination, name));
  }
  bool has(const std::wstring& name) const { return WinSecDir::Exists(Stream(destination, name)); }

  // The directory must be declared before the two paths, since members are initialised in this
  // order and both paths are made from it. The constructor's body writes the files only after
  // that.
  WinSecDir dir;
  std::wstring source = dir.file(L"src");
  std::wstring destination = dir.file(L"dst");
};

// The names in a directory, "." and ".." left out.
std::vector<std::wstring> Names(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  // A directory that cannot be searched gives an empty list, the same as one without files.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The system promises no order for the names it finds, so they are sorted before a test compares
  // them.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StreamQuery, TheEntryPointIsLookedUpInNtdll) {
  const FARPROC system = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
  // Two null pointers would compare equal below, so the lookup must first be shown to have worked.
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(streamQueryEntry()), reinterpret_cast<void*>(system));
}

// Without a StreamLister the copy finds no stream, although the stream's file exists, and still
// reports 1. This is why the other tests bring their own list.
TEST(AlternateStreams, UnderWineTheSystemsQueryListsNoStream) {
  RecordingHost host;
  Pair pair({{L"kept", "abc"}});
  EXPECT_EQ(pair.copy(kCopy), 1);
  EXPECT_FALSE(pair.has(L"kept"));
}

TEST(AlternateStreams, AFileWithOnlyItsMainStreamCreatesNothing) {
  RecordingHost host;
  StreamLister lister;
  Pair pair;
  EXPECT_EQ(pair.copy(kRevert), 1);
  // Under wine a stream would show up as one more file in the directory, so this listing catches
  // any that was created.
  EXPECT_EQ(Names(pair.dir.path()), (std::vector<std::wstring>{L"dst", L"src"}));
  EXPECT_EQ(WinSecDir::Read(pair.destination), "main data");
  // The short list fits the first buffer of 16,384 bytes, so there is a single query.
  EXPECT_EQ(lister.queryLengths(), std::vector<ULONG>{16384});
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST(AlternateStreams, EmptyStreamsAreNotCreatedAndShortOnesAreCopiedWhole) {
  RecordingHost host;
  StreamLister lister;
  // The copy runs in the mode that looks for the signature, so the lengths matter: "one" is
  // shorter than the signature, and "four" is just as long but differs in its last byte. Both must
  // be copied as plain bytes.
  Pair pair({{L"empty", ""}, {L"one", "C"}, {L"four", "CMP4"}, {L"Strömung", "grün"}});
  // An existing destination stream is replaced, not written over.
  WinSecDir::Write(Stream(pair.destination, L"four"), "0123456789");
  EXPECT_EQ(pair.copy(kRevert), 1);
  EXPECT_FALSE(pair.has(L"empty"));
  EXPECT_EQ(pair.at(L"one"), "C");
  // Writing over the old ten bytes without cutting them off would have left "CMP4456789".
  EXPECT_EQ(pair.at(L"four"), "CMP4");
  EXPECT_EQ(pair.at(L"Strömung"), "grün");
  EXPECT_TRUE(host.reverts().empty());
}

TEST(AlternateStreams, LengthsAroundTheCopyBlockArriveWhole) {
  // The lengths lie at and around one, two and three blocks of 3,072 bytes. An exact multiple ends
  // with a full block, so the end shows only at the next read.
  for (size_t length : {1u, 3071u, 3072u, 3073u, 6144u, 6145u, 9216u, 9217u}) {
    SCOPED_TRACE(length);
    StreamLister lister;
    std::string bytes(length, '\0');
    // i * 7 alone repeats every 256 bytes, so all blocks of 3,072 would look alike and a swapped
    // one would pass. Adding i / 251 shifts them: byte 0 is 0, while byte 3,072 is 12.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    Pair pair({{L"s", bytes}});
    EXPECT_EQ(pair.copy(kRevert), 1);
    EXPECT_EQ(pair.at(L"s"), bytes);
  }
}

TEST(AlternateStreams, AListLongerThanOneBufferIsReadWhole) {
  StreamLister lister;
  Pair pair;
  std::vector<std::wstring> names;
  for (int i = 0; i < 300; ++i) {
    wchar_t number[8];
    swprintf(number, 8, L"%03d", i);
    // The name has 57 + 3 = 60 units. With the colon in front and ":$DATA" behind it that is 67
    // units or 134 bytes; the 24 bytes before the name make 158, rounded up to 160.
    names.push_back(std::wstring(57, L'n') + number);
    WinSecDir::Write(Stream(pair.source, names.back()), "stream " + std::to_string(i));
  }
  EXPECT_EQ(pair.copy(kCopy), 1);
  // "::$DATA" in 40 bytes and 300 entries of 160 need 48,040 bytes.
  EXPECT_EQ(lister.queryLengths(), (std::vector<ULONG>{16384, 32768, 49152}));
  for (int i = 0; i < 300; ++i) EXPECT_EQ(pair.at(names[i]), "stream " + std::to_string(i));
}

TEST(AlternateStreams, ContainerStreamsAreCopiedByteForByteOutsideFileModeOne) {
  RecordingHost host;
  StreamLister lister;
  const std::string container = kSignature + std::string(600, 'x');
  Pair pair({{L"packed", container}});
  // File mode 2 with null statistics is enough here, because the statistics are only passed on to
  // a revert and none takes place.
  EXPECT_EQ(copyAlternateStreams(0, pair.source, pair.destination, 2, nullptr), 1);
  EXPECT_EQ(pair.at(L"packed"), container);
  EXPECT_EQ(pair.copy(kCopy), 1);
  EXPECT_EQ(pair.at(L"packed"), container);
  EXPECT_TRUE(host.reverts().empty());
}

// In file mode 1 a stream with the signature (no minimum size) goes to the
// host's revert with both of its handles closed and the destination stream
// created empty; the engine's answer decides.
TEST(AlternateStreams, InFileModeOneTheEngineRevertsAndItsAnswerCounts) {
  // Two of the engine's answers count as success, the reverted file and the empty plain one. Each
  // of the others, a host without an engine included, makes the whole copy give 0.
  const struct {
    int code;
    int result;
  } cases[] = {
      {kExitReverted, 1},     {kExitEmptyPlainFile, 1},    {kExitNotCompressedOrVersion, 0},
      {kExitNotOpened, 0},    {kExitReadFailed, 0},        {kExitDiskFull, 0},
      {kExitTransferFile, 0}, {SecurityHost::kNoEngine, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RecordingHost host;
    StreamLister lister;
    // The container is the bare four-byte signature, which shows that nothing has to follow it.
    // The plain stream beside it must not reach the host, so exactly one revert is expected.
    Pair pair({{L"packed", kSignature}, {L"plain", "text"}});
    bool handlesClosed = false;
    // The starting value is not empty, so the empty string checked at the end can only come from
    // the reverter having run and read the file.
    std::string destinationAtRevert = "unread";
    host.setReverter([&](const RevertCall& call) {
      // Both opens ask for no sharing, so they succeed only if the copy no longer holds a handle
      // to either stream.
      HANDLE source =
          CreateFileW(call.source.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      HANDLE target = CreateFileW(call.destination.c_str(), GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      handlesClosed = source != INVALID_HANDLE_VALUE && target != INVALID_HANDLE_VALUE;
      if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
      if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
      // The destination is read after the two handles are closed, because they share the file with
      // no other open.
      destinationAtRevert = WinSecDir::Read(call.destination);
      return c.code;
    });
    EXPECT_EQ(pair.copy(kRevert), c.result);
    const std::vector<RevertCall> expected = {
        {2, Stream(pair.source, L"packed"), Stream(pair.destination, L"packed"), Statistics()}};
    EXPECT_EQ(host.reverts(), expected);
    EXPECT_TRUE(handlesClosed);
    EXPECT_EQ(destinationAtRevert, "");
    EXPECT_TRUE(host.lines().empty()) << host.dump();
  }
}

TEST(AlternateStreams, WithoutAHostThatRevertsAContainerStreamFails) {
  StreamLister lister;
  Pair pair({{L"packed", kSignature + "rest"}});
  // A container stream that cannot be reverted is a failure; it does not fall back to being copied
  // as it is.
  EXPECT_EQ(pair.copy(kRevert), 0);
}

TEST(AlternateStreams, FailuresGiveZero) {
  RecordingHost host;
  {
    StreamLister lister;
    Pair pair({{L"s", "abc"}});
    // A stream path is a file of its own under wine and could be created without the destination.
    // The missing destination therefore has to be noticed first, and the check below makes sure
    // that nothing was written.
    DeleteFileW(pair.destination.c_str());
    EXPECT_EQ(pair.copy(kCopy), 0) << "missing destination";
    EXPECT_FALSE(WinSecDir::Exists(Stream(pair.destination, L"s")));
    // The source was closed again.
    HANDLE source =
        CreateFileW(pair.source.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // An open without sharing fails while another handle exists, so success here shows that the
    // source's handle was released on the error path.
    EXPECT_NE(source, INVALID_HANDLE_VALUE);
    if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
  }
  {
    StreamLister lister;
    Pair pair({{L"s", "abc"}});
    DeleteFileW(pair.source.c_str());
    EXPECT_EQ(pair.copy(kCopy), 0) << "missing source";
  }
  {
    StreamLister lister;
    Pair pair({{L"s", "abc"}});
    // This comes after the lister is built, because it has to replace the entry point the lister
    // put in place.
    setStreamQueryEntry(nullptr);
    EXPECT_EQ(pair.copy(kCopy), 0) << "no entry point";
    EXPECT_FALSE(pair.has(L"s"));
  }
  {
    StreamLister lister;
    Pair pair({{L"held", "abc"}});
    HANDLE held = CreateFileW(Stream(pair.source, L"held").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(pair.copy(kCopy), 0) << "stream held open without sharing";
    // Nothing is created for a stream whose source cannot be opened, so the source has to be
    // opened before the destination stream is made.
    EXPECT_FALSE(pair.has(L"held"));
    CloseHandle(held);
    // The same pair succeeds once the handle is closed, so the open handle was the only cause of
    // the failure.
    EXPECT_EQ(pair.copy(kCopy), 1);
    EXPECT_EQ(pair.at(L"held"), "abc");
  }
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

// The source path is padded with "\." (which the system folds away when it
// opens the file) until it and the stream name just fill, or overfill, one
// stream-path buffer of 32,768 units with its terminator.
TEST(AlternateStreams, AStreamPathMustFitItsBuffer) {
  for (size_t spare : {0u, 1u}) {
    SCOPED_TRACE(spare);
    StreamLister lister;
    Pair pair({{L"s", "abc"}});
    const std::wstring name = L":s:$DATA";
    // One unit of the buffer belongs to the terminator, so the longest path that fits has 32,767
    // units. A spare of 1 makes it 32,768, one too many.
    const size_t total = kStreamPathUnits - 1 + spare;
    std::wstring source = pair.dir.path();
    while (source.size() + 2 + 4 + name.size() <= total) source += L"\\.";
    // The padding grows by two units at a time and may stop one short of the total. A single extra
    // backslash fills that gap, and the doubled separator before "src" does not change which file
    // is meant.
    if (source.size() + 4 + name.size() < total) source += L"\\";
    source += L"\\src";
    ASSERT_EQ(source.size() + name.size(), total);
    // Only the source path is long; the destination stays short, so the result depends on the
    // source's buffer alone.
    EXPECT_EQ(copyAlternateStreams(0, source, pair.destination, kCopy, nullptr), spare ? 0 : 1);
    EXPECT_EQ(pair.has(L"s"), spare == 0);
  }
}

TEST(AlternateStreams, ADestinationStreamIsCreatedOnlyUnderTheLock) {
  StreamLister lister;
  Pair pair({{L"s", "locked"}});
  int result = -1;
  // The thread is declared outside the block so that it is joined after the guard has released the
  // lock. Joining inside would wait for a copier that is itself waiting for the lock.
  std::thread copier;
  {
    SecurityLockGuard hold;
    copier = std::thread([&] { result = pair.copy(kCopy); });
    while (lister.queryLengths().empty()) Sleep(5);
    // A recorded query shows that the copier has passed the listing, which needs no lock. The
    // pause gives it time to go on and create the stream if nothing held it back; a slow machine
    // can hide an error here but cannot cause a false failure.
    Sleep(300);
    EXPECT_FALSE(pair.has(L"s"));
  }
  copier.join();
  // The result is written by the other thread, so it may be read only after the join.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(pair.at(L"s"), "locked");
}

TEST(CopyStreamBytes, AFailedWriteOrReadGivesZero) {
  WinSecDir dir;
  const std::wstring from = dir.file(L"from");
  const std::wstring to = dir.file(L"to");
  WinSecDir::Write(from, std::string(5000, 'b'));
  WinSecDir::Write(to, "");
  HANDLE source = CreateFileW(from.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // A destination handle without write access makes the first write fail although the source reads
  // well.
  HANDLE readOnly = CreateFileW(to.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(copyStreamBytes(source, readOnly), 0);
  // Both files were opened without sharing, so they must be closed before they can be opened again
  // with the other rights.
  CloseHandle(source);
  CloseHandle(readOnly);
  HANDLE writeOnly =
      CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE target = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Here the roles are turned round: the source handle has no read access, so the read fails and
  // nothing reaches the target, as the last check confirms.
  EXPECT_EQ(copyStreamBytes(writeOnly, target), 0);
  CloseHandle(writeOnly);
  CloseHandle(target);
  EXPECT_EQ(WinSecDir::Read(to), "");
}

// A list whose entry reaches past the buffer is refused rather than read
// beyond it.
NTSTATUS NTAPI OverlongName(HANDLE, PIO_STATUS_BLOCK, PVOID buffer, ULONG length,
                            FILE_INFORMATION_CLASS) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // A stream entry holds the offset of the next one at byte 0, the length of its name at 4 and the
  // name from 24. The length 0x7000 is 28,672 bytes, more than the whole first buffer of 16,384,
  // and the query still reports success.
  const uint32_t nameBytes = 0x7000;
  std::memset(bytes, 0, length);
  std::memcpy(bytes + 4, &nameBytes, sizeof nameBytes);
  return 0;
}
NTSTATUS NTAPI NextPastTheEnd(HANDLE, PIO_STATUS_BLOCK, PVOID buffer, ULONG length,
                              FILE_INFORMATION_CLASS) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::memset(bytes, 0, length);
  // The first entry is sound, so the reader does move on. With a buffer of 16,384 the next entry
  // starts at 16,376: its offset lies inside, but only 8 bytes are left for a header of 24.
  const uint32_t next = length - 8;
  const uint32_t nameBytes = 14;
  std::memcpy(bytes, &next, sizeof next);
  std::memcpy(bytes + 4, &nameBytes, sizeof nameBytes);
  std::memcpy(bytes + 24, L"::$DATA", nameBytes);
  return 0;
}

// A query that fails after writing a whole list into the buffer.
NTSTATUS NTAPI FailsAfterWriting(HANDLE file, PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                                 FILE_INFORMATION_CLASS kind) {
  // The lister's real answer goes into the buffer first, so a reader that overlooked the status
  // would find a usable list and copy the stream.
  StreamLister::Query(file, status, buffer, length, kind);
  return static_cast<NTSTATUS>(0xC0000002);
}

TEST(AlternateStreams, AFailedQueryReadsAsAnEmptyList) {
  Pair pair({{L"s", "abc"}});
  setStreamQueryEntry(&FailsAfterWriting);
  // The copy still reports 1, since a failed query is treated like a file without named streams.
  EXPECT_EQ(pair.copy(kCopy), 1);
  EXPECT_FALSE(pair.has(L"s"));
}

TEST(AlternateStreams, AListReachingPastItsBufferGivesZero) {
  for (StreamQueryFunction query : {&OverlongName, &NextPastTheEnd}) {
    // The pair has no named streams, so a 0 can come only from the list being refused.
    Pair pair;
    setStreamQueryEntry(query);
    EXPECT_EQ(pair.copy(kCopy), 0);
  }
}

// Each byte becomes one wide character and slashes turn round, so /a/b gives \a\b. Without the
// step through unsigned char a byte above 0x7F would be sign-extended where char is signed, 0xE9
// to 0xFFE9, for example.
std::wstring WindowsPath(const std::string& path) {
  std::wstring wide;
  for (char c : path)
    wide += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// The real engine, kestrunw.exe of this build tree, reverting container
// streams that tools/mkcontainer.py builds.
class EngineStreams : public ::testing::Test {
 protected:
  // The reverter is installed in the constructor's body, when all members exist, so every test of
  // the fixture reverts through the engine.
  EngineStreams() { host.setReverter(revert); }

  // A container of `plain` as the stream `name` of the source.
  void Container(const std::wstring& name, const std::string& plain,
                 const std::string& options = "") {
    // This helper file is separate from a stream called "plain", whose file name begins with the
    // source's name. It is deleted once the container is built.
    const std::wstring plainPath = pair.dir.file(L"plain");
    WinSecDir::Write(plainPath, plain);
    // The script runs on the host outside wine, so the paths are converted for it. A failed
    // assertion leaves only this helper, and the calling test goes on.
    ASSERT_EQ(RunHostCommand("python3 '" + std::string(ENGINE_SOURCE_DIR) +
                             "/tools/mkcontainer.py' --block-size 61440 " + options + " '" +
                             HostPath(Narrow(plainPath)) + "' '" +
                             HostPath(Narrow(Stream(pair.source, name))) + "' > /dev/null"),
              0);
    DeleteFileW(plainPath.c_str());
  }

  RecordingHost host;
  StreamLister lister;
  Pair pair;
  // This member must stay below the pair, because it is initialised with the pair's directory.
  EngineRevert revert{WindowsPath(KESTRUNW_BINARY), pair.dir.path()};
};

std::string Plain(size_t length) {
  std::string bytes;
  // The running number makes the content differ along its length, so misplaced blocks would show.
  // The last line is cut to give the exact length asked for.
  for (size_t i = 0; bytes.size() < length; ++i) bytes += "line " + std::to_string(i) + "\n";
  bytes.resize(length);
  return bytes;
}

TEST_F(EngineStreams, InFileModeOneAContainerStreamArrivesAsItsPlainBytes) {
  // 200,000 bytes take three full blocks of 61,440 and a fourth of 15,680; the 5,000 bytes of the
  // second stream stay within one block.
  const std::string plain = Plain(200000);
  Container(L"packed", plain);
  Container(L"gepackt-ö", plain.substr(0, 5000));
  WinSecDir::Write(Stream(pair.source, L"plain"), "text");
  EXPECT_EQ(pair.copy(kRevert), 1);
  EXPECT_EQ(pair.at(L"packed"), plain);
  EXPECT_EQ(pair.at(L"gepackt-ö"), plain.substr(0, 5000));
  EXPECT_EQ(pair.at(L"plain"), "text");
  // Three streams are copied but only the two containers are reverted.
  ASSERT_EQ(host.reverts().size(), 2u);
  const RevertCall last = host.reverts().back();
  // The transfer text holds the source and the destination, one to a line. It is compared with the
  // last recorded call, so the order in which the streams are listed does not matter.
  EXPECT_EQ(revert.lastTransferText(),
            Narrow(last.source) + "\n" + Narrow(last.destination) + "\n");
  // The transfer files are gone.
  EXPECT_FALSE(WinSecDir::Exists(
      pair.dir.file(L"rev_threadno_2_" + std::to_wstring(GetCurrentProcessId()) + L".log")));
}

TEST_F(EngineStreams, OutsideFileModeOneTheContainerIsCopiedAsItIs) {
  Container(L"packed", Plain(70000));
  const std::string container = WinSecDir::Read(Stream(pair.source, L"packed"));
  EXPECT_EQ(pair.copy(kCopy), 1);
  EXPECT_EQ(pair.at(L"packed"), container);
  EXPECT_TRUE(host.reverts().empty());
}

TEST_F(EngineStreams, ADamagedContainerStreamGivesZero) {
  Container(L"packed", Plain(70000), "--flip data-first:log3+5:0x10");
  EXPECT_EQ(pair.copy(kRevert), 0);
  // The recorded revert shows that the 0 comes from the engine's answer and not from a failure
  // before it was asked.
  EXPECT_EQ(host.reverts().size(), 1u);
}

// The engine answers 132 for a container of no plain bytes; that counts as
// reverted, as it does for a file.
TEST_F(EngineStreams, AContainerOfAnEmptyPlainStreamCountsAsReverted) {
  Container(L"packed", "");
  EXPECT_EQ(pair.copy(kRevert), 1);
  // An empty source stream is not created at the destination, but this source is a container with
  // bytes of its own. The stream therefore must exist, and only its content is empty.
  EXPECT_TRUE(pair.has(L"packed"));
  EXPECT_EQ(pair.at(L"packed"), "");
}

}  // namespace
