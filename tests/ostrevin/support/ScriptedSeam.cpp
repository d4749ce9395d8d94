/*
 * Stands between the file operations and the system as the seam's gate, and decides from a list of
 * rules what happens to each call. The fail and before functions only add rules; before() numbers
 * and logs the call, matches it against them, runs the actions and returns the error, 0 for none.
 * A mutex covers the log, the count and the rules during a call, but adding a rule takes no lock,
 * so rules must be set before calls start.
 */
#include "tests/ostrevin/support/ScriptedSeam.h"

namespace {

// Indexed by the operation's value in before(), so the order must follow the enum.
const char* const kNames[] = {"create", "rename", "remove", "flush", "link"};

// A Windows path ("Z:\\dir\\name", as the toolkit writes the names it makes)
// with '/' separators, as the tests write theirs; any other path as it is.
std::string slashed(std::string path) {
  if (path.size() < 2 || path[1] != ':') return path;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

// The root is stored in slashed form because relative() compares it with slashed paths.
ScriptedSeam::ScriptedSeam(const std::string& root) : m_root(slashed(root)) {
  FileSeam::replaceGate(this);
}

ScriptedSeam::~ScriptedSeam() { FileSeam::replaceGate(nullptr); }

void ScriptedSeam::failCall(int call, int error, bool onward) {
  m_rules.push_back({call, onward, FileSeam::kCreate, true, "", error, -1, nullptr});
}

// The number fromCall counts all calls through the gate, not just those of this operation.
void ScriptedSeam::failOn(FileSeam::Operation operation, const std::string& name, int error,
                          int times, int fromCall) {
  m_rules.push_back({fromCall, true, operation, false, name, error, times, nullptr});
}

void ScriptedSeam::beforeCall(int call, std::function<void()> action) {
  // With error 0 the rule runs its action but fails nothing; kCreate is a filler, as anyOperation
  // is true.
  m_rules.push_back({call, false, FileSeam::kCreate, true, "", 0, 0, std::move(action)});
}

void ScriptedSeam::beforeOn(FileSeam::Operation operation, const std::string& name,
                            std::function<void()> action) {
  m_rules.push_back({0, false, operation, false, name, 0, 0, std::move(action)});
}

int ScriptedSeam::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

std::vector<std::string> ScriptedSeam::log() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

std::string ScriptedSeam::relative(const std::string& given) const {
  const std::string path = slashed(given);
  if (path == m_root) return ".";
  // The "/" is part of the comparison, so with root "/t" the path "/t/a" gives "a" while "/tx/a"
  // stays whole.
  if (path.compare(0, m_root.size() + 1, m_root + "/") == 0) return path.substr(m_root.size() + 1);
  return path;
}

bool ScriptedSeam::matches(const Rule& rule, int call, FileSeam::Operation operation,
                           const std::string& name) const {
  // For rule.call 3, onward matches calls 3, 4, 5 and so on, otherwise call 3 alone.
  if (rule.call != 0 && (rule.onward ? call < rule.call : call != rule.call)) return false;
  if (!rule.anyOperation && rule.operation != operation) return false;
  return rule.name.empty() || rule.name == name;
}

int ScriptedSeam::before(FileSeam::Operation operation, const std::string& path,
                         const std::string& to) {
  std::vector<std::function<void()>> actions;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int call = ++m_calls;
    const std::string name = relative(path);
    m_log.push_back(std::string(kNames[operation]) + " " + name +
                    (to.empty() ? "" : " " + relative(to)));
    for (Rule& rule : m_rules) {
      if (!matches(rule, call, operation, name)) continue;
      if (rule.action) actions.push_back(rule.action);
      // The first matching rule with failures left sets the error, and later ones keep their
      // count. With times 2 the count goes 2, 1, 0 and the third match passes; -1 is not counted
      // down.
      if (rule.error != 0 && rule.times != 0 && error == 0) {
        error = rule.error;
        if (rule.times > 0) --rule.times;
      }
    }
  }
  // Run after the lock is released, because an action that calls log() or does a file operation
  // through the gate would lock the same mutex again.
  for (const std::function<void()>& action : actions) action();
  return error;
}
