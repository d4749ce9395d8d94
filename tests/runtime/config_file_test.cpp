// The INI configuration reader: loading, the typed getters with their standard
// output lines, the key ordering and the written file.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Utils/ConfigFile.h"
#include "tests/support/TestDir.h"
#include "Utils/Tokenizer.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Most cases read their answers from this one text, so a changed value alters the expected rows of
// several tables. The blanks around "Size = 0x10" and at both ends of List are part of the input:
// the cases expect them trimmed from key and value.
const char kSample[] =
    "; a comment\n"
    "# another comment\n"
    "top = unnamed\n"
    "[Sequence]\n"
    "Size = 0x10\n"
    "Upper=0X10\n"
    "HexBad=0x1G\n"
    "JustX=0x\n"
    "Big=0x1FFFFFFFF\n"
    "Huge=0x1FFFFFFFFFFFFFFFF\n"
    "Neg=-5\n"
    "Empty=\n"
    "Mode=INFINITE\n"
    "Lower=infinite\n"
    "Digits=99999999999\n"
    "Small=42\n"
    "Spaced=1 2\n"
    "Plus=+5\n"
    "Enabled=Yes\n"
    "On=on\n"
    "Name=abcdef\n"
    "List= a, b\tc,,d \n";

// The framework builds a new fixture for each TEST_F, and SetUp writes the sample again.
// LoaderRules and SaveIniWritesTableOrder can therefore overwrite path_ without disturbing the
// other cases, but they must do it before they construct their CConfigFile.
class ConfigFileTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("sample.cfg");
    TestDir::WriteFile(path_, kSample);
  }
  TestDir dir_;
  std::string path_;
};

// What one getter call gave: its result, its output as 64 bits, its printed text.
struct Answer {
  int result;
  // Results of three types share this field. A negative int keeps its sign on the way, so -5 is
  // held as 0xFFFFFFFFFFFFFFFB.
  u64 out;
  std::string printed;
};

enum class Getter { Int, UInt, U64 };

// Runs one getter with standard output captured, so that a single table can drive the three
// getters. The default travels as i64 because the rows hold both 0 and -5; each branch narrows it
// to the type of its getter.
Answer Ask(const CConfigFile& cfg, Getter getter, const char* section, const char* key, i64 def,
           bool acceptEmpty) {
  Answer a{};
  CaptureStdout();
  switch (getter) {
    case Getter::Int: {
      // The starting value 12345 is expected by no row, so a getter that leaves its output
      // unwritten fails the comparison. The other two branches rely on the same mark.
      int out = 12345;
      a.result = cfg.GetParamInt(section, key, static_cast<int>(def), acceptEmpty, out);
      a.out = static_cast<u64>(static_cast<i64>(out));
      break;
    }
    case Getter::UInt: {
      unsigned out = 12345;
      a.result = cfg.GetParamUInt(section, key, static_cast<unsigned>(def), acceptEmpty, out);
      // An unsigned is widened with zeros: a value clamped to 32 bits stays 4294967295 and cannot
      // be mistaken for UINT64_MAX.
      a.out = out;
      break;
    }
    case Getter::U64: {
      u64 out = 12345;
      a.result = cfg.GetParamUlonglong(section, key, static_cast<u64>(def), acceptEmpty, out);
      a.out = out;
      break;
    }
  }
  // Ends the capture begun above. The framework allows one capture of standard output at a time,
  // so a return added between the two calls would make the next capture abort.
  a.printed = GetCapturedStdout();
  return a;
}

// Builds the expected line with the section fixed to Sequence, so it suits only rows that ask that
// section. Illegal("Neg", "-5", "ERR_MSG_GREAT_ZERO") ends in "ParamName=Neg ParamVal=-5
// ErrorMsg=ERR_MSG_GREAT_ZERO" and a newline.
std::string Illegal(const char* key, const char* value, const char* error) {
  return std::string("IllegalParam: SectionName=Sequence ParamName=") + key + " ParamVal=" + value +
         " ErrorMsg=" + error + "\n";
}

