#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: the
# fuzz targets for a bounded time under ASan/UBSan, then the CTest suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
. "$root/scripts/env.sh"
# Started as root through sudo or pkexec, the program becomes the user they
# name: the suite runs as root, and the tests say themselves who runs.
unset SUDO_UID SUDO_GID PKEXEC_UID

if command -v clang++ >/dev/null 2>&1; then
  cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DTORVA_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$root/build-fuzz" -j "$JOBS"
  ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$JOBS"
else
  echo "clang++ not found: fuzz targets not run"
fi

bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$JOBS" --timeout 600
