// OptionScanner: the command-line option scanner of the Windows revert engine,
// the C interface's getopt and its globals (optind, opterr, optopt, optarg,
// optreset), which the Windows C runtime lacks and mingw's <unistd.h> only
// declares. The Linux build uses the C library's.
//
// The 4.4BSD steps: no reordering (the scan stops at the first argument that
// is not an option), "--" ends the scan and is consumed, a lone "-" ends it
// unconsumed; messages name the program "Revert" and go to the standard error
// only, while opterr is set. The state is global and kept between calls; a new
// scan sets optind back to 1 (every finished scan leaves the scanning position
// at an empty string). The argument vector must live while its options are
// read; optarg points into it.
#pragma once

#include <unistd.h>

// Declared by <unistd.h> (mingw's getopt.h) with these types; defined here.
extern int optreset;
