#include "tests/ostrevin/support/CopyFileTest.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "tests/support/TestDir.h"

namespace {

std::atomic<int> gDrawn{0};

int numberedName() { return 10000 + ++gDrawn; }

}  // namespace

void CopyFileTest::SetUp() {
  EngineRunTest::SetUp();
  mkdir(dir.c_str(), 0755);
  mkdir(recordDir.c_str(), 0755);
  RestartNames();
  General::replaceRandomSource(numberedName);
}

void CopyFileTest::TearDown() { General::replaceRandomSource(nullptr); }

void CopyFileTest::FakeEngine(const std::string& body) {
  const std::string path = startDir + "/Kestrune";
  TestDir::WriteFile(path,
                     "#!/bin/sh\n"
                     "cd '" +
                         recordDir +
                         "' || exit 90\n"
                         "source=$(sed -n 1p \"$2\")\n"
                         "target=$(sed -n 2p \"$2\")\n" +
                         body + "\n");
  chmod(path.c_str(), 0755);
}

int CopyFileTest::Run(const CopyThread::Operation& operation) {
  CopyThread file(0, "file");
  file.start(operation);
  EXPECT_TRUE(file.finish());
  return file.result();
}

ostrevin_test::Lines CopyFileTest::Reports() {
  ostrevin_test::Lines lines;
  window.drain();
  for (const RecordingHandler::Arrival& arrival : window.arrivals()) {
    const WorkerEvent* r = arrival.record;
    if (r == nullptr ||
        (r->type != WORKER_ERROR && r->type != WORKER_WARNING && r->type != WORKER_FATAL_ERROR)) {
      continue;
    }
    lines.push_back(std::to_string(r->type) + " " + RecordingHandler::bytes(r->text2, r->length2));
  }
  return lines;
}

ostrevin_test::Lines CopyFileTest::NewReports() {
  const ostrevin_test::Lines all = Reports();
  const ostrevin_test::Lines fresh(all.begin() + static_cast<long>(m_reportsSeen), all.end());
  m_reportsSeen = all.size();
  return fresh;
}

bool CopyFileTest::Names(const ostrevin_test::Lines& reports, const std::string& path) {
  for (const std::string& line : reports) {
    if (line.size() > path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0)
      return true;
  }
  return false;
}

size_t CopyFileTest::Count(int type) { return Records(type).size(); }

std::vector<std::string> CopyFileTest::Listing(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return names;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

void CopyFileTest::RestartNames() { gDrawn.store(0); }

std::string CopyFileTest::Numbered(const std::string& path, int n) {
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + std::to_string(10000 + n) + "." + path.substr(slash + 1);
}

std::string CopyFileTest::SystemText(int error) {
  return FileNameConv::toBytes(wxSysErrorMsgStr(error)) + " (Error code " + std::to_string(error) +
         ")";
}
