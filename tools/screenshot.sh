#!/usr/bin/env bash
# Usage: tools/screenshot.sh OUT.png [WINDOW-TITLE]
# Captures the X display in $DISPLAY (the Xvfb of tools/with-wine.sh) as a
# PNG: the whole screen, or only the window whose title is WINDOW-TITLE
# (exact; the reporter's windows carry their captions as X window names; of
# several with that title the first one shown on screen). Waits up to
# SCREENSHOT_WAIT seconds (default 10) for the window to show. Exit 0 with OUT.png written; 2 on bad arguments or no
# display; 3 when the window never appeared; 4 when capture or conversion
# failed. OUT.png appears whole (written aside, then renamed). Needs xwd (x11-apps) and ImageMagick's convert (tools/setup.sh).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  echo "usage: tools/screenshot.sh OUT.png [WINDOW-TITLE]" >&2
  exit 2
fi
out="$1"
title="${2:-}"
if [ -z "${DISPLAY:-}" ]; then
  echo "screenshot.sh: no DISPLAY" >&2
  exit 2
fi
for tool in xwd xwininfo convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "screenshot.sh: $tool is missing (tools/setup.sh)" >&2; exit 4; }
done

tmp="$(mktemp --suffix=.xwd)"
trap 'rm -f "$tmp"' EXIT

if [ -z "$title" ]; then
  # A capture of the whole screen can fail while other programs open and
  # close windows on it: tried three times.
  captured=0
  for attempt in 1 2 3; do
    if xwd -silent -root -out "$tmp" 2>/dev/null && convert "xwd:$tmp" "null:" 2>/dev/null; then
      captured=1
      break
    fi
    sleep 0.2
  done
  [ "$captured" = 1 ] || { echo "screenshot.sh: capture failed" >&2; exit 4; }
else
  wait_s="${SCREENSHOT_WAIT:-10}"
  deadline=$(( $(date +%s) + wait_s ))
  # The id of the first viewable window titled exactly $title (hidden
  # windows of the same title are skipped).
  find_window() {
    xwininfo -root -tree 2>/dev/null | while read -r id rest; do
      case "$rest" in
        "\"$title\":"*)
          if xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
            echo "$id"
            break
          fi
          ;;
      esac
    done
  }
  while ! { id="$(find_window)" && [ -n "$id" ] && xwd -silent -id "$id" -out "$tmp" 2>/dev/null; }; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "screenshot.sh: no window titled \"$title\"" >&2
      exit 3
    fi
    sleep 0.2
  done
fi

# Written beside OUT.png, then moved into place: a reader never sees half a
# picture.
mkdir -p "$(dirname "$out")"
part="$out.part.$$"
convert "xwd:$tmp" "png:$part" || { rm -f "$part"; echo "screenshot.sh: conversion failed" >&2; exit 4; }
[ -s "$part" ] || { rm -f "$part"; echo "screenshot.sh: empty picture" >&2; exit 4; }
mv -f "$part" "$out"
