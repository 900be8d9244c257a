#!/usr/bin/env bash
# File reading with its read-ahead threads under ThreadSanitizer: builds the
# file I/O tests in build-tsan and runs them a number of times.
# Usage: scripts/tsan-fileio.sh [rounds]   (default 5)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/tsan-common.sh"
tsan_build "$root/build-tsan" test_pfm_fileio
export TSAN_OPTIONS="halt_on_error=1"
tsan_repeat "${1:-5}" test_pfm_fileio
