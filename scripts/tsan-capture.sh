#!/usr/bin/env bash
# Capture through the core plug-in under ThreadSanitizer, in a build folder
# of its own: receivers on the dispatch thread read what the capture
# control publishes while it starts and stops. Needs root for the veth
# pairs (the test skips without).
# Usage: scripts/tsan-capture.sh [rounds] [build-dir]   (default: 3, build-tsan)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/tsan-common.sh"
tsan_build "${2:-$root/build-tsan}" test_core_capture BVNPDM
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/plugins/core/tsan.supp"
export QT_QPA_PLATFORM=offscreen
tsan_repeat "${1:-3}" test_core_capture
