#include "Ostrevin/Files/EngineCommand.h"

namespace {

constexpr size_t kEngine = 0, kFileOption = 1, kTransferFile = 2, kAfterPath = 3;

}  // namespace

// "-f " is followed by one more blank and the quoted path, so the line holds
// two blanks there.
wxString EngineCommand::windowsLine(const wxArrayString& args, bool upgradePriv) {
  if (args.GetCount() <= kTransferFile) return wxString();
  wxString line = args[kEngine] + " " + args[kFileOption] + " \"" + args[kTransferFile] + "\"";
  if (!upgradePriv && args.GetCount() > kAfterPath) line += " " + args[kAfterPath];
  return line;
}
