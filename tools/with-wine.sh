#!/usr/bin/env bash
# with-wine.sh <build dir> <command...>
# Runs a command inside the project's Wine environment: a UTF-8 locale, a
# display (Xvfb when none is set), one prefix per build tree, one persistent
# warmed-up wineserver.
set -euo pipefail
build="$(mkdir -p "$1" && cd "$1" && pwd)"; shift

hk_caller=with-wine.sh; . "$(dirname "$0")/wine-locale.sh"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# One fixed zone for Wine and the C runtime alike (both read TZ), with a
# half-hour offset and daylight rules; a POSIX rule needs no tzdata.
export TZ="NST3:30NDT,M3.2.0,M11.1.0"

xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  fdfile="$(mktemp)"
  Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
fi

mkdir -p "$WINEPREFIX"
wineserver -p
first=0
[ -f "$WINEPREFIX/system.reg" ] || first=1
wine wineboot </dev/null >/dev/null 2>&1 || true
if [ "$first" = 1 ]; then
  # A crash prints a backtrace and exits instead of opening a dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
fi
# Windows are unmanaged on the Xvfb started here (Wine itself places them):
# without a window manager (Xvfb has none) showing a managed window waits
# about 2 s for one to map it. On the caller's display they stay managed.
managed=Y
if [ -n "$xvfb_pid" ]; then managed=N; fi
if [ "$(cat "$WINEPREFIX/.hk-managed" 2>/dev/null)" != "$managed" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d "$managed" /f </dev/null >/dev/null 2>&1 &&
    echo "$managed" > "$WINEPREFIX/.hk-managed"
fi

set +e
"$@"
rc=$?
set -e
exit $rc
