#!/usr/bin/env bash
# The whole tree and every test under AddressSanitizer and
# UndefinedBehaviorSanitizer: builds in build-asan and runs the CTest suite;
# a test stops at its first report, leaks at exit included.
# Usage: [ASAN_JOBS=N] scripts/asan.sh [ctest arguments, e.g. -R Range]
# ASAN_JOBS (default 4) bounds both the build and the parallel tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-asan"
. "$root/scripts/env.sh"
# The program becomes the user sudo or pkexec names: the suite runs as
# root, and the tests say themselves who runs.
unset SUDO_UID SUDO_GID PKEXEC_UID
jobs="${ASAN_JOBS:-4}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVA_ASAN=ON -DTORVA_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

# Tests that cannot run under the sanitizers, by name: those that run the
# crash reporter's test program (tests/crashreport/crl_crasher.cpp). It
# replaces malloc, to catch an allocation in the signal handler, and the
# sanitizer runtime stops at start-up when malloc is not its own; the null
# write and the division by zero it crashes with are undefined behaviour
# that the sanitizers would stop before the handler runs.
skip='^Crashes/CrashTest\.|^CrashUpload\.HttpsPeerIsVerified$'

# intercept_tls_get_addr=0: the runtime's guess at the size of a library's
# thread-local block (libBVNPDL's, loaded by the capture engine) can be
# wrong and make the leak check crash; those blocks are still scanned
# through the thread that holds them.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$root/tests/asan-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
# The tests draw nothing with OpenGL: on a test's own X server Qt would load
# the system's software GL driver, which unloads at exit leaving a block that
# the leak check can then name no library of, so no suppression reaches it.
export QT_XCB_GL_INTEGRATION=none
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 1800 -E "$skip" "$@"
