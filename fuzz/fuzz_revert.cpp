// The libFuzzer target: every input is a container, reverted in memory through
// the real engine (RevertHarness.h). A crash, a hang, a sanitizer report or a
// revert that breaks the size property (fuzz::PlainSizeFault: a 123 not cut by
// the step limit gives exactly the header's plain size, or for a container not
// closed cleanly exactly the recovered size) counts as a finding; failure
// codes are the engine doing its job.
//
// The engine log goes to VOBRISK_TEMP when it is set (fuzz/run.sh sets it),
// else into a fresh directory under TMPDIR (or /tmp): never to /var/log.
// With FUZZ_REVERT_VERBOSE set, every input's outcome is printed to stderr
// (for looking at seeds and findings by hand), and with FUZZ_REVERT_OUTPUT set
// to a path the plain bytes of the last input are written there.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Utils/PrintLog.h"
#include "fuzz/RevertHarness.h"

namespace {
bool gVerbose = false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("VOBRISK_TEMP") == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/kestrune-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    setenv("VOBRISK_TEMP", (pattern + "/").c_str(), 1);
  }
  gVerbose = std::getenv("FUZZ_REVERT_VERBOSE") != nullptr;
  InitLog("Revert.log");
  fuzz::StartEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  const fuzz::RevertOutcome outcome = fuzz::RevertContainer(data, size);
  if (gVerbose)
    std::fprintf(stderr, "revert: size=%zu code=%d plain=%zu reads=%u budget-exhausted=%d cut=%d\n",
                 size, outcome.code, outcome.plain.size(), outcome.blockReads,
                 outcome.budgetExhausted ? 1 : 0, outcome.cutAtStepLimit ? 1 : 0);
  if (const char* path = std::getenv("FUZZ_REVERT_OUTPUT"); path != nullptr) {
    if (std::FILE* out = std::fopen(path, "wb"); out != nullptr) {
      std::fwrite(outcome.plain.data(), 1, outcome.plain.size(), out);
      std::fclose(out);
    }
  }
  if (const char* fault = fuzz::PlainSizeFault(data, size, outcome); fault != nullptr) {
    std::fprintf(stderr, "size property broken: %s (plain=%zu opened=%lld)\n", fault,
                 outcome.plain.size(), static_cast<long long>(outcome.openedSize));
    std::abort();
  }
  return 0;
}
