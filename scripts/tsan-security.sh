#!/usr/bin/env bash
# The security analyses' race test under ThreadSanitizer, in a build folder
# of its own: events appended on a capture-like thread while models are
# made and dropped and new analyses start. Runs it a number of times.
# Usage: scripts/tsan-security.sh [rounds] [build-dir]   (default: 5, build-tsan)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/tsan-common.sh"
tsan_build "${2:-$root/build-tsan}" test_realtime_security_race
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/plugins/realtime/security/tsan.supp"
export QT_QPA_PLATFORM=offscreen
tsan_repeat "${1:-5}" test_realtime_security_race
