#!/usr/bin/env bash
# The screenshot tool's contract (tools/screenshot.sh OUT.png [WINDOW-TITLE]):
# usage and display errors, a window that never shows, a whole-screen PNG.
# Runs inside tools/with-wine.sh (its Xvfb display).
set -u
tool="$1"
out_dir="$2"
fail=0
check() { # name expected-code actual-code
  if [ "$2" != "$3" ]; then echo "FAIL: $1: exit $3, expected $2"; fail=1; else echo "ok: $1"; fi
}

"$tool" >/dev/null 2>&1; check "no arguments" 2 $?
"$tool" a.png b c >/dev/null 2>&1; check "three arguments" 2 $?
env -u DISPLAY "$tool" "$out_dir/x.png" >/dev/null 2>&1; check "no display" 2 $?
SCREENSHOT_WAIT=1 "$tool" "$out_dir/none.png" "No Such Window Title" >/dev/null 2>&1; check "missing window" 3 $?
[ -e "$out_dir/none.png" ] && { echo "FAIL: a picture of a missing window"; fail=1; }
rm -f "$out_dir/screen.png"
"$tool" "$out_dir/sub/screen.png" >/dev/null 2>&1; check "whole screen" 0 $?
if [ "$(head -c 8 "$out_dir/sub/screen.png" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
  echo "FAIL: not a PNG"; fail=1
fi
ls "$out_dir/sub" | grep -q part && { echo "FAIL: a part file was left"; fail=1; }
exit $fail
