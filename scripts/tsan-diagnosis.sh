#!/usr/bin/env bash
# The diagnosis race test under ThreadSanitizer, in a build folder of its
# own: events appended on a capture-like thread while models are made and
# dropped and new analyses start.
# Usage: scripts/tsan-diagnosis.sh [build-dir]   (default: build-tsan)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/tsan-common.sh"
tsan_build "${1:-$root/build-tsan}" test_diagnosis_race
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/plugins/diagnosis/tsan.supp"
export QT_QPA_PLATFORM=offscreen
tsan_repeat 1 test_diagnosis_race
