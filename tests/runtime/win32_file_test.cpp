// The Win32-style file calls over POSIX descriptors: dispositions and access,
// 64-bit positions on sparse files beyond 4 GiB, short counts, interrupted
// calls, error numbers, and the directory and fixed-result calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/support/TestDir.h"
#include "SysUtils/Win32File.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// 2^32, the first value a DWORD cannot hold, so an offset k4GiB + x splits into high word 1 and
// low word x.
constexpr u64 k4GiB = 0x100000000ull;

// Asks the file system by path and not through the handle. A failed stat64 gives all ones, which
// keeps a missing file from passing as an empty one where 0 is expected.
u64 SizeOf(const std::string& path) {
  struct stat64 st;
  if (stat64(path.c_str(), &st) != 0) return ~0ull;
  return static_cast<u64>(st.st_size);
}

// Position of the handle as the OS sees it.
u64 PositionOf(HANDLE h) { return static_cast<u64>(lseek64(h, 0, SEEK_CUR)); }

// Moves to an absolute 64-bit position through SetFilePointer.
bool MoveTo(HANDLE h, u64 pos) {
  // Splits the position into the two halves that SetFilePointer takes: k4GiB + 3 gives high 1 and
  // low 3. The call then writes the high half of the new position back into the same variable.
  LONG high = static_cast<LONG>(pos >> 32);
  DWORD low = SetFilePointer(h, static_cast<LONG>(pos & 0xFFFFFFFFu), &high, FILE_BEGIN);
  // Both halves are compared, because the low word alone cannot tell 8 GiB from 0.
  return low == static_cast<DWORD>(pos & 0xFFFFFFFFu) && static_cast<u32>(high) == (pos >> 32);
}

TEST(Win32FileTest, DispositionsOnExistingAndMissingFiles) {
  TestDir dir;
  struct Case {
    DWORD disposition;
    bool existingKeepsContents;
    bool missingIsCreated;
  };
  // Of these dispositions, OPEN_EXISTING alone refuses a missing file. The values 5 and 0 are
  // expected to act like CREATE_ALWAYS: they empty an existing file and create a missing one.
  const Case cases[] = {
      {OPEN_EXISTING, true, false},
      {OPEN_ALWAYS, true, true},
      {CREATE_ALWAYS, false, true},
      {5, false, true},
      {0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    const std::string existing = dir.file("existing");
    const std::string missing = dir.file("missing");
    // Each round sets up both files again, since the round before may have emptied the first and
    // created the second.
    TestDir::WriteFile(existing, "hello");
    unlink(missing.c_str());

    HANDLE h = CreateFile(existing.c_str(), GENERIC_WRITE, 3, nullptr, c.disposition, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(h), 1);
    EXPECT_EQ(TestDir::ReadFile(existing), c.existingKeepsContents ? "hello" : "");

    // Cleared so that the 2 (ENOENT) checked below cannot be left over from an earlier call.
    errno = 0;
    // Opened for reading only, which shows that creating a file does not depend on asking for
    // write access.
    h = CreateFile(missing.c_str(), GENERIC_READ, 0, nullptr, c.disposition, 0, 0);
    if (c.missingIsCreated) {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(CloseHandle(h), 1);
      EXPECT_EQ(SizeOf(missing), 0u);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), 2u);
      EXPECT_EQ(IsFileExist(missing.c_str()), 0);
    }
  }
}

