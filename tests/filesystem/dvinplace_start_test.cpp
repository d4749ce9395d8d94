// The start of an in-place conversion on a transparent instance: a plain file
// opened writable over the test storage, DVInPlaceStart called on its instance
// as a protocol front end would. The attribute fetch that is not started, or
// fails, leaves the instance transparent (1659); a delivered fetch (inline or
// kept) builds the new container's header and opens it, and the conversion
// then makes the plain file a container where it lies, with the header's
// fields on storage and the instance on the new compressed file.
// Also: the end of the start (DVInPlaceStop) in both outcomes, the closed
// connection of the opening request, a protocol without a block size, and an
// attribute completion in a foreign state.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/File/TransparentFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "FileSystem/ShareManager.h"
#include "FileSystem/TransparentShareManager.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// A compressible plain file of `size` bytes (no container mark).
std::vector<u8> PlainBytes(size_t size) {
  std::vector<u8> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>("plain text, "[i % 12]);
  return bytes;
}

// What must come back to where it was when a start gives up.
struct Balance {
  u32 compressedFI = gCounters.CompressFICount;
  u32 transparentFI = gCounters.TransparentFICount;
  i64 files = gCounters.CompressFileCount;
  u64 segmentsOpen = gCounters.SegmentsCreated - gCounters.SegmentsReleased;
  int requests = TestRequest::alive;
  i32 converting = gCounters.DVInPlaceCurrFiles;
};

void ExpectBalanced(const Balance& before) {
  EXPECT_EQ(gCounters.CompressFICount, before.compressedFI);
  EXPECT_EQ(gCounters.TransparentFICount, before.transparentFI);
  EXPECT_EQ(gCounters.CompressFileCount, before.files);
  EXPECT_EQ(gCounters.SegmentsCreated - gCounters.SegmentsReleased, before.segmentsOpen);
  EXPECT_EQ(TestRequest::alive, before.requests);
  EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
  EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
}

std::string PointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

class DVInPlaceStart : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  static constexpr size_t kPlainSize = 200000;

  void SetUp() override {
    ASSERT_TRUE(log.open());
    gSysLog.ActivateLogGroup(LOGFS, LOG_LOG);
  }

  // Opens the plain file; the instance is transparent.
  void Open(TestStorage::Mode mode = TestStorage::Mode::Immediate) {
    plain = PlainBytes(kPlainSize);
    box = std::make_unique<OpenContainer>(plain, mode);
    box->server.newFileIDs = true;
    box->storage.modifiedTime = 0x1D0000000000123;
    box->storage.accessTime = 0x1D0000000000456;
    box->storage.changeTime = 0x1D0000000000789;
    finst = box->finst;
    ASSERT_NE(finst, nullptr);
    ASSERT_EQ(finst->FIType, FI_Type_Transparent);
    transparent = finst->m_pFile;
    ASSERT_NE(transparent, nullptr);
  }
  TestRequest* Opener() const { return static_cast<TestRequest*>(finst->OpenRequest); }

  // The instance is where a start that gave up leaves it.
  void ExpectTransparentAgain() const {
    EXPECT_EQ(finst->FIType, FI_Type_Transparent);
    EXPECT_EQ(finst->m_pFile, transparent);
    EXPECT_EQ(finst->m_pFile2, nullptr);
    EXPECT_EQ(finst->InternalIO, 0);
    EXPECT_EQ(finst->m_DVInPlaceState, 0);
    EXPECT_EQ(box->storage.bytes, plain);
  }

  TestLog log;
  std::vector<u8> plain;
  std::unique_ptr<OpenContainer> box;
  CountingInstance* finst = nullptr;
  CompressFile* transparent = nullptr;
};

