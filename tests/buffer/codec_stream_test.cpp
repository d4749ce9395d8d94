// The stream record of the codec wrapper: kinds, accessors and their failure
// messages, the allocation callbacks, and the working values.
#include <gtest/gtest.h>

#include <string>

#include "Utils/PrintLog.h"
#include "tests/support/TestDir.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "tests/support/LogLine.h"

namespace {

// These are statics, so the test sees whatever the process holds at this point; a test that
// changes one must put it back.
TEST(CodecStreamTest, WorkingValuesStartAsTheEngineExpects) {
  EXPECT_EQ(ZlibWrapper::workingMode_, 4);
  EXPECT_EQ(ZlibWrapper::memLevel_, 6);
  EXPECT_FALSE(ZlibWrapper::calculateAdler_);
}

TEST(CodecStreamTest, ConstructionMakesAZlibStreamWithTheWrapperCallbacks) {
  // The record is asked for one kind and reports another: the requested kind is not kept, and the
  // callbacks are the wrapper's own either way.
  vb_z_stream s(ZLIB_IMPLEM_OCT);
  EXPECT_EQ(s.kind(), ZLIB_IMPLEM_ZLIB);
  EXPECT_EQ(s.zstrm()->zalloc, &vb_z_stream::vb_z_calloc);
  EXPECT_EQ(s.zstrm()->zfree, &vb_z_stream::vb_z_cfree);
  EXPECT_EQ(s.next_in(), nullptr);
  EXPECT_EQ(s.avail_out(), 0u);
}

TEST(CodecStreamTest, AccessorsReachTheCommonFieldsForKindsOneToFour) {
  u8 in[4], out[4];
  for (i32 kind = 1; kind <= 4; ++kind) {
    // A fresh record for each kind keeps values stored under the previous kind from satisfying the
    // checks of this one.
    vb_z_stream s;
    s.OverwriteKindForTest(kind);
    s.next_in(in);
    s.avail_in(3);
    s.total_in(7);
    s.next_out(out);
    s.avail_out(4);
    s.total_out(9);
    EXPECT_EQ(s.next_in(), in);
    // The raw stream is read as well as the getter, which shows that the setter wrote the z_stream
    // itself and not a copy beside it.
    EXPECT_EQ(s.zstrm()->next_in, in);
    EXPECT_EQ(s.avail_in(), 3u);
    EXPECT_EQ(s.total_in(), 7u);
    EXPECT_EQ(s.next_out(), out);
    EXPECT_EQ(s.avail_out(), 4u);
    EXPECT_EQ(s.total_out(), 9u);
    s.opaque(in);
    EXPECT_EQ(s.zstrm()->opaque, in);
  }
}

TEST(CodecStreamTest, AccessorsOnAnUnknownKindLogAndChangeNothing) {
  TestDir dir;
  dir.UseAsLogDir();
  // The log has to be open before the first failing accessor runs, because the end of the test
  // reads the messages back from this file.
  ASSERT_TRUE(InitLog("Revert.log"));
  vb_z_stream s;
  u8 buf[8];
  // Both fields are filled while the kind is still a known one. The getters below must then answer
  // null and 0 although buf and 5 are stored, and the final checks have something to find
  // unchanged.
  s.next_in(buf);
  s.avail_in(5);
  s.OverwriteKindForTest(5);
  EXPECT_EQ(s.next_in(), nullptr);
  EXPECT_EQ(s.avail_in(), 0u);
  s.next_in(nullptr);
  s.avail_in(1);
  s.total_in(1);
  EXPECT_EQ(s.total_in(), 0u);
  s.next_out(buf);
  EXPECT_EQ(s.next_out(), nullptr);
  s.avail_out(1);
  EXPECT_EQ(s.avail_out(), 0u);
  s.total_out(1);
  EXPECT_EQ(s.total_out(), 0u);
  // Null is passed on purpose: a setter that went through would clear the callback, and the zalloc
  // check below would see it.
  s.zalloc(nullptr);
  s.zfree(nullptr);
  s.opaque(buf);
  // Nothing changed underneath.
  EXPECT_EQ(s.zstrm()->next_in, buf);
  EXPECT_EQ(s.zstrm()->avail_in, 5u);
  EXPECT_EQ(s.zstrm()->zalloc, &vb_z_stream::vb_z_calloc);
  EXPECT_EQ(s.zstrm()->opaque, nullptr);
  const std::string log = TestDir::ReadFile(dir.file("Revert.log"));
  const std::string lines[] = {
      MsgHead(3902, "LOGUTIL", "Error") + "vb_z_stream::next_in \n",
      MsgHead(3904, "LOGUTIL", "Error") + "vb_z_stream::avail_in \n",
      MsgHead(3901, "LOGUTIL", "Error") + "vb_z_stream :: next_in\n",
      MsgHead(3903, "LOGUTIL", "Error") + "vb_z_stream::avail_in\n",
      MsgHead(3905, "LOGUTIL", "Error") + "vb_z_stream::total_in\n",
      MsgHead(3906, "LOGUTIL", "Error") + "vb_z_stream::total_in \n",
      MsgHead(3907, "LOGUTIL", "Error") + "vb_z_stream::next_out\n",
      MsgHead(3908, "LOGUTIL", "Error") + "vb_z_stream::next_out \n",
      MsgHead(3909, "LOGUTIL", "Error") + "vb_z_stream::avail_out\n",
      MsgHead(3910, "LOGUTIL", "Error") + "vb_z_stream::avail_out \n",
      MsgHead(3911, "LOGUTIL", "Error") + "vb_z_stream::total_out\n",
      MsgHead(3912, "LOGUTIL", "Error") + "vb_z_stream::total_out \n",
      MsgHead(3913, "LOGUTIL", "Error") + "vb_z_stream::zalloc\n",
      MsgHead(3914, "LOGUTIL", "Error") + "vb_z_stream::zfree\n",
      MsgHead(3915, "LOGUTIL", "Error") + "vb_z_stream::opaque\n",
  };
  // Each search starts one past the previous hit, so the messages must appear in the order of the
  // calls above, and one logged line cannot serve twice. Getter messages end in a space before the
  // newline and setter messages do not, so the expected texts must keep that difference.
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n--- log:\n" << log;
    at = found + 1;
  }
}

TEST(CodecStreamTest, AllocationCallbackHandsOutAndTakesBackArrays) {
  voidpf p = vb_z_stream::vb_z_calloc(nullptr, 100, 3);
  ASSERT_NE(p, nullptr);
  // 100 items of 3 bytes make 300, so index 299 is the last byte; writing it lets a memory checker
  // notice a block sized from only one of the two factors.
  static_cast<u8*>(p)[299] = 1;
  vb_z_stream::vb_z_cfree(nullptr, p);
  vb_z_stream::vb_z_cfree(nullptr, nullptr);  // ignored
#if !defined(__SANITIZE_ADDRESS__)
  // Memory that cannot be had is a null result, never an exception.
  EXPECT_EQ(vb_z_stream::vb_z_calloc(nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
#endif
}

}  // namespace