TEST(Win32FileTest, AccessRightsAndNewFileMode) {
  TestDir dir;
  const std::string path = dir.file("f");
  // The mask is set to a known value to make the file's mode predictable. It belongs to the whole
  // process, so it is put back before the first check that could leave the test.
  mode_t old = umask(022);
  HANDLE rw =
      CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
  umask(old);
  ASSERT_NE(rw, INVALID_HANDLE_VALUE);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mode asked for is 0674; the mask 022 takes the write bit from the group, which leaves
  // 0654.
  EXPECT_EQ(st.st_mode & 0777, 0674u & ~022u);
  DWORD n = 9;
  EXPECT_EQ(WriteFile(rw, "abc", 3, &n, nullptr), 1);
  EXPECT_EQ(n, 3u);
  // The write left the position at 3, so without this move the read would start at the end and get
  // nothing.
  ASSERT_TRUE(MoveTo(rw, 0));
  char buf[8] = {};
  EXPECT_EQ(ReadFile(rw, buf, sizeof buf, &n, nullptr), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(CloseHandle(rw), 1);

  HANDLE ro = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(ro, INVALID_HANDLE_VALUE);
  // A value that a one-byte write cannot report, so the 0 below proves that the count is also set
  // when the call fails.
  n = 9;
  EXPECT_EQ(WriteFile(ro, "x", 1, &n, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(CloseHandle(ro), 1);

  HANDLE wo = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(wo, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadFile(wo, buf, sizeof buf, &n, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_EQ(CloseHandle(wo), 1);
  EXPECT_EQ(TestDir::ReadFile(path), "abc");
}

// Takes one file through positions that need more than 32 bits. The steps depend on each other:
// most start from the position or size that the one before left. Only four bytes are written, so
// the file needs little disk space where the file system keeps holes.
TEST(Win32FileTest, SparseFileBeyondFourGiB) {
  TestDir dir;
  const std::string path = dir.file("sparse");
  HANDLE h =
      CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  LONG high = 1;
  // The high word goes in as part of the distance, 1 * 2^32 + 16, and comes out as the high word
  // of the new position.
  EXPECT_EQ(SetFilePointer(h, 0x10, &high, FILE_BEGIN), 0x10u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(PositionOf(h), k4GiB + 16);
  DWORD n = 0;
  ASSERT_EQ(WriteFile(h, "wxyz", 4, &n, nullptr), 1);
  ASSERT_EQ(n, 4u);

  DWORD sizeHigh = 0;
  // Four bytes written at 4 GiB + 16 end at 4 GiB + 20, hence low word 20 and high word 1. With a
  // null high word the call still gives the low word.
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 20u);
  EXPECT_EQ(sizeHigh, 1u);
  EXPECT_EQ(GetFileSize(h, nullptr), 20u);

  // Backwards from the end with a negative 64-bit distance.
  high = -1;
  // High -1 and low -3 together make the 64-bit value -3, so the move goes from 4 GiB + 20 to 4
  // GiB + 17, where three bytes are left to read.
  EXPECT_EQ(SetFilePointer(h, -3, &high, FILE_END), 17u);
  EXPECT_EQ(high, 1);
  char buf[8] = {};
  EXPECT_EQ(ReadFile(h, buf, sizeof buf, &n, nullptr), 1);
  EXPECT_EQ(std::string(buf, n), "xyz");

  // Relative move, then cut the file to 4 GiB + 5.
  high = -1;
  // The read stopped at the end, 4 GiB + 20; 15 bytes back is 4 GiB + 5.
  EXPECT_EQ(SetFilePointer(h, -15, &high, FILE_CURRENT), 5u);
  EXPECT_EQ(high, 1);
  // The file is cut at the handle's current position, so the move above decides the new size.
  EXPECT_EQ(SetEndOfFile(h), 1);
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 1u);
  EXPECT_EQ(SizeOf(path), k4GiB + 5);

  // Extend to 8 GiB; the hole reads as zeros.
  ASSERT_TRUE(MoveTo(h, 2 * k4GiB));
  // With the position beyond the end, the same call makes the file longer.
  EXPECT_EQ(SetEndOfFile(h), 1);
  EXPECT_EQ(SizeOf(path), 2 * k4GiB);
  ASSERT_TRUE(MoveTo(h, k4GiB + 3));
  // Filled with another byte first, so that the zeros found afterwards must come from the read.
  std::memset(buf, 'X', sizeof buf);
  // Covers offsets 3 to 6 above 4 GiB: two bytes from before the cut at 5 and two from the
  // extension, none of them ever written.
  EXPECT_EQ(ReadFile(h, buf, 4, &n, nullptr), 1);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));

  _BY_HANDLE_FILE_INFORMATION info;
  // The pattern shows which fields the call fills in: the link count must still hold it
  // afterwards.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(GetFileInformationByHandle(h, &info), 1);
  EXPECT_EQ(info.nFileSizeHigh, 2u);
  EXPECT_EQ(info.nFileSizeLow, 0u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The attributes field carries the POSIX permission bits, not Win32 attribute flags.
  EXPECT_EQ(info.dwFileAttributes, static_cast<DWORD>(st.st_mode & 0777));
  EXPECT_EQ(info.nNumberOfLinks, 0xABABABABu);

  // Without the high word the low word is taken unsigned.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), 0xFFFFFFFFu);
  // The result 0xFFFFFFFF is also the failure value, so only the position seen by the OS proves
  // that the move to 4 GiB - 1 took place.
  EXPECT_EQ(PositionOf(h), 0xFFFFFFFFull);

  i64 newPos = 0;
  EXPECT_EQ(SetFilePointerEx(h, -10, &newPos, FILE_END), 1);
  EXPECT_EQ(newPos, static_cast<i64>(2 * k4GiB - 10));
  EXPECT_EQ(SetFilePointerEx(h, 0, nullptr, FILE_BEGIN), 1);
  // A target before the start fails and leaves newPos alone, so it still holds the 8 GiB - 10 of
  // the earlier call.
  EXPECT_EQ(SetFilePointerEx(h, -1, &newPos, FILE_BEGIN), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  EXPECT_EQ(newPos, static_cast<i64>(2 * k4GiB - 10));

  EXPECT_EQ(CloseHandle(h), 1);
}

TEST(Win32FileTest, SetFilePointerFailures) {
  TestDir dir;
  const std::string path = dir.file("f");
  TestDir::WriteFile(path, "0123456789");
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starting at 4 and not at 0 lets the checks below tell a kept position from a reset one.
  ASSERT_TRUE(MoveTo(h, 4));

  // Before the start of the file: -1, high word unchanged, position kept.
  LONG high = -1;
  // 4 - 5 is -1, one byte before the start.
  EXPECT_EQ(SetFilePointer(h, -5, &high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(high, -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  EXPECT_EQ(PositionOf(h), 4u);

  // Only the three move methods; 3 and 4 would be SEEK_DATA and SEEK_HOLE.
  for (DWORD method : {3u, 4u, 99u}) {
    // A distance of zero is valid with each real move method, so only the method can cause the
    // error.
    high = 0;
    errno = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, method), INVALID_SET_FILE_POINTER) << method;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << method;
  }
  EXPECT_EQ(PositionOf(h), 4u);
  EXPECT_EQ(CloseHandle(h), 1);

  // A descriptor number far above those the test opens, taken to be closed.
  const HANDLE bad = 1000000;
  high = 7;
  EXPECT_EQ(SetFilePointer(bad, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_EQ(high, 7);
}

TEST(Win32FileTest, ErrorNumbers) {
  TestDir dir;
  EXPECT_EQ(CreateFile(dir.file("none").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 2u);
  // OPEN_ALWAYS creates a missing file but not its missing directory, so the error is ENOENT here
  // too.
  EXPECT_EQ(CreateFile(dir.file("no/dir").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(CreateFile(dir.path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));

  const HANDLE bad = 1000000;
  DWORD n = 5;
  char buf[4];
  EXPECT_EQ(ReadFile(bad, buf, sizeof buf, &n, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  // ReadFile sets the count to 0 on failure, whereas GetFileSize below leaves the caller's high
  // word as it was.
  EXPECT_EQ(n, 0u);
  DWORD sizeHigh = 77;
  // The failure result 0 is also the size of an empty file, so the error number is what tells the
  // two apart.
  EXPECT_EQ(GetFileSize(bad, &sizeHigh), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_EQ(sizeHigh, 77u);
  EXPECT_EQ(SetEndOfFile(bad), 0);
  EXPECT_EQ(GetFileInformationByHandle(bad, nullptr), 0);
  EXPECT_EQ(CloseHandle(bad), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));

  // Cutting a file that is open for reading only fails.
  const std::string path = dir.file("ro");
  TestDir::WriteFile(path, "data");
  HANDLE ro = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(ro, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetEndOfFile(ro), 0);
  // The exact number is left open, because POSIX allows both EBADF and EINVAL for a descriptor
  // that is not open for writing.
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(TestDir::ReadFile(path), "data");
  EXPECT_EQ(CloseHandle(ro), 1);
}

TEST(Win32FileTest, ShortCountsAndOverlapped) {
  TestDir dir;
  const std::string path = dir.file("f");
  TestDir::WriteFile(path, "abcdef");
  HANDLE h =
      CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  char buf[16];
  std::memset(buf, 'X', sizeof buf);
  // Its address serves as a non-null overlapped argument. Both calls must refuse it before any
  // data moves, which the untouched buffer and the position 0 confirm.
  char dummy = 0;
  DWORD n = 9;
  EXPECT_EQ(ReadFile(h, buf, 4, &n, &dummy), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  EXPECT_EQ(WriteFile(h, "zz", 2, &n, &dummy), 0);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(PositionOf(h), 0u);

  EXPECT_EQ(ReadFile(h, buf, sizeof buf, &n, nullptr), 1);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  n = 9;
  // Reading at the end of the file is a success with count 0, so a caller sees the end by the
  // count and not by the result.
  EXPECT_EQ(ReadFile(h, buf, sizeof buf, &n, nullptr), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ReadFile(h, buf, sizeof buf, nullptr, nullptr), 1);

  // A file-size limit stops a write part-way: the count tells, the result is 1;
  // the next write fails with EFBIG.
  constexpr rlim_t kLimit = 1 << 20;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. While it is ignored, a write at the limit fails with
  // EFBIG instead.
  struct sigaction ignore = {}, oldXfsz = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &oldXfsz);
  struct rlimit limited = saved;
  // Only the soft limit is lowered; with the hard limit unchanged, the process may raise it again
  // without privileges.
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string data(300, 'q');
  // 100 bytes below the limit of 1048576, so 100 of the 300 bytes fit and the second write starts
  // exactly at the limit.
  ASSERT_TRUE(MoveTo(h, kLimit - 100));
  DWORD written = 0;
  // The results are kept in variables and checked only after the limit and signal action are back,
  // since both hold for the whole process. The error is read at once, before another call can
  // change it.
  BOOL first = WriteFile(h, data.data(), 300, &written, nullptr);
  DWORD written2 = 9;
  BOOL second = WriteFile(h, data.data(), 300, &written2, nullptr);
  DWORD error2 = GetLastError();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &oldXfsz, nullptr);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(written, 100u);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(error2, static_cast<DWORD>(EFBIG));
  EXPECT_EQ(written2, 0u);
  EXPECT_EQ(SizeOf(path), static_cast<u64>(kLimit));
  EXPECT_EQ(CloseHandle(h), 1);
}

// ---- Interrupted calls ----

std::atomic<int> gSignals{0};
// Does no more than an atomic add, because few operations are allowed inside a signal handler.
void CountSignal(int) { gSignals.fetch_add(1); }

// The number of the system call the thread is blocked in, or -1.
long BlockedSyscall(pid_t tid) {
  // The first field of this file is the call's number while the thread is blocked. For a running
  // thread Linux writes a word there, the extraction fails and the result is -1.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  if (!(in >> nr)) return -1;
  return nr;
}

// Whether this system shows a thread's current system call at all.
bool CanSeeSyscalls() {
  // Tries the calling thread's own file. The interrupt tests skip themselves when it does not
  // open, as WaitBlockedIn could not succeed then.
  std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/syscall");
  return in.is_open();
}

// Waits (bounded) until the thread is blocked in the system call nr.
bool WaitBlockedIn(pid_t tid, long nr) {
  // 20000 rounds of at least 500 microseconds give up after ten seconds or somewhat more.
  for (int i = 0; i < 20000; ++i) {
    if (BlockedSyscall(tid) == nr) return true;
    usleep(500);
  }
  return false;
}

// Installs a signal handler without SA_RESTART, so that a blocking call the
// signal lands in fails with EINTR, and restores the old one at the end.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction sa = {};
    sa.sa_handler = CountSignal;
    sigemptyset(&sa.sa_mask);
    // With SA_RESTART the kernel would repeat the call itself, and the repeat inside ReadFile and
    // WriteFile would go untested.
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old_);
    // The counter is shared by the tests, so each use starts it from zero.
    gSignals = 0;
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }

 private:
  struct sigaction old_;
};

// From a helper thread: waits until the caller is blocked in nr, interrupts it,
// waits until it is blocked in nr again (the call was repeated), then runs finish.
template <typename Finish>
std::thread InterruptThenFinish(long nr, Finish finish, bool* sawRetry) {
  // Both ids are taken here, in the calling thread, because inside the lambda they would name the
  // helper. /proc needs the kernel's id, pthread_kill the pthread one.
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  pthread_t self = pthread_self();
  // The lambda copies finish and the sawRetry pointer, but what they refer to stays with the
  // caller, who must join the thread before those variables go.
  return std::thread([=] {
    bool blocked = WaitBlockedIn(tid, nr);
    // Sent only once the caller is blocked; a signal that came earlier would interrupt nothing.
    if (blocked) pthread_kill(self, SIGUSR1);
    while (blocked && gSignals.load() == 0) usleep(100);
    *sawRetry = blocked && WaitBlockedIn(tid, nr);
    // Runs even when the wait failed, since otherwise the caller could stay blocked and never
    // reach its join.
    finish();
  });
}

TEST(Win32FileTest, ReadRepeatsAfterAnInterrupt) {
  if (!CanSeeSyscalls()) GTEST_SKIP() << "no /proc/<tid>/syscall here";
  InterruptingSignal sig;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool sawRetry = false;
  // The pipe is empty until the helper writes, so the read below blocks, is interrupted, and gets
  // its five bytes only at the end.
  std::thread helper = InterruptThenFinish(
      SYS_read, [&] { ASSERT_EQ(write(fds[1], "hello", 5), 5); }, &sawRetry);
  char buf[16] = {};
  DWORD n = 0;
  // A pipe end can be passed directly, because a HANDLE is the descriptor number here.
  BOOL ok = ReadFile(fds[0], buf, sizeof buf, &n, nullptr);
  // The join must come before sawRetry is read, as the helper writes it.
  helper.join();
  EXPECT_TRUE(sawRetry);
  EXPECT_EQ(gSignals.load(), 1);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(std::string(buf, n), "hello");
  close(fds[0]);
  close(fds[1]);
}

TEST(Win32FileTest, WriteRepeatsAfterAnInterrupt) {
  if (!CanSeeSyscalls()) GTEST_SKIP() << "no /proc/<tid>/syscall here";
  InterruptingSignal sig;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Fill the pipe so that the next write blocks.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  size_t filled = 0;
  char chunk[4096];
  std::memset(chunk, 'f', sizeof chunk);
  for (;;) {
    ssize_t put = write(fds[1], chunk, sizeof chunk);
    if (put <= 0) break;
    filled += static_cast<size_t>(put);
  }
  // A pipe refuses a whole 4096-byte chunk when there is too little room for it, so single bytes
  // fill up the rest.
  for (;;) {
    ssize_t put = write(fds[1], chunk, 1);
    if (put <= 0) break;
    filled += static_cast<size_t>(put);
  }
  // Back to blocking mode; otherwise the write under test would fail at once with EAGAIN instead
  // of waiting.
  fcntl(fds[1], F_SETFL, 0);
  bool sawRetry = false;
  std::thread helper = InterruptThenFinish(
      SYS_write,
      [&] {
        // Takes out exactly the filler bytes. This makes room for the blocked write and leaves
        // only its message in the pipe.
        std::string sink(filled, '\0');
        size_t got = 0;
        while (got < filled) {
          ssize_t r = read(fds[0], sink.data() + got, filled - got);
          if (r <= 0) break;
          got += static_cast<size_t>(r);
        }
      },
      &sawRetry);
  DWORD n = 0;
  BOOL ok = WriteFile(fds[1], "message", 7, &n, nullptr);
  helper.join();
  EXPECT_TRUE(sawRetry);
  EXPECT_EQ(gSignals.load(), 1);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(n, 7u);
  char buf[8] = {};
  // Asks for 8 bytes and gets 7; the last byte of buf stays zero and ends the string for the next
  // check.
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "message");
  close(fds[0]);
  close(fds[1]);
}

// ---- Directory and file calls ----

TEST(Win32FileTest, DirectoryAndDeleteCalls) {
  TestDir dir;
  TestDir::WriteFile(dir.file("one"), "1");
  TestDir::WriteFile(dir.file("two"), "2");

  _WIN32_FIND_DATAW data;
  std::memset(&data, 0, sizeof data);
  // Only names from FindNextFile are collected below and the full set is expected, so no entry may
  // be handed out by this call alone. Failure is a null pointer.
  void* find = FindFirstFile(dir.path().c_str(), &data);
  ASSERT_NE(find, nullptr);
  // A set, because the order of directory entries is not fixed.
  std::set<std::string> names;
  while (FindNextFile(find, &data) == 1)
    names.insert(reinterpret_cast<const char*>(data.cFileName));
  EXPECT_EQ(FindClose(find), 1);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
  EXPECT_EQ(FindFirstFile(dir.file("none").c_str(), &data), nullptr);
  EXPECT_EQ(GetLastError(), 2u);
  // A null search is accepted: there is no next entry, and closing it counts as success.
  EXPECT_EQ(FindNextFile(nullptr, &data), 0);
  EXPECT_EQ(FindClose(nullptr), 1);

  EXPECT_EQ(IsFileExist(dir.file("one").c_str()), 1);
  EXPECT_EQ(IsFileExist(dir.path().c_str()), 1);
  EXPECT_EQ(IsFileExist(dir.file("none").c_str()), 0);

  const std::string one = dir.file("one");
  CaptureStdout();
  EXPECT_EQ(DeleteFile(one.c_str()), 1);
  EXPECT_EQ(DeleteFile(one.c_str()), 0);
  // Read before the capture ends, whose own file work could change the error number.
  DWORD error = GetLastError();
  std::string printed = GetCapturedStdout();
  EXPECT_EQ(error, 2u);
  // The successful call prints two lines and the failed one only the first, so \".....deleted\" in
  // the \"try to purge\" line does not show success.
  EXPECT_EQ(printed, "try to purge " + one + "   .....deleted\n.....deleted\n" + "try to purge " +
                         one + "   .....deleted\n");
  EXPECT_EQ(IsFileExist(one.c_str()), 0);
}

TEST(Win32FileTest, OtherCallsAndFixedResults) {
  char sn[4] = {'a', 'b', 'c', 'd'};
  // Size 0 leaves the buffer alone, a larger size changes only the first byte to zero, and a null
  // buffer is accepted.
  GetVobriskSN(sn, 0);
  EXPECT_EQ(sn[0], 'a');
  GetVobriskSN(sn, sizeof sn);
  EXPECT_EQ(sn[0], '\0');
  EXPECT_EQ(sn[1], 'b');
  GetVobriskSN(nullptr, 4);

  EXPECT_EQ(_memicmp("HeLLo", "hello", 5), 0);
  EXPECT_LT(_memicmp("abc", "abd", 3), 0);
  // The bytes after the common zero differ, yet the result is 0: the comparison ends at the zero
  // although four bytes were asked for.
  EXPECT_EQ(_memicmp("ab\0x", "ab\0y", 4), 0);
  char text[] = "up-case";
  EXPECT_EQ(_strupr(text), text);
  EXPECT_STREQ(text, "UP-CASE");
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(kbhit(), 0);

  struct timeval before, after;
  gettimeofday(&before, nullptr);
  DWORD tick = GetTickCount();
  gettimeofday(&after, nullptr);
  // Milliseconds cut to 32 bits, which wrap around after about 49.7 days.
  auto ms = [](const timeval& tv) {
    return static_cast<u32>(static_cast<u64>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
  };
  // Unsigned differences stay right across a wrap: from 0xFFFFFFFE to 1 is 3. A tick from before
  // the first reading would give a huge value and fail.
  EXPECT_LE(static_cast<u32>(tick - ms(before)), static_cast<u32>(ms(after) - ms(before)));

  char message[64] = {};
  EXPECT_EQ(FormatMessage(0, nullptr, ENOENT, 0, message, sizeof message, nullptr), 1u);
  EXPECT_STREQ(message, std::strerror(ENOENT));

  SYSTEMTIME st;
  // The pattern shows that the time calls below return their fixed results without touching either
  // structure.
  std::memset(&st, 0x5A, sizeof st);
  FILETIME ft;
  std::memset(&ft, 0x5A, sizeof ft);
  EXPECT_EQ(InternetTimeToSystemTime("Sun, 06 Nov 1994 08:49:37 GMT", &st, 0), 0);
  EXPECT_EQ(InternetTimeToSystemTimeW(u"x", &st, 0), 1);
  EXPECT_EQ(SystemTimeToFileTime(&st, &ft), 1);
  EXPECT_EQ(GetSystemTime(&st), 1);
  EXPECT_EQ(st.wYear, 0x5A5A);
  EXPECT_EQ(ft.dwLowDateTime, 0x5A5A5A5Au);
  char multi[4] = {'m', 'm', 'm', 'm'};
  EXPECT_EQ(WideCharToMultiByte(0, 0, u"ab", 2, multi, 4, nullptr, nullptr), 0);
  EXPECT_EQ(multi[0], 'm');
  EXPECT_EQ(LockFile(3, 0, 0, 10, 0), 1);
  EXPECT_EQ(UnlockFile(3, 0, 0, 10, 0), 1);
  int dummy = 0;
  // The address of a local variable could not really be released, so the call must leave it alone.
  EXPECT_EQ(LocalFree(&dummy), nullptr);
  EXPECT_EQ(upgradePrivileges(), 1);
  EXPECT_EQ(CompareNFSFileHandle(nullptr, nullptr), 0);
  EXPECT_EQ(GetCIFSConnectionCount(), 0);
  EXPECT_EQ(GetCIFSRequestCount(), 0);
}

}  // namespace
