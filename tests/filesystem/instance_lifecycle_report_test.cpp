// The block metadata report of a block that inflated short: the log headers
// it walks in the output, the input dumps around the stop, and that it reads
// only what exists (every buffer here is exactly as long as it claims, so the
// sanitizers catch any read past it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Compress/Format/LogHeader.h"
#include "Buffer/PagePool.h"
#include "Compress/Segment/ReportBlockMetadata.h"
#include "Utils/StringUtils.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"

namespace {

using Page = PagePool::Page;

// A chain of pages holding `bytes` (16380 per page), linked in order.
class PageChain {
 public:
  explicit PageChain(const std::vector<u8>& bytes, size_t pages = 0) {
    const size_t needed = (bytes.size() + Page::kDataBytes - 1) / Page::kDataBytes;
    m_Pages.resize(pages != 0 ? pages : (needed == 0 ? 1 : needed));
    for (size_t i = 0; i < m_Pages.size(); ++i) {
      const size_t from = i * Page::kDataBytes;
      if (from < bytes.size())
        std::memcpy(m_Pages[i].data(), bytes.data() + from,
                    std::min<size_t>(Page::kDataBytes, bytes.size() - from));
      m_Pages[i].setNext(i + 1 < m_Pages.size() ? &m_Pages[i + 1] : nullptr);
    }
  }
  const Page* first() const { return m_Pages.data(); }

