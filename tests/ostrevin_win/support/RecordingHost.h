// RecordingHost: a SecurityHost that keeps every line the layer posts, in
// order, for the test to compare. It is the layer's host from construction
// to destruction. Lines are kept as the kind, the path, the text and, for
// the kinds with system text, the error code.
#pragma once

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

  std::vector<HostLine> lines() const;
  void clear();
  // The lines as "kind|path|text|code" text, for messages of failed checks.
  std::string dump() const;

 private:
  void add(const HostLine& line);

  mutable std::mutex m_mutex;
  std::vector<HostLine> m_lines;
  std::vector<bool> m_logStates;
  bool m_logEnabled = true;
};

// Narrow (UTF-8) text of wide text, for test messages.
std::string Narrow(const std::wstring& text);
