/*
 * Loads an INI file into a table of sections, each a table of keys and text values, and converts
 * the text only when a getter asks for it. The typed getters go through Lookup, which supplies a
 * fallback for an absent key, and return 0 on success or -1 on refusal. The numeric ones share
 * ConvertNumber and differ only in the NumberKind they pass. A value that cannot be converted is
 * reported on standard output, while an empty one that is not accepted gives -1 without a message.
 */
#include "Utils/ConfigFile.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Utils/Tokenizer.h"

namespace {

// One line is read into a buffer of this many characters, terminator included.
constexpr std::streamsize kLineBufferSize = 100050;

// Null section and key names thus mean the empty name, under which LoadIni files the settings that
// stand before the first header.
const char* Text(const char* s) { return s ? s : ""; }

void PrintIllegal(const char* section, const char* key, const std::string& value,
                  const char* error) {
  std::printf("IllegalParam: SectionName=%s ParamName=%s ParamVal=%s ErrorMsg=%s\n", Text(section),
              Text(key), value.c_str(), error);
}

// The refusal of a "0x" text with a non-hexadecimal digit has its own wording.
void PrintIllegalHex(const char* section, const char* key, const std::string& value) {
  std::printf("IllegalParam: SectionName=%s ParamName=%s ParamVal=%s sErrorMsg=%s\n", Text(section),
              Text(key), value.c_str(), "ERR_MSG_ONLY_INTEGER");
}

// What one numeric getter needs of its type.
template <typename T>
struct NumberKind {
  T infinite;
  T (*fromHex)(const std::string&);
  T (*fromDecimal)(const std::string&);
  bool minusIsGreatZero;  // "-..." refused as ERR_MSG_GREAT_ZERO
};

// The number rules shared by the numeric getters, on a non-empty text. Returns 0
// with out set, or -1 (message printed, out untouched).
template <typename T>
int ConvertNumber(const char* section, const char* key, const std::string& text,
                  const NumberKind<T>& kind, T& out) {
  if (text == "INFINITE") {
    out = kind.infinite;
    return 0;
  }
  // Only a lower-case "0x" with at least one character after it counts as hexadecimal: "0x1F" has
  // its "1F" checked, while "0X1F" goes on to the decimal test.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    if (!IsHexDigitStr(text.c_str() + 2)) {
      PrintIllegalHex(section, key, text);
      return -1;
    }
    out = kind.fromHex(text);
    return 0;
  }
  if (IsDigitStr(text)) {
    out = kind.fromDecimal(text);
    return 0;
  }
  const char* error =
      (kind.minusIsGreatZero && text[0] == '-') ? "ERR_MSG_GREAT_ZERO" : "ERR_MSG_ONLY_INTEGER";
  PrintIllegal(section, key, text, error);
  return -1;
}

}  // namespace

CConfigFile::CConfigFile(const char* path) {
  LoadIni(path);
  // One section is enough, even without keys. A path that is null or cannot be opened leaves the
  // table empty and the flag false.
  m_bLoaded = !m_IniTable.empty();
}

void CConfigFile::LoadIni(const char* path) {
  if (!path) return;
  // Binary mode can leave the "\r" of a Windows line end in the line; the cut below removes it.
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return;
  std::vector<char> buffer(kLineBufferSize);
  std::string section;
  while (in.good()) {
    // A line longer than the buffer sets failbit: it is used cut, and the
    // reading ends after it. The last line counts without a final newline.
    buffer[0] = '\0';
    in.getline(buffer.data(), kLineBufferSize);
    std::string line(buffer.data());
    // A comment sign counts only in the first column, so an indented one is read as a setting.
    if (!line.empty() && (line[0] == ';' || line[0] == '#')) continue;
    std::size_t cut = line.find_first_of("\n\r");
    if (cut != std::string::npos) line.erase(cut);
    if (!line.empty() && line[0] == '[') {
      // The last bracket closes the name: "[a]b]" gives "a]b", and text after that bracket is
      // ignored. A line with no closing bracket falls through and is treated as a setting.
      std::size_t close = line.rfind(']');
      if (close != std::string::npos) {
        section = line.substr(1, close - 1);
        // The null key records the section itself, so one without settings is still kept and
        // saved.
        PutIniSetting(section.c_str(), nullptr, nullptr);
        continue;
      }
    }
    if (line.empty()) continue;
    // Only the first sign splits the line: "a=b=c" gives key "a" and value "b=c".
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // A line without "=" becomes a key with an empty value; it is stored as it stands, without
      // StringRemoveSpaces.
      PutIniSetting(section.c_str(), line.c_str(), "");
      continue;
    }
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    StringRemoveSpaces(key);
    StringRemoveSpaces(value);
    PutIniSetting(section.c_str(), key.c_str(), value.c_str());
  }
}

