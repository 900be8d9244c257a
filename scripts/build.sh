#!/usr/bin/env bash
# Configures build/ and builds the targets named, or every target (the
# runnable tree build/bin with the tests and benchmarks) when none is.
# Usage: build.sh [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/env.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$root/build" -j "$JOBS" "${targets[@]}"
