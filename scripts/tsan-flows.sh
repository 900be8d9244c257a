#!/bin/sh
# The TCP flow table's worker and time-out threads under ThreadSanitizer:
# builds the flow tests in build-tsan and runs them a number of times.
# Usage: scripts/tsan-flows.sh [rounds]   (default 10)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-10}"
. "$root/scripts/env.sh"
flags=-fsanitize=thread
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVA_BENCH=OFF \
  -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags -DCMAKE_EXE_LINKER_FLAGS=$flags \
  -DCMAKE_SHARED_LINKER_FLAGS=$flags -DCMAKE_MODULE_LINKER_FLAGS=$flags >/dev/null
cmake --build "$root/build-tsan" -j4 --target test_realtime_tcpflows test_realtime_pairflows
export TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/plugins/realtime_flows/tsan.supp"
export QT_QPA_PLATFORM=offscreen
i=0
while [ "$i" -lt "$rounds" ]; do
  "$root/build-tsan/tests/test_realtime_tcpflows" >/dev/null
  "$root/build-tsan/tests/test_realtime_pairflows" >/dev/null
  i=$((i + 1))
done
echo "ThreadSanitizer: $rounds rounds without a report"
