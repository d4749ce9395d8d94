#!/usr/bin/env bash
# wxWidgets 3.2 for the Windows tree: the MSW port, static, cross-built with the
# mingw-w64 compilers from Debian's own source packages (wxwidgets3.2, with
# libpng1.6 and libjpeg-turbo for its image handlers; zlib is the mingw one).
#
#   wxmsw.sh prefix   prints the prefix this source version and these flags go to
#   wxmsw.sh build    builds it there unless it is already there
#
# The prefix lives outside the clone (VOBRISK_DEPS, default ~/.cache/vobrisk-deps),
# so a second run and a fresh clone on the same machine find it and build nothing.
# Its name carries the source versions and a digest of the flags below: a change
# of either builds anew. The build goes into a scratch prefix that is renamed into
# place only once everything is installed, so no half-built prefix is ever found.
set -euo pipefail

deps_root=${VOBRISK_DEPS:-$HOME/.cache/vobrisk-deps}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

# The program uses the base, net and core libraries and the adv controls; the
# optional libraries below it never uses are left out. wxRegEx uses the PCRE2
# that the source package carries.
wx_flags=(--host=$host --build=x86_64-linux-gnu --disable-shared --with-msw
          --with-zlib=sys --with-libpng=sys --with-libjpeg=sys --with-regex=builtin
          --without-libtiff --without-expat --without-liblzma --without-libcurl
          --disable-xrc --disable-richtext --disable-webview --disable-mediactrl
          --disable-stc --disable-ribbon --disable-propgrid --disable-aui
          --disable-html --disable-svg --disable-webrequest
          --disable-tests)
png_flags=(--host=$host --disable-shared --enable-static)
jpeg_flags=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
            -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
            -DCMAKE_BUILD_TYPE=Release)

packages=(wxwidgets3.2 libpng1.6 libjpeg-turbo)

die() { echo "wxmsw: $*" >&2; exit 1; }

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# A deb-src entry made from the machine's own Debian entry (same addresses,
# suites and components), so that apt-get source can fetch Debian's sources.
# Only the release's own entry is taken, not the security archive's: the sources
# are the ones the release was built from, and a security mirror's index may name
# sources its pool does not hold (seen: 404 for a listed libpng1.6).
src_entry=/etc/apt/sources.list.d/vobrisk-deb-src.sources
ensure_src_entry() {
  if [ -f "$src_entry" ] && apt-cache showsrc --only-source wxwidgets3.2 2>/dev/null | grep -q '^Version:'; then
    return
  fi
  local from=/etc/apt/sources.list.d/debian.sources tmp
  tmp=$(mktemp)
  if [ -f "$from" ]; then
    # stanzas are separated by blank lines; keep those whose suites are not -security
    awk -v RS= -v ORS='\n\n' '!/Suites:[^\n]*-security/' "$from" \
      | sed -e 's/^Types:.*/Types: deb-src/' > "$tmp"
  elif [ -f /etc/apt/sources.list ]; then
    # one-line entries: turn each "deb URI SUITE COMPONENTS" into a deb822 stanza
    awk '$1 == "deb" && $3 !~ /-security$/ { $1 = ""; sub(/^ /, "");
           n = split($0, f, " "); if (f[1] ~ /^\[/) next;
           printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", f[1], f[2];
           for (i = 3; i <= n; i++) printf " %s", f[i]; printf "\n\n" }' \
        /etc/apt/sources.list > "$tmp"
  fi
  [ -s "$tmp" ] || { rm -f "$tmp"; die "found no Debian entry in /etc/apt to make a deb-src entry from"; }
  "${sudo_cmd[@]}" install -m 0644 "$tmp" "$src_entry"
  rm -f "$tmp"
  echo "wxmsw: added $src_entry; updating the package lists"
  "${sudo_cmd[@]}" apt-get update -qq || die "apt-get update failed"
}

source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

