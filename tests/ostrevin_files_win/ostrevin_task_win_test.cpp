// One whole task of the Windows build under wine, without a window: the task
// thread and its file threads walk a tree of builder containers (names
// beyond ASCII among them) and every container is reverted by this tree's
// kestrunw.exe, which the engine start finds by the system's search order.
// In copy mode each container's plain bytes arrive in the destination tree
// and the source stays as it was; in place each container's name holds its
// plain bytes afterwards. The test's main thread plays the window: it starts
// the engines (EngineLauncher) and handles the worker events.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileLayerHost.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::TaskRun;
using ostrevin_test::TaskSettings;

// Paths below the source root, in UTF-8; '/' separated.
const std::vector<std::string> kContainers = {
    "plain one.doc",
    "dir one/\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.doc",      // "ünïcödé.doc"
    "dir one/nested/\xe6\x95\xb0\xe6\x8d\xae.bin",                // "数据.bin"
    "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/big.dat",   // "данные/big.dat"
};
const char kPlainName[] = "notes.txt";
const char kPlainText[] = "plain bytes, never a container";

wxString Wx(const std::string& utf8) { return wxString::FromUTF8(utf8); }

// A file's bytes as a short comparable text: their count and a hash.
std::string Digest(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(bytes));
}

// Every file below `root` with the digest of its bytes, by relative UTF-8
// path with '/'.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!wxDir::Exists(Wx(root))) return files;
  wxArrayString paths;
  wxDir::GetAllFiles(Wx(root), &paths, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
  for (const wxString& path : paths) {
    wxString relative = path.Mid(Wx(root).length() + 1);
    relative.Replace("\\", "/");
    files[relative.utf8_string()] = Digest(TestDir::ReadFile(path.utf8_string()));
  }
  return files;
}

class TaskWinTest : public testing::Test {
 protected:
  void SetUp() override {
    FileLayerHost::install();
    wxString path;
    wxGetEnv("PATH", &path);
    wxSetEnv("PATH", wxString(KESTRUNW_DIR) + ";" + path);
    window.startEnginesWith(&launcher);
    for (size_t i = 0; i < kContainers.size(); ++i) {
      const std::string plain = ostrevin_test::PlainData(70000 + 50000 * i, unsigned(i + 1));
      const std::string container = source + "/" + kContainers[i];
      wxFileName::Mkdir(wxFileName(Wx(container)).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
      ASSERT_TRUE(ostrevin_test::BuildContainer(plains.file("plain" + std::to_string(i)), plain,
                                                container))
          << kContainers[i];
      expected[kContainers[i]] = Digest(plain);
    }
    TestDir::WriteFile(source + "/" + kPlainName, kPlainText);
    containersAsBuilt = FilesBelow(source);
  }

  void TearDown() override {
    window.startEnginesWith(nullptr);
    wxSetEnv("PATH", savedPath);
  }

  TaskSettings Settings(bool inPlace) const {
    TaskSettings settings;
    settings.source = source;
    settings.destination = destination;
    settings.inPlace = inPlace;
    settings.copyAttributes = true;
    settings.threads = 3;
    return settings;
  }

  // The texts of the error and fatal records (504, 506) that arrived.
  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    for (const auto& arrival : window.arrivals()) {
      const WorkerEvent* record = arrival.record;
      if (record == nullptr) continue;
      if (record->type != WORKER_ERROR && record->type != WORKER_FATAL_ERROR) continue;
      errors.push_back(Utils::bufferToString(record->text2, record->length2).utf8_string());
    }
    return errors;
  }

  TestDir plains;
  TestDir data;
  const std::string source = data.file("source tree");
  const std::string destination = data.file("copy of tree");
  std::map<std::string, std::string> expected;
  std::map<std::string, std::string> containersAsBuilt;
  wxString savedPath = [] {
    wxString path;
    wxGetEnv("PATH", &path);
    return path;
  }();
  RecordingHandler window;
  EngineLauncher launcher{window, wxString()};
};

TEST_F(TaskWinTest, CopyModeRevertsEveryContainerIntoTheDestinationTree) {
  {
    TaskRun task(window, Settings(false));
    ASSERT_TRUE(task.finish());
  }
  EXPECT_EQ(Errors(), std::vector<std::string>());
  std::map<std::string, std::string> wanted = expected;
  wanted[kPlainName] = Digest(kPlainText);
  EXPECT_EQ(FilesBelow(destination), wanted);
  EXPECT_EQ(FilesBelow(source), containersAsBuilt);
}

TEST_F(TaskWinTest, InPlaceEveryContainerNameHoldsItsPlainBytes) {
  {
    TaskRun task(window, Settings(true));
    ASSERT_TRUE(task.finish());
  }
  EXPECT_EQ(Errors(), std::vector<std::string>());
  std::map<std::string, std::string> wanted = expected;
  wanted[kPlainName] = Digest(kPlainText);
  EXPECT_EQ(FilesBelow(source), wanted);
  EXPECT_FALSE(wxDir::Exists(Wx(destination)));
}

}  // namespace
