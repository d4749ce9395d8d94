// What the built libdorvel.so shows the dynamic linker: the defined symbols,
// demangled and without repeats, are exactly the checked-in list of the
// library's interface, and the undefined ones are operator new and delete and
// the C and C++ runtime (and the sanitizers' runtime in a sanitizer build):
// no tree template instantiation and no engine symbol.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// The names `nm` prints for the library with the given options, version
// suffixes ("@GLIBC_2.14") removed.
std::set<std::string> Symbols(const std::string& options) {
  const std::string command =
      std::string("'") + DORVEL_NM + "' " + options + " '" + DORVEL_LIBRARY + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::set<std::string> names;
  if (!pipe) return names;
  static const std::regex line("^[0-9a-fA-F]*\\s+\\S\\s+(.*?)(@.*)?\\s*$");
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) {
    std::smatch m;
    const std::string text(buf);
    if (std::regex_match(text, m, line)) names.insert(m[1]);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

TEST(DorvelSurface, DefinedSymbolsAreTheInterfaceList) {
  std::set<std::string> listed;
  std::ifstream in(DORVEL_SYMBOL_LIST);
  ASSERT_TRUE(in) << DORVEL_SYMBOL_LIST;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') listed.insert(l);
  ASSERT_GT(listed.size(), 100u);

  std::set<std::string> exported;
  for (const std::string& name : Symbols("-DC --defined-only")) {
    // AddressSanitizer's one-definition markers for exported variables.
    if (SanitizerBuild() && name.rfind("__odr_asan.", 0) == 0) continue;
    exported.insert(name);
  }
  for (const std::string& name : exported)
    EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
  for (const std::string& name : listed)
    EXPECT_TRUE(exported.count(name)) << "listed but not exported: " << name;
}

TEST(DorvelSurface, UndefinedSymbolsAreAllocatorAndRuntimeOnly) {
  static const std::set<std::string> runtime = {"memcpy",
                                                "memmove",
                                                "memset",
                                                "memcmp",
                                                "__stack_chk_fail",
                                                "__cxa_finalize",
                                                "__gmon_start__",
                                                "_ITM_deregisterTMCloneTable",
                                                "_ITM_registerTMCloneTable",
                                                "__gxx_personality_v0",
                                                "_Unwind_Resume"};
  // operator new, new[], delete, delete[] in every form.
  static const std::regex allocator("^_Z(nw|na|dl|da).*");
  static const std::regex sanitizer("^__(asan|ubsan|sanitizer|lsan)_.*");
  const std::set<std::string> undefined = Symbols("-D --undefined-only");
  EXPECT_TRUE(undefined.count("_Znwm") || undefined.count("_Znwj")) << "operator new";
  for (const std::string& name : undefined) {
    const bool allowed = runtime.count(name) || std::regex_match(name, allocator) ||
                         (SanitizerBuild() && std::regex_match(name, sanitizer));
    EXPECT_TRUE(allowed) << "unexpected undefined symbol: " << name;
  }
}

}  // namespace