TEST_F(DVInPlaceStart, AFetchThatIsNotStartedOrFailsLeavesTheInstanceTransparent) {
  for (TestStorage::Fault fault : {TestStorage::Fault::Refuse, TestStorage::Fault::Fail}) {
    SCOPED_TRACE(fault == TestStorage::Fault::Refuse ? "refused" : "failed");
    Open();
    const Balance before;
    box->storage.FaultNth(TestStorage::Op::GetFileAttributes, 0, fault);
    EXPECT_EQ(finst->DVInPlaceStart(), 1);
    ExpectTransparentAgain();
    ExpectBalanced(before);
    EXPECT_EQ(box->server.fileIDCalls, 0);
    const std::vector<std::string> lines = log.Messages();
    const std::string start = "Started DVInPlace - FI(" + PointerText(finst) + ") / IO(0)  ";
    EXPECT_TRUE(AnyContains(lines, start)) << start;
    EXPECT_TRUE(AnyContains(log.Numbered(), MsgHead(1659, "LOGFS", "Error") +
                                                "DVInPlaceStartingAfterGetAttrib() get "
                                                "file attributes failed."));
    EXPECT_FALSE(AnyContains(log.Numbered(), MsgHead(1091, "LOGFS", "Error") +
                                                 "FileSegment::DVInPlace: conversion not started"));
    box.reset();
  }
}

// The header sector on storage after a conversion.
FileHeaderStruct StoredHeader(const TestStorage& storage) {
  FileHeaderStruct header;
  const std::vector<u8> sector = storage.Read(0, FileHeaderStruct::kSectorSize);
  FileHeaderStruct::FromSector(sector.data(), static_cast<u32>(sector.size()), &header);
  return header;
}

TEST_F(DVInPlaceStart, DeliveredAttributesBuildTheHeaderAndTheFileIsConverted) {
  for (bool kept : {false, true}) {
    for (bool keepAccessTime : {false, true}) {
      SCOPED_TRACE(std::string(kept ? "kept" : "inline") +
                   (keepAccessTime ? ", access time kept" : ""));
      Open();
      const Balance before;
      const u64 removedBefore = box->server.removedFromSizeCache.size();
      box->server.m_KeepAccessTime = keepAccessTime;
      const i64 accessBefore = finst->m_FileAccessTime;
      if (kept) box->storage.Defer(TestStorage::Op::GetFileAttributes);
      EXPECT_EQ(finst->DVInPlaceStart(), 1);
      if (kept) {
        // The fetch is under way: nothing has changed yet.
        EXPECT_EQ(finst->FIType, FI_Type_Transparent);
        EXPECT_EQ(TestRequest::alive, before.requests + 1);
        EXPECT_EQ(box->storage.RunAll(), 1u);
      }
      EXPECT_EQ(finst->FIType, FI_Type_Compressed);
      EXPECT_EQ(finst->m_pFile2, nullptr);
      ASSERT_NE(finst->m_pFile, nullptr);
      EXPECT_NE(finst->m_pFile, transparent);
      EXPECT_EQ(finst->InternalIO, 0);
      EXPECT_EQ(TestRequest::alive, before.requests);
      EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting + 1);
      EXPECT_EQ(finst->FileSize, static_cast<i64>(kPlainSize));
      EXPECT_EQ(finst->m_FileModifiedTime, box->storage.modifiedTime);
      EXPECT_EQ(finst->m_FileChangeTime, box->storage.changeTime);
      EXPECT_EQ(finst->m_FileAccessTime, keepAccessTime ? accessBefore : box->storage.accessTime);
      // The new file's modified time is one tick past the plain file's.
      EXPECT_EQ(finst->m_pFile->FileModifiedTime, box->storage.modifiedTime + 1);
      EXPECT_EQ(box->server.removedFromSizeCache.size(), removedBefore + 1);
      ASSERT_EQ(box->server.fileIDsGiven.size(), 1u);
      const FileHeaderStruct stored = StoredHeader(box->storage);
      EXPECT_EQ(stored.CompressMark(), FileHeaderStruct::kCompressMark);
      EXPECT_TRUE(stored.FileID() == box->server.fileIDsGiven[0]);
      EXPECT_EQ(stored.FileSize(), static_cast<i64>(kPlainSize));
      EXPECT_EQ(stored.FileBlockSize(), 61440u);
      EXPECT_EQ(stored.BlockLength(), 0xFFFF);
      EXPECT_EQ(stored.FileClosed(), 0);
      EXPECT_EQ(stored.DVInProgress(), 3);
      EXPECT_NE(stored.FirstIndexBlockID(), FileHeaderStruct::kNoIndex);
      // Blocks 1 and up are the plain bytes where they lay.
      EXPECT_TRUE(
          std::equal(plain.begin() + 61952, plain.end(), box->storage.bytes.begin() + 61952));
      EXPECT_FALSE(AnyContains(log.Numbered(), "DVInPlace"));
      box.reset();
      EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
      EXPECT_EQ(TestRequest::alive, 0);
    }
  }
}

