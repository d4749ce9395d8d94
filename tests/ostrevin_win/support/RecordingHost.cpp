/*
 * Records what the layer reports and answers its stream reverts. The reporting calls go through
 * add(), which appends one line under the mutex, while log switches and reverts go to lists of
 * their own. Readers get copies made under the same mutex, so a test may look while other threads
 * still post.
 */
#include "tests/ostrevin_win/support/RecordingHost.h"

#include <windows.h>

#include <utility>

void RecordingHost::add(const HostLine& line) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_lines.push_back(line);
}

void RecordingHost::error(const std::wstring& path, const std::wstring& text) {
  add({L"error", path, text, 0});
}
void RecordingHost::errorSystem(const std::wstring& path, const std::wstring& text, DWORD code) {
  add({L"errorSystem", path, text, code});
}
void RecordingHost::warning(const std::wstring& path, const std::wstring& text) {
  add({L"warning", path, text, 0});
}
void RecordingHost::fatal(const std::wstring& path, const std::wstring& text) {
  add({L"fatal", path, text, 0});
}
void RecordingHost::fatalSystem(const std::wstring& path, const std::wstring& text, DWORD code) {
  add({L"fatalSystem", path, text, code});
}
void RecordingHost::alert(const std::wstring& text, const std::wstring& caption, int style) {
  add({L"alert", caption, text, static_cast<unsigned long>(style)});
}
void RecordingHost::dumpHandles() { add({L"dump", L"", L"", 0}); }

// Answers the state before this call, so a caller can put it back later; the new state is noted
// even when it changes nothing.
bool RecordingHost::setLogEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const bool previous = m_logEnabled;
  m_logEnabled = enabled;
  m_logStates.push_back(enabled);
  return previous;
}

std::vector<bool> RecordingHost::logStates() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_logStates;
}

int RecordingHost::revertStream(int slot, const std::wstring& source,
                                const std::wstring& destination, CollectFileStats* statistics) {
  const RevertCall call{slot, source, destination, statistics};
  // The reverter is copied under the lock and called after it is released, so setReverter can
  // replace it during a running revert.
  std::function<int(const RevertCall&)> reverter;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_reverts.push_back(call);
    reverter = m_reverter;
  }
  return reverter ? reverter(call) : kNoEngine;
}

void RecordingHost::setReverter(std::function<int(const RevertCall&)> reverter) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_reverter = std::move(reverter);
}

std::vector<RevertCall> RecordingHost::reverts() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_reverts;
}

std::vector<HostLine> RecordingHost::lines() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_lines;
}

// Empties the lines only; the reverts, the log states and the reverter stay.
void RecordingHost::clear() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_lines.clear();
}

std::string RecordingHost::dump() const {
  std::string out;
  // lines() takes the lock and returns a copy. Holding the lock here as well would deadlock, since
  // the mutex is not recursive.
  for (const HostLine& line : lines()) {
    out += Narrow(line.kind) + "|" + Narrow(line.path) + "|" + Narrow(line.text) + "|" +
           std::to_string(line.code) + "\n";
  }
  return out;
}

std::string Narrow(const std::wstring& text) {
  // The first call only counts the bytes. The length is passed explicitly, so no NUL is counted
  // and empty text gives an empty string.
  const int count = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(), count,
                      nullptr, nullptr);
  return narrow;
}
