// CConfigFile: the engine's INI configuration file, loaded once into a table of
// sections, keys and values, answering typed questions with defaults.
//
// Owns its table (copies of every name and value); the path and the texts given
// to any call are only used during the call. Section and key names compare
// without regard to letter case (StlIniCompareStringNoCase); keys before the
// first section header belong to the section with the empty name. A missing or
// unreadable file gives an empty table: every getter then answers its default.
//
// Typed getters return 0 when the output holds the setting's value or the default,
// -1 when a value is missing or refused (the output keeps the default). A refused
// value prints one "IllegalParam: ..." line on standard output (the log may not
// exist yet when the configuration is read); nothing is written to the log.
// "No value" means an empty value (and for some getters an absent key): it
// answers -1, or 0 when acceptEmpty is set. The getters do not change the table.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Utils/ConfigStrings.h"

class CConfigFile {
 public:
  // Loads the file at path (LoadIni).
  explicit CConfigFile(const char* path);

  // Reads the file into the table; a file that cannot be opened leaves the table
  // unchanged. Lines of more than 100049 characters are cut and end the reading.
  void LoadIni(const char* path);

  // True when the table holds at least one section after loading.
  bool IsLoaded() const { return m_bLoaded; }

  // Creates the section when missing; with a key, stores value under it (a key
  // equal but for letter case is replaced, text and all). A null key only creates
  // the section. Null texts count as empty.
  void PutIniSetting(const char* section, const char* key, const char* value);

  // The stored value (possibly empty) when section and key exist, else the
  // default (empty for a null default).
  std::string GetIniSetting(const char* section, const char* key, const char* defaultValue) const;

  // True when both the section and the key exist.
  bool check(const char* section, const char* key) const;
  // Removes the key when both exist.
  void RemoveIniSetting(const char* section, const char* key);
  // Writes the table to path in table order (the unnamed section last, without a
  // header); nothing happens when the file cannot be opened for writing.
  void SaveIni(const char* path) const;

  // Booleans (Str2Bool). An absent key or an empty value is "no value".
  int GetParamBool(const char* section, const char* key, bool defaultValue, bool acceptEmpty,
                   int& out) const;

  // Numbers: "INFINITE" is the type's largest value; "0x" (lower-case x) and only
  // hexadecimal digits is hexadecimal; only decimal digits is decimal (too large
  // gives the largest value); anything else is refused. An absent key converts
  // the default's decimal text, so a negative int default is itself refused.
  int GetParamInt(const char* section, const char* key, int defaultValue, bool acceptEmpty,
                  int& out) const;
  int GetParamUInt(const char* section, const char* key, unsigned defaultValue, bool acceptEmpty,
                   unsigned& out) const;
  int GetParamUlonglong(const char* section, const char* key, u64 defaultValue, bool acceptEmpty,
                        u64& out) const;

  // Copies min(length of the value, *capacity) characters into buffer without a
  // terminator and sets *capacity to that number; callers pass a zero-filled
  // buffer one byte longer than *capacity. An absent key takes the default's text.
  // On -1 (no value, or a null buffer or capacity) buffer and *capacity are
  // untouched.
  int GetParamString(const char* section, const char* key, const char* defaultValue,
                     bool acceptEmpty, char* buffer, int* capacity) const;
  // As GetParamString into a std::string; on -1 out is untouched.
  int GetString(const char* section, const char* key, const char* defaultValue, bool acceptEmpty,
                std::string& out) const;

  // Splits the value at "," (commaOnly) or at blank, "," and tab, ending at a line
  // feed; empty tokens are dropped. The vector form replaces out, the list form
  // appends. An absent key or an empty value is "no value" (out untouched).
  int GetParamList(const char* section, const char* key, bool acceptEmpty,
                   std::vector<std::string>& out, bool commaOnly) const;
  int GetParamList(const char* section, const char* key, bool acceptEmpty,
                   std::list<std::string>& out, bool commaOnly) const;

 private:
  using KeyTable = std::map<std::string, std::string, StlIniCompareStringNoCase>;
  using SectionTable = std::map<std::string, KeyTable, StlIniCompareStringNoCase>;

  // The value text of the key, or fallback when the key is absent.
  std::string Lookup(const char* section, const char* key, const std::string& fallback) const;
  // Splits text by the list rules; false when there is no value.
  bool SplitList(const char* section, const char* key, bool commaOnly,
                 std::vector<std::string>& tokens) const;

  SectionTable m_IniTable;
  bool m_bLoaded = false;
};
