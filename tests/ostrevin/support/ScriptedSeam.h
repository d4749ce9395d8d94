// ScriptedSeam: a FileSeam gate for tests. While it lives it is the seam's
// gate: it numbers every create, rename, remove and flush that passes (from
// 1), logs them, fails the ones a test names with the error it chose, and
// runs a test's action just before a chosen call (change a file, end the
// process). Paths in the log are relative to the root it is given ("." for
// the root itself): "create 10001.f", "rename f 10002.f", "flush .". A
// Windows path (drive letter, colon) is compared with '/' for '\\'.
//
// Rules are set before the operation runs; the calls may come from another
// thread, and the log is read once they are done.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Ostrevin/Files/FileSeam.h"

class ScriptedSeam : public FileSeam::Gate {
 public:
  explicit ScriptedSeam(const std::string& root);
  ~ScriptedSeam() override;
  ScriptedSeam(const ScriptedSeam&) = delete;
  ScriptedSeam& operator=(const ScriptedSeam&) = delete;

  // Fails call number `call` with `error`; with `onward`, every later call too.
  void failCall(int call, int error, bool onward = false);
  // Fails the calls of `operation` on the logged name `name` (empty: any)
  // with `error`, the first `times` of them (-1: all), counting from call
  // number `fromCall` on.
  void failOn(FileSeam::Operation operation, const std::string& name, int error, int times = -1,
              int fromCall = 1);
  // Runs `action` just before call number `call`.
  void beforeCall(int call, std::function<void()> action);
  // Runs `action` just before each call of `operation` on the logged name.
  void beforeOn(FileSeam::Operation operation, const std::string& name,
                std::function<void()> action);

  int calls() const;
  std::vector<std::string> log() const;

  int before(FileSeam::Operation operation, const std::string& path,
             const std::string& to) override;

 private:
  struct Rule {
    int call;     // 0: any call
    bool onward;  // `call` and every later one
    FileSeam::Operation operation;
    bool anyOperation;
    std::string name;  // empty: any name
    int error;         // 0: no failure
    int times;         // failures left, -1 for all
    std::function<void()> action;
  };

  std::string relative(const std::string& path) const;
  bool matches(const Rule& rule, int call, FileSeam::Operation operation,
               const std::string& name) const;

  const std::string m_root;
  mutable std::mutex m_mutex;
  std::vector<Rule> m_rules;
  std::vector<std::string> m_log;
  int m_calls = 0;
};
