/*
 * Turns the configuration's texts into typed program options, one task's settings and its
 * statistics, and formats header lines for the log. load runs four readers in turn over the same
 * object; they build task paths with taskKey and convert values through leadingNumber, flag, count
 * and listOf. The fields are all assigned again on each load, so one object can be reloaded for
 * another task. taskHeaderLines, taskState and nextTaskToRun are static and read the configuration
 * afresh, so they see later writes that a loaded object does not.
 */
#include "Ostrevin/Windows/TaskSettings.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "Ostrevin/Files/Calcs.h"
#include "Ostrevin/Files/FileNameConv.h"

namespace {

constexpr uint64_t kMegabyte = 1048576;

const char* const kEnd = "\n";

// The size caps of "/State/ExtendedLog", in the order they are applied.
struct SizeCap {
  int bit;
  int megabytes;
};
constexpr SizeCap kSizeCaps[] = {{0x10, 1}, {0x20, 10}, {0x40, 100}, {0x80, 1024}};

wxString read(wxConfigBase& config, const wxString& key, const wxString& fallback) {
  return config.Read(key, fallback);
}

// True for a text other than exactly "0": "00", "false" and a key stored with an empty value all
// count as set. The fallback applies only when the key is absent.
bool flag(wxConfigBase& config, const wxString& key, const char* fallback) {
  return read(config, key, fallback) != "0";
}

uint64_t count(wxConfigBase& config, const wxString& key) {
  return Calcs::wxStringToUnsignedLongLong(read(config, key, "0"));
}

int capOf(int extendedLog) {
  int cap = 0;
  // The table ascends and later matches overwrite earlier ones, so the highest set bit wins: 0x30
  // matches 1 and then 10, giving 10. A new entry has to keep that order.
  for (const SizeCap& size : kSizeCaps) {
    if (extendedLog & size.bit) cap = size.megabytes;
  }
  return cap;
}

}  // namespace

// The key must not begin with a slash, since the prefix ends with one. Task 0 gives "/Task_01/",
// and %02d is a minimum width, so task 99 gives "/Task_100/".
wxString TaskSettings::taskKey(int task, const wxString& key) {
  return wxString::Format("/Task_%02d/", task + 1) + key;
}

long TaskSettings::leadingNumber(const wxString& text) {
  const std::string bytes = FileNameConv::toBytes(text);
  const long long value = std::strtoll(bytes.c_str(), nullptr, 10);
  // The clamp keeps the int casts in the callers free of wrap-around: "3000000000" becomes
  // 2147483647. Numbers beyond 64 bits end up there too, because strtoll saturates first.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return long(value);
}

wxArrayString TaskSettings::listOf(wxConfigBase& config, const wxString& group) {
  wxArrayString values;
  // Entering a group that does not exist would create it.
  if (!config.HasGroup(group)) return values;
  // The path changer enters the part before the last slash, so the added slash makes it enter the
  // group itself; its destructor restores the old path on return. Inside the group the bare entry
  // names are enough for Read.
  wxConfigPathChanger inGroup(&config, group + "/");
  wxString name;
  long cookie = 0;
  for (bool more = config.GetFirstEntry(name, cookie); more;
       more = config.GetNextEntry(name, cookie)) {
    values.Add(config.Read(name, wxString()));
  }
  return values;
}

