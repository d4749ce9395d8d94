#include "tests/ostrevin/support/EngineRunTest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/ProcessInfo.h"

EngineRunTest::EngineRunTest() { window.startEnginesWith(&launcher); }

void EngineRunTest::SetUp() {
  mkdir(home.c_str(), 0755);
  mkdir(startDir.c_str(), 0755);
  setenv("HOME", home.c_str(), 1);
  General::initializeProcessInfo();
}

std::string EngineRunTest::TransferPath(int slot) const {
  return home + "/rev_threadno_" + std::to_string(slot) + "_" + std::to_string(getpid()) + ".log";
}

std::vector<const WorkerEvent*> EngineRunTest::Records(int type) {
  window.drain();
  std::vector<const WorkerEvent*> found;
  for (const RecordingHandler::Arrival& arrival : window.arrivals()) {
    if (arrival.record != nullptr && arrival.record->type == type) found.push_back(arrival.record);
  }
  return found;
}

void EngineRunTest::ExpectSlotIdle(int slot) {
  EXPECT_EQ(processInfo[slot].state.load(), PROCESS_IDLE);
  EXPECT_EQ(processInfo[slot].pid.load(), 0);
  EXPECT_EQ(processInfo[slot].exitCode.load(), 0);
  EXPECT_EQ(processInfo[slot].handle.load(), -1);
}

wxString EngineRunTest::PathOf(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}
