/*
 * Puts a marker file into a directory, tests for one and deletes it again. CreateSentinel keeps
 * the full path in m_path for the later DeleteSentinel, whereas CheckSentinel builds its own path
 * and changes no state.
 */
#include "Ostrevin/Files/Sentinel.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/RootFile.h"

namespace {

const char kDefaultName[] = "TestSentinel";

}  // namespace

Sentinel::Sentinel() : m_debug(0), m_created(false), m_name(kDefaultName) {}

Sentinel::~Sentinel() { DeleteSentinel(); }

wxString Sentinel::markerIn(const wxString& dir) const {
  return dir + wxFileName::GetPathSeparator() + m_name;
}

int Sentinel::CreateSentinel(const wxString& dir) {
  m_path = markerIn(dir);
  wxLogNull noLog;
  RootFile file;
  if (file.RootOpenRead(m_path, false)) {
    m_created = true;
    file.RootClose();
    return kAlreadyThere;
  }
  if (!file.RootOpenWrite(m_path, false)) return kCannotCreate;
  file.RootClose();
  m_created = true;
  return kCreated;
}

bool Sentinel::CheckSentinel(const wxString& dir) {
  wxLogNull noLog;
  return wxFileExists(markerIn(dir));
}

bool Sentinel::DeleteSentinel() {
  if (!m_created) return true;
  const bool deleted = General::deleteFile(m_path);
  // Cleared even when the deletion failed, so the destructor does not try, and warn, a second time
  // after an explicit call.
  m_created = false;
  return deleted;
}

void Sentinel::SetDefaultSentinelName() { m_name = kDefaultName; }

void Sentinel::DebugOn() { m_debug = 1; }

void Sentinel::DebugOff() { m_debug = 0; }
