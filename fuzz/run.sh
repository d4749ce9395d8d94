#!/usr/bin/env bash
# Builds the fuzz target into build-fuzz/ (clang, libFuzzer, ASan, UBSan) and
# fuzzes the engine's container reading for SECONDS (default 60) on one core:
#   fuzz/run.sh [SECONDS] [extra libFuzzer options...]
# It starts from a copy of the committed seed corpus (fuzz/corpus/ and the kept
# findings in fuzz/regressions/), so nothing committed is ever written; the
# working corpus and the engine log stay in build-fuzz/run/. A finding (crash,
# hang, sanitizer report, leak) is written to build-fuzz/run/findings/ and fails
# the run; keep it under fuzz/regressions/ so the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

dir=build-fuzz
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S fuzz -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target fuzz_revert

run=$PWD/$dir/run
rm -rf "$run/corpus" "$run/log"
mkdir -p "$run/corpus" "$run/log" "$run/findings"
cp fuzz/corpus/* "$run/corpus/"
find fuzz/regressions -maxdepth 1 -type f ! -name '*.md' -exec cp {} "$run/corpus/" \;

export VOBRISK_TEMP=$run/log/
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -timeout: one input that runs this long counts as a hang; -rss_limit_mb bounds
# the memory of one input (the read cache alone is 40 MiB).
# From inside the run directory, so that the per-job logs of -jobs land there.
target=$PWD/$dir/fuzz_revert
dict=$PWD/fuzz/container.dict
cd "$run"
"$target" corpus -dict="$dict" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
  -artifact_prefix=findings/ -print_final_stats=1 "$@"
