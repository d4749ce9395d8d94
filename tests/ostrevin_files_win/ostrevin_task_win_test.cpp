// One whole task of the Windows build under wine, without a window: the task
// thread and its file threads walk a tree of builder containers (names
// beyond ASCII among them) and every container is reverted by this tree's
// kestrunw.exe, which the engine start finds by the system's search order.
// In copy mode each container's plain bytes arrive in the destination tree
// and the source stays as it was; in place each container's name holds its
// plain bytes afterwards. The test's main thread plays the window: it starts
// the engines (EngineLauncher) and handles the worker events.
#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileLayerHost.h"
#include "Ostrevin/Files/FileSeam.h"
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
    "dir one/\xc3\xbcn\xc3\xaf"
    "c\xc3\xb6"
    "d\xc3\xa9.doc",                                             // "ünïcödé.doc"
    "dir one/nested/\xe6\x95\xb0\xe6\x8d\xae.bin",               // "数据.bin"
    "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/big.dat",  // "данные/big.dat"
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
      ASSERT_TRUE(
          ostrevin_test::BuildContainer(plains.file("plain" + std::to_string(i)), plain, container))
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

  // The task run to its end, with no error or fatal record.
  void RunTask(bool inPlace) {
    {
      TaskRun task(window, Settings(inPlace));
      ASSERT_TRUE(task.finish());
    }
    EXPECT_EQ(Errors(), std::vector<std::string>());
  }

  // Every file of the source tree with the digest of its plain bytes.
  std::map<std::string, std::string> Wanted() const {
    std::map<std::string, std::string> wanted = expected;
    wanted[kPlainName] = Digest(kPlainText);
    return wanted;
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
  ASSERT_NO_FATAL_FAILURE(RunTask(false));
  const std::map<std::string, std::string> wanted = Wanted();
  EXPECT_EQ(FilesBelow(destination), wanted);
  EXPECT_EQ(FilesBelow(source), containersAsBuilt);
}

// A gate of the file seam that notes every file created in a directory that
// is already hidden: the attributes a copied directory gets from its source.
class HiddenParentGate : public FileSeam::Gate {
 public:
  HiddenParentGate() { FileSeam::replaceGate(this); }
  ~HiddenParentGate() override { FileSeam::replaceGate(nullptr); }
  HiddenParentGate(const HiddenParentGate&) = delete;
  HiddenParentGate& operator=(const HiddenParentGate&) = delete;

  int before(FileSeam::Operation operation, const std::string& path, const std::string&) override {
    if (operation != FileSeam::kCreate) return 0;
    const wxString parent = wxFileName(Wx(path)).GetPath();
    const DWORD attributes = GetFileAttributesW(parent.wc_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_creates;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) {
      m_inHidden.push_back(path);
    }
    return 0;
  }
  int creates() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_creates;
  }
  std::vector<std::string> inHidden() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inHidden;
  }

 private:
  std::mutex m_mutex;
  int m_creates = 0;
  std::vector<std::string> m_inHidden;
};

// Read-only and hidden source directories (the root, one below it, one below
// that) copied elsewhere with their attributes: every file arrives in their
// copies, each copy gets its source's attributes only once its files are in
// (no file is created in a directory that already has them; a copied access
// list could refuse them), and has them at the end. Wine keeps the hidden
// flag of a directory but not its read-only flag, so the copies are compared
// with what their sources show.
TEST_F(TaskWinTest, ReadOnlyDirectoriesAreFilledAndMarkedAtTheEnd) {
  const std::vector<std::string> marked = {"", "/dir one", "/dir one/nested"};
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  const auto wide = [](const std::string& path) { return Wx(path).ToStdWstring(); };
  for (const std::string& below : marked) {
    ASSERT_TRUE(SetFileAttributesW(wide(source + below).c_str(), kept)) << below;
  }
  HiddenParentGate gate;
  ASSERT_NO_FATAL_FAILURE(RunTask(false));
  const std::map<std::string, std::string> wanted = Wanted();
  EXPECT_EQ(FilesBelow(destination), wanted);
  EXPECT_GE(gate.creates(), static_cast<int>(wanted.size()));
  EXPECT_EQ(gate.inHidden(), std::vector<std::string>());
  for (const std::string& below : marked) {
    const DWORD from = GetFileAttributesW(wide(source + below).c_str());
    const DWORD attributes = GetFileAttributesW(wide(destination + below).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << below;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << below;
    EXPECT_EQ(attributes & kept, from & kept) << below;
    SetFileAttributesW(wide(destination + below).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(wide(source + below).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(TaskWinTest, InPlaceEveryContainerNameHoldsItsPlainBytes) {
  ASSERT_NO_FATAL_FAILURE(RunTask(true));
  const std::map<std::string, std::string> wanted = Wanted();
  EXPECT_EQ(FilesBelow(source), wanted);
  EXPECT_FALSE(wxDir::Exists(Wx(destination)));
}

}  // namespace
