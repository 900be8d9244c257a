#!/usr/bin/env bash
# What scripts/run.sh builds: every file that a step of this build writes
# into the runnable tree (bin/: the program, its libraries, plug-ins,
# modules, decoders), and nothing of the tests or benchmarks. run.sh runs in
# a tree of its own whose install and start steps do nothing, beside a
# stand-in cmake that records what it is asked to build; this build's own
# graph then says what that takes.
# Usage: test_run_build_set.sh SCRIPTS_FOLDER BUILD_FOLDER NINJA
set -u
scripts=$1
build=$2
ninja=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/torva-run-build.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/tools"
cp "$scripts"/*.sh "$work/tree/scripts/"
for step in install-deps start; do
  echo : >"$work/tree/scripts/$step.sh"
done
cat >"$work/tools/cmake" <<'CMAKE'
#!/bin/sh
echo "$*" >>"$TORVA_TEST_LOG"
CMAKE
chmod 755 "$work/tools/cmake"
if ! PATH="$work/tools:$PATH" TORVA_TEST_LOG="$work/cmake.log" bash "$work/tree/scripts/run.sh" >"$work/said" 2>&1; then
  echo "FAIL: run.sh ended with an error:"
  cat "$work/said"
  exit 1
fi

# The targets of its build call (--target NAME...), or all.
read -r -a call < <(grep -- '^--build ' "$work/cmake.log")
targets=()
naming=
for word in "${call[@]}"; do
  case "$word" in
  --target) naming=1 ;;
  -*) naming= ;;
  *) [ -n "$naming" ] && targets+=("$word") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(all)
echo "run.sh builds: ${targets[*]} ($(grep -c . "$work/cmake.log") cmake calls)"

# Every file those targets take, made on the way or read (the graph's
# nodes; "-t inputs" leaves out what only a phony target names).
"$ninja" -C "$build" -t graph "${targets[@]}" >"$work/graph" || exit 1
grep -o 'label="[^"]*"' "$work/graph" | sed 's/^label="//; s/"$//' | sort -u >"$work/taken"
"$ninja" -C "$build" -t targets all | sed 's/: [^:]*$//' | grep '^bin/' | sort >"$work/tree-files"
missing=$(comm -23 "$work/tree-files" "$work/taken")
beside=$(grep -E '^(tests|bench|fuzz-bin)/' "$work/taken")
steps=$("$ninja" -C "$build" -t commands "${targets[@]}" | grep -c .)
every=$("$ninja" -C "$build" -t commands all | grep -c .)
echo "$steps build steps of $every; $(grep -c . "$work/tree-files") files of the runnable tree"
failed=0
if [ -n "$missing" ]; then
  echo "FAIL: run.sh leaves out of the runnable tree:"
  echo "$missing"
  failed=1
fi
if [ -n "$beside" ]; then
  echo "FAIL: run.sh builds $(echo "$beside" | grep -c .) files and targets of the tests or benchmarks, such as:"
  echo "$beside" | head -5
  failed=1
fi
[ "$failed" -eq 0 ] && echo "PASS: run.sh builds the runnable tree alone"
exit "$failed"
