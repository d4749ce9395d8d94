// CopyFileTest: the fixture of the copy operations' tests. It is an
// EngineRunTest (the main thread plays the main window and starts engines
// from the start directory; HOME and the start directory hold a blank) with
// a data directory `dir` whose name holds a blank, and temporary names
// numbered 10001, 10002, ... in the order they are drawn, so that a test
// knows every name an operation may leave behind.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

#include "tests/ostrevin/support/CopyThread.h"
#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/EngineSteps.h"
#include "tests/ostrevin/support/MessageLines.h"
#include "tests/ostrevin/support/StartDirEngine.h"

class CopyFileTest : public EngineRunTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fake engine in the start directory (StartDirEngine) that does `steps`
  // in the record directory.
  void FakeEngine(const ostrevin_test::EngineSteps& steps);
  // Runs `operation` on a file thread of slot 0 to its end.
  int Run(const CopyThread::Operation& operation);

  // The error (504), warning (505) and fatal (506) lines so far, each as
  // "<type> <text>".
  ostrevin_test::Lines Reports();
  // The lines that arrived since the last call.
  ostrevin_test::Lines NewReports();
  // Whether one of the lines ends in `path`, the subject of a report.
  static bool Names(const ostrevin_test::Lines& reports, const std::string& path);
  // The records of `type` so far.
  size_t Count(int type);

  // The names in `directory`, sorted.
  static std::vector<std::string> Listing(const std::string& directory);
  // The next temporary name drawn is number 1 again.
  static void RestartNames();
  // The n-th temporary name (from 1) drawn beside `path`.
  static std::string Numbered(const std::string& path, int n);
  // A name the operation made, as its reports give it: in the system's form
  // (TestTree.h's NativePath).
  static std::string Reported(const std::string& path);
  // The warning of a deletion of `path` that needed a second try, before
  // `then`: the Linux build's; the Windows build's deletion (the security
  // layer's) sends none of its own.
  static ostrevin_test::Lines AfterDeletionWarning(const std::string& path,
                                                   const ostrevin_test::Lines& then);
  // Whether the seam refused a removal of `name` (a seam log's name) in a
  // run that failed call `call` (and, with `onward`, every later one). The
  // Windows build's deletion asks the seam before the security layer's
  // forced deletion too, so a refusal stands for that one's failure without
  // its own reports: a name it leaves is named by none there.
  static bool RemovalRefused(const std::vector<std::string>& log, const std::string& name,
                             int call, bool onward);
  // What the system form of a report puts in front of its text for the
  // error number `error`, as the system names it (FileSeam::systemErrorOf).
  static std::string SystemText(int error);

  const std::string dir = data.file("the data");
  const std::string recordDir = scratch.file("record");
  ostrevin_test::StartDirEngine engine{startDir};

 private:
  size_t m_reportsSeen = 0;
};
