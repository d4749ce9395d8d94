/*
 * Sends each build call through one replaceable function pointer, falling back to buildDirThread
 * while that pointer is null.
 */
#include "Ostrevin/Windows/TaskThreadFactory.h"

#include "Ostrevin/Files/DirThread.h"

namespace {

TaskThreadFactory::Builder gBuilder = nullptr;

}  // namespace

DirThread* TaskThreadFactory::build(DirThreadArguments& arguments) {
  return (gBuilder != nullptr ? gBuilder : &buildDirThread)(arguments);
}

DirThread* TaskThreadFactory::buildDirThread(DirThreadArguments& a) {
  // The arguments go by position and several neighbours are bools, so the compiler would not
  // notice two of them swapped.
  return new DirThread(a.source, a.destination, a.inPlace, a.copyAttributes, a.dirsToSkip,
                       a.runMode, a.noOfThreads, a.recurse, a.history, a.copyAllFiles,
                       a.filesToCopy, a.verify, a.thresholdErrors, a.actionOnThresholdErrors,
                       a.window, a.traceFile);
}

void TaskThreadFactory::replace(Builder builder) { gBuilder = builder; }