void CConfigFile::PutIniSetting(const char* section, const char* key, const char* value) {
  // The subscript creates a missing section, which is all that a call with a null key does.
  KeyTable& keys = m_IniTable[Text(section)];
  if (!key) return;
  // The map keeps its first key text on assignment; the newest spelling wins.
  keys.erase(key);
  keys.emplace(key, Text(value));
}

// The fallback stands in only for an absent section or key. A key stored with an empty value
// returns that empty text, which the getters then judge by acceptEmpty.
std::string CConfigFile::Lookup(const char* section, const char* key,
                                const std::string& fallback) const {
  auto s = m_IniTable.find(Text(section));
  if (s == m_IniTable.end()) return fallback;
  auto k = s->second.find(Text(key));
  if (k == s->second.end()) return fallback;
  return k->second;
}

std::string CConfigFile::GetIniSetting(const char* section, const char* key,
                                       const char* defaultValue) const {
  return Lookup(section, key, Text(defaultValue));
}

bool CConfigFile::check(const char* section, const char* key) const {
  auto s = m_IniTable.find(Text(section));
  return s != m_IniTable.end() && s->second.count(Text(key)) != 0;
}

void CConfigFile::RemoveIniSetting(const char* section, const char* key) {
  auto s = m_IniTable.find(Text(section));
  if (s != m_IniTable.end()) s->second.erase(Text(key));
}

void CConfigFile::SaveIni(const char* path) const {
  if (!path) return;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return;
  for (const auto& [name, keys] : m_IniTable) {
    // Settings of the empty section are written without a header, as LoadIni found them.
    if (!name.empty()) std::fprintf(f, "\n[%s]\n", name.c_str());
    for (const auto& [key, value] : keys) {
      // An empty value is written as the bare key, which LoadIni reads back as the same empty
      // value; a "key=" line thus becomes "key".
      if (value.empty())
        std::fprintf(f, "%s\n", key.c_str());
      else
        std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
    }
  }
  std::fclose(f);
}

int CConfigFile::GetParamBool(const char* section, const char* key, bool defaultValue,
                              bool acceptEmpty, int& out) const {
  // Set before any check, so that out holds the default on every path that returns early.
  out = defaultValue ? 1 : 0;
  std::string value = Lookup(section, key, "");
  // With "" as the fallback, an absent key and an empty value are treated alike, both ruled by
  // acceptEmpty.
  if (value.empty()) return acceptEmpty ? 0 : -1;
  int error = 0;
  bool result = Str2Bool(value.c_str(), &error);
  if (error != 0) {
    PrintIllegal(section, key, value, "ERR_MSG_LEGAL_BOOL");
    return -1;
  }
  out = result ? 1 : 0;
  return 0;
}

int CConfigFile::GetParamInt(const char* section, const char* key, int defaultValue,
                             bool acceptEmpty, int& out) const {
  out = defaultValue;
  // The fallback is the default as text, which runs through the same conversion. Unlike in
  // GetParamBool, acceptEmpty therefore matters only for a key that is present with an empty
  // value.
  std::string value = Lookup(section, key, Int2Str(defaultValue));
  if (value.empty()) return acceptEmpty ? 0 : -1;
  // The lambdas capture nothing, so they convert to the plain function pointers of NumberKind, and
  // one static record serves all calls.
  static const NumberKind<int> kind{
      INT_MAX, [](const std::string& t) { return static_cast<int>(Str2Hex(t.c_str())); },
      [](const std::string& t) { return Str2Int(t); }, true};
  return ConvertNumber(section, key, value, kind, out);
}