prefix_path() {
  local v name=""
  for p in "${packages[@]}"; do
    v=$(source_version "$p")
    [ -n "$v" ] || die "no source version of $p (is the deb-src entry there?)"
    name+="${p%%[0-9.]*}-${v//[^A-Za-z0-9.+]/_}_"
  done
  local digest
  digest=$(printf '%s\n' "$cc" "$cxx" "${wx_flags[@]}" "${png_flags[@]}" "${jpeg_flags[@]}" \
           | sha256sum | cut -c1-12)
  echo "$deps_root/wxmsw_${name}$digest"
}

fetch() {  # fetch PACKAGE DIR: unpacks Debian's source package into DIR/src
  local pkg=$1 dir=$2
  mkdir -p "$dir/fetch"
  (cd "$dir/fetch" && apt-get source -qq "$pkg" > ../fetch-$pkg.log 2>&1) \
    || { tail -n 20 "$dir/fetch-$pkg.log" >&2; die "apt-get source $pkg failed"; }
  local tree
  tree=$(find "$dir/fetch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || die "apt-get source $pkg unpacked nothing"
  mv "$tree" "$dir/src"
  rm -rf "$dir/fetch"
}

step() {  # step LOG COMMAND...: runs a build step, its output into LOG
  local log=$1; shift
  if ! "$@" > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "failed: $* (log: $log)"
  fi
}

build_all() {
  local prefix=$1 jobs
  jobs=$(nproc)
  local work="$prefix.work" stage="$prefix.partial"
  rm -rf "$work" "$stage"
  mkdir -p "$work" "$stage"
  local start=$SECONDS

  echo "wxmsw: libpng from Debian's source package libpng1.6"
  fetch libpng1.6 "$work/png"
  (cd "$work/png/src" && step "$work/png.log" ./configure "${png_flags[@]}" --prefix="$stage" \
     CC=$cc CPPFLAGS="-I/usr/$host/include" LDFLAGS="-L/usr/$host/lib" \
   && step "$work/png-make.log" make -j"$jobs" && step "$work/png-install.log" make install)

  echo "wxmsw: libjpeg from Debian's source package libjpeg-turbo"
  fetch libjpeg-turbo "$work/jpeg"
  mkdir -p "$work/jpeg/build"
  (cd "$work/jpeg/build" && step "$work/jpeg.log" cmake ../src "${jpeg_flags[@]}" \
     -DCMAKE_C_COMPILER=$cc -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR="$stage/lib" \
   && step "$work/jpeg-make.log" make -j"$jobs" && step "$work/jpeg-install.log" make install)

  echo "wxmsw: wxWidgets (MSW port) from Debian's source package wxwidgets3.2"
  fetch wxwidgets3.2 "$work/wx"
  mkdir -p "$work/wx/build"
  (cd "$work/wx/build" && step "$work/wx.log" ../src/configure "${wx_flags[@]}" --prefix="$stage" \
     CC=$cc CXX=$cxx CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" \
   && step "$work/wx-make.log" make -j"$jobs" && step "$work/wx-install.log" make install)

  # wx-config names the prefix it was installed into; the staging prefix becomes
  # the real one by a rename, so it is written with the final path.
  local cfg
  for cfg in "$stage/bin/wx-config" "$stage"/lib/wx/config/*; do
    [ -f "$cfg" ] && sed -i "s#$stage#$prefix#g" "$cfg"
  done
  "$stage/bin/wx-config" --version > /dev/null || die "the installed wx-config does not run"
  mv "$stage" "$prefix"
  rm -rf "$work"
  echo "wxmsw: built into $prefix in $((SECONDS - start)) s"
}

case "${1:-}" in
  prefix)
    prefix_path ;;
  build)
    ensure_src_entry
    for tool in dpkg-source "$cc" "$cxx" make cmake; do
      command -v "$tool" > /dev/null || die "missing $tool (scripts/install-deps.sh installs it)"
    done
    prefix=$(prefix_path)
    if [ -x "$prefix/bin/wx-config" ]; then
      exit 0
    fi
    mkdir -p "$deps_root"
    build_all "$prefix" ;;
  *)
    echo "usage: $0 prefix|build" >&2; exit 2 ;;
esac
