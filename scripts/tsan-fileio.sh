#!/bin/sh
# File reading with its read-ahead threads under ThreadSanitizer: builds the
# file I/O tests in build-tsan and runs them a number of times.
# Usage: scripts/tsan-fileio.sh [rounds]   (default 5)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
. "$root/scripts/env.sh"
flags=-fsanitize=thread
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVA_BENCH=OFF \
  -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags -DCMAKE_EXE_LINKER_FLAGS=$flags \
  -DCMAKE_SHARED_LINKER_FLAGS=$flags -DCMAKE_MODULE_LINKER_FLAGS=$flags >/dev/null
cmake --build "$root/build-tsan" -j4 --target test_pfm_fileio
export TSAN_OPTIONS="halt_on_error=1"
i=0
while [ "$i" -lt "$rounds" ]; do
  "$root/build-tsan/tests/test_pfm_fileio" >/dev/null
  i=$((i + 1))
done
echo "ThreadSanitizer: $rounds rounds without a report"
