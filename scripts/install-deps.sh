#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those missing,
# then builds wxWidgets for the Windows tree from Debian's source packages
# (scripts/wxmsw.sh) unless it is built already. A second run finds everything in
# place and does nothing.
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
          g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64
          # wxWidgets for the Windows tree, built from Debian's source packages:
          # apt-get source (dpkg-dev) and the tools the builds run
          dpkg-dev pkg-config)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$(dirname "$0")/wxmsw.sh" build
