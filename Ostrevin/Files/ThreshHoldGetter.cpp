#include "Ostrevin/Files/ThreshHoldGetter.h"

#include <cstdlib>
#include <string>

#include <wx/protocol/http.h>
#include <wx/regex.h>

#include "Ostrevin/Files/ChildEndSignalBlock.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"

namespace {

// One address:number pair of a figure list.
const char kPairPattern[] = "([[:digit:].]+):([[:digit:]]+)";

struct Figure {
  wxString address;
  uint64_t number;
};

// The decimal digits as an unsigned 64-bit number; beyond that range the
// largest value (the C library's conversion saturates).
uint64_t readNumber(const wxString& digits) {
  return std::strtoull(FileNameConv::toBytes(digits).c_str(), nullptr, 10);
}

const Figure* findFigure(const std::vector<Figure>& figures, const wxString& address) {
  for (const Figure& figure : figures) {
    if (figure.address == address) return &figure;
  }
  return nullptr;
}

void addFigure(std::vector<Figure>& figures, const wxString& address, uint64_t number) {
  for (Figure& figure : figures) {
    if (figure.address != address) continue;
    if (number > figure.number) figure.number = number;
    return;
  }
  figures.push_back({address, number});
}

// Takes the pairs off a copy of the list one match at a time. The text taken
// away is the first occurrence of the match with its following ":", which need
// not be where the match was found; either way the copy gets shorter, so the
// loop ends.
std::vector<Figure> readFigures(const wxString& list) {
  std::vector<Figure> figures;
  wxRegEx pair(kPairPattern, wxRE_EXTENDED);
  wxString rest = list;
  while (pair.Matches(rest)) {
    const wxString whole = pair.GetMatch(rest, 0);
    addFigure(figures, pair.GetMatch(rest, 1), readNumber(pair.GetMatch(rest, 2)));
    if (rest.Replace(whole + ":", wxEmptyString, false) == 0) {
      rest.Replace(whole, wxEmptyString, false);
    }
  }
  return figures;
}

}  // namespace

ThreshHoldGetter::ThreshHoldGetter(wxHTTP* http, const wxChar* appliances, wxEvtHandler* window)
    : wxThread(wxTHREAD_JOINABLE),
      m_http(http),
      m_keepRunning(1),
      m_appliances(appliances != nullptr ? wxString(appliances) : wxString()),
      m_window(window),
      m_started(false) {}

ThreshHoldGetter::~ThreshHoldGetter() { delete m_http; }

bool ThreshHoldGetter::start() {
  const ChildEndSignalBlock childEnds;  // SIGCHLD is the window thread's
  if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) return false;
  m_started = true;
  return true;
}

void ThreshHoldGetter::release(ThreshHoldGetter* getter) {
  if (getter == nullptr) return;
  if (getter->m_started) getter->Wait(wxTHREAD_WAIT_BLOCK);
  delete getter;
}

wxThread::ExitCode ThreshHoldGetter::Entry() {
  fetch();
  return nullptr;  // exit code 0
}

void ThreshHoldGetter::fetch() {}

void ThreshHoldGetter::keepRunning(int flag) { m_keepRunning.store(flag); }

void ThreshHoldGetter::sendGetterMessage(const wxString& reply, const wxString& value) {
  if (m_window == nullptr) return;
  WorkerEvent* record = WorkerEvent::create(WORKER_THROUGHPUT);
  record->text2 = Utils::wxStringToBuffer(reply, &record->length2);
  record->args[0].text = Utils::wxStringToBuffer(value, &record->args[0].length);
  Utils::postWorkerEvent(m_window, record, WORKER_EVENT_ID);
}

void ThreshHoldGetter::mergeAppliancesFilers(wxString* list) {
  if (list == nullptr) return;
  wxString merged;
  for (const Figure& figure : readFigures(*list)) {
    merged << figure.address << ':'
           << wxString::Format("%llu", static_cast<unsigned long long>(figure.number)) << ':';
  }
  *list = merged;
}

std::vector<ThreshHoldGetter::AppliancePair> ThreshHoldGetter::mergeAppliancesFilers(
    const wxString* first, const wxString* second) {
  const std::vector<Figure> a = readFigures(first != nullptr ? *first : wxString());
  const std::vector<Figure> b = readFigures(second != nullptr ? *second : wxString());
  std::vector<AppliancePair> pairs;
  for (const Figure& figure : a) {
    const Figure* other = findFigure(b, figure.address);
    pairs.push_back(
        {figure.address, figure.number, other ? other->number : 0, true, other != nullptr});
  }
  for (const Figure& figure : b) {
    if (findFigure(a, figure.address) == nullptr) {
      pairs.push_back({figure.address, 0, figure.number, false, true});
    }
  }
  return pairs;
}
