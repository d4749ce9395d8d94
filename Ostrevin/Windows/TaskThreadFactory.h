// TaskThreadFactory: how the main window builds the task thread (DirThread)
// of the task it starts. The window fills a DirThreadArguments with deep
// copies of its strings and hands it to the builder in place, which owns the
// copies from then on (the real builder passes them to the DirThread
// constructor, which frees them). The builder returns a created thread that
// the window runs, waits for and deletes; null when none could be built.
//
// Tests put a builder of their own in place to capture the arguments; null
// restores the real one. Window thread only.
#pragma once

#include "Ostrevin/Files/RunMode.h"
#include "Ostrevin/Files/ThreadSafeStrings.h"

class DirThread;
class wxEvtHandler;
class wxFile;

// The task thread's constructor arguments, in its order.
struct DirThreadArguments {
  THREAD_SAFE_STRING source;
  THREAD_SAFE_STRING destination;
  bool inPlace;
  bool copyAttributes;
  THREAD_SAFE_STRINGS dirsToSkip;
  RUNMODE runMode;
  int noOfThreads;
  bool recurse;
  THREAD_SAFE_STRINGS history;
  bool copyAllFiles;
  THREAD_SAFE_STRINGS filesToCopy;
  bool verify;
  int thresholdErrors;
  THREAD_SAFE_STRING actionOnThresholdErrors;
  wxEvtHandler* window;
  wxFile* traceFile;
};

class TaskThreadFactory {
 public:
  using Builder = DirThread* (*)(DirThreadArguments& arguments);

  // The thread, by the builder in place.
  static DirThread* build(DirThreadArguments& arguments);
  // The real builder: a DirThread from the arguments.
  static DirThread* buildDirThread(DirThreadArguments& arguments);
  static void replace(Builder builder);
};
