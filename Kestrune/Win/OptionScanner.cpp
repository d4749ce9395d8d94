#include "Kestrune/Win/OptionScanner.h"

#include <cstdio>
#include <cstring>

int optind = 1;
int opterr = 1;
int optopt = 0;
int optreset = 0;
char* optarg = nullptr;

namespace {

char kEmpty[] = "";
// The scanning position inside the current argument.
char* gPlace = kEmpty;
const char* const kProgramName = "Revert";

// Prints one of the scanner's two messages, unless silenced.
void Complain(const char* options, const char* format, int option) {
  if (opterr && options[0] != ':') std::fprintf(stderr, format, kProgramName, option);
}

// Starts the next argument; false when the options have ended there.
bool StartArgument(int argc, char* const argv[]) {
  optreset = 0;
  if (optind >= argc || argv[optind][0] != '-') {
    gPlace = kEmpty;
    return false;
  }
  gPlace = argv[optind];
  if (gPlace[1] != '\0' && *++gPlace == '-') {  // "--": the end, consumed
    ++optind;
    gPlace = kEmpty;
    return false;
  }
  return true;
}

}  // namespace

int getopt(int argc, char* const argv[], const char* options) {
  if ((optreset || *gPlace == '\0') && !StartArgument(argc, argv)) return -1;
  optopt = static_cast<unsigned char>(*gPlace++);
  const char* spec = optopt == ':' ? nullptr : std::strchr(options, optopt);
  if (spec == nullptr || optopt == '\0') {
    // A lone "-" ends the scan without being consumed.
    if (optopt == '-') return -1;
    if (*gPlace == '\0') ++optind;
    Complain(options, "%s: illegal option -- %c\n", optopt);
    return '?';
  }
  if (spec[1] != ':') {
    optarg = nullptr;
    if (*gPlace == '\0') ++optind;
    return optopt;
  }
  if (*gPlace != '\0') {
    optarg = gPlace;  // the value written right after the letter
  } else if (argc <= ++optind) {
    gPlace = kEmpty;
    if (options[0] == ':') return ':';
    Complain(options, "%s: option requires an argument -- %c\n", optopt);
    return '?';
  } else {
    optarg = argv[optind];  // the value given as the following argument
  }
  gPlace = kEmpty;
  ++optind;
  return optopt;
}
