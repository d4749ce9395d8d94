#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds, runs the tests,
# then builds again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the tests once more, fuzzes briefly, and last builds the Windows tree and runs
# its tests under wine. Any failure or sanitizer report fails the run. This is
# the run CI makes.
#   scripts/test.sh          the whole run
#   scripts/test.sh quick    the edit-test loop: the plain build (build/) and its
#                            tests only, with further arguments handed to ctest
#                            (e.g. -R '^ReadCache')
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = quick ]; then
  quick=1
  shift
elif [ $# -gt 0 ]; then
  echo "usage: $0 [quick [ctest options...]]" >&2
  exit 2
fi
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh normal
# The Windows engine's end-to-end tests (tests/kestrunw) run at the end, once
# the Windows tree is built and its wine server is up.
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 -E '^KestrunwBothEngines\.' "$@"
if [ "$quick" = 1 ]; then
  echo "quick run: build/ and its tests only; scripts/test.sh without arguments runs everything"
  exit 0
fi

scripts/build.sh sanitize
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 600

# A short fuzzing run of the engine's container reading (clang, libFuzzer) from
# the committed seed corpus; any crash, hang or sanitizer report fails it.
mkdir -p build-fuzz
if fuzz/run.sh 60 > build-fuzz/last-run.log 2>&1; then
  echo "fuzzing: 60 s from the seed corpus, no finding (log: build-fuzz/last-run.log)"
else
  tail -n 60 build-fuzz/last-run.log
  echo "fuzzing found a problem: see build-fuzz/last-run.log and build-fuzz/run/findings/"
  exit 1
fi

# The Windows tree (mingw-w64), its tests run under wine64 in a prefix of the
# tree's own: created once, one wine server kept for the whole run (a process
# then starts in about 0.1 s instead of a second), ended on exit. Without
# WINEPREFIX wine would make ~/.wine. Wine maps names through the Unix locale,
# which must be UTF-8 for names that are not ASCII.
scripts/build.sh windows
wine_dir=/usr/lib/wine
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" -p
trap '"$wine_dir/wineserver" -k || true' EXIT
# wineboot creates the prefix the first time and starts wine's own services for
# this server; started by a test instead, they would keep its output pipe open
# and the test would never end. Their output goes to a file for the same reason.
"$wine_dir/wine64" wineboot -i > build-win/wineboot.log 2>&1
# A wine process now and then ends before the test program says anything (no
# output, exit 1, seen once in about 2,500 cases); a failed case runs once more,
# and a real fault, failing both times, fails the run.
ctest --test-dir build-win -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2

# The Windows revert engine end to end beside Kestrune: the Linux tree is
# handed the Windows tree's kestrunw.exe, builds tests/kestrunw and runs them
# through wine in the same prefix and server.
cmake -S . -B build -DKESTRUNW_BINARY="$PWD/build-win/Kestrune/kestrunw.exe" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 -R '^KestrunwBothEngines\.' \
  --repeat until-pass:2