// The text expected when a wrong digit follows "0x", as in 0x1G. It differs from Illegal in the
// label "sErrorMsg=", and the comparison is exact. A bare "0x" has no digit at all and is reported
// with the ordinary text.
std::string IllegalHex(const char* key, const char* value) {
  return std::string("IllegalParam: SectionName=Sequence ParamName=") + key + " ParamVal=" + value +
         " sErrorMsg=ERR_MSG_ONLY_INTEGER\n";
}

TEST_F(ConfigFileTest, NumberGettersFollowTheNumberRules) {
  CConfigFile cfg(path_.c_str());
  ASSERT_TRUE(cfg.IsLoaded());
  struct Case {
    Getter getter;
    const char* key;
    // Rows whose key has a value use 7, which is none of the sample's numbers, so an output of 7
    // shows that the default was stored.
    i64 def;
    bool acceptEmpty;
    int result;
    u64 out;
    // Compared exactly, so an empty string demands that the getter print nothing, even where it
    // refuses the value.
    std::string printed;
  };
  // Result 0 means accepted and -1 refused, and a refusal still stores the default. Big is
  // 0x1FFFFFFFF = 8589934591: too large for 32 bits, so UInt gives 4294967295, while U64 returns
  // it whole. Digits, 99999999999, clamps to 2147483647 for Int. A default is checked like a value
  // from the file, which is why -5 for a missing key is refused and yet stored.
  const Case cases[] = {
      // Hexadecimal only with a lower-case "0x".
      {Getter::U64, "Size", 7, false, 0, 16, ""},
      {Getter::Int, "size", 7, false, 0, 16, ""},
      {Getter::U64, "Upper", 7, false, -1, 7, Illegal("Upper", "0X10", "ERR_MSG_ONLY_INTEGER")},
      {Getter::Int, "HexBad", 7, false, -1, 7, IllegalHex("HexBad", "0x1G")},
      {Getter::U64, "HexBad", 7, false, -1, 7, IllegalHex("HexBad", "0x1G")},
      {Getter::Int, "JustX", 7, false, -1, 7, Illegal("JustX", "0x", "ERR_MSG_ONLY_INTEGER")},
      // Values beyond the type: 32-bit values clamp, hexadecimal included.
      {Getter::UInt, "Big", 7, false, 0, 0xFFFFFFFFu, ""},
      {Getter::U64, "Big", 7, false, 0, 0x1FFFFFFFFull, ""},
      {Getter::U64, "Huge", 7, false, 0, UINT64_MAX, ""},
      {Getter::Int, "Digits", 7, false, 0, 2147483647, ""},
      {Getter::UInt, "Digits", 7, false, 0, 4294967295u, ""},
      {Getter::U64, "Digits", 7, false, 0, 99999999999ull, "\n String=99999999999\n "},
      {Getter::Int, "Small", 7, false, 0, 42, ""},
      // Signs and blanks.
      {Getter::Int, "Neg", 7, false, -1, 7, Illegal("Neg", "-5", "ERR_MSG_GREAT_ZERO")},
      {Getter::U64, "Neg", 7, false, -1, 7, Illegal("Neg", "-5", "ERR_MSG_GREAT_ZERO")},
      {Getter::UInt, "Neg", 7, false, -1, 7, Illegal("Neg", "-5", "ERR_MSG_ONLY_INTEGER")},
      {Getter::Int, "Plus", 7, false, -1, 7, Illegal("Plus", "+5", "ERR_MSG_ONLY_INTEGER")},
      {Getter::Int, "Spaced", 7, false, -1, 7, Illegal("Spaced", "1 2", "ERR_MSG_ONLY_INTEGER")},
      // INFINITE in exact case only; keys ignore case.
      {Getter::Int, "Mode", 7, false, 0, 2147483647, ""},
      {Getter::Int, "mode", 7, false, 0, 2147483647, ""},
      {Getter::UInt, "Mode", 7, false, 0, 4294967295u, ""},
      {Getter::U64, "Mode", 7, false, 0, UINT64_MAX, ""},
      {Getter::Int, "Lower", 7, false, -1, 7, Illegal("Lower", "infinite", "ERR_MSG_ONLY_INTEGER")},
      // Empty values.
      {Getter::U64, "Empty", 7, false, -1, 7, ""},
      {Getter::U64, "Empty", 7, true, 0, 7, ""},
      {Getter::Int, "Empty", 7, true, 0, 7, ""},
      // Absent keys convert the default's text.
      {Getter::U64, "Missing", 0, false, 0, 0, "\n String=0\n "},
      {Getter::Int, "Missing", 42, false, 0, 42, ""},
      {Getter::UInt, "Missing", 42, false, 0, 42, ""},
      {Getter::Int, "Missing", -5, false, -1, static_cast<u64>(-5),
       Illegal("Missing", "-5", "ERR_MSG_GREAT_ZERO")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The same key appears under several getters, so the key alone does not identify a failing
    // row. The number is the position in Getter: 0 Int, 1 UInt, 2 U64.
    SCOPED_TRACE(static_cast<int>(c.getter));
    Answer a = Ask(cfg, c.getter, "Sequence", c.key, c.def, c.acceptEmpty);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.out, c.out);
    EXPECT_EQ(a.printed, c.printed);
  }
}

