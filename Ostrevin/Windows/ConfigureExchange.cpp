/*
 * Carries settings between the running program and one showing of the options dialog. The values
 * go out through fill, are edited while the dialog runs modally, and come back as a plain Choice
 * copied from the controls. accept works from that copy alone and never touches the dialog, so it
 * needs no window. It spreads the values over the process-wide flags, the caller's options, the
 * log writer and the configuration.
 */
#include "Ostrevin/Windows/ConfigureExchange.h"

#include <wx/confbase.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/Configure.h"

// The log writer must be given: it is used here without a test for null, and again by run after
// OK.
void ConfigureExchange::fill(Configure& dialog, const ProgramOptions& options,
                             const Context& context) {
  dialog.SetNoOfThreads(options.noOfThreads);
  dialog.SetThresholdErrors(options.thresholdErrors);
  dialog.SetActionOnThresholdErrors(options.actionOnThresholdErrors);
  dialog.SetMessageTree(context.messageTree);
  dialog.SetNotebook(context.notebook);
  dialog.SetUpgradePriv(g_upgradePriv.load());
  dialog.SetLockFile(g_lockFile.load());
  dialog.SetFileLogName(context.logWriter->getFileName());
  if (context.runStatus == "Running") dialog.disableWhileRunning();
  const LogOptionWord::Opening opening = LogOptionWord::opening(options.ExtendedLog);
  // A word that does not apply leaves the log controls as the dialog created them and the writer's
  // cap untouched.
  if (!opening.applies) return;
  dialog.SetLogOptions(opening.controls);
  for (int cap : opening.capsMB) context.logWriter->setMaxFileSize(cap);
}

ConfigureExchange::Choice ConfigureExchange::choiceOf(const Configure& dialog) {
  Choice choice;
  choice.noOfThreads = dialog.GetNoOfThreads();
  choice.thresholdErrors = dialog.GetThresholdErrors();
  choice.actionOnThresholdErrors = dialog.GetActionOnThresholdErrors();
  choice.lockFile = dialog.GetLockFile();
  choice.upgradePriv = dialog.GetUpgradePriv();
  choice.logFileName = dialog.GetFileLogName();
  choice.log = dialog.GetLogOptions();
  return choice;
}

void ConfigureExchange::accept(const Choice& choice, ProgramOptions& options,
                               StoreMessages& logWriter, wxConfigBase& config) {
  // One result feeds both the caller's ExtendedLog and "/State/ExtendedLog", so the two agree.
  // Without a chosen cap the writer keeps the one it has.
  const LogOptionWord::Choice word = LogOptionWord::onOk(choice.log);
  if (word.capChosen) logWriter.setMaxFileSize(word.capMB);
  g_lockFile = choice.lockFile;
  g_upgradePriv = choice.upgradePriv;
  options.noOfThreads = choice.noOfThreads;
  options.thresholdErrors = choice.thresholdErrors;
  options.actionOnThresholdErrors = choice.actionOnThresholdErrors;
  options.ExtendedLog = word.word;

  config.Write("/Options/noOfThreads", long{choice.noOfThreads});
  config.Write("/Options/lockfile", wxString(choice.lockFile ? "1" : "0"));
  config.Write("/Options/thresholdErrors", long{choice.thresholdErrors});
  config.Write("/State/ExtendedLog", long{word.word});
  config.Write("/Options/LogFileName", choice.logFileName);
  logWriter.setFileName(choice.logFileName);
  config.Write("/Options/actionOnThresholdErrors", choice.actionOnThresholdErrors);
  config.Flush();
}

int ConfigureExchange::run(wxWindow* parent, ProgramOptions& options, const Context& context,
                           wxConfigBase& config, ConfigureChoosers* choosers) {
  Configure dialog(parent, wxID_ANY, "Configuration");
  dialog.setChoosers(choosers);
  fill(dialog, options, context);
  const int ending = dialog.ShowModal();
  // Any other ending leaves the options and the configuration alone, but a cap that fill gave the
  // log writer stays.
  if (ending == wxID_OK) accept(choiceOf(dialog), options, *context.logWriter, config);
  return ending;
}
