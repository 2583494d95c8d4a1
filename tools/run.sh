#!/usr/bin/env bash
# run.sh: install what is missing, build, and run the reporter's whole road:
# the local reporter-tracker peer, a family program (CrashDemo) that crashes,
# its crash handler starting the reporter, the report, the dumps and their
# uploads. Prints the ticket id, the stored report's folder, the dumps' sizes
# and the time from crash to ticket; exits 0 only when the peer holds the
# whole report. Options (tools/runroad.py): --server HOST[:PORT], --assert,
# --show, --description TEXT.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HK_BUILD_DIR:-$root/build}"
"$root/tools/setup.sh"
"$root/tools/build.sh" "$build"
exec "$root/tools/with-wine.sh" "$build" python3 "$root/tools/runroad.py" "$build" "$@"