 private:
  std::vector<Page> m_Pages;
};

void AddLog(std::vector<u8>& out, u32 version, u64 pos, u32 len, u32 crc, size_t present) {
  LogHeader h;
  h.SetVersionAndPos(version, pos);
  h.SetLen(len);
  h.SetCrc(crc);
  out.insert(out.end(), h.Bytes(), h.Bytes() + LogHeader::kSize);
  for (size_t i = 0; i < present; ++i) out.push_back(static_cast<u8>('A' + i % 26));
}

// The deflate stream: 40 bytes "0123456789..." so the dumps are readable.
std::vector<u8> Input(size_t n = 40) {
  std::vector<u8> in(n);
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<u8>('0' + i % 10);
  return in;
}

std::vector<std::string> Report(const std::vector<u8>& output, const std::vector<u8>& input,
                                u32 used, u32 produced, bool noCopy = false, size_t pages = 0) {
  TestLog log;
  PageChain chain(output, pages);
  // Exactly as long as it is: a read past it is a sanitizer report.
  std::vector<u8> in(input);
  ReportBlockMetadata report(output.empty() && pages == 0 ? nullptr : chain.first(),
                             in.empty() ? nullptr : in.data(), static_cast<u32>(in.size()), used,
                             produced, noCopy);
  report.printLogMessages();
  // Every line is an unnumbered error of the instance group; the rest is
  // compared by the callers.
  static const std::string kPrefix = MsgHead("LOGFS", "Error") + "";
  std::vector<std::string> lines;
  for (const std::string& line : log.Messages()) {
    EXPECT_EQ(line.compare(0, kPrefix.size(), kPrefix), 0) << line;
    lines.push_back(line.size() >= kPrefix.size() ? line.substr(kPrefix.size()) : line);
  }
  return lines;
}

std::string Dump(const std::vector<u8>& bytes, size_t from, size_t n) {
  return StringUtils::Stream2HexAsciiConvert(bytes.data() + from, static_cast<unsigned>(n), false);
}

TEST(BlockMetadataReport, WalksTheLogsAndShowsTheInputAroundTheStop) {
  const std::vector<u8> in = Input();
  const std::string last = "last 4 input bytes processed: " + Dump(in, 16, 4);
  const std::string next = "next 16 input bytes: " + Dump(in, 20, 16);

  std::vector<u8> whole;
  AddLog(whole, 0, 4096, 10, 0xABCD, 10);
  AddLog(whole, 1, 4106, 3, 0x1, 3);
  std::vector<u8> cut;
  AddLog(cut, 0, 0, 5, 0x2, 5);
  AddLog(cut, 0, 5, 100, 0x3, 40);
  std::vector<u8> odd;
  odd.push_back(0x03);
  odd.insert(odd.end(), 7, 0);
  odd.insert(odd.end(), {4, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 'w', 'x', 'y', 'z'});
  const std::vector<u8> short7(7, 0x41);

  struct Case {
    const char* what;
    std::vector<u8> output;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing produced", {}, {last, next}},
      {"less than a header",
       short7,
       {"less than a full LogHeader offset=0 length=7 data=" + Dump(short7, 0, 7)}},
      {"whole logs",
       whole,
       {"offset=0 version=0 pos=4096 len=10 crc=0xabcd",
        "offset=26 version=1 pos=4106 len=3 crc=0x1", last, next}},
      {"last log cut",
       cut,
       {"offset=0 version=0 pos=0 len=5 crc=0x2", "offset=21 version=0 pos=5 len=100 crc=0x3",
        "log data not fully uncompressed, uncompressed 40 bytes out of 100 bytes", last, next}},
      {"version bit and position",
       odd,
       {"offset=0 version=1 pos=1 len=4 crc=0xdeadbeef", last, next}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Report(c.output, in, 20, static_cast<u32>(c.output.size())), c.lines);
  }
}

TEST(BlockMetadataReport, HeaderAcrossTwoPagesIsDecodedWhole) {
  std::vector<u8> out;
  // The first log fills the first page but for 6 bytes: the second header
  // straddles the page boundary.
  AddLog(out, 0, 0, Page::kDataBytes - 16 - 6, 0x7, Page::kDataBytes - 16 - 6);
  AddLog(out, 1, 77, 8, 0x8, 8);
  const std::vector<u8> in = Input();
  const auto lines = Report(out, in, 10, static_cast<u32>(out.size()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "offset=16374 version=1 pos=77 len=8 crc=0x8");
}

TEST(BlockMetadataReport, PaddingModeWritesNothing) {
  std::vector<u8> out;
  AddLog(out, 0, 0, 4, 0x1, 4);
  EXPECT_TRUE(Report(out, Input(), 20, static_cast<u32>(out.size()), true).empty());
}

TEST(BlockMetadataReport, InputDumpsStayInsideTheInput) {
  const std::vector<u8> in = Input(10);
  struct Case {
    const char* what;
    u32 used;
    std::string last;
    std::string next;
  };
  const Case cases[] = {
      {"fewer than 4 consumed", 2, Dump(in, 0, 2), Dump(in, 2, 8)},
      {"fewer than 16 left", 6, Dump(in, 2, 4), Dump(in, 6, 4)},
      {"all consumed", 10, Dump(in, 6, 4), ""},
      {"more consumed than the input holds", 500, Dump(in, 6, 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Report({}, in, c.used, 0),
              (std::vector<std::string>{"last 4 input bytes processed: " + c.last,
                                        "next 16 input bytes: " + c.next}));
  }
  EXPECT_EQ(Report({}, {}, 3, 0),
            (std::vector<std::string>{"last 4 input bytes processed: ", "next 16 input bytes: "}));
}

TEST(BlockMetadataReport, WalkStopsAtWhatWasCopied) {
  const std::vector<u8> in = Input();
  // The chain holds two pages but the inflate claims far more: only the
  // copied bytes are walked, and a log running past them is not read.
  std::vector<u8> out;
  AddLog(out, 0, 0, 2 * Page::kDataBytes - 16, 0x5, 2 * Page::kDataBytes - 16);
  const auto chainShort = Report(out, in, 20, 5000000);
  EXPECT_EQ(chainShort,
            (std::vector<std::string>{"offset=0 version=0 pos=0 len=32744 crc=0x5",
                                      "last 4 input bytes processed: " + Dump(in, 16, 4),
                                      "next 16 input bytes: " + Dump(in, 20, 16)}));

  // An output longer than the copy: logs of 0x10000 bytes; the walk covers
  // the 0xF0000 copied bytes and stops at the header the copy cuts.
  std::vector<u8> big;
  while (big.size() < 0x100000) AddLog(big, 0, big.size(), 0x10000 - 16, 0x9, 0x10000 - 16);
  const auto lines = Report(big, in, 20, static_cast<u32>(big.size()));
  ASSERT_EQ(lines.size(), 15u + 2u);
  EXPECT_EQ(lines[14], "offset=917504 version=0 pos=917504 len=65520 crc=0x9");
  ReportBlockMetadata report(PageChain(big).first(), in.data(), 40, 20,
                             static_cast<u32>(big.size()), false);
  EXPECT_EQ(report.CopiedLen(), ReportBlockMetadata::kCopyLimit);
}

}  // namespace
