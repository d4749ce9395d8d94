// RecordingHost: a SecurityHost that keeps every line the layer posts, in
// order, for the test to compare. It is the layer's host from construction
// to destruction. Lines are kept as the kind, the path, the text and, for
// the kinds with system text, the error code. Stream reverts are kept apart,
// in order, and answered by the reverter a test gives (none: kNoEngine).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Ostrevin/Win/SecurityHost.h"

struct HostLine {
  std::wstring kind;  // "error", "errorSystem", "warning", "fatal", "fatalSystem", "alert", "dump"
  std::wstring path;  // the caption for an alert
  std::wstring text;
  unsigned long code = 0;  // the system error code, or an alert's style
  bool operator==(const HostLine&) const = default;
};

// One revertStream call as the layer made it.
struct RevertCall {
  int slot = 0;
  std::wstring source;
  std::wstring destination;
  CollectFileStats* statistics = nullptr;
  bool operator==(const RevertCall&) const = default;
};

class RecordingHost : public SecurityHost {
 public:
  RecordingHost() { SecurityHost::set(this); }
  ~RecordingHost() override { SecurityHost::set(nullptr); }

  void error(const std::wstring& path, const std::wstring& text) override;
  void errorSystem(const std::wstring& path, const std::wstring& text, DWORD code) override;
  void warning(const std::wstring& path, const std::wstring& text) override;
  void fatal(const std::wstring& path, const std::wstring& text) override;
  void fatalSystem(const std::wstring& path, const std::wstring& text, DWORD code) override;
  void alert(const std::wstring& text, const std::wstring& caption, int style) override;
  void dumpHandles() override;
  // Kept apart from the lines: every state the log switch was given.
  bool setLogEnabled(bool enabled) override;
  std::vector<bool> logStates() const;
  // Keeps the call and answers what the reverter answers (called without the
  // host's lock, so reverts of several threads may run at once).
  int revertStream(int slot, const std::wstring& source, const std::wstring& destination,
                   CollectFileStats* statistics) override;
  void setReverter(std::function<int(const RevertCall&)> reverter);
  std::vector<RevertCall> reverts() const;

  std::vector<HostLine> lines() const;
  void clear();
  // The lines as "kind|path|text|code" text, for messages of failed checks.
  std::string dump() const;

 private:
  void add(const HostLine& line);

  mutable std::mutex m_mutex;
  std::vector<HostLine> m_lines;
  std::vector<bool> m_logStates;
  std::vector<RevertCall> m_reverts;
  std::function<int(const RevertCall&)> m_reverter;
  bool m_logEnabled = true;
};

// Narrow (UTF-8) text of wide text, for test messages.
std::string Narrow(const std::wstring& text);
