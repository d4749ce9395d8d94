// The revert program keeps every write road of the engine shut: a read-only
// request over a read-only container never reaches the client operations that
// never complete (writing, truncating, locking, file times). Runs the program's
// own connections and request in-process, over real builder containers, with
// a client connection that counts every call, and checks the target as well,
// so that a run that reads nothing cannot pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Utils/PrintLog.h"
#include "Kestrune/RevertClientConnection.h"
#include "Kestrune/RevertProgram.h"
#include "FileSystem/RevertRequest.h"
#include "Kestrune/RevertServerConnection.h"
#include "SysUtils/SysClock.h"
#include "SysUtils/SysUtils.h"
#include "tests/support/TestDir.h"
#include "SysUtils/Win32File.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "Utils/trq_sequence/ThrID2Indx.h"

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

enum class Outcome { kNotOpened, kNotContainer, kReverted, kReadFailed };

// The program's start-up and its open, read loop and clean-up, as main runs
// them, with the recording client in place of the server connection's own.
Outcome RevertInProcess(const TestDir& dir, const std::string& in, const std::string& out,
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

  auto* connection = new RevertServerConnection();
  auto* client = new RecordingClient(connection);
  auto* request = new RevertRequest(client, connection, reinterpret_cast<const u8*>(in.data()),
                                    static_cast<u32>(in.size()));
  request->AddRef();
  request->RevertStage = RevertRequest::kStageOpening;
  request->ReplyStatus = 0;
  connection->m_pCurrentRequest = request;
  Outcome outcome = Outcome::kReverted;
  const int opened = connection->OpenFile(request->Name, request->NameLen);
  if (opened == 0 || request->ReplyStatus == 0) {
    if (opened == 0) request->Release();
    outcome = Outcome::kNotOpened;
  } else if (request->ReplyCompressed == 0) {
    outcome = Outcome::kNotContainer;
  } else {
    ghWrite = CreateFile(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, 0);
    EXPECT_NE(ghWrite, INVALID_HANDLE_VALUE);
    request->RevertStage = RevertRequest::kStageReading;
    for (FileReadPos = 0; FileReadPos < request->OrigFileSize; FileReadPos += kReadStepSize) {
      FileReadLen = FileReadPos + (kReadStepSize - 1) < request->OrigFileSize
                        ? kReadStepSize
                        : static_cast<u32>(request->OrigFileSize - FileReadPos);
      request->ReplyStatus = 0;
      request->AddRef();
      if (connection->ReadFile(request, request->InputHandle, FileReadPos, FileReadLen) == 0)
        request->Release();
      if (request->ReplyStatus == 0) {
        outcome = Outcome::kReadFailed;
        break;
      }
      EXPECT_EQ(gWriteError, 0);
    }
  }
  CleanResources(connection, request);
  if (ghWrite != INVALID_HANDLE_VALUE) {
    CloseHandle(ghWrite);
    ghWrite = INVALID_HANDLE_VALUE;
  }
  calls = client->calls;
  delete client;
  return outcome;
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
  Outcome outcome;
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
  EXPECT_EQ(RevertInProcess(dir, in, out, f.crcNotAdler, calls), f.outcome);

  for (const char* never :
       {"WriteFileBlock", "SetEndOfFile", "LockFile", "GetFileTimes", "GetAccessTimes"})
    EXPECT_EQ(calls[never], 0) << never;
  // The road did run: one open, blocks read, and after a revert one close.
  EXPECT_EQ(calls["OpenFile"], 1);
  EXPECT_GT(calls["ReadFileBlock"], 0);
  const std::string got = TestDir::ReadFile(out);
  if (f.outcome == Outcome::kReverted) {
    EXPECT_EQ(calls["CloseFile"], 1);
    EXPECT_TRUE(got == plain) << got.size() << " of " << plain.size();
  } else {
    EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, NoWriteRoad,
    ::testing::Values(
        Fixture{"clean", "--block-size 61440", 300000, Outcome::kReverted},
        Fixture{"padding", "--block-size 61440 --padding", 300000, Outcome::kReverted},
        Fixture{"unclean", "--block-size 61440 --unclean", 300000, Outcome::kReverted},
        Fixture{"padding_unclean", "--block-size 61440 --padding --unclean", 300000,
                Outcome::kReverted},
        Fixture{"no_index", "--block-size 61440 --no-index", 200000, Outcome::kReverted},
        Fixture{"small_groups", "--block-size 61440 --group-records 4", 300000,
                Outcome::kReverted},
        Fixture{"adler", "--block-size 61440 --adler", 100000, Outcome::kReverted, 0},
        Fixture{"empty", "--block-size 61440", 0, Outcome::kReverted},
        // Runs that end early open no write road on the way either.
        Fixture{"not_a_container", "", 5000, Outcome::kNotContainer},
        Fixture{"unsupported_block_size", "--block-size 4096", 100000, Outcome::kNotOpened},
        Fixture{"damaged_index", "--block-size 61440 --damage index", 100000,
                Outcome::kReadFailed}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

}  // namespace
