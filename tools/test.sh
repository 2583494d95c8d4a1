#!/usr/bin/env bash
# test.sh: install what is missing, build, and run every test under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HK_BUILD_DIR:-$root/build}"
"$root/tools/setup.sh"
"$root/tools/build.sh" "$build"
jobs="$(nproc)"
# A failed test runs once more: Wine 8 can fault in a process's teardown after
# every case passed (CONVENTIONS.md, runtime rules). A real failure fails twice,
# and both runs stay in the output.
exec "$root/tools/with-wine.sh" "$build" ctest --test-dir "$build" -j "$jobs" --output-on-failure --repeat until-pass:2