TEST_F(DVInPlaceStart, TheBlockLengthIsTheLow16BitsOfTheParameter) {
  const u16 saved = gCfgParams.NewFileBlockLength;
  gCfgParams.NewFileBlockLength = 512;
  Open();
  EXPECT_EQ(finst->DVInPlaceStart(), 1);
  EXPECT_EQ(StoredHeader(box->storage).BlockLength(), 512);
  EXPECT_EQ(finst->FIType, FI_Type_Compressed);
  gCfgParams.NewFileBlockLength = saved;
}

TEST_F(DVInPlaceStart, AClosedConnectionEndsTheStartInTheCompressedFilesOpen) {
  Open();
  const Balance before;
  Opener()->SetClosed(true);
  EXPECT_EQ(finst->DVInPlaceStart(), 1);
  Opener()->SetClosed(false);
  ExpectTransparentAgain();
  ExpectBalanced(before);
  EXPECT_EQ(box->server.fileIDCalls, 1);
  EXPECT_FALSE(AnyContains(log.Numbered(), MsgHead(1091, "LOGFS", "Error") +
                                               "FileSegment::DVInPlace: conversion not started"));
}

TEST_F(DVInPlaceStart, AProtocolWithoutABlockSizeStartsNoConversion) {
  Open();
  const Balance before;
  Opener()->protocol = 3;
  EXPECT_EQ(finst->DVInPlaceStart(), 1);
  Opener()->protocol = 1;
  ExpectTransparentAgain();
  ExpectBalanced(before);
  EXPECT_EQ(box->server.fileIDCalls, 0);
  EXPECT_TRUE(
      AnyContains(log.Numbered(), MsgHead(1695, "LOGFS", "Error") +
                                      "DVInPlaceStartingAfterGetAttrib() no "
                                      "block size for protocol None2, conversion not started."));
  EXPECT_FALSE(AnyContains(log.Numbered(), MsgHead(1091, "LOGFS", "Error") +
                                               "FileSegment::DVInPlace: conversion not started"));
}

TEST_F(DVInPlaceStart, AnAttributeCompletionInAnotherStateIsOnlyReported) {
  Open();
  for (u8 state : {CFS_None, CFS_Close, CFS_ReadHeader}) {
    SCOPED_TRACE(static_cast<int>(state));
    auto* req = new TestRequest(&box->storage, &box->server, "c.cmp");
    req->finst = finst;
    req->State = state;
    req->GetAttribPending = 1;
    finst->HandleGetFileAttributesDone(req, 1, 1, 2, 3, 4);
    EXPECT_EQ(req->GetAttribPending, 0u);
    EXPECT_TRUE(AnyContains(log.Numbered(), MsgHead(1660, "LOGFS", "Error") +
                                                "HandleGetFileAttributesDone() - "
                                                "unknown state (state=" +
                                                std::to_string(state) + ")"));
    // Neither released nor completed: the test still holds it.
    EXPECT_EQ(req->Release(), 0u);
  }
  EXPECT_EQ(finst->FileSize, static_cast<i64>(kPlainSize));
  EXPECT_EQ(finst->FIType, FI_Type_Transparent);
}

// --- The end of the start ---------------------------------------------------

