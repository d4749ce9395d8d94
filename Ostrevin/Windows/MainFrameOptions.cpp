// The main window's "Configuration..." command: the options dialog over the
// window's program options, its log writer and its task file.
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Windows/ConfigureExchange.h"
#include "Ostrevin/Windows/MainFrame.h"

void MainFrame::OnMenuconfigClick(wxCommandEvent&) {
  ConfigureExchange::ProgramOptions options{m_settings.noOfThreads, m_settings.thresholdErrors,
                                            m_settings.actionOnThresholdErrors,
                                            m_settings.ExtendedLog};
  const ConfigureExchange::Context context{m_logWriter.get(), m_runStatus, messageTree, notebook};
  if (ConfigureExchange::run(this, options, context, *taskConfig) != wxID_OK) return;
  m_settings.noOfThreads = options.noOfThreads;
  m_settings.thresholdErrors = options.thresholdErrors;
  m_settings.actionOnThresholdErrors = options.actionOnThresholdErrors;
  m_settings.ExtendedLog = options.ExtendedLog;
  m_settings.lockFile = g_lockFile.load();
}
