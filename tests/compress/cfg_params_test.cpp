#include <gtest/gtest.h>

#include <string>

#include "Utils/CfgParams.h"
#include "Utils/ConfigFile.h"
#include "Utils/MemMgr.h"
#include "Utils/Counters.h"
#include "Utils/RevertInfo.h"
#include "tests/support/TestDir.h"

// Defaults whose effect another test guards are left out here: the CRC-32C
// check (FuzzRegressions.EveryKeptInputAndSeedEndsAsExpected: the Adler seed
// fails), the largest file size (CfgParams.MaxFileSizeLimitIsInclusive and the
// message 1139 rows of IndexReadFailTest.FailingChains) and the protocols'
// block sizes (FileRequest.ProtocolBlockSize). ReadCacheSizeMB and
// DVInPlaceTransparentSeconds are read by no code, so their defaults do nothing.
TEST(CfgParams, Defaults) {
  const CCfgParams& p = gCfgParams;
  EXPECT_EQ(p.RequestTimeStampLive, 0);
  EXPECT_EQ(p.SplitFileEnabled, 1);
  EXPECT_EQ(p.CheckNFSFileID, 1);
  EXPECT_EQ(p.NewFileBlockLength, 0xFFFF);
  EXPECT_EQ(p.HeaderDataOneIO, 0);
  EXPECT_EQ(p.OptimizeOnRead, 2);
  EXPECT_EQ(p.OptimizeOnReadAll, 0);
  EXPECT_EQ(p.DetectionMode, 1);
  EXPECT_EQ(p.DetectionEnabled, 0);
  EXPECT_EQ(p.ScanIntoCachePages, 0);
  EXPECT_EQ(p.FileIDTracking, 0);
  EXPECT_EQ(p.FileIDUpdateOnClose, 9);
  EXPECT_EQ(p.LogsMemoryLimitPercent, 97u);
  EXPECT_EQ(p.MaxOpenSegments, 10000u);
  EXPECT_EQ(p.MaxOpenWriteContexts, 2000u);
  EXPECT_EQ(p.MaxPartialBlockMapSize, 10000u);
  EXPECT_EQ(p.PartialBlockFactor1, 5u);
  EXPECT_EQ(p.PartialBlockFactor2, 1u);
  EXPECT_EQ(p.OptimizePartialEnabled, 1u);
  EXPECT_EQ(p.OptimizePartialGear, 0u);
  EXPECT_EQ(p.FileIDAgeMs1, 60000u);
  EXPECT_EQ(p.FileIDAgeMs2, 120000u);
  EXPECT_EQ(p.TransparentShareMode, 0);
  EXPECT_EQ(p.FileTimeThresholdSec, 120u);
}

TEST(CfgParams, MaxFileSizeLimitIsInclusive) {
  const i64 limit = i64{1536} << 30;
  EXPECT_EQ(gCfgParams.MaxFileSizeBytes(), limit);
  EXPECT_FALSE(gCfgParams.IsBeyondMaxFileSize(limit));
  EXPECT_TRUE(gCfgParams.IsBeyondMaxFileSize(limit + 1));
  EXPECT_FALSE(gCfgParams.IsBeyondMaxFileSize(0));
  CCfgParams big;
  big.MaxFileSizeGB = 0xFFFFFFFFu;  // no 32-bit overflow
  EXPECT_EQ(big.MaxFileSizeBytes(), i64{0xFFFFFFFF} << 30);
}

TEST(CfgParams, OtherGlobalsStartEmpty) {
  EXPECT_EQ(glMemMgr.LogsMemoryInUse, 0u);
  EXPECT_EQ(glMemMgr.LogsMemoryLimit, 0u);
  EXPECT_TRUE(glMemMgr.m_Allocations.empty());
  EXPECT_EQ(gCounters.DVInPlaceCurrFiles, 0);
  EXPECT_EQ(gCounters.DeflateOtherCalls, 0u);
  EXPECT_EQ(revert_info_all.BlockSelector, 0xFFFFFFFEu);
  EXPECT_EQ(revert_info_all.FirstSelector, 0xFFFFFFFEu);
  EXPECT_EQ(revert_info_summary.BlockSelector, 0xFFFFFFFFu);
  EXPECT_EQ(revert_info.FirstSelector, 0xFFFFFFFFu);
  EXPECT_EQ(revert_info.ReportStream, nullptr);
}

TEST(CfgParams, ReadsEndOfBlockCrcNotAdler) {
  struct Case {
    const char* contents;  // null: no file at all
    int start;
    int expectedValue;
    bool expectOk;
    bool expectIllegalLine;
  } cases[] = {
      {"[General]\nEndOfBlockCrcNotAdler=0\n", 1, 0, true, false},
      {"[General]\nEndOfBlockCrcNotAdler=1\n", 0, 1, true, false},
      {"[General]\nOther=1\n", 0, 1, true, false},          // absent: default 1
      {"[General]\nEndOfBlockCrcNotAdler=\n", 0, 1, true, false},  // empty: default
      {nullptr, 0, 1, true, false},                          // no file
      {"[General]\nEndOfBlockCrcNotAdler=maybe\n", 0, 1, false, true},
  };
  for (const Case& c : cases) {
    TestDir dir;
    const std::string path = dir.file("engine.ini");
    if (c.contents) TestDir::WriteFile(path, c.contents);
    CConfigFile config(path.c_str());
    CCfgParams params;
    params.EndOfBlockCrcNotAdler = c.start;
    testing::internal::CaptureStdout();
    const int rc = params.ReadEndOfBlockCrcNotAdler(config);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(params.EndOfBlockCrcNotAdler, c.expectedValue) << (c.contents ? c.contents : "none");
    EXPECT_EQ(rc == 0, c.expectOk) << (c.contents ? c.contents : "none");
    if (c.expectIllegalLine) {
      EXPECT_NE(out.find("IllegalParam: SectionName=General ParamName=EndOfBlockCrcNotAdler "
                         "ParamVal=maybe ErrorMsg=ERR_MSG_LEGAL_BOOL\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}