class DVInPlaceStopTable : public DVInPlaceStart, public ::testing::WithParamInterface<bool> {
 protected:
  // Puts the instance where a conversion's first phase leaves it: kind 2, a
  // new compressed file attached (in M1), the transparent file in m_pFile2,
  // with a share record of its CIFS open on the transparent file.
  void Convert() {
    // A second open keeps the plain file alive once the converting instance
    // has left it.
    otherOpener = new TestRequest(&box->storage, &box->server, "c.cmp");
    otherOpener->AddRef();
    box->server.OpenFile(otherOpener, nullptr, 0, 0);
    other = static_cast<CompressFileInstance*>(otherOpener->finst);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->m_pFile, transparent);
    TestRequest* opener = Opener();
    opener->openCommand = true;
    opener->Command = 5;
    opener->desiredAccess = 3;
    opener->shareAccess = 0;
    ASSERT_EQ(finst->GrantOpen(opener, finst->m_FileHandle.Second), 1);
    ASSERT_NE(TransparentShares(), nullptr);
    FileHeaderStruct header = HeaderOnlyHeader(kPlainSize);
    header.SetFileClosed(0);
    header.SetDVInProgress(1);
    converted = new CompressFile(&header, 1);
    CompressFileInstance::FileIDMap1.insert({converted->header.FileID(), converted});
    finst->FIType = FI_Type_DVInPlace;
    finst->m_pFile2 = static_cast<TransparentFile*>(transparent);
    finst->m_pFile = converted;
    converted->IncOpenCount(finst);
  }
  const std::list<Share>* TransparentShares() const {
    auto* manager = dynamic_cast<TransparentShareManager*>(transparent->shareManager);
    return manager != nullptr ? manager->find(Opener()) : nullptr;
  }

  void CloseOther() {
    auto* req = new TestRequest(&box->storage, &box->server, "");
    req->finst = other;
    box->server.CloseFile(req, 0);
    otherOpener->Release();
  }

  CompressFile* converted = nullptr;
  TestRequest* otherOpener = nullptr;
  CompressFileInstance* other = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Outcome, DVInPlaceStopTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Succeeded" : "Failed"; });

TEST_P(DVInPlaceStopTable, MovesTheInstanceOrPutsItBack) {
  const bool succeeded = GetParam();
  Open();
  Convert();
  const Balance before;
  const u32 transparentOpens = transparent->OpenCount();
  FileRequest* req = finst->OpenRequest->Duplicate();
  ASSERT_EQ(TestRequest::alive, before.requests + 1);
  // A failure is reported after the caller has detached the new file.
  if (!succeeded) finst->ResetFI();
  finst->DVInPlaceStop(req, succeeded);

  EXPECT_EQ(TestRequest::alive, before.requests);
  EXPECT_EQ(finst->m_pFile2, nullptr);
  if (succeeded) {
    EXPECT_EQ(finst->FIType, FI_Type_Compressed);
    EXPECT_EQ(finst->m_pFile, converted);
    EXPECT_EQ(finst->m_DVInPlaceState, 54);
    EXPECT_EQ(gCounters.CompressFICount, before.compressedFI + 1);
    EXPECT_EQ(gCounters.TransparentFICount, before.transparentFI - 1);
    EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting + 1);
    EXPECT_EQ(converted->InDVInPlace, 3);
    EXPECT_EQ(transparent->OpenCount(), transparentOpens - 1);
    EXPECT_EQ(converted->OpenCount(), 1u);
    // The share left the plain file for the new one.
    const std::list<Share>* left = TransparentShares();
    EXPECT_TRUE(left == nullptr || left->empty());
    EXPECT_NE(dynamic_cast<ShareManager*>(converted->shareManager), nullptr);
  } else {
    EXPECT_EQ(finst->FIType, FI_Type_Transparent);
    EXPECT_EQ(finst->m_pFile, transparent);
    EXPECT_EQ(finst->m_DVInPlaceState, 0);
    EXPECT_EQ(gCounters.CompressFICount, before.compressedFI);
    EXPECT_EQ(gCounters.TransparentFICount, before.transparentFI);
    EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
    EXPECT_EQ(gCounters.CompressFileCount, before.files - 1);
    EXPECT_EQ(transparent->OpenCount(), transparentOpens);
    const std::list<Share>* kept = TransparentShares();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->size(), 1u);
  }
  CloseOther();
  EXPECT_TRUE(CompressFileInstance::storageIP2TransparentFileMap_.empty() == succeeded);
  // The close through the server ends it all: the converted file's count
  // given back with the file.
  box.reset();
  EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
  EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
  EXPECT_TRUE(CompressFileInstance::storageIP2TransparentFileMap_.empty());
  EXPECT_EQ(TestRequest::alive, 0);
}

TEST_F(DVInPlaceStart, ProgressIsTheFilesOrZeroWithoutOne) {
  Open();
  EXPECT_EQ(finst->GetDVInPlaceCompressionProgress(), 0u);
  CompressFileInstance detached(finst->OpenRequest);
  EXPECT_EQ(detached.GetDVInPlaceCompressionProgress(), 0u);
}

}  // namespace