// Blanks, an optional plus and decimal digits only, whose bytes fit the
// signed 64 bits that the free-space test compares.
bool TaskSettings::isFreeSpaceLimit(const wxString& text, uint64_t megabytes) {
  // Only leading blanks are trimmed, so "100 " is refused at its last character, and a lone "+" is
  // refused for having no digit.
  const wxString number = wxString(text).Trim(false);
  const size_t start = number.StartsWith("+") ? 1 : 0;
  if (number.length() <= start) return false;
  for (size_t i = start; i < number.length(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
  }
  // The bound is 8796093022207 megabytes, the largest count whose product with 1048576 still fits
  // in INT64_MAX. Dividing the limit avoids the overflow that multiplying the input could cause.
  return megabytes <= static_cast<uint64_t>(INT64_MAX) / kMegabyte;
}

void TaskSettings::load(wxConfigBase& config, int task) {
  loadOptions(config);
  loadTask(config, task);
  loadStatistics(config, task);
  loadLists(config, task);
}

void TaskSettings::loadOptions(wxConfigBase& config) {
  logFileName = read(config, "/Options/LogFileName", wxString());
  throttles = read(config, "/Options/throttles", wxString());
  appliances = read(config, "/Options/appliances", wxString());
  lockFile = read(config, "/Options/lockfile", wxString()) != "0";
  timeranges = read(config, "/Options/timeranges", wxString());
  QuotaMB = Calcs::wxStringToUnsignedLongLong(read(config, "/Options/QuotaMB", wxString()));
  QuotaHours = int(leadingNumber(read(config, "/Options/QuotaHours", wxString())));
  policy = read(config, "/Options/policy", wxString());
  ExtendedLog = int(leadingNumber(read(config, "/State/ExtendedLog", "0")));
  // Derived from ExtendedLog, so it has to follow that assignment.
  logCapMB = capOf(ExtendedLog);
  const long threads = leadingNumber(read(config, "/Options/noOfThreads", "0"));
  // A number out of range is replaced by 3, not moved to the nearest bound: both 0 and 7 give 3.
  noOfThreads = threads >= 1 && threads <= 3 ? int(threads) : 3;
  thresholdErrors = int(leadingNumber(read(config, "/Options/thresholdErrors", "0")));
  // Zero, whether stored, absent or not a number, becomes 10. A negative threshold is kept, and
  // programHeaderLines then leaves its line out.
  if (thresholdErrors == 0) thresholdErrors = 10;
  actionOnThresholdErrors = read(config, "/Options/actionOnThresholdErrors", "Next Task");
}

// An absent or empty DiskFreeSpaceMB means no limit, and so does a text
// that cannot be one ("-1" would read as the largest 32-bit number and
// pause the task for good), which is kept to be reported.
void TaskSettings::loadTask(wxConfigBase& config, int task) {
  srcDirectory = read(config, taskKey(task, "Options/srcDirectory"), wxString());
  dstDirectory = read(config, taskKey(task, "Options/dstDirectory"), wxString());
  DiskFreeSpacePercent =
      int(leadingNumber(read(config, taskKey(task, "Options/DiskFreeSpacePercent"), "-1")));
  const wxString freeSpace = read(config, taskKey(task, "Options/DiskFreeSpaceMB"), wxString());
  DiskFreeSpaceMB = Calcs::wxStringToUnsignedLongLong(freeSpace);
  // Cleared first so that a text refused in an earlier load does not outlive it.
  refusedDiskFreeSpaceMB.clear();
  if (freeSpace.empty()) {
    DiskFreeSpaceMB = UINT64_MAX;
  } else if (!isFreeSpaceLimit(freeSpace, DiskFreeSpaceMB)) {
    DiskFreeSpaceMB = UINT64_MAX;
    refusedDiskFreeSpaceMB = freeSpace;
  }
  inPlace = flag(config, taskKey(task, "Options/inPlace"), "0");
  copyAllFiles = flag(config, taskKey(task, "Options/copyAllFiles"), "1");
  recurseDirectories = flag(config, taskKey(task, "Options/recurseDirectories"), "0");
  copyAttributes = flag(config, taskKey(task, "Options/copyAttributes"), "0");
  verifyCopy = flag(config, taskKey(task, "Options/verifyCopy"), "0");
  runStatus = read(config, taskKey(task, "State/programState"), "TASK_NEVER_RUN");
  // The hold replaces the state in this object only; the stored programState stays, and taskState
  // still returns it.
  if (read(config, taskKey(task, "Options/priority"), "On Hold") == "On Hold") {
    runStatus = "On Hold";
  }
}

void TaskSettings::loadStatistics(wxConfigBase& config, int task) {
  counters = StatisticsCounters();
  counters.totalNoOfFiles = count(config, taskKey(task, "Statistics/totalNoOfFiles"));
  counters.globalNoOfFiles = count(config, "/Statistics/globalNoOfFiles");
  // Finished and progress counters start from the same stored total, so progress resumes where the
  // last saved state ended.
  counters.totalBytesRead = counters.totalBytesReadProgress =
      count(config, taskKey(task, "Statistics/totalBytesRead"));
  counters.globalBytesRead = counters.globalBytesReadProgress =
      count(config, "/Statistics/globalBytesRead");
  counters.globalBytesCompressed = counters.globalBytesCompressedProgress =
      count(config, "/Statistics/globalBytesCompressed");
  currentTaskShown = uint64_t(leadingNumber(read(config, "/State/currentTask", "0")) + 1);
  counters.totalBytesCompressed = counters.totalBytesCompressedProgress =
      count(config, taskKey(task, "Statistics/totalBytesCompressed"));
  globalStartDate = read(config, "/Statistics/globalStartDate", wxString());
  counters.taskElapsedTimeOffset =
      int64_t(count(config, taskKey(task, "Statistics/elapsedTimeOffset")));
  counters.globalElapsedTimeOffset = int64_t(count(config, "/Statistics/globalElapsedTimeOffset"));
  globalEndDate = read(config, "/Statistics/globalEndDate", wxString());
  globalElapsedTime = read(config, "/Statistics/globalElapsedTime", wxString());
}

// The snapshot directories are skipped only when the task has no skip list
// at all; an empty one skips nothing.
void TaskSettings::loadLists(wxConfigBase& config, int task) {
  fileHistory = listOf(config, taskKey(task, "Statistics/fileHistory"));
  const wxString skip = taskKey(task, "Options/DirsToIgnore");
  // listOf returns an empty array both for a missing group and for an empty one, so the group's
  // existence has to be tested separately here.
  if (config.HasGroup(skip)) {
    DirsToIgnore = listOf(config, skip);
  } else {
    DirsToIgnore.Clear();
    DirsToIgnore.Add(".snapshot");
    DirsToIgnore.Add("~snapshot");
  }
  FilesToCopy = listOf(config, taskKey(task, "Options/FilesToCopy"));
}

wxString TaskSettings::programHeaderLines(int noOfTasks) const {
  wxString lines = "Action On ThresholdErrors:" + actionOnThresholdErrors + kEnd;
  if (thresholdErrors >= 0) {
    lines += wxString::Format("Threshold errors : %d", thresholdErrors) + kEnd;
  }
  lines += wxString::Format("Number of Threads: %d", noOfThreads) + kEnd;
  if (noOfTasks >= 1) lines += wxString::Format("Number of Tasks: %d", noOfTasks) + kEnd;
  if (!appliances.empty()) lines += "Appliances:" + appliances + kEnd;
  if (!throttles.empty()) lines += "Throttles:" + throttles + kEnd;
  if (!timeranges.empty()) lines += "Time Range:" + timeranges + kEnd;
  if (!policy.empty()) lines += "Policy:" + policy + kEnd;
  if (QuotaHours != 0) lines += wxString::Format("Quota hours: %d", QuotaHours) + kEnd;
  // The signed cast drops the line for zero and also for values above INT64_MAX, which turn
  // negative.
  if (int64_t(QuotaMB) > 0) {
    lines += wxString::Format("Quota MB:%llu", static_cast<unsigned long long>(QuotaMB)) + kEnd;
  }
  return lines;
}

// Reads the stored texts instead of the loaded fields, so a free-space limit that loadTask
// refused, such as "-1", still appears as written. An absent key leaves its label with nothing
// after it, except InPlace, which shows "0".
wxString TaskSettings::taskHeaderLines(wxConfigBase& config, int task) {
  struct Line {
    const char* label;
    const char* key;
    const char* fallback;
  };
  static const Line kLines[] = {
      {"Destination Directory:", "Options/dstDirectory", ""},
      {"Source Directory:", "Options/srcDirectory", ""},
      {"InPlace:", "Options/inPlace", "0"},
      {"Priority:", "Options/priority", ""},
      {"Copy Attributes:", "Options/copyAttributes", ""},
      {"Recurse Directories:", "Options/recurseDirectories", ""},
      {"Copy All Files:", "Options/copyAllFiles", ""},
      {"Verify Copy:", "Options/verifyCopy", ""},
      {"DiskFreeSpacePercent:", "Options/DiskFreeSpacePercent", ""},
      {"DiskFreeSpaceMB:", "Options/DiskFreeSpaceMB", ""},
  };
  wxString lines = wxString::Format("Task #: %d", task + 1) + kEnd;
  for (const Line& line : kLines) {
    lines += line.label + read(config, taskKey(task, line.key), line.fallback) + kEnd;
  }
  return lines;
}

// The default stands in only for an absent key. After TaskStateWrite::resetToPristine the key
// exists with an empty text, and that empty text is returned.
wxString TaskSettings::taskState(wxConfigBase& config, int task) {
  return read(config, taskKey(task, "State/programState"), "TASK_NEVER_RUN");
}

int TaskSettings::nextTaskToRun(wxConfigBase& config, int noOfTasks) {
  // Priority is the outer loop, so a later task can go before an earlier one: with task 0 "Low",
  // task 1 "High" and "Finished", and task 2 "High", the first pass returns 2. "On Hold" matches
  // none of the three passes.
  for (const char* priority : {"High", "Medium", "Low"}) {
    for (int task = 0; task < noOfTasks; ++task) {
      if (read(config, taskKey(task, "State/programState"), wxString()) == "Finished") continue;
      if (read(config, taskKey(task, "Options/priority"), "High") == priority) return task;
    }
  }
  return -1;
}