// An absent section is answered like an absent key, and a reader whose file could not be loaded
// still answers with defaults.
TEST_F(ConfigFileTest, AbsentSectionAndMissingFileAnswerDefaults) {
  CConfigFile cfg(path_.c_str());
  Answer a = Ask(cfg, Getter::Int, "NoSuchSection", "Size", 3, false);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.out, 3u);

  // The string made by dir_.file lives until the end of this statement, so the pointer is valid
  // during the constructor and not afterwards.
  CConfigFile none(dir_.file("absent.cfg").c_str());
  EXPECT_FALSE(none.IsLoaded());
  int flag = 0;
  // With acceptEmpty false the bool getter returns -1 for a missing key but still stores the
  // default. The integer getter below returns 0 in the same situation.
  EXPECT_EQ(none.GetParamBool("General", "EndOfBlockCrcNotAdler", true, false, flag), -1);
  EXPECT_EQ(flag, 1);
  // Sequence/Mode exists in the sample as INFINITE, so the answer 1 also shows that nothing loaded
  // by cfg reaches this second reader.
  a = Ask(none, Getter::Int, "Sequence", "Mode", 1, false);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.out, 1u);
  EXPECT_EQ(a.printed, "");
}

TEST_F(ConfigFileTest, BoolGetter) {
  CConfigFile cfg(path_.c_str());
  struct Case {
    const char* key;
    bool def;
    bool acceptEmpty;
    int result;
    int out;
    std::string printed;
  };
  // For an empty or missing value acceptEmpty decides the result, 0 or -1, without any output. A
  // value that is no legal bool, such as "on" or 42, gives -1 with a printed line whatever
  // acceptEmpty says. In each refused row the output holds the default.
  const Case cases[] = {
      {"Enabled", false, false, 0, 1, ""},
      {"On", true, false, -1, 1,
       "IllegalParam: SectionName=Sequence ParamName=On ParamVal=on ErrorMsg=ERR_MSG_LEGAL_BOOL\n"},
      {"On", false, true, -1, 0,
       "IllegalParam: SectionName=Sequence ParamName=On ParamVal=on ErrorMsg=ERR_MSG_LEGAL_BOOL\n"},
      {"Empty", true, false, -1, 1, ""},
      {"Empty", true, true, 0, 1, ""},
      {"Missing", false, false, -1, 0, ""},
      {"Missing", true, true, 0, 1, ""},
      {"Small", false, false, -1, 0,
       "IllegalParam: SectionName=Sequence ParamName=Small ParamVal=42 ErrorMsg=ERR_MSG_LEGAL_BOOL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // 99 is neither 0 nor 1, so the comparison fails unless the getter writes its output.
    int out = 99;
    CaptureStdout();
    int result = cfg.GetParamBool("Sequence", c.key, c.def, c.acceptEmpty, out);
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(printed, c.printed);
  }
}

// A longer text is accepted if it begins with a known word: "Yes!", "10" and "TRUEX" count as
// true. "y" and "n" are enough alone, while "T" and "F" are not.
TEST(Str2BoolTest, AcceptsPrefixesAndRefusesTheRest) {
  for (const char* t : {"yes", "Yes!", "y", "1", "10", "true", "TRUEX"}) {
    int err = 5;
    EXPECT_TRUE(Str2Bool(t, &err)) << t;
    EXPECT_EQ(err, 0) << t;
  }
  for (const char* t : {"no", "n", "0", "false", "FALSE"}) {
    int err = 5;
    EXPECT_FALSE(Str2Bool(t, &err)) << t;
    EXPECT_EQ(err, 0) << t;
  }
  // The return value is false here just as for "no", so err alone tells an unknown text from a
  // real false. It starts at 5 so that both 0 and -1 must have been written.
  for (const char* t : {"T", "F", "on", "off", "2", ""}) {
    int err = 5;
    EXPECT_FALSE(Str2Bool(t, &err)) << t;
    EXPECT_EQ(err, -1) << t;
  }
}

TEST(ConfigNumbersTest, ThirtyTwoBitConversionsClamp) {
  EXPECT_EQ(Str2Hex("0x10"), 0x10u);
  EXPECT_EQ(Str2Hex("ffffffff"), 0xFFFFFFFFu);
  // 0x100000000 is 2^32, one more than 32 bits can hold, and clamps to 0xFFFFFFFF. Str2LongHex
  // returns the same text unclamped.
  EXPECT_EQ(Str2Hex("0x100000000"), 0xFFFFFFFFu);
  EXPECT_EQ(Str2LongHex("0x100000000"), 0x100000000ull);
  EXPECT_EQ(Str2Int("2147483648"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int, so the lowest int cannot
  // be formed by negating that literal as an int.
  EXPECT_EQ(Str2Int("-2147483649"), -2147483647 - 1);
  EXPECT_EQ(Str2Ulong("4294967296"), 0xFFFFFFFFu);
  EXPECT_EQ(Str2Ulong("4294967295"), 0xFFFFFFFFu);
  CaptureStdout();
  // A failed conversion returns all ones, the same value as a valid "ffffffff" or a clamped
  // number. The printed line is what tells them apart here.
  EXPECT_EQ(Str2Hex("zz"), 0xFFFFFFFFu);
  EXPECT_EQ(Str2LongHex(""), UINT64_MAX);
  EXPECT_EQ(GetCapturedStdout(),
            "Error: Convert to HEX failed in sscanf()\nError: Convert to HEX failed in sscanf()\n");

  int out = 7;
  // This overload returns a status and delivers the number through out. It takes signs and an
  // upper-case "0X", which the typed getters refuse: "-0X1f" is -(16 + 15) = -31.
  EXPECT_EQ(Str2Int(std::string("INFINITE"), out), 0);
  EXPECT_EQ(out, 2147483647);
  EXPECT_EQ(Str2Int(std::string("-0X1f"), out), 0);
  EXPECT_EQ(out, -31);
  EXPECT_EQ(Str2Int(std::string("-12"), out), 0);
  EXPECT_EQ(out, -12);
  // An empty text succeeds and writes 0, replacing the -12 left by the call before.
  EXPECT_EQ(Str2Int(std::string(""), out), 0);
  EXPECT_EQ(out, 0);
  out = 7;
  EXPECT_EQ(Str2Int(std::string("1a"), out), -1);
  EXPECT_EQ(out, 7);
}

TEST_F(ConfigFileTest, LoaderRules) {
  // "Long=" takes 5 characters and the value 100044, together 100049, the longest line expected to
  // be read whole.
  const std::string longLine = "Long=" + std::string(100044, 'v');  // 100049 characters
  // The literal is split after \x1a because a hexadecimal escape takes in every hex digit that
  // follows, and "b" is one. [SEQUENCE] opens the earlier [sequence] again, so its log entry meets
  // an existing Log.
  TestDir::WriteFile(path_,
                     "before=1\n"
                     "[sequence]\n"
                     "Log = /tmp/first\n"
                     "[Other]\n"
                     "Log\n"
                     "  ; Log = kept\n"
                     "[NoClose\n"
                     "url = a=b \n"
                     "crlf=1\r\n"
                     "sub=a\x1a"
                     "b\r\n"
                     "[ spaced ]\n"
                     "x=1\n"
                     "[SEQUENCE]trailing\n"
                     "log=/tmp/x\n"
                     "[Tail]\n"
                     "Last=end");
  CConfigFile cfg(path_.c_str());
  // Keys ahead of the first header belong to the section with the empty name.
  EXPECT_EQ(cfg.GetIniSetting("", "before", "-"), "1");
  // Section and key ignore case and the later entry wins: /tmp/first is replaced by /tmp/x.
  EXPECT_EQ(cfg.GetIniSetting("Sequence", "LOG", "-"), "/tmp/x");
  // A line without '=' becomes a key with an empty value. check is needed because the getter's
  // empty answer alone does not prove that the key was stored under that name.
  EXPECT_TRUE(cfg.check("Other", "Log"));
  EXPECT_EQ(cfg.GetIniSetting("Other", "Log", "-"), "");
  // With blanks in front, ';' starts no comment: the line is split at '=' and stored under the key
  // "; Log".
  EXPECT_EQ(cfg.GetIniSetting("Other", "; Log", "-"), "kept");
  // A header without its closing bracket is taken as a key, so Other stays the current section for
  // the lines after it.
  EXPECT_TRUE(cfg.check("Other", "[NoClose"));
  // The first '=' divides key and value; later ones belong to the value.
  EXPECT_EQ(cfg.GetIniSetting("Other", "url", "-"), "a=b");
  EXPECT_EQ(cfg.GetIniSetting("Other", "crlf", "-"), "1");
  EXPECT_EQ(cfg.GetIniSetting("Other", "sub", "-"),
            "a\x1a"
            "b");
  EXPECT_EQ(cfg.GetIniSetting(" spaced ", "x", "-"), "1");
  EXPECT_FALSE(cfg.check("spaced", "x"));
  EXPECT_EQ(cfg.GetIniSetting("Tail", "Last", "-"), "end");
  EXPECT_EQ(cfg.GetIniSetting("Tail", "Absent", nullptr), "");

  // The longest line that fits is read whole; one character more cuts it and
  // ends the reading.
  TestDir::WriteFile(path_, "[S]\n" + longLine + "\nAfter=1\n" + longLine + "w\nGone=1\n");
  CConfigFile longCfg(path_.c_str());
  EXPECT_EQ(longCfg.GetIniSetting("S", "Long", "-").size(), 100044u);
  EXPECT_EQ(longCfg.GetIniSetting("S", "After", "-"), "1");
  // The second long line has 100050 characters, one too many, and Gone stands after it.
  EXPECT_FALSE(longCfg.check("S", "Gone"));
}

TEST_F(ConfigFileTest, StringGetters) {
  CConfigFile cfg(path_.c_str());
  char buffer[8];
  std::memset(buffer, 'X', sizeof buffer);
  // In and out parameter: the room in the buffer going in, the number of characters copied coming
  // out. With room for 3, "abcdef" is cut to "abc", no terminator is written, and the call still
  // returns 0.
  int capacity = 3;
  EXPECT_EQ(cfg.GetParamString("Sequence", "Name", "", false, buffer, &capacity), 0);
  EXPECT_EQ(capacity, 3);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "abcXXXXX");

  capacity = 7;
  EXPECT_EQ(cfg.GetParamString("Sequence", "Name", "", false, buffer, &capacity), 0);
  EXPECT_EQ(capacity, 6);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "abcdefXX");

  std::memset(buffer, 'X', sizeof buffer);
  capacity = 7;
  // Neither call has a text to deliver: the first default is empty, and the second key exists with
  // an empty value, which its default does not replace. Buffer and capacity stay as they were.
  EXPECT_EQ(cfg.GetParamString("Sequence", "Missing", "", false, buffer, &capacity), -1);
  EXPECT_EQ(cfg.GetParamString("Sequence", "Empty", "dflt", false, buffer, &capacity), -1);
  EXPECT_EQ(capacity, 7);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "XXXXXXXX");
  EXPECT_EQ(cfg.GetParamString("Sequence", "Missing", "dflt", false, buffer, &capacity), 0);
  EXPECT_EQ(capacity, 4);
  EXPECT_EQ(std::string(buffer, 4), "dflt");
  capacity = 7;
  EXPECT_EQ(cfg.GetParamString("Sequence", "Empty", "", true, buffer, &capacity), 0);
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(cfg.GetParamString("Sequence", "Name", "", false, nullptr, &capacity), -1);

  std::string s = "keep";
  EXPECT_EQ(cfg.GetString("Sequence", "Missing", nullptr, false, s), -1);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(cfg.GetString("Sequence", "Name", nullptr, false, s), 0);
  EXPECT_EQ(s, "abcdef");
}

