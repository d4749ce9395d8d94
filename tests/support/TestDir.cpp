#include "tests/support/TestDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

TestDir::TestDir() {
  const char* base = std::getenv("ENGINE_TEST_TMP");
  std::filesystem::path root = (base && *base) ? base : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  std::string templ = (root / "t-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  m_Path = templ;
}

TestDir::~TestDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_Path, ec);
}

void TestDir::UseAsLogDir() const { setenv("VOBRISK_TEMP", (m_Path + "/").c_str(), 1); }

std::string TestDir::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TestDir::WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}
