// ThreshHoldGetter: the appliance throughput poller, a joinable thread that the
// main window starts at every task start, and the merging of the appliance
// figures it would report.
//
// The poller owns its HTTP client and a copy of the appliance list (empty when
// none was given); both go with it. The window it posts to is not owned and
// must outlive it. Its fetch step is empty, so the thread ends as soon as it
// runs and posts nothing. Being joinable it must be waited for and deleted by
// its owner: release does both, on the thread that created the poller (the
// window thread, which also owns the HTTP client's socket).
//
// Appliance figures travel as text of address:number pairs, the address being
// digits and dots, the number a decimal count; in a merged list every pair is
// followed by ":" ("1.1:300:2.2:50:"). The merges are static and callable from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

class wxEvtHandler;
class wxHTTP;

class ThreshHoldGetter : public wxThread {
 public:
  // One address of two figure lists: its number in each and whether it was
  // in each (a number reads 0 where it was not).
  struct AppliancePair {
    wxString address;
    uint64_t first;
    uint64_t second;
    bool inFirst;
    bool inSecond;
  };

  // Takes ownership of `http`; copies `appliances` (null reads as empty).
  ThreshHoldGetter(wxHTTP* http, const wxChar* appliances, wxEvtHandler* window);
  ~ThreshHoldGetter() override;
  ThreshHoldGetter(const ThreshHoldGetter&) = delete;
  ThreshHoldGetter& operator=(const ThreshHoldGetter&) = delete;

  // Creates and runs the thread; false when it could not be started (it can
  // then be released at once).
  bool start();
  // Waits for a started poller to end, then deletes it with its client and
  // text. Null does nothing.
  static void release(ThreshHoldGetter* getter);

  // Stores the keep-running flag; 0 asks the poller to stop. Called from the
  // window thread.
  void keepRunning(int flag);
  // Posts worker event 526 to the window, when there is one: `reply` (the
  // figures) in text2, `value` in the first argument.
  void sendGetterMessage(const wxString& reply, const wxString& value);

  const wxString& appliances() const { return m_appliances; }

  // Rewrites *list as its merged form: every address once, in order of first
  // appearance, with the largest number given for it (unsigned 64-bit; a
  // number beyond that range reads as its largest value). A text without
  // pairs becomes empty. Null does nothing.
  static void mergeAppliancesFilers(wxString* list);
  // Pairs the addresses of two figure lists, each read as its merged form:
  // the first list's addresses in their order, then those only in the second.
  // Changes neither list; a null list reads as empty.
  static std::vector<AppliancePair> mergeAppliancesFilers(const wxString* first,
                                                          const wxString* second);

 protected:
  ExitCode Entry() override;

 private:
  // Where the appliances would be asked for their figures; empty here.
  void fetch();

  wxHTTP* m_http;
  std::atomic<int> m_keepRunning;
  wxString m_appliances;
  wxEvtHandler* m_window;
  bool m_started;
};