// With the last argument false, blanks and tabs separate items as well as commas; with true,
// commas alone do, so " b\tc" stays one item. The empty item between the two commas is dropped
// either way.
TEST_F(ConfigFileTest, ListGetter) {
  CConfigFile cfg(path_.c_str());
  std::vector<std::string> v = {"old"};
  EXPECT_EQ(cfg.GetParamList("Sequence", "List", false, v, false), 0);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(cfg.GetParamList("Sequence", "List", false, v, true), 0);
  EXPECT_EQ(v, (std::vector<std::string>{"a", " b\tc", "d"}));

  std::list<std::string> l = {"old"};
  // The list form appends after "old", whereas the vector form above replaced what it was given.
  EXPECT_EQ(cfg.GetParamList("Sequence", "List", false, l, false), 0);
  EXPECT_EQ(l, (std::list<std::string>{"old", "a", "b", "c", "d"}));
  EXPECT_EQ(cfg.GetParamList("Sequence", "Missing", false, l, false), -1);
  EXPECT_EQ(cfg.GetParamList("Sequence", "Empty", true, l, false), 0);
  // Still five items: neither the missing key nor the accepted empty value added or removed one.
  EXPECT_EQ(l.size(), 5u);
}

TEST(IniOrderTest, LongerBeforePrefixCaseIgnoredEmptyLast) {
  StlIniCompareStringNoCase less;
  EXPECT_TRUE(less("ab", "a"));
  EXPECT_FALSE(less("a", "ab"));
  EXPECT_TRUE(less("a", ""));
  EXPECT_FALSE(less("", "a"));
  EXPECT_FALSE(less("", ""));
  // False in both directions means equal to an ordered container, so names that differ only in
  // case share one entry.
  EXPECT_FALSE(less("ABC", "abc"));
  EXPECT_FALSE(less("abc", "ABC"));
  EXPECT_TRUE(less("a", "B"));
  EXPECT_TRUE(less("B", "c"));
  // Bytes above 0x7F compare as signed bytes, before ASCII.
  EXPECT_TRUE(less("\xc3\xa9t\xc3\xa9", "A"));
  EXPECT_FALSE(less("A", "\xc3\xa9t\xc3\xa9"));
}

