#!/bin/sh
# The diagnosis race test under ThreadSanitizer, in a build folder of its
# own: events appended on a capture-like thread while models are made and
# dropped and new analyses start.
# Usage: scripts/tsan-diagnosis.sh [build-dir]   (default: build-tsan)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
. "$root/scripts/env.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j4 --target test_diagnosis_race
QT_QPA_PLATFORM=offscreen \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/plugins/diagnosis/tsan.supp" \
  "$build/tests/test_diagnosis_race"