int CConfigFile::GetParamUInt(const char* section, const char* key, unsigned defaultValue,
                              bool acceptEmpty, unsigned& out) const {
  out = defaultValue;
  std::string value = Lookup(section, key, Ulong2Str(defaultValue));
  if (value.empty()) return acceptEmpty ? 0 : -1;
  // The false flag means a refused "-5" is reported here as ERR_MSG_ONLY_INTEGER, where the int
  // and u64 getters say ERR_MSG_GREAT_ZERO.
  static const NumberKind<unsigned> kind{
      UINT_MAX, [](const std::string& t) { return static_cast<unsigned>(Str2Hex(t.c_str())); },
      [](const std::string& t) { return static_cast<unsigned>(Str2Ulong(t)); }, false};
  return ConvertNumber(section, key, value, kind, out);
}

int CConfigFile::GetParamUlonglong(const char* section, const char* key, u64 defaultValue,
                                   bool acceptEmpty, u64& out) const {
  out = defaultValue;
  std::string value = Lookup(section, key, UlongLong2Str(defaultValue));
  if (value.empty()) return acceptEmpty ? 0 : -1;
  // This kind uses the 64-bit converters, since a narrower one would lose the high half.
  static const NumberKind<u64> kind{UINT64_MAX,
                                    [](const std::string& t) { return Str2LongHex(t.c_str()); },
                                    [](const std::string& t) { return Str2Ulonglong(t); }, true};
  return ConvertNumber(section, key, value, kind, out);
}

// On entry capacity holds the room in buffer, on return the number of bytes copied. No terminator
// is added, and a long value is cut without an error: "abcdef" with capacity 4 copies "abcd",
// leaves 4 and returns 0. A negative capacity counts as 0.
int CConfigFile::GetParamString(const char* section, const char* key, const char* defaultValue,
                                bool acceptEmpty, char* buffer, int* capacity) const {
  if (!buffer || !capacity) return -1;
  std::string value = Lookup(section, key, Text(defaultValue));
  if (value.empty() && !acceptEmpty) return -1;
  std::size_t room = *capacity > 0 ? static_cast<std::size_t>(*capacity) : 0;
  std::size_t count = value.size() < room ? value.size() : room;
  std::memcpy(buffer, value.data(), count);
  *capacity = static_cast<int>(count);
  return 0;
}

int CConfigFile::GetString(const char* section, const char* key, const char* defaultValue,
                           bool acceptEmpty, std::string& out) const {
  std::string value = Lookup(section, key, Text(defaultValue));
  // A refusal leaves out untouched; unlike the numeric getters, this one does not store the
  // default first.
  if (value.empty() && !acceptEmpty) return -1;
  out = value;
  return 0;
}

bool CConfigFile::SplitList(const char* section, const char* key, bool commaOnly,
                            std::vector<std::string>& tokens) const {
  std::string value = Lookup(section, key, "");
  // False means absent or empty, and tokens is then unchanged.
  if (value.empty()) return false;
  tokens = tokenizer(commaOnly ? "," : " ,\t").tokenize(value);
  return true;
}

int CConfigFile::GetParamList(const char* section, const char* key, bool acceptEmpty,
                              std::vector<std::string>& out, bool commaOnly) const {
  std::vector<std::string> tokens;
  if (!SplitList(section, key, commaOnly, tokens)) return acceptEmpty ? 0 : -1;
  // Replaces the caller's earlier contents, but only when there is a value; an accepted empty one
  // leaves them in place.
  out = std::move(tokens);
  return 0;
}

int CConfigFile::GetParamList(const char* section, const char* key, bool acceptEmpty,
                              std::list<std::string>& out, bool commaOnly) const {
  std::vector<std::string> tokens;
  if (!SplitList(section, key, commaOnly, tokens)) return acceptEmpty ? 0 : -1;
  // Appends, unlike the vector overload, so a caller that reuses its list keeps the earlier
  // entries.
  out.insert(out.end(), tokens.begin(), tokens.end());
  return 0;
}
