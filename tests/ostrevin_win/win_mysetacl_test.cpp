// MySetAcl over a recording stand-in of the tool: the argument vectors it
// passes, what it does with the tool's output, and the user name it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ostrevin/Win/MySetAcl.h"
#include "Ostrevin/Win/SetAclMain.h"
#include "tests/ostrevin_win/support/SecurityStore.h"

namespace {

struct ToolCall {
  std::vector<std::wstring> arguments;  // after the null entry
  bool nullFirst = false;
  std::wstring input;  // the buffer as the tool got it
  size_t capacity = 0;
};

std::vector<ToolCall> g_calls;
int g_result = 0;
std::wstring g_output;

}  // namespace

// The tool for this test: records the call and answers what the test set.
int setaclmain(int argc, wchar_t** argv, std::wstring& output) {
  ToolCall call;
  call.nullFirst = argv[0] == nullptr;
  for (int i = 1; i < argc; ++i) call.arguments.push_back(argv[i]);
  call.input = output;
  call.capacity = output.capacity();
  g_calls.push_back(call);
  output = g_output;
  return g_result;
}

namespace {

using Arguments = std::vector<std::wstring>;

TEST(MySetAcl, EachOperationPassesItsArgumentVector) {
  SecurityStore store;
  const std::wstring path = L"Z:\\some\\file";
  const std::wstring user = L"tester@example.test";
  struct Case {
    const char* what;
    bool (MySetAcl::*operation)();
    Arguments expected;
  } cases[] = {
      {"listFull",
       &MySetAcl::listFull,
       {L"-on", path, L"-ot", L"file", L"-actn", L"list", L"-lst", L"f:sddl;w:d,s,o,g", L"-bckp",
        L"dummyFileName"}},
      {"listDaclAndGroup",
       &MySetAcl::listDaclAndGroup,
       {L"-on", path, L"-ot", L"file", L"-actn", L"list", L"-lst", L"f:sddl;w:d,g", L"-bckp",
        L"dummyFileName"}},
      {"restore",
       &MySetAcl::restore,
       {L"-on", L"dummy", L"-ot", L"file", L"-actn", L"restore", L"-bckp", L"dummyFileName"}},
      {"setOwnerToUser",
       &MySetAcl::setOwnerToUser,
       {L"-on", path, L"-ot", L"file", L"-actn", L"setowner", L"-ownr", L"n:" + user}},
      {"addUserAce",
       &MySetAcl::addUserAce,
       {L"-on", path, L"-ot", L"file", L"-actn", L"ace", L"-ace", L"n:" + user + L";p:full"}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    std::wstring text;
    MySetAcl tool(path, &text);
    EXPECT_TRUE((tool.*c.operation)()) << c.what;
    ASSERT_EQ(g_calls.size(), 1u) << c.what;
    EXPECT_TRUE(g_calls[0].nullFirst) << c.what;
    EXPECT_EQ(g_calls[0].arguments, c.expected) << c.what;
    EXPECT_GE(g_calls[0].capacity, 102400u) << c.what;
  }
}

TEST(MySetAcl, AFailingCallStillReplacesTheCallersText) {
  std::wstring text = L"before";
  MySetAcl tool(L"Z:\\f", &text);
  g_result = 3;
  g_output = L"tool said no";
  EXPECT_FALSE(tool.listFull());
  EXPECT_EQ(text, L"tool said no");
  g_output.clear();
  EXPECT_FALSE(tool.listDaclAndGroup());
  EXPECT_EQ(text, L"");
  g_result = 0;
}

TEST(MySetAcl, TwoListingsInARowLeaveTheBufferEmptyAfterEach) {
  g_calls.clear();
  std::wstring text;
  MySetAcl tool(L"Z:\\f", &text);
  g_output = L"\"Z:\\f\",first";
  EXPECT_TRUE(tool.listFull());
  EXPECT_TRUE(tool.buffer().empty());
  g_output = L"\"Z:\\f\",second";
  EXPECT_TRUE(tool.listFull());
  EXPECT_TRUE(tool.buffer().empty());
  EXPECT_EQ(text, L"\"Z:\\f\",second");
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].input, L"");
  // A restore applies what loadText put in the buffer, and only once.
  g_output.clear();
  tool.loadText();
  EXPECT_TRUE(tool.restore());
  EXPECT_TRUE(tool.restore());
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[2].input, L"\"Z:\\f\",second");
  EXPECT_EQ(g_calls[3].input, L"");
}

TEST(MySetAcl, WithoutAPrincipalNameNoToolIsCalled) {
  // Real calls: wine's accounts have no principal name.
  g_calls.clear();
  std::wstring text = L"kept";
  MySetAcl tool(L"Z:\\f", &text);
  EXPECT_FALSE(tool.addUserAce());
  EXPECT_FALSE(tool.setOwnerToUser());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(text, L"kept");
}

}  // namespace
