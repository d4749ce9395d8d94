/*
 * Picks a path for each alert by testing m_log under the global lock: with a log attached the text
 * goes through writeLine, otherwise a modal window opens, or nothing happens in the case of
 * message. writeLine tests neither, so its callers must hold the lock and have a non-null m_log.
 */
#include "Ostrevin/Windows/alerts.h"

#include <cstring>

#include <wx/msgdlg.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/LocalTime.h"

std::recursive_mutex globalCriticalSectionFileWrite;

namespace {

// std::strlen has no defined result for null, so null is turned into an empty string first.
wxString textOf(const char* text) {
  return text == nullptr ? wxString() : FileNameConv::fromBytes(text, std::strlen(text));
}

}  // namespace

alerts::alerts(const wxString&) {}

void alerts::writeLine(const char* text) {
  m_log->addMessage(LocalTime::now() + " - " + textOf(text) + "\n", false);
}

void alerts::messageBox(const char* text, const char* caption, int style) {
  std::lock_guard<std::recursive_mutex> lock(globalCriticalSectionFileWrite);
  if (m_log != nullptr) {
    writeLine(text);
    return;
  }
  wxMessageBox(textOf(text), textOf(caption), style, nullptr);
}

void alerts::messageDialog(wxWindow* parent, const char* text, const char* caption, int style) {
  std::lock_guard<std::recursive_mutex> lock(globalCriticalSectionFileWrite);
  if (m_log != nullptr) {
    writeLine(text);
    return;
  }
  wxMessageDialog dialog(parent, textOf(text), textOf(caption), style);
  dialog.ShowModal();
}

void alerts::message(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(globalCriticalSectionFileWrite);
  if (m_log != nullptr) writeLine(text);
}
