#!/usr/bin/env bash
# run.sh: install what is missing, build, and run the reporter under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HK_BUILD_DIR:-$root/build}"
"$root/tools/setup.sh"
"$root/tools/build.sh" "$build"
exec "$root/tools/with-wine.sh" "$build" sh -c '
  cd "$1/utilities/VeldaneError" && wine ./VeldaneError.exe "$@"; rc=$?
  echo "VeldaneError exited with code $rc"; exit $rc' run "$build" "$@"
