#!/bin/sh
# Runs a window test program of the Windows tree under wine on an X server of
# its own: wine draws the program's windows on the display it was started
# with, so each test process gets a screen that no other test draws on, and
# xdotool and import (run by the test as host commands) see its windows only.
#   wine_on_xvfb.sh <wine> <program.exe> [arguments...]
# Listing the cases needs no display. Xvfb picks a free display number itself
# (-displayfd) and is ended, by its process id, when the program ends.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/wine-xvfb.XXXXXX") || exit 2
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "no private X server:" >&2
  cat "$dir/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$dir"
  exit 2
fi
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
# The program's output goes through a file: the desktop process that wine
# starts for it inherits its output and lingers for some seconds after it, and
# the test's end would wait for it.
"$@" > "$dir/output" 2>&1
status=$?
cat "$dir/output"
kill "$xvfb"
wait "$xvfb"
rm -rf "$dir"
exit "$status"
