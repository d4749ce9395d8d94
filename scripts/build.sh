#!/usr/bin/env bash
# Configures and builds one build tree: build.sh [normal|sanitize|windows]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-normal}
jobs=$(nproc)
case "$kind" in
  normal)   dir=build;      extra=() ;;
  sanitize) dir=build-asan; extra=(-DENGINE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  # the Windows tree's wxWidgets is the one scripts/wxmsw.sh built (install-deps.sh)
  windows)  dir=build-win;  extra=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
                                   -DwxWidgets_CONFIG_EXECUTABLE="$(scripts/wxmsw.sh prefix)/bin/wx-config") ;;
  *) echo "usage: $0 [normal|sanitize|windows]" >&2; exit 2 ;;
esac
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" "${extra[@]}" >/dev/null
fi
cmake --build "$dir" -j "$jobs"
