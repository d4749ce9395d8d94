// TestDir: a fresh, empty directory for one test, removed with its contents when
// the object goes away. It lives under $ENGINE_TEST_TMP (set by CTest) or the
// system's temporary directory, never under /var/log or /etc. Paths are UTF-8
// with '/' separators on both platforms (under wine a Z: path of the build tree).
#pragma once

#include <string>

class TestDir {
 public:
  TestDir();
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // The directory's path, without a final '/'.
  const std::string& path() const { return m_Path; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return m_Path + "/" + name; }
  // Makes this directory the engine's log directory: VOBRISK_TEMP (with its
  // final '/') on Linux, TEMP on Windows.
  void UseAsLogDir() const;

  static std::string ReadFile(const std::string& path);
  static void WriteFile(const std::string& path, const std::string& contents);

 private:
  std::string m_Path;
};
