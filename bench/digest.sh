#!/usr/bin/env bash
# What the engines make of the benchmark mix and the fuzz corpora: layer
# lists, filter verdicts and converted files, one text to compare between
# two builds (an optimisation must leave it byte for byte the same).
# Usage: bench/digest.sh [BUILD_DIR] > digest.txt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
work=$(mktemp -d /dev/shm/torva-digest.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_mkmix" "$work/mix.pcap" 1000000
"$build/bench/bench_mkmix" "$work/mix-small.pcap" 20000
"$build/bench/bench_digest" "$work/mix.pcap"
"$build/bench/bench_digest" --convert "$work" "$work/mix-small.pcap"
"$build/bench/bench_digest" --frames "$root/fuzz/corpus/pre_frames"
for corpus in "$root"/fuzz/corpus/pfm_*; do
  "$build/bench/bench_digest" --convert "$work" "$corpus"
done
