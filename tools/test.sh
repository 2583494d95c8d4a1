#!/usr/bin/env bash
# test.sh: install what is missing, build, and run every test under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HK_BUILD_DIR:-$root/build}"
"$root/tools/setup.sh"
"$root/tools/build.sh" "$build"
jobs="$(nproc)"
exec "$root/tools/with-wine.sh" "$build" ctest --test-dir "$build" -j "$jobs" --output-on-failure