TEST_F(ConfigFileTest, SaveIniWritesTableOrder) {
  TestDir::WriteFile(path_,
                     "loose=1\n"
                     "[a]\n"
                     "x=1\n"
                     "X1=2\n"
                     "k\n"
                     "[B]\n"
                     "v=3\n"
                     "[ab]\n"
                     "z = 4\n");
  CConfigFile cfg(path_.c_str());
  cfg.PutIniSetting("\xc3\xa9t\xc3\xa9", "cl\xc3\xa9", "oui");
  cfg.PutIniSetting("A", "X", "5");  // replaces x, spelling included
  cfg.PutIniSetting("Empty", nullptr, nullptr);
  // Removing the last key leaves the section itself, so "[B]" is still written below with nothing
  // under it.
  cfg.RemoveIniSetting("B", "v");
  EXPECT_FALSE(cfg.check("B", "v"));
  const std::string out = dir_.file("out.cfg");
  cfg.SaveIni(out.c_str());
  // The order comes from the comparison tested above: the name beginning with byte 0xC3, negative
  // as a signed char, goes first, "ab" precedes its prefix "a", and the nameless section is last
  // and has no header. Within [a], X1 precedes X for the same reason.
  EXPECT_EQ(TestDir::ReadFile(out),
            "\n[\xc3\xa9t\xc3\xa9]\n"
            "cl\xc3\xa9=oui\n"
            "\n[ab]\n"
            "z=4\n"
            "\n[a]\n"
            "k\n"
            "X1=2\n"
            "X=5\n"
            "\n[B]\n"
            "\n[Empty]\n"
            "loose=1\n");

  // A file that cannot be opened for writing is left alone without harm.
  cfg.SaveIni(dir_.file("no/such/dir.cfg").c_str());
}

