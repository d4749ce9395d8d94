#include "tests/ostrevin/support/ContainerBatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "tests/support/HostCommand.h"

namespace ostrevin_test {

namespace {

// `text` as a python string literal (the staging names and options are
// plain ASCII). The builder runs on the host: the staging paths are the
// host's (HostPath).
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The builder's command line for job `index`: plain, container, options.
std::string argumentList(const std::string& staging, size_t index, const std::string& options) {
  std::ostringstream list;
  list << "[" << quoted(HostPath(staging + "/" + std::to_string(index) + ".plain")) << ", "
       << quoted(HostPath(staging + "/" + std::to_string(index) + ".out"))
       << ", '--block-size', '61440'";
  std::istringstream words(options);
  for (std::string word; words >> word;) list << ", " << quoted(word);
  list << "]";
  return list.str();
}

}  // namespace

void ContainerBatch::add(const std::string& path, const std::string& plain,
                         const std::string& options) {
  TestDir::WriteFile(m_staging.file(std::to_string(m_jobs.size()) + ".plain"), plain);
  m_jobs.push_back({path, options});
}

void ContainerBatch::build() {
  const std::string builder = MKCONTAINER_SCRIPT;
  const std::string tools = builder.substr(0, builder.rfind('/'));
  std::ostringstream script;
  script << "import sys, io, contextlib\nsys.path.insert(0, " << quoted(tools)
         << ")\nimport mkcontainer\njobs = [\n";
  for (size_t i = 0; i < m_jobs.size(); ++i) {
    script << "  " << argumentList(m_staging.path(), i, m_jobs[i].options) << ",\n";
  }
  script << "]\nfor job in jobs:\n"
            "    with contextlib.redirect_stdout(io.StringIO()):\n"
            "        rc = mkcontainer.main(job)\n"
            "    if rc:\n        sys.exit(rc)\n";
  const std::string scriptPath = m_staging.file("build.py");
  TestDir::WriteFile(scriptPath, script.str());
  // The host's python, also under wine (HostCommand).
  ASSERT_EQ(RunHostCommand("python3 " + quoted(HostPath(scriptPath))), 0) << script.str();
  for (size_t i = 0; i < m_jobs.size(); ++i) {
    const std::string built = m_staging.file(std::to_string(i) + ".out");
    const std::string& path = m_jobs[i].path;
    std::error_code error;
    std::filesystem::rename(std::u8string(built.begin(), built.end()),
                            std::u8string(path.begin(), path.end()), error);
    EXPECT_FALSE(error) << path << ": " << error.message();
  }
  m_jobs.clear();
}

}  // namespace ostrevin_test
