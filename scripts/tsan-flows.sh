#!/usr/bin/env bash
# The TCP flow table's worker and time-out threads under ThreadSanitizer:
# builds the flow tests in build-tsan and runs them a number of times.
# Usage: scripts/tsan-flows.sh [rounds]   (default 10)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/tsan-common.sh"
tsan_build "$root/build-tsan" test_realtime_tcpflows test_realtime_pairflows
export TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/plugins/realtime/flows/tsan.supp"
export QT_QPA_PLATFORM=offscreen
tsan_repeat "${1:-10}" test_realtime_tcpflows test_realtime_pairflows
