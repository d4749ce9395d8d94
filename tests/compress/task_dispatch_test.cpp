// Compression task dispatch: commands, the task resources per working mode and
// the refusal of a working mode that builds no streams.
#include <gtest/gtest.h>

#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/PrintLog.h"
#include "tests/support/TestDir.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "tests/compress/fakes/CompressFileFakes.h"
#include "tests/support/LogLine.h"

namespace {

// The codec's working mode as it was, given back when the case ends.
struct WorkingModeBack {
  // Runs on each way out of the scope, so a case that a failed ASSERT leaves early still puts the
  // mode back.
  ~WorkingModeBack() { ZlibWrapper::workingMode_ = was; }
  // Read when the object is built, so the guard has to be declared before the case assigns
  // workingMode_; after that it would save the changed value.
  const i32 was = ZlibWrapper::workingMode_;
};

// Gives each case a request wired to a compress file through its instance, with working mode 1 and
// no task resources, so that CallTask can be run directly on it.
class TaskDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
    ZlibWrapper::workingMode_ = 1;
    // Each case starts without task resources, as in a fresh process; those
    // the process had come back when it ends.
    CCompressBufferThread::pThrAllocHelper = nullptr;
    FileHeaderStruct h;
    h.SetCompressMark(FileHeaderStruct::kCompressMark);
    h.SetFileBlockSize(65536);
    h.SetFileClosed(1);
    file = new CompressFile(&h, 0);
    file->FindSegment();
    req = new FakeRequest();
    finst = new CompressFileInstance(req);
    finst->m_pFile = file;
    req->finst = finst;
  }
  void TearDown() override {
    // The fixture deletes the file and the instance itself; the request is given up through
    // Release instead.
    delete file;
    delete finst;
    req->Release();
    // The task resources this case built go, and the process's own come back.
    if (CCompressBufferThread::pThrAllocHelper != m_Helper) {
      // In a case that built no resources the pointer is still null here, and deleting null does
      // nothing.
      delete CCompressBufferThread::pThrAllocHelper;
      CCompressBufferThread::pThrAllocHelper = m_Helper;
    }
  }
  // As members, this and m_Helper take their values when the fixture is constructed, before SetUp
  // overwrites both statics.
  WorkingModeBack mode;
  CompressThrAllocHelper* const m_Helper = CCompressBufferThread::pThrAllocHelper;
  TestDir dir;
  CompressFile* file = nullptr;
  CompressFileInstance* finst = nullptr;
  FakeRequest* req = nullptr;
};

TEST_F(TaskDispatchTest, InvalidCommandsAreReportedAndMarkedDone) {
  for (u32 command : {0u, 9u, 0xFFFFFFFFu}) {
    // Cleared each round, so the 1 checked below can only come from this call.
    req->TaskDone = 0;
    req->TaskCommand = command;
    CCompressBufferThread::CallTask(req, nullptr);
    EXPECT_EQ(req->TaskDone, 1) << command;
  }
  const auto msgs = LogMessages(dir);
  // An ASSERT, because the lines below index three messages.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0],
            MsgHead(3508, "LOGFS", "Error") + "CompressBufferThreadMain Wrong Command (0)");
  EXPECT_EQ(msgs[1],
            MsgHead(3508, "LOGFS", "Error") + "CompressBufferThreadMain Wrong Command (9)");
  // The command is unsigned but is logged as a signed number, so 0xFFFFFFFF shows as -1.
  EXPECT_EQ(msgs[2],
            MsgHead(3508, "LOGFS", "Error") + "CompressBufferThreadMain Wrong Command (-1)");
}

TEST_F(TaskDispatchTest, EmptyLogTaskRunsAndResourcesAreBuiltOnce) {
  EXPECT_EQ(CCompressBufferThread::pThrAllocHelper, nullptr);
  req->TaskCommand = 2;
  CCompressBufferThread::CallTask(req, nullptr);
  EXPECT_EQ(req->TaskDone, 1);
  // Kept to compare after the second call, which must reuse this object and not build another.
  CompressThrAllocHelper* helper = CCompressBufferThread::pThrAllocHelper;
  ASSERT_NE(helper, nullptr);
  // Mode 1 sets up the two m_pZlib streams and leaves both m_pOct pointers null.
  EXPECT_NE(helper->m_pZlibStrm, nullptr);
  EXPECT_NE(helper->m_pZlibStrmd, nullptr);
  EXPECT_EQ(helper->m_pOctStrm, nullptr);
  EXPECT_EQ(helper->m_pOctStrmd, nullptr);
  EXPECT_EQ(helper->m_WorkBufSize, 0x20010u);
  EXPECT_EQ(helper->m_CompressType, 3);
  req->TaskDone = 0;
  CCompressBufferThread::CallTask(req, nullptr);
  EXPECT_EQ(CCompressBufferThread::pThrAllocHelper, helper);
  EXPECT_EQ(req->TaskDone, 1);
  EXPECT_TRUE(LogMessages(dir).empty());
}

TEST(TaskResources, WorkingModeTwoBuildsTheSecondDeflateStream) {
  WorkingModeBack back;
  ZlibWrapper::workingMode_ = 2;
  CompressThrAllocHelper helper;
  EXPECT_EQ(helper.m_WorkBufSize, 0u);
  ASSERT_TRUE(helper.init());
  // Against mode 1, m_pOctStrm takes the place of m_pZlibStrm, while m_pZlibStrmd is built in
  // both.
  EXPECT_NE(helper.m_pOctStrm, nullptr);
  EXPECT_NE(helper.m_pZlibStrmd, nullptr);
  EXPECT_EQ(helper.m_pZlibStrm, nullptr);
  EXPECT_EQ(helper.m_pOctStrmd, nullptr);
  EXPECT_NE(helper.m_pWorkBuf3, nullptr);
}

TEST(TaskResources, WorkingModeThreeBuildsThreeStreams) {
  WorkingModeBack back;
  ZlibWrapper::workingMode_ = 3;
  CompressThrAllocHelper helper;
  ASSERT_TRUE(helper.init());
  EXPECT_NE(helper.m_pOctStrm, nullptr);
  EXPECT_NE(helper.m_pOctStrmd, nullptr);
  EXPECT_NE(helper.m_pZlibStrmd, nullptr);
}

TEST(TaskResources, AModeOutsideOneToFourIsRefused) {
  WorkingModeBack back;
  // A plain TEST has no fixture, so the log directory that catches the refusal message is set up
  // here.
  TestDir dir;
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("Revert.log"));
  ZlibWrapper::workingMode_ = 5;
  CompressThrAllocHelper helper;
  EXPECT_FALSE(helper.init());
  // A refused init leaves no first work buffer behind.
  EXPECT_EQ(helper.m_pWorkBuf1, nullptr);
  const auto msgs = LogMessages(dir);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], MsgHead(3517, "LOGBUF", "Error") +
                         "CCompressBufferThread::Init failed (workingMode = 5) ");
}

TEST_F(TaskDispatchTest, FailedResourceSetUpEndsTheProcessWithAFailureCode) {
  ZlibWrapper::workingMode_ = 0;
  req->TaskCommand = 2;
  // init only returns false on a bad mode, but CallTask ends the process with code 124.
  // EXPECT_EXIT runs the call in a child process, so the test program itself goes on.
  EXPECT_EXIT(CCompressBufferThread::CallTask(req, nullptr), ::testing::ExitedWithCode(124), "");
}

}  // namespace
