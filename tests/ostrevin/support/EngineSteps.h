// EngineSteps: what a fake engine does, step by step, in words both systems'
// fakes know: on Linux a shell script at startDir/Kestrune, on Windows the
// tests' stand-in kestrunw.exe reading the same steps from a file beside it
// (StartDirEngine places either). Names are taken in the work directory the
// fake changes to first; the source and target are the transfer file's two
// lines. Steps run in the order added; without an exit step the fake ends
// with 0. A value; copy it freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevin_test {

class EngineSteps {
 public:
  // The arguments after the program's name, each followed by a NUL.
  EngineSteps& recordArgs(const std::string& name);
  // A copy of the transfer file (nothing when it cannot be read).
  EngineSteps& copyTransfer(const std::string& name);
  // `bytes` as the whole target.
  EngineSteps& writeTarget(const std::string& bytes);
  // `bytes` added to the end of the source.
  EngineSteps& appendSource(const std::string& bytes);
  // The target's path as the transfer file gives it, without a line end.
  EngineSteps& recordTarget(const std::string& name);
  // `count` zero bytes as the whole target, or added to it.
  EngineSteps& zerosToTarget(uint64_t count, bool append = false);
  EngineSteps& touch(const std::string& name);
  EngineSteps& waitFor(const std::string& name);
  // The fake's process id and a line end, under `name` at once.
  EngineSteps& recordPid(const std::string& name);
  // `count` bytes on the standard output, then as many on the standard error.
  EngineSteps& output(uint64_t count);
  // Runs on for `seconds` (on Linux the shell becomes the sleep, so a signal
  // reaches it directly) and then ends with 0.
  EngineSteps& runFor(int seconds);
  EngineSteps& exitWith(int code);
  // The source's path and a line end added to the file `path`.
  EngineSteps& journalSource(const std::string& path);
  // The fake becomes the program `binary` with the same arguments (on
  // Windows it runs it, waits for it and ends with its code).
  EngineSteps& runEngine(const std::string& binary);
  // The steps of `more` after these.
  EngineSteps& append(const EngineSteps& more);

  // Linux only (the Windows stand-in knows no such step and ends with 91):
  // SIGTERM ignored from here on; the target's permission bits in octal and
  // a line end; the transfer file's directory made and `line` written as the
  // transfer file.
  EngineSteps& ignoreTerm();
  EngineSteps& recordTargetMode(const std::string& name);
  EngineSteps& makeTransferFile(const std::string& line);

  // The shell script of these steps, run in `workDir` (ends with 90 when it
  // cannot go there).
  std::string shellScript(const std::string& workDir) const;
  // The stand-in's step file of these steps, run in `workDir`.
  std::string stepText(const std::string& workDir) const;

 private:
  struct Step {
    std::string word;
    std::string value;
  };
  EngineSteps& add(const std::string& word, const std::string& value);
  std::vector<Step> m_steps;
};

}  // namespace ostrevin_test
