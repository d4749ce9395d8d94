// The revert program keeps every write road of the engine shut: a read-only
// request over a read-only container never reaches the client operations that
// never complete (writing, truncating, locking, file times). Runs the
// program's own road from its open on (RevertContainer, what main calls after
// its start-up) in-process, over real builder containers, with a client
// connection that counts every call, and checks the exit code and the target
// as well, so that a run that reads nothing cannot pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Utils/PrintLog.h"
#include "Kestrune/RevertClientConnection.h"
#include "Kestrune/RevertProgram.h"
#include "FileSystem/RevertRequest.h"
#include "Kestrune/RevertServerConnection.h"
#include "SysUtils/SysClock.h"
#include "SysUtils/SysUtils.h"
#include "tests/support/TestDir.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "SysUtils/ThrID2Indx.h"

namespace {

// The revert program's client connection, counting each call by name.
class RecordingClient : public RevertClientConnection {
 public:
  explicit RecordingClient(RevertServerConnection* server) : RevertClientConnection(server) {}

  int ReadFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len) override {
    ++calls["ReadFileBlock"];
    return RevertClientConnection::ReadFileBlock(req, handle, pos, len);
  }
  int WriteFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data) override {
    ++calls["WriteFileBlock"];
    return RevertClientConnection::WriteFileBlock(req, handle, pos, len, data);
  }
  int OpenFile(FileRequest* req) override {
    ++calls["OpenFile"];
    return RevertClientConnection::OpenFile(req);
  }
  int CloseFile(FileRequest* req, u64 handle) override {
    ++calls["CloseFile"];
    return RevertClientConnection::CloseFile(req, handle);
  }
  int SetEndOfFile(FileRequest* req, u64 handle, i64 size, int flag) override {
    ++calls["SetEndOfFile"];
    return RevertClientConnection::SetEndOfFile(req, handle, size, flag);
  }
  int LockFile(FileRequest* req, u64 offset, u64 length) override {
    ++calls["LockFile"];
    return RevertClientConnection::LockFile(req, offset, length);
  }
  int GetFileTimes(FileRequest* req) override {
    ++calls["GetFileTimes"];
    return RevertClientConnection::GetFileTimes(req);
  }
  int GetAccessTimes(FileRequest* req) override {
    ++calls["GetAccessTimes"];
    return RevertClientConnection::GetAccessTimes(req);
  }

  std::map<std::string, int> calls;
};

// The program's start-up as main makes it, then its road with the recording
// client in place of the server connection's own. Returns the exit code.
int RevertInProcess(const TestDir& dir, const std::string& in, const std::string& out,
                    int crcNotAdler, std::map<std::string, int>& calls) {
  dir.UseAsLogDir();
  ThrID2Indx::seti();
  SysUtilsInit();
  InitLog("Revert.log");
  gSystemClock.m_CurrentMsec = gSystemClock.CurrentMsecTime();
  fReportFile = stdout;
  ZlibWrapper::workingMode_ = 1;
  gCfgParams.ReadCacheSizeMB = kReadCacheSizeMB;
  gCfgParams.EndOfBlockCrcNotAdler = crcNotAdler;
  FileReadCache.init(static_cast<u64>(kReadCacheSizeMB) << 20, false);
  std::snprintf(gsInputFile, sizeof gsInputFile, "%s", in.c_str());
  std::snprintf(CompressFilename, sizeof CompressFilename, "%s", in.c_str());
  std::snprintf(UnCompressFilename, sizeof UnCompressFilename, "%s", out.c_str());

  auto* connection = new RevertServerConnection();
  auto* client = new RecordingClient(connection);
  auto* request = new RevertRequest(client, connection, reinterpret_cast<const u8*>(in.data()),
                                    static_cast<u32>(in.size()));
  const int code = RevertContainer(connection, request);
  calls = client->calls;
  delete client;
  return code;
}

std::string PlainData(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 23) : static_cast<char>(gen());
  return data;
}

struct Fixture {
  const char* name;
  const char* options;  // builder options; empty: the plain file itself is the input
  size_t plainSize;
  int exitCode;
  int crcNotAdler = 1;  // the configuration's "EndOfBlockCrcNotAdler"
};

class NoWriteRoad : public ::testing::TestWithParam<Fixture> {};

TEST_P(NoWriteRoad, NeverCallsTheOperationsThatNeverComplete) {
  const Fixture& f = GetParam();
  TestDir dir;
  const std::string plain = PlainData(f.plainSize, static_cast<unsigned>(f.plainSize));
  const std::string plainPath = dir.file("plain");
  TestDir::WriteFile(plainPath, plain);
  std::string in = plainPath;
  if (f.options[0] != '\0') {
    in = dir.file("container");
    const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                            "/tools/mkcontainer.py' " + f.options + " '" + plainPath + "' '" + in +
                            "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  const std::string out = dir.file("target");
  TestDir::WriteFile(out, "");

  std::map<std::string, int> calls;
  EXPECT_EQ(RevertInProcess(dir, in, out, f.crcNotAdler, calls), f.exitCode);

  for (const char* never :
       {"WriteFileBlock", "SetEndOfFile", "LockFile", "GetFileTimes", "GetAccessTimes"})
    EXPECT_EQ(calls[never], 0) << never;
  // The road did run: one open, blocks read, and after a revert one close.
  EXPECT_EQ(calls["OpenFile"], 1);
  EXPECT_GT(calls["ReadFileBlock"], 0);
  const std::string got = TestDir::ReadFile(out);
  if (f.exitCode == kExitReverted || f.exitCode == kExitEmptyPlainFile) {
    EXPECT_EQ(calls["CloseFile"], 1);
    EXPECT_TRUE(got == plain) << got.size() << " of " << plain.size();
  } else {
    EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, NoWriteRoad,
    ::testing::Values(
        Fixture{"clean", "--block-size 61440", 300000, kExitReverted},
        Fixture{"padding", "--block-size 61440 --padding", 300000, kExitReverted},
        Fixture{"unclean", "--block-size 61440 --unclean", 300000, kExitReverted},
        Fixture{"padding_unclean", "--block-size 61440 --padding --unclean", 300000, kExitReverted},
        Fixture{"no_index", "--block-size 61440 --no-index", 200000, kExitReverted},
        Fixture{"small_groups", "--block-size 61440 --group-records 4", 300000, kExitReverted},
        Fixture{"adler", "--block-size 61440 --adler", 100000, kExitReverted, 0},
        Fixture{"empty", "--block-size 61440", 0, kExitEmptyPlainFile},
        // Runs that end early open no write road on the way either.
        Fixture{"not_a_container", "", 5000, kExitNotCompressedOrVersion},
        Fixture{"unsupported_block_size", "--block-size 4096", 100000, kExitNotOpened},
        Fixture{"damaged_index", "--block-size 61440 --damage index", 100000, kExitReadFailed}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

}  // namespace
