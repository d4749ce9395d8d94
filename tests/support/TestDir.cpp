#include "tests/support/TestDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

// The root of the tests' directories: $ENGINE_TEST_TMP, else the system's.
std::filesystem::path TestRoot() {
  const char* base = std::getenv("ENGINE_TEST_TMP");
  std::filesystem::path root = (base && *base) ? base : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  return root;
}

// A UTF-8 path as the file system's path on either platform.
std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

}  // namespace

// A name is taken by creating the directory: create_directory answers false
// when another process made it first, and the next name is tried.
TestDir::TestDir() {
  const std::filesystem::path root = TestRoot();
  std::random_device seed;
  std::mt19937_64 names(seed());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string leaf = "t-";
    for (int i = 0; i < 8; ++i) leaf += kLetters[names() % (sizeof kLetters - 1)];
    const std::filesystem::path candidate = root / leaf;
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      m_Path = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("no test directory could be created under " + root.generic_string());
}

TestDir::~TestDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_Path, ec);
}

std::string TestDir::ReadFile(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TestDir::WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  out << contents;
}
