// The Linux parts of the log's header: the release file's first line and the
// memory figures of "free -k" between rules; "\n" line ends.
#include "Ostrevin/Files/StoreMessages.h"

#include <fstream>

#include "Ostrevin/Files/CommandRun.h"
#include "Ostrevin/Files/FileNameConv.h"

namespace {

const char* const kLineEnd = "\n";

// The first line of `path` and a line end; nothing when it cannot be read.
wxString firstLineOf(const wxString& path) {
  std::ifstream in(FileNameConv::toBytes(path));
  std::string line;
  if (!in || !std::getline(in, line)) return wxString();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return FileNameConv::fromBytes(line.data(), line.size()) + kLineEnd;
}

// Every output line of "free -k", each with a line end; nothing when it does
// not run. It runs to its end before anything else is written, so no other
// writer reaches the log in the middle of its header.
wxString freeLines() {
  const CommandRun run({"free", "-k"});
  wxString lines;
  for (const wxString& line : run.outputLines()) lines += line + kLineEnd;
  return lines;
}

}  // namespace

wxString StoreMessages::GetUserGroups() const { return wxString(); }

wxString StoreMessages::systemLines() const {
  const wxString rule(wxString('_', 62) + kLineEnd);
  return rule + firstLineOf(m_releaseFile) + freeLines() + rule;
}

std::string StoreMessages::bytesOnDisk(const wxString& text) { return FileNameConv::toBytes(text); }
