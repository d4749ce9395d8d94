/*
 * Collects steps as pairs of a word and a value, then renders them as a shell script or as a plain
 * step file. The adding methods go through add() and return the same object, so calls chain. The
 * words they store are matched as text in shellScript, so a new step needs a branch there;
 * stepText passes a step on as it stands unless its value needs another form.
 */
#include "tests/ostrevin/support/EngineSteps.h"

#include <cstdio>

namespace ostrevin_test {

namespace {

// `text` in single quotes for the shell.
std::string quoted(const std::string& text) {
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: a'b becomes 'a'\''b'.
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A printf format that writes exactly `bytes`.
std::string printfBytes(const std::string& bytes) {
  // Each byte is written as an octal escape, so a NUL, a percent sign or a backslash reaches the
  // file unchanged. The width is fixed at three digits so that a digit after it is not taken into
  // the escape: "A1" becomes '\101\061'.
  std::string format;
  for (const char c : bytes) {
    char octal[8];
    // Without the cast a byte above 127 could be sign-extended to a long octal number; 0xff must
    // give \377.
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
    format += octal;
  }
  return "'" + format + "'";
}

std::string hex(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    char pair[4];
    // Two digits per byte, so the text has no separators or line ends: "A" and a line feed give
    // 410a.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}

// $2 is the transfer file's path. The substitution is read anew at each step that uses it, and the
// outer double quotes keep a path with blanks in one piece.
const char* const kSource = "\"$(sed -n 1p \"$2\")\"";
const char* const kTarget = "\"$(sed -n 2p \"$2\")\"";

}  // namespace

EngineSteps& EngineSteps::add(const std::string& word, const std::string& value) {
  m_steps.push_back({word, value});
  return *this;
}

EngineSteps& EngineSteps::recordArgs(const std::string& name) { return add("args", name); }
EngineSteps& EngineSteps::copyTransfer(const std::string& name) { return add("transfer", name); }
EngineSteps& EngineSteps::writeTarget(const std::string& bytes) {
  return add("write-target", bytes);
}
EngineSteps& EngineSteps::appendSource(const std::string& bytes) {
  return add("append-source", bytes);
}
EngineSteps& EngineSteps::recordTarget(const std::string& name) {
  return add("target-name", name);
}
EngineSteps& EngineSteps::zerosToTarget(uint64_t count, bool append) {
  // The choice to append travels in the word itself, as the value holds only the count.
  return add(append ? "more-zeros-target" : "zeros-target", std::to_string(count));
}
EngineSteps& EngineSteps::touch(const std::string& name) { return add("touch", name); }
EngineSteps& EngineSteps::waitFor(const std::string& name) { return add("wait", name); }
EngineSteps& EngineSteps::recordPid(const std::string& name) { return add("pid", name); }
EngineSteps& EngineSteps::output(uint64_t count) { return add("output", std::to_string(count)); }
EngineSteps& EngineSteps::runFor(int seconds) { return add("run", std::to_string(seconds)); }
EngineSteps& EngineSteps::exitWith(int code) { return add("exit", std::to_string(code)); }
EngineSteps& EngineSteps::journalSource(const std::string& path) {
  return add("journal", path);
}
EngineSteps& EngineSteps::runEngine(const std::string& binary) { return add("engine", binary); }
EngineSteps& EngineSteps::append(const EngineSteps& more) {
  m_steps.insert(m_steps.end(), more.m_steps.begin(), more.m_steps.end());
  return *this;
}
EngineSteps& EngineSteps::ignoreTerm() { return add("ignore-term", ""); }
EngineSteps& EngineSteps::recordTargetMode(const std::string& name) {
  return add("target-mode", name);
}
EngineSteps& EngineSteps::makeTransferFile(const std::string& line) {
  return add("make-transfer", line);
}

std::string EngineSteps::shellScript(const std::string& workDir) const {
  // The directory change comes first because the later names are relative to it; without the exit
  // the steps would write wherever the engine was started.
  std::string script = "#!/bin/sh\ncd " + quoted(workDir) + " || exit 90\n";
  for (const Step& step : m_steps) {
    const std::string& w = step.word;
    const std::string name = quoted(step.value);
    if (w == "args") {
      // The shell's printf repeats its format for each argument, so a and b give a, NUL, b, NUL.
      script += "printf '%s\\0' \"$@\" > " + name;
    } else if (w == "transfer") {
      // A failed copy stays silent, so no message of cp mixes with the fake's own standard error,
      // and the script goes on.
      script += "cp \"$2\" " + name + " 2>/dev/null";
    } else if (w == "write-target") {
      script += "printf " + printfBytes(step.value) + " > " + kTarget;
    } else if (w == "append-source") {
      script += "printf " + printfBytes(step.value) + " >> " + kSource;
    } else if (w == "target-name") {
      script += std::string("printf '%s' ") + kTarget + " > " + name;
    } else if (w == "zeros-target" || w == "more-zeros-target") {
      script += "head -c " + step.value + " /dev/zero " + (w == "zeros-target" ? ">" : ">>") +
                " " + kTarget;
    } else if (w == "touch") {
      script += ": > " + name;
    } else if (w == "wait") {
      // Polls every 10 ms without a limit of its own; the test has to create the file or end the
      // process.
      script += "while [ ! -e " + name + " ]; do sleep 0.01; done";
    } else if (w == "pid") {
      // The id is written under another name and then renamed, so a test waiting for the file
      // never reads it half written.
      script += "echo $$ > " + quoted(step.value + ".new") + " && mv " +
                quoted(step.value + ".new") + " " + name;
    } else if (w == "output") {
      script += "head -c " + step.value + " /dev/zero\nhead -c " + step.value + " /dev/zero >&2";
    } else if (w == "run") {
      // The sleep replaces the shell, so steps added after this one are not run on Linux.
      script += "exec sleep " + step.value;
    } else if (w == "exit") {
      script += "exit " + step.value;
    } else if (w == "journal") {
      script += "head -n 1 \"$2\" >> " + name;
    } else if (w == "engine") {
      // exec keeps the process id, so one recorded earlier still names the running engine, whose
      // exit code becomes the fake's.
      script += "exec " + name + " \"$@\"";
    } else if (w == "ignore-term") {
      // An ignored signal stays ignored across exec, so a later sleep or engine starts out
      // ignoring it too.
      script += "trap '' TERM";
    } else if (w == "target-mode") {
      script += std::string("stat -c %a ") + kTarget + " > " + name;
    } else if (w == "make-transfer") {
      script += "mkdir -p \"$(dirname \"$2\")\"\necho " + quoted(step.value) + " > \"$2\"";
    }
    script += "\n";
  }
  return script;
}

std::string EngineSteps::stepText(const std::string& workDir) const {
  std::string text = "cd " + workDir + "\n";
  for (const Step& step : m_steps) {
    if (step.word == "write-target" || step.word == "append-source") {
      // These values may hold line ends or NULs, which would break a format of one step per line,
      // so they go as hex.
      text += step.word + " " + hex(step.value) + "\n";
    } else if (step.word == "run") {
      // The step file takes milliseconds, so 2 becomes "sleep 2000"; the exit line ends the steps
      // there, as exec does in the script.
      text += "sleep " + std::to_string(std::stoi(step.value) * 1000) + "\nexit 0\n";
    } else {
      text += step.word + " " + step.value + "\n";
    }
  }
  return text;
}

}  // namespace ostrevin_test
