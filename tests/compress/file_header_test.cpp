// The container header record from and to raw sectors, and the names of the
// request states and operation codes.
#include <gtest/gtest.h>

#include <cstring>

#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"

namespace {

// Checks the 41-byte header record in both directions, from raw sector to fields and from fields
// to sector, then the name lookups for states and operations. The byte positions are spelled out
// by hand here, so a changed field width or order fails even if reading and writing still agree
// with each other.
TEST(FileHeaderTest, DecodesUnalignedFieldsFromARawSector) {
  u8 sector[512];
  // A varied fill, so the bytes after the record hold other values than the zeroed tail of the
  // second sector below.
  for (int i = 0; i < 512; ++i) sector[i] = static_cast<u8>(0xA5 ^ i);
  // Packed and little-endian: the size starts at byte 28, not a multiple of 8, and the block
  // length at odd byte 37.
  const u8 record[41] = {'C',  'M',  'P',  0x03,  // mark
                         1,    2,    3,    4,    5,    6,    7,    8,
                         9,    10,   11,   12,   13,   14,   15,   16,    // id
                         0x00, 0x00, 0x01, 0x00,                          // 65536
                         0x00, 0x00, 0x00, 0x00,                          // first index 0
                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // size
                         0x00,                                            // not closed
                         0x00, 0x02,                                      // 512
                         0x02, 0x01};
  std::memcpy(sector, record, sizeof(record));
  FileHeaderStruct h;
  ASSERT_TRUE(FileHeaderStruct::FromSector(sector, 512, &h));
  EXPECT_TRUE(h.HasContainerMark());
  // 'C' 0x43, 'M' 0x4D, 'P' 0x50 and 0x03, with the first byte lowest.
  EXPECT_EQ(h.CompressMark(), 0x03504D43u);
  EXPECT_EQ(h.FileIDBytes()[0], 1);
  EXPECT_EQ(h.FileIDBytes()[15], 16);
  EXPECT_EQ(h.FileBlockSize(), 65536u);
  EXPECT_EQ(h.FirstIndexBlockID(), 0u);  // block 0 is a valid first index block
  EXPECT_EQ(h.FileSize(), 0x0102030405060708LL);
  EXPECT_EQ(h.FileClosed(), 0);
  EXPECT_EQ(h.BlockLength(), 512);
  // Has no byte of its own in the record: a block length of 512 gives true here, 0xFFFF gives
  // false in the next test.
  EXPECT_TRUE(h.PaddingMode());
  EXPECT_EQ(h.DVInProgress(), 2);
  EXPECT_EQ(h.TruncateInProgress(), 1);

  // Bytes 41..511 do not matter.
  u8 other[512];
  std::memcpy(other, sector, 512);
  std::memset(other + 41, 0, 512 - 41);
  FileHeaderStruct h2;
  ASSERT_TRUE(FileHeaderStruct::FromSector(other, 512, &h2));
  EXPECT_EQ(std::memcmp(h.Bytes(), h2.Bytes(), 41), 0);
}

TEST(FileHeaderTest, WritesTheSectorWithFFTailAndRoundTrips) {
  FileHeaderStruct h;
  h.SetCompressMark(FileHeaderStruct::kCompressMark);
  FileIDType id;
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<u8>(0xF0 + i);
  h.SetFileID(id);
  h.SetFileBlockSize(16384);
  h.SetFirstIndexBlockID(FileHeaderStruct::kNoIndex);
  // Stored as FE followed by seven FF bytes, hence 0xFE at byte 28; reading -2 back shows that the
  // sign survives.
  h.SetFileSize(-2);
  h.SetFileClosed(1);
  h.SetBlockLength(0xFFFF);
  h.SetDVInProgress(3);
  h.SetTruncateInProgress(0);
  u8 sector[512];
  // Zeroed first, so the 0xFF tail can only come from ToSector.
  std::memset(sector, 0, sizeof(sector));
  h.ToSector(sector);
  EXPECT_EQ(sector[0], 'C');
  EXPECT_EQ(sector[3], 0x03);
  EXPECT_EQ(sector[28], 0xFE);  // FileSize at its unaligned offset
  EXPECT_EQ(sector[36], 1);     // FileClosed
  for (int i = 41; i < 512; ++i) ASSERT_EQ(sector[i], 0xFF) << i;
  FileHeaderStruct back;
  ASSERT_TRUE(FileHeaderStruct::FromSector(sector, 512, &back));
  EXPECT_EQ(std::memcmp(back.Bytes(), h.Bytes(), 41), 0);
  EXPECT_TRUE(back.FileID() == id);
  EXPECT_EQ(back.FileSize(), -2);
  EXPECT_FALSE(back.PaddingMode());
}

TEST(FileHeaderTest, DefaultAndShortInput) {
  FileHeaderStruct h;
  EXPECT_EQ(h.BlockLength(), 0xFFFF);
  EXPECT_EQ(h.CompressMark(), 0u);
  EXPECT_EQ(h.FileSize(), 0);
  const u8 few[40] = {'C', 'M', 'P', 3};
  FileHeaderStruct out;
  // A non-zero start value shows that the refused input below resets the output instead of leaving
  // it alone.
  out.SetFileSize(77);
  // One byte short of the record, so it is refused although it begins with the right mark.
  EXPECT_FALSE(FileHeaderStruct::FromSector(few, 40, &out));
  EXPECT_EQ(out.FileSize(), 0);
  EXPECT_FALSE(FileHeaderStruct::FromSector(nullptr, 512, &out));
}

// Values without a name, whether gaps such as 22 or out of range such as -1, give an empty string
// and not null; EXPECT_STREQ would fail on null.
TEST(FileStatesTest, StateNames) {
  const struct {
    int value;
    const char* name;
  } table[] = {{0, "CFS_None"},
               {1, "CFS_Open"},
               {2, "CFS_Close"},
               {4, "CFS_ReadHeaderData1IO"},
               {8, "CFS_DVInPlaceReadHeader"},
               {14, "CFS_UpdateFileID_OnClose"},
               {15, "CFS_UpdateFileID_Verification"},
               {18, "CFS_TruncateFileUpdateHeader"},
               {21, "CFS_EnlargeFile"},
               {22, ""},
               {23, "CFS_Zombie"},
               {24, ""},
               {-1, ""},
               {255, ""}};
  for (const auto& row : table) EXPECT_STREQ(FileStateToString(row.value), row.name) << row.value;
}

// The numeric codes are checked along with the names, so renumbering shows up here. Code 12 is a
// gap between named codes, while 18 and -3 lie outside them.
TEST(FileStatesTest, OperationNamesAndCodes) {
  EXPECT_EQ(OP_DVInPlaceReopen, 17);
  EXPECT_EQ(OP_SplitFile, 13);
  EXPECT_STREQ(OperationToString(0), "OP_None");
  EXPECT_STREQ(OperationToString(9), "OP_ReadIndex");
  EXPECT_STREQ(OperationToString(12), "");
  EXPECT_STREQ(OperationToString(17), "OP_DVInPlaceReopen");
  EXPECT_STREQ(OperationToString(18), "");
  EXPECT_STREQ(OperationToString(-3), "");
}

}  // namespace
