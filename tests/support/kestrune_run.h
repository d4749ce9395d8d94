// Runs the real Kestrune binary as a child process for end-to-end tests: the
// child's standard output and error go to files in the test's directory, its
// log directory (VOBRISK_TEMP) is that directory, and its exit status is
// returned. The binary's path comes from the build (KESTRUNE_BINARY, defined
// for the test areas that Kestrune/CMakeLists.txt attaches to the binary).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestDir.h"

namespace kestrune_test {

inline const char* Binary() { return KESTRUNE_BINARY; }

struct RunResult {
  int exitCode = -1;   // -1 when the child did not exit normally
  int termSignal = 0;  // signal that ended the child, 0 when it exited
  std::string out;     // standard output
  std::string err;     // standard error
};

// Starts the program argv[0] with `argv`, the variables `env` ("NAME=value")
// set in the child; the child's output goes to dir/<tag>.out and
// dir/<tag>.err, and it runs in the test's directory.
inline pid_t StartProgram(const TestDir& dir, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const std::string& tag) {
  const std::string outPath = dir.file(tag + ".out");
  const std::string errPath = dir.file(tag + ".err");
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(250);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    if (chdir(dir.path().c_str()) != 0) _exit(251);
    for (const auto& variable : env) putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(252);
  }
  return pid;
}

// Starts the engine with `args` (argv[0] is the binary's path), the test's
// directory its log directory.
inline pid_t Start(const TestDir& dir, const std::vector<std::string>& args,
                   const std::string& tag = "run") {
  dir.UseAsLogDir();
  std::vector<std::string> argv{Binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartProgram(dir, argv, {}, tag);
}

inline RunResult Wait(const TestDir& dir, pid_t pid, const std::string& tag = "run") {
  RunResult result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  result.out = TestDir::ReadFile(dir.file(tag + ".out"));
  result.err = TestDir::ReadFile(dir.file(tag + ".err"));
  return result;
}

inline RunResult RunEngine(const TestDir& dir, const std::vector<std::string>& args,
                           const std::string& tag = "run") {
  return Wait(dir, Start(dir, args, tag), tag);
}

// The engine log of the test's directory.
inline std::string Log(const TestDir& dir) { return TestDir::ReadFile(dir.file("Revert.log")); }

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The path of a sibling file inside the test's directory, created with contents.
inline std::string Put(const TestDir& dir, const std::string& name, const std::string& contents) {
  TestDir::WriteFile(dir.file(name), contents);
  return dir.file(name);
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Plain bytes in runs of 4 KiB, text and random by turns: some logs compress
// well, others do not.
inline std::string MixedPlain(size_t size, unsigned seed = 11) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 23) : static_cast<char>(gen());
  return data;
}

// Builds a container of `plain` with the test builder (block size 61440 and
// `options`) as dir/name; returns its path.
inline std::string BuildWithBuilder(const TestDir& dir, const std::string& name,
                                    const std::string& plain, const std::string& options = "") {
  const std::string plainPath = Put(dir, name + ".plain", plain);
  const std::string out = dir.file(name);
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --block-size 61440 " + options + " '" +
                          plainPath + "' '" + out + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::string();
  return out;
}

// Reverts `in` into the existing file `out` through a transfer file (-f).
inline RunResult RevertThroughTransferFile(const TestDir& dir, const std::string& in,
                                           const std::string& out, const std::string& tag = "run") {
  const std::string transfer = Put(dir, tag + ".transfer", in + "\n" + out + "\n");
  return RunEngine(dir, {"-f", transfer}, tag);
}

// The version banner and the usage text, byte for byte.
inline std::string Banner() {
  return "Kestrune - Varnholt Zephyrine Appliance data recovery utility\n"
         "32 bit version build-3900 (Vobrisk: Build-41036)\n"
         "Build define: none\n";
}

inline std::string Usage() {
  return "Usage: Kestrune <options>\n"
         "\toptions:\n"
         "\t\t-i <input file>\t\tSource (Compressed) file\n"
         "\t\t-o <output file>\tDestination (DeCompressed) file\n"
         "\t\t-f <config file>\tConfiguration file\n"
         "\t\t-r <report file>\tReport file\n"
         "\t\t-c\t\t\tPrint if the file is compressed\n"
         "\t\t-P\t\t\tDon't upgrade process privileges\n"
         "\t\t-v\t\t\tVersion\n"
         "\t\t-h\t\t\tHelp\n";
}

}  // namespace kestrune_test
