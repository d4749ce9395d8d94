// Resuming a stopped run, as a property over random trees: a run with one to
// three file-thread slots is simulated over the sorted walk and stopped at a
// random moment; each slot's last file becomes a resume entry ("R" while it
// was in work, "F" once finished), the entries sorted by path in the
// directory order, and the next run resumes from them, up to three runs in a
// row. Every run's walk must offer every file not finished by an earlier run,
// in walk order; finished files may come again. A failure prints its seed,
// tree and entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"
#include "tests/ostrevin/support/RecordingTraverser.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/TestDir.h"

using ostrevin_test::MakeTree;
using ostrevin_test::ResumeEntry;
using ostrevin_test::WalkTree;

namespace {

using Files = std::vector<std::string>;

constexpr int kTrees = 150;
constexpr int kResumedRunsPerTree = 3;
constexpr int kRunsInARow = 3;
constexpr int kMaxDepth = 3;

// Names from a small alphabet whose bytes sort around the separator's: a
// blank, "-" and "." below "/", digits and letters of both cases above it.
// Windows holds no name that ends in a blank or a dot.
std::string RandomName(std::mt19937& rng) {
  static const std::string alphabet = "aAbB09-. ";
  static const bool windows = (wxGetOsVersion() & wxOS_WINDOWS) != 0;
  for (;;) {
    std::string name(1 + rng() % 3, ' ');
    for (char& c : name) c = alphabet[rng() % alphabet.size()];
    if (name == "." || name == "..") continue;
    if (windows && (name.back() == ' ' || name.back() == '.')) continue;
    return name;
  }
}

// The name as the file system tells names apart: Windows ignores case.
std::string NameKey(std::string name) {
  static const bool windows = (wxGetOsVersion() & wxOS_WINDOWS) != 0;
  if (windows)
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// A level of up to four files and, above the deepest level, up to three
// subdirectories, each filled the same way.
void RandomLevel(std::mt19937& rng, const std::string& prefix, int depth, Files& entries) {
  std::set<std::string> used;
  auto unused = [&] {
    std::string name;
    do name = RandomName(rng);
    while (!used.insert(NameKey(name)).second);
    return name;
  };
  const int files = rng() % 5;
  const int dirs = depth < kMaxDepth ? rng() % 4 : 0;
  for (int i = 0; i < files; ++i) entries.push_back(prefix + unused());
  for (int i = 0; i < dirs; ++i) {
    const std::string dir = prefix + unused() + "/";
    entries.push_back(dir);
    RandomLevel(rng, dir, depth + 1, entries);
  }
}

// File threads as the task runs them: a file waits for a free slot (the
// lowest one), busy slots finish at random meanwhile, and the stop comes
// before file number `stopAt` of the walk.
class SlotRun {
 public:
  SlotRun(std::mt19937& rng, int slots, size_t stopAt, std::atomic<bool>& stop,
          std::set<std::string>& finished)
      : m_rng(rng),
        m_busy(slots, false),
        m_last(slots),
        m_stopAt(stopAt),
        m_stop(stop),
        m_finished(finished) {}

  wxDirTraverseResult onFile(const std::string& path) {
    if (m_dispatched.size() == m_stopAt) {
      m_stop = true;
      return wxDIR_STOP;
    }
    for (size_t slot = 0; slot < m_busy.size(); ++slot) {
      if (m_busy[slot] && m_rng() % 3 == 0) finish(slot);
    }
    if (std::find(m_busy.begin(), m_busy.end(), false) == m_busy.end()) {
      finish(m_rng() % m_busy.size());
    }
    const size_t slot = std::find(m_busy.begin(), m_busy.end(), false) - m_busy.begin();
    m_busy[slot] = true;
    m_last[slot] = {path, "R"};
    m_dispatched.push_back(path);
    return wxDIR_CONTINUE;
  }

  // The stop: each slot still busy finishes its file or not. Returns every
  // slot's last file, sorted by path in the directory order.
  std::vector<ResumeEntry> stopAndKeepEntries(const std::string& root) {
    for (size_t slot = 0; slot < m_busy.size(); ++slot) {
      if (m_busy[slot] && m_rng() % 2 == 0) finish(slot);
    }
    std::vector<ResumeEntry> entries;
    for (const ResumeEntry& last : m_last) {
      if (!last.path.empty()) entries.push_back(last);
    }
    std::stable_sort(
        entries.begin(), entries.end(), [&](const ResumeEntry& a, const ResumeEntry& b) {
          return Utils::sortDirCompareFunction(fullPath(root, a.path), fullPath(root, b.path)) < 0;
        });
    return entries;
  }

  const Files& dispatched() const { return m_dispatched; }

 private:
  void finish(size_t slot) {
    m_busy[slot] = false;
    m_last[slot].state = "F";
    m_finished.insert(m_last[slot].path);
  }

  static wxString fullPath(const std::string& root, const std::string& path) {
    const std::string bytes = ostrevin_test::NativePath(root + "/" + path);
    return FileNameConv::fromBytes(bytes.data(), bytes.size());
  }

  std::mt19937& m_rng;
  std::vector<bool> m_busy;
  std::vector<ResumeEntry> m_last;
  size_t m_stopAt;
  std::atomic<bool>& m_stop;
  std::set<std::string>& m_finished;
  Files m_dispatched;
};

Files WalkFiles(const std::string& root, const std::vector<ResumeEntry>& entries) {
  std::atomic<bool> stop{false};
  RecordingTraverser walker(root);
  WalkTree(root, walker, entries, stop);
  return walker.files();
}

bool IsSubsequence(const Files& part, const Files& whole) {
  auto at = whole.begin();
  for (const std::string& file : part) {
    at = std::find(at, whole.end(), file);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

std::string Describe(unsigned seed, const Files& tree, const std::vector<ResumeEntry>& entries,
                     const Files& missing) {
  std::ostringstream text;
  text << "seed " << seed << "\ntree:";
  for (const std::string& entry : tree) text << " [" << entry << "]";
  text << "\nentries:";
  for (const ResumeEntry& entry : entries) text << " [" << entry.path << "] " << entry.state;
  text << "\nnot offered:";
  for (const std::string& file : missing) text << " [" << file << "]";
  return text.str();
}

// RESUME_SEED replays one tree.
unsigned FirstSeed() {
  const char* seed = std::getenv("RESUME_SEED");
  return seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20240101u;
}

// One run from `entries`, stopped at a random moment: the files its slots
// finished join `finished`; returns the entries it leaves.
std::vector<ResumeEntry> StoppedRun(std::mt19937& rng, const std::string& root,
                                    const std::vector<ResumeEntry>& entries, const Files& offered,
                                    std::set<std::string>& finished) {
  std::atomic<bool> stop{false};
  const int slotCount = 1 + rng() % 3;
  const size_t stopAt = rng() % (offered.size() + 1);
  SlotRun slots(rng, slotCount, stopAt, stop, finished);
  RecordingTraverser walker(root);
  walker.onFile = [&](const std::string& path) { return slots.onFile(path); };
  WalkTree(root, walker, entries, stop);
  const Files& dispatched = slots.dispatched();
  EXPECT_EQ(dispatched, Files(offered.begin(), offered.begin() + dispatched.size()));
  return slots.stopAndKeepEntries(root);
}

}  // namespace

TEST(DirResume, EveryRunOffersEveryFileNotFinishedBefore) {
  const unsigned first = FirstSeed();
  const int trees = std::getenv("RESUME_SEED") ? 1 : kTrees;
  for (unsigned seed = first; seed < first + trees; ++seed) {
    std::mt19937 rng(seed);
    Files tree;
    RandomLevel(rng, "", 0, tree);
    const TestDir dir;
    const std::string root = dir.file("s");
    ASSERT_TRUE(std::filesystem::create_directory(root));
    MakeTree(root, tree);
    const Files all = WalkFiles(root, {});

    for (int resumed = 0; resumed < kResumedRunsPerTree; ++resumed) {
      std::set<std::string> finished;
      std::vector<ResumeEntry> entries;
      for (int run = 0; run < kRunsInARow; ++run) {
        const Files offered = WalkFiles(root, entries);
        Files missing;
        for (const std::string& file : all) {
          if (finished.count(file) == 0 &&
              std::find(offered.begin(), offered.end(), file) == offered.end()) {
            missing.push_back(file);
          }
        }
        ASSERT_TRUE(missing.empty()) << Describe(seed, tree, entries, missing);
        ASSERT_TRUE(IsSubsequence(offered, all)) << Describe(seed, tree, entries, {});
        entries = StoppedRun(rng, root, entries, offered, finished);
      }
    }
  }
}
