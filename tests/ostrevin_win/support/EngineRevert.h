// EngineRevert: a reverter for RecordingHost that does what the recovery
// program's Windows build does to revert a file, on a stream pair: it writes
// the transfer file "rev_threadno_<slot>_<pid>.log" in the directory it is
// given (never the user's home) with the two stream paths in UTF-8, each
// followed by a line feed, in one write; runs the engine program
// `<program> -f "<transfer file>"`, waits for it, deletes the transfer file
// and answers the engine's exit code (SecurityHost::kNoEngine when the
// program cannot be started). The text it wrote last is kept for the test.
//
// The engine gets the same directory as TEMP, where it keeps its log, and
// its standard output and error go to "engine-<slot>.out" there, for a
// person to read. Copies of the two paths are kept.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tests/ostrevin_win/support/RecordingHost.h"

class EngineRevert {
 public:
  EngineRevert(std::wstring program, std::wstring directory);

  int operator()(const RevertCall& call) const;
  // The bytes of the last transfer file written.
  std::string lastTransferText() const;

 private:
  std::wstring TransferPath(int slot) const;
  int Run(int slot, const std::wstring& transfer) const;

  std::wstring m_program;
  std::wstring m_directory;
  // Shared by the copies a std::function makes.
  std::shared_ptr<std::mutex> m_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> m_lastText = std::make_shared<std::string>();
};
