#include <gtest/gtest.h>

#include <string>

#include "Utils/CfgParams.h"
#include "Utils/ConfigFile.h"
#include "Utils/MemMgr.h"
#include "Utils/Counters.h"
#include "Utils/RevertInfo.h"
#include "tests/support/TestDir.h"

// What each default makes the engine do is guarded by a test of that
// behaviour (changing the default fails it):
//   RequestTimeStampLive    FileRequest.NewRequestIsStampedWithTheStoredNow
//   SplitFileEnabled        IndexReadFailTest.FailingChains,
//                           Lifecycle.KeptFileSurvivesItsLastCloseWithItsSegment
//   CheckNFSFileID          FileIDMaps.MultipleFileIDMatchIsCheckedAgainstTheFilesNFSOpen
//   NewFileBlockLength      DVInPlaceConvert.PlainFilesConvertInPlaceAndRevertToTheirBytes
//   HeaderDataOneIO         HeaderOneIO.ByDefaultTheHeaderIsReadAlone
//   OptimizeOnRead          CompressFileConstruction.InPlaceCountOnlyForAStartedConversion
//                           (only its bit 0 acts, and it is clear)
//   DetectionMode           KestruneDamage.EveryRowEndsInItsCodeOrExactlyItsPlainBytes
//   DetectionEnabled        LoadLastBlockTest.AManyLogBlockOfTheEngineIsReproducedAndItsStreamContinues
//   ScanIntoCachePages      LoadLastBlockTest.ABlockLength0IsReusedAtOnce
//   FileIDTracking          AccessListTest.ModifiedSegmentWithoutWritableInstanceIsReleased
//   FileIDUpdateOnClose     SegmentClose.TheFileIDOnCloseWritesTheCleanHeaderWithANewFileID
//                           (read only as zero or not)
//   LogsMemoryLimitPercent  WriteEntry.WritesAreRefusedAboveNinetySevenPercentOfTheLogMemory
//   MaxOpenSegments,
//   MaxOpenWriteContexts    AccessListTest.TheEnginesLimitsAreTenThousandSegmentsAndTwoThousandWriteContexts
//   MaxPartialBlockMapSize,
//   PartialBlockFactor1/2   PartialBlockMapsTest.WeightTable
//   OptimizePartialEnabled,
//   OptimizePartialGear     HelperTest.ByDefaultOneLogPerCallAndNoGearShift
//   FileIDAgeMs1/2          FileIDMaps.TheEnginesSizeLimitIsOneHundredEightyThousandEntries
//   TransparentShareMode    ShareManagerTest.TransparentTablesAreOnePerShareAndFileName
//   FileTimeThresholdSec    ServerRegistry.ComparingFileTimesUsesTheThreshold
//   EndOfBlockCrcNotAdler   FuzzRegressions.EveryKeptInputAndSeedEndsAsExpected (the Adler
//                           seed fails)
//   MaxFileSizeGB           CfgParams.MaxFileSizeLimitIsInclusive, IndexReadFailTest.FailingChains
//   NFS/CIFSBlockSize       FileRequest.ProtocolBlockSize
// ReadCacheSizeMB and DVInPlaceTransparentSeconds are read by no code.
// OptimizeOnReadAll is read only where OptimizeOnRead's bit 0 is set, and then
// only to call the optimizer, which is inert in this engine: no behaviour shows
// its value, so it is held here.
TEST(CfgParams, DefaultWithoutAnEffect) { EXPECT_EQ(gCfgParams.OptimizeOnReadAll, 0); }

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
      {"[General]\nOther=1\n", 0, 1, true, false},                 // absent: default 1
      {"[General]\nEndOfBlockCrcNotAdler=\n", 0, 1, true, false},  // empty: default
      {nullptr, 0, 1, true, false},                                // no file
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
