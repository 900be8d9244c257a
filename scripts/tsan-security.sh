#!/bin/bash
# The security analyses' race test under ThreadSanitizer, in a build folder
# of its own: events appended on a capture-like thread while models are
# made and dropped and new analyses start. Runs it a number of times.
# Usage: scripts/tsan-security.sh [rounds] [build-dir]   (default: 5, build-tsan)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
build="${2:-$root/build-tsan}"
. "$root/scripts/env.sh"
flags=-fsanitize=thread
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVA_BENCH=OFF \
  -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags -DCMAKE_EXE_LINKER_FLAGS=$flags \
  -DCMAKE_SHARED_LINKER_FLAGS=$flags -DCMAKE_MODULE_LINKER_FLAGS=$flags >/dev/null
cmake --build "$build" -j4 --target test_realtime_security_race
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/plugins/realtime_security/tsan.supp"
export QT_QPA_PLATFORM=offscreen
i=0
while [ "$i" -lt "$rounds" ]; do
  "$build/tests/test_realtime_security_race" >"$build/security-race.log" 2>&1 || { cat "$build/security-race.log"; exit 1; }
  i=$((i + 1))
done
echo "ThreadSanitizer: $rounds rounds without a report"
