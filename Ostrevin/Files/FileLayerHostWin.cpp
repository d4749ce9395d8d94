/*
 * Turns the security layer's callbacks into calls on the file layer: wide strings become wxString
 * and go to the Utils senders, and the handle-dump request goes out as a worker event. A stream
 * revert instead runs to its end on the calling thread and hands the engine's result back. The
 * callbacks start once install() has registered the single host object.
 */
#include "Ostrevin/Files/FileLayerHost.h"

#include <wx/log.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Win/SecurityHost.h"

namespace {

wxString text(const std::wstring& value) { return wxString(value); }

class WorkerEventHost : public SecurityHost {
 public:
  void error(const std::wstring& path, const std::wstring& line) override {
    Utils::sendErrorMessage(text(path), text(line));
  }
  void errorSystem(const std::wstring& path, const std::wstring& line, DWORD code) override {
    // The code comes as an argument, so the text does not depend on the thread's last error still
    // holding it.
    Utils::sendErrorMessage(text(path), text(SystemErrorText(code, line)));
  }
  void warning(const std::wstring& path, const std::wstring& line) override {
    Utils::sendWarningMessage(text(path), text(line));
  }
  void fatal(const std::wstring& path, const std::wstring& line) override {
    Utils::sendFatalErrorMessage(text(path), text(line));
  }
  void fatalSystem(const std::wstring& path, const std::wstring& line, DWORD code) override {
    Utils::sendFatalErrorMessage(text(path), text(SystemErrorText(code, line)));
  }
  void alert(const std::wstring& line, const std::wstring& caption, int style) override {
    Utils::sendAlert(text(line), text(caption), style);
  }
  void dumpHandles() override;
  // EnableLogging returns the previous state, so a caller can put it back afterwards.
  bool setLogEnabled(bool enabled) override { return wxLog::EnableLogging(enabled); }
  int revertStream(int slot, const std::wstring& source, const std::wstring& destination,
                   CollectFileStats* statistics) override {
    const wxString from = text(source);
    const wxString to = text(destination);
    // Both names are locals declared before the engine, so they outlive it even if it keeps
    // references to them.
    CCompressFile engine(statistics, from, to, slot);
    return engine.DeCompressFile(false, g_upgradePriv.load(std::memory_order_relaxed));
  }
};

}  // namespace

void WorkerEventHost::dumpHandles() { FileLayerHost::postDumpHandles(); }

void FileLayerHost::postDumpHandles() { Utils::post(WorkerEvent::create(WORKER_DUMP_HANDLES)); }

void FileLayerHost::install() {
  // Built once even if calls race, and alive after the return, so the pointer handed over stays
  // valid; a repeated call sets the same host.
  static WorkerEventHost host;
  SecurityHost::set(&host);
}
