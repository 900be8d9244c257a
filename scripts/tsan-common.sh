# Sourced by the scripts/tsan-*.sh scripts: configures a ThreadSanitizer build
# folder, builds the named test targets in it, and runs a test program a
# number of times, stopping at the first report.

# tsan_build BUILD_DIR TARGET...
tsan_build() {
  tsan_dir=$1
  shift
  . "$root/scripts/env.sh"
  flags=-fsanitize=thread
  cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVA_BENCH=OFF \
    -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags -DCMAKE_EXE_LINKER_FLAGS=$flags \
    -DCMAKE_SHARED_LINKER_FLAGS=$flags -DCMAKE_MODULE_LINKER_FLAGS=$flags >/dev/null
  cmake --build "$tsan_dir" -j4 --target "$@"
}

# tsan_repeat ROUNDS PROGRAM... : the programs (test names in the build
# folder) one after another, ROUNDS times; a failing run shows its output.
tsan_repeat() {
  rounds=$1
  shift
  i=0
  while [ "$i" -lt "$rounds" ]; do
    for program in "$@"; do
      "$tsan_dir/tests/$program" >"$tsan_dir/$program.log" 2>&1 || { cat "$tsan_dir/$program.log"; exit 1; }
    done
    i=$((i + 1))
  done
  echo "ThreadSanitizer: $rounds rounds without a report"
}
