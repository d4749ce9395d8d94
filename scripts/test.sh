#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds, runs the tests,
# then builds again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the tests once more. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh normal
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300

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