TEST(TokenizerTest, CharacterClasses) {
  // A newline ends the scan, so "d" is not returned.
  EXPECT_EQ(tokenizer().tokenize("  a b\tc\nd"), (std::vector<std::string>{"a", "b", "c"}));
  // Keeping empty tokens yields one between the two commas, but none after the trailing comma.
  EXPECT_EQ(tokenizer(",", true).tokenize("a,,b,"), (std::vector<std::string>{"a", "", "b"}));
  // '=' separates tokens and is returned as one itself. The quotes are dropped and do not hold "v
  // w" together.
  EXPECT_EQ(tokenizer(" ", false, "\"", "\n", "=").tokenize("k=\"v w\""),
            (std::vector<std::string>{"k", "=", "v", "w"}));
  EXPECT_EQ(tokenizer(",", false, "", "\n", "", true).tokenize("a,b"),
            (std::vector<std::string>{"a,", "b"}));
  // An overlong run is cut at kMaxTokenLength, and the rest does not come back as a second token.
  std::vector<std::string> big = tokenizer().tokenize(std::string(12000, 'q'));
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].size(), tokenizer::kMaxTokenLength);
}

TEST(ConfigStringsTest, SmallRoutines) {
  std::string t = "  value ; comment";
  StringRemoveComment(t);
  EXPECT_EQ(t, "value");
  t = "a\\;b ; c";
  // The characters are a\;b ; c. A semicolon after a backslash starts no comment, so the cut falls
  // at the second one. In the next text the semicolon is the very first character, and nothing is
  // removed.
  StringRemoveComment(t);
  EXPECT_EQ(t, "a\\;b");
  t = "; whole";
  StringRemoveComment(t);
  EXPECT_EQ(t, "; whole");

  EXPECT_EQ(CheckNameValidity("_Name1"), 0);
  EXPECT_EQ(CheckNameValidity("1name"), -1);
  EXPECT_EQ(CheckNameValidity("a-b"), -1);
  EXPECT_EQ(CheckNameValidity(""), -1);
  EXPECT_EQ(CheckNameValidity(std::string(256, 'a').c_str()), 0);
  EXPECT_EQ(CheckNameValidity(std::string(257, 'a').c_str()), -1);

  EXPECT_EQ(StrToStrVector("a, b\tc"), (std::vector<std::string>{"a", "b", "c"}));
  std::list<std::string> l = {"x"};
  StrToStrList("p;q", l, ";");
  EXPECT_EQ(l, (std::list<std::string>{"x", "p", "q"}));
  std::string joined = "pre";
  // Appends to the text already there, giving "prea b", while StrListToStr below replaces it.
  StrVectorToStr({"a", "b"}, joined);
  EXPECT_EQ(joined, "prea b");
  StrListToStr(l, joined);
  EXPECT_EQ(joined, "x p q");
  EXPECT_EQ(Hex2Str(0xABCu), "abc");
  EXPECT_EQ(UlongLong2Str(18446744073709551615ull), "18446744073709551615");
  // A writable array, because Str2Upper changes the text in place; it returns the length.
  char up[] = "mIx3d";
  EXPECT_EQ(Str2Upper(up), 5);
  EXPECT_STREQ(up, "MIX3D");
  EXPECT_TRUE(IsHexDigitStr(""));
  EXPECT_FALSE(IsHexDigitStr("12g"));
}

}  // namespace
