// Whole tasks over a tree of many small containers, without a window: the
// task thread and its file threads revert every container through the real
// Kestrune, with one and with three file threads, in place and into a
// destination tree, beside the time the engine alone needs for the same files
// one after another. Every result is checked against its plain bytes. Not
// part of the test suite.
//
//   task_bench [containers (default 2000; 10000 by hand)] [path of Kestrune]
//
// A relative path of Kestrune is taken from the directory the benchmark is
// started in, as a shell would.
//
// The containers (32 KiB blocks, a few KiB of plain data each) are built in
// one python process through the test builder's module (tools/mkcontainer.py,
// build_from_plain), since one command-line call costs about 130 ms. HOME and
// the engine's log directory are a fresh temporary directory, removed at the
// end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "bench/BenchPaths.h"

namespace {

constexpr int kPerDirectory = 100;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The relative path of container i: kPerDirectory to a directory.
std::string Name(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "d%03d/f%05d.doc", i / kPerDirectory, i);
  return name;
}

// pristine/<name> the containers, plain/<name> their plain bytes.
bool BuildTree(const std::string& dir, int count) {
  std::ostringstream script;
  script << "import os, random, sys\nsys.path.insert(0, '" << bench::SourceDir() << "/tools')\n"
         << "from mkcontainer import build_from_plain\nr = random.Random(7)\n"
         << "for i in range(" << count << "):\n"
         << "    name = 'd%03d/f%05d.doc' % (i // " << kPerDirectory << ", i)\n"
         << "    plain = bytes(r.choice(b'abcdefgh \\n') for _ in range(2000 + i % 5000))\n"
         << "    img, lay = build_from_plain(plain, 32768)\n"
         << "    for root, data in (('pristine', img), ('plain', plain)):\n"
         << "        path = os.path.join('" << dir << "', root, name)\n"
         << "        os.makedirs(os.path.dirname(path), exist_ok=True)\n"
         << "        open(path, 'wb').write(data)\n";
  std::ofstream(dir + "/build.py") << script.str();
  const auto start = std::chrono::steady_clock::now();
  const bool built = Shell("python3 '" + dir + "/build.py'");
  std::printf("%d containers built in %.1f s\n", count, Since(start));
  return built;
}

// The main window's part: starts the engines and notes the end of the task.
class Window : public wxEvtHandler {
 public:
  explicit Window(const wxString& startDir) : m_launcher(*this, startDir) {
    Bind(wxEVT_COMMAND_MENU_SELECTED, &Window::onEvent, this, WORKER_EVENT_ID);
    Utils::setWindow(this);
  }
  ~Window() override { Utils::setWindow(nullptr); }

  bool ended = false;
  int errors = 0;

 private:
  void onEvent(wxCommandEvent& event) {
    WorkerEvent* record = static_cast<WorkerEvent*>(event.GetClientData());
    if (record == nullptr) return;
    if (record->type == WORKER_START_ENGINE) {
      m_launcher.AsyncExec(EngineLauncher::argumentsOf(*record), record->slot);
    } else if (record->type == WORKER_ERROR || record->type == WORKER_FATAL_ERROR) {
      ++errors;
    } else if (record->type == ALL_THREADS_FINISHED) {
      ended = true;
    }
    WorkerEvent::release(record);
  }

  EngineLauncher m_launcher;
};

wxString Text(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

// One task over a fresh copy of the pristine tree; its time in seconds, or
// a negative value when a file did not come out right.
double RunTask(const std::string& dir, const std::string& binDir, int count, int threads,
               bool inPlace) {
  const std::string work = dir + "/work", copy = dir + "/copy";
  if (!Shell("rm -rf '" + work + "' '" + copy + "' && cp -a '" + dir + "/pristine' '" + work +
             "'")) {
    return -1;
  }
  Window window(Text(binDir));
  General::initializeProcessInfo();
  wxArrayString skip, history, none;
  for (int i = 0; i < threads; ++i) history.Add(wxEmptyString);
  const auto start = std::chrono::steady_clock::now();
  DirThread task(Text(work), Text(copy), inPlace, false, skip, RUNMODE_REVERT, threads, true,
                 history, true, none, false, 10, "Next Task", &window, nullptr);
  if (task.Run() != wxTHREAD_NO_ERROR) return -1;
  while (!window.ended) {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    if (!window.ended) wxEventLoopBase::GetActive()->DispatchTimeout(5);
  }
  task.Wait(wxTHREAD_WAIT_BLOCK);
  const double seconds = Since(start);
  const std::string& results = inPlace ? work : copy;
  for (int i = 0; i < count; ++i) {
    if (ReadFile(results + "/" + Name(i)) != ReadFile(dir + "/plain/" + Name(i))) {
      std::printf("  %s did not come out right\n", Name(i).c_str());
      return -1;
    }
  }
  return window.errors == 0 ? seconds : -1;
}

// The engine alone over every container, one after another.
double EngineAlone(const std::string& dir, const std::string& binary, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string in = dir + "/pristine/" + Name(i), out = dir + "/engine.out";
    std::ofstream(out).close();
    const pid_t child = fork();
    if (child == 0) {
      // Its output is dropped, as the window's launcher drops it.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(binary.c_str(), binary.c_str(), "-i", in.c_str(), "-o", out.c_str(), "-r",
            (dir + "/engine.report").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 123) {
      return -1;
    }
  }
  return Since(start);
}

int Bench(int count, const std::string& binary) {
  char templ[] = "/tmp/task_bench-XXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  const std::string dir = templ, binDir = dir + "/bin";
  setenv("HOME", dir.c_str(), 1);
  setenv("VOBRISK_TEMP", (dir + "/").c_str(), 1);
  int failures = 0;
  if (!BuildTree(dir, count) || mkdir(binDir.c_str(), 0755) != 0 ||
      symlink(binary.c_str(), (binDir + "/Kestrune").c_str()) != 0) {
    ++failures;
  } else {
    const double alone = EngineAlone(dir, binary, count);
    std::printf("engine alone, one file after another: %.2f s (%.1f ms per file)\n", alone,
                alone * 1000 / count);
    failures += alone < 0;
    for (const bool inPlace : {true, false}) {
      for (const int threads : {1, 3}) {
        const double seconds = RunTask(dir, binDir, count, threads, inPlace);
        std::printf("task %s, %d file thread%s: %.2f s (%.1f ms per file)%s\n",
                    inPlace ? "in place" : "copying", threads, threads == 1 ? "" : "s", seconds,
                    seconds * 1000 / count, seconds < 0 ? "  FAILED" : "");
        failures += seconds < 0;
      }
    }
  }
  Shell("rm -rf '" + dir + "'");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  // The tasks start the engine through a link in a directory of their own,
  // and a relative link would be read from there.
  const std::string given = argc > 2 ? argv[2] : bench::DefaultKestrune();
  char* resolved = realpath(given.c_str(), nullptr);
  if (resolved == nullptr || access(resolved, X_OK) != 0) {
    std::fprintf(stderr, "task_bench: no engine to run at %s\n", given.c_str());
    std::free(resolved);
    return 2;
  }
  const std::string binary = resolved;
  std::free(resolved);
  wxAppConsole::SetInstance(new wxAppConsole);
  wxInitializer toolkit(argc, argv);
  if (!toolkit.IsOk() || count <= 0) return 2;
  FileNameConv::install();
  std::unique_ptr<wxEventLoopBase> loop(
      wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
  wxEventLoopBase::SetActive(loop.get());
  const int result = Bench(count, binary);
  wxEventLoopBase::SetActive(nullptr);
  return result;
}
