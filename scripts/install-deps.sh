#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those missing.
# A second run finds everything in place and does nothing.
set -euo pipefail

packages=(build-essential cmake zlib1g-dev libisal-dev libutfcpp-dev libgtest-dev libbenchmark-dev python3
          clang libclang-rt-14-dev libwxgtk3.2-dev
          # window tests: a private X server, screenshots (import), window look-up and input
          xvfb imagemagick xdotool
          # the window tests' close request, sent to the X server directly
          libx11-dev
          # libdorvel's i386 node sizes, checked in the build by a 32-bit syntax-only compile
          g++-multilib
          # the Windows tree: cross compilers (posix threads), zlib for them, wine to run its tests
          g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
