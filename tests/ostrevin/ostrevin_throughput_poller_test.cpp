// The appliance throughput poller: the merging of appliance figure lists, the
// poller thread's life (it ends at once, posts nothing, and is joined and
// deleted with its client and text), and its event 526.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/protocol/http.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ThreshHoldGetter.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/RecordingHandler.h"

namespace {

std::string Merged(const char* list) {
  wxString text = list;
  ThreshHoldGetter::mergeAppliancesFilers(&text);
  return FileNameConv::toBytes(text);
}

}  // namespace

TEST(ApplianceMerge, KeepsEachAddressOnceWithItsLargestNumber) {
  struct Case {
    const char* list;
    const char* merged;
  };
  const Case cases[] = {
      {"1.1:100:2.2:50:1.1:300", "1.1:300:2.2:50:"},
      {"", ""},
      {"no pairs here: 1.1:x", ""},
      // First-seen order; an equal or smaller later number keeps the first.
      {"2.2:7:1.1:5:2.2:7:1.1:4:3.3:0", "2.2:7:1.1:5:3.3:0:"},
      // Addresses compare as texts: 01.1 is another address than 1.1.
      {"1.1:1:01.1:2", "1.1:1:01.1:2:"},
      // Numbers compare as unsigned 64-bit values, not as texts; leading
      // zeros go; beyond 64 bits a number reads as the largest value.
      {"9.9:9:9.9:10:8.8:007", "9.9:10:8.8:7:"},
      {"7.7:18446744073709551615:7.7:99999999999999999999", "7.7:18446744073709551615:"},
      // Separators other than ":" between pairs.
      {"1.1:3 2.2:4,1.1:5", "1.1:5:2.2:4:"},
      // The match "1.1:5" also occurs followed by ":" further on: that later
      // occurrence is taken away first, the one found remains and is read
      // again.
      {"1.1:5 x 1.1:5:2.2:6", "1.1:5:2.2:6:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Merged(c.list), c.merged) << c.list;
  }
}

TEST(ApplianceMerge, PairsTwoListsByAddressAndChangesNeither) {
  const wxString first = "1.1:100:2.2:50:1.1:300";
  const wxString second = "3.3:9:2.2:70:";
  const std::vector<ThreshHoldGetter::AppliancePair> pairs =
      ThreshHoldGetter::mergeAppliancesFilers(&first, &second);
  EXPECT_EQ(first, "1.1:100:2.2:50:1.1:300");
  EXPECT_EQ(second, "3.3:9:2.2:70:");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].address, "1.1");
  EXPECT_EQ(pairs[0].first, 300u);
  EXPECT_TRUE(pairs[0].inFirst);
  EXPECT_FALSE(pairs[0].inSecond);
  EXPECT_EQ(pairs[1].address, "2.2");
  EXPECT_EQ(pairs[1].first, 50u);
  EXPECT_EQ(pairs[1].second, 70u);
  EXPECT_TRUE(pairs[1].inFirst && pairs[1].inSecond);
  EXPECT_EQ(pairs[2].address, "3.3");
  EXPECT_EQ(pairs[2].second, 9u);
  EXPECT_FALSE(pairs[2].inFirst);
  EXPECT_TRUE(pairs[2].inSecond);

  EXPECT_TRUE(ThreshHoldGetter::mergeAppliancesFilers(nullptr, nullptr).empty());
  ThreshHoldGetter::mergeAppliancesFilers(nullptr);
}

// Whatever list it is given (none included), a started poller ends at once
// and posts nothing; release waits for it and deletes it with its HTTP client
// and its copy of the list (LeakSanitizer checks that nothing stays). A
// poller that was never started is released too.
TEST(ThroughputPoller, EndsAtOnceWithoutPostingAndIsReleased) {
  RecordingHandler window;
  const wxChar* lists[] = {nullptr, wxS(""), wxS("1.1:100:2.2:50")};
  for (const wxChar* list : lists) {
    auto* getter = new ThreshHoldGetter(new wxHTTP, list, &window);
    EXPECT_EQ(getter->appliances(), list != nullptr ? wxString(list) : wxString());
    ASSERT_TRUE(getter->start());
    getter->keepRunning(0);
    ThreshHoldGetter::release(getter);
  }
  ThreshHoldGetter::release(new ThreshHoldGetter(new wxHTTP, wxS("1.1:1"), &window));
  ThreshHoldGetter::release(nullptr);
  window.drain();
  EXPECT_TRUE(window.arrivals().empty());
}

TEST(ThroughputPoller, PostsTheReplyAndTheValueAsEvent526) {
  RecordingHandler window;
  ThreshHoldGetter getter(new wxHTTP, wxS("1.1"), &window);
  getter.sendGetterMessage("1.1:300:2.2:50:", "value");
  ASSERT_TRUE(window.waitFor(1));
  window.drain();
  ASSERT_EQ(window.arrivals().size(), 1u);
  EXPECT_EQ(window.arrivals()[0].id, WORKER_EVENT_ID);
  const WorkerEvent& record = window.at(0);
  EXPECT_EQ(record.type, WORKER_THROUGHPUT);
  EXPECT_EQ(RecordingHandler::bytes(record.text2, record.length2), "1.1:300:2.2:50:");
  EXPECT_EQ(RecordingHandler::bytes(record.args[0].text, record.args[0].length), "value");
  EXPECT_EQ(record.text1, nullptr);
  EXPECT_EQ(record.argCount, 0);
}

TEST(ThroughputPoller, PostsNothingWithoutAWindow) {
  RecordingHandler window;
  ThreshHoldGetter getter(new wxHTTP, nullptr, nullptr);
  getter.sendGetterMessage("1.1:300:", "value");
  window.drain();
  EXPECT_TRUE(window.arrivals().empty());
}
