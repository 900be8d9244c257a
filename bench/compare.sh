#!/usr/bin/env bash
# Side-by-side comparisons with the peer tools, whole process against whole
# process on the same real-looking capture file in /dev/shm, in alternating
# runs; then the in-process benchmarks. Prints one table: the median and the
# min-max of the wall times of every side, and the ratio of the medians
# (peer / ours: above 1 we are faster). The last line counts the rows that
# meet their targets; the script fails when any row misses its target.
#
# Usage: bench/compare.sh [BUILD_DIR] (default build-rel, a Release build)
# Environment: PAIRS (default 7, at least 5), PACKETS (default 1000000),
#              SKIP_INPROCESS=1 to leave out the in-process benchmarks.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/targets.sh"
build=${1:-$root/build-rel}
bench=$build/bench
pairs=${PAIRS:-7}
packets=${PACKETS:-1000000}
[ "$pairs" -ge 5 ] || { echo "PAIRS must be 5 or more" >&2; exit 2; }
for tool in capinfos editcap tcpdump; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
for program in bench_mkmix bench_read bench_recognise bench_convert; do
  [ -x "$bench/$program" ] || { echo "$bench/$program is missing: build $build first" >&2; exit 2; }
done
grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" ||
  echo "warning: $build is not a Release build" >&2

work=$(mktemp -d /dev/shm/torva-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
mix=$work/mix.pcap
small=$work/mix-small.pcap
"$bench/bench_mkmix" "$mix" "$packets"
# LANalyzer files end at 32 MiB for the peer: both sides convert a smaller file.
"$bench/bench_mkmix" "$small" 40000

rows=()
TIMEFORMAT=%R

# Wall seconds of one run of "$@" (output discarded).
run_time() {
  local t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "failed: $*" >&2; exit 1; }
  echo "$t"
}

# "median min max" of the numbers on stdin.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

# compare NAME TARGET -- OURS... -- PEER...
compare() {
  local name=$1 target=$2
  shift 3
  local ours=() peer=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  # One unmeasured run each: both start from a warm page cache.
  run_time "${ours[@]}" >/dev/null
  run_time "${peer[@]}" >/dev/null
  local a=() b=() i
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
      a+=("$(run_time "${ours[@]}")"); b+=("$(run_time "${peer[@]}")")
    else
      b+=("$(run_time "${peer[@]}")"); a+=("$(run_time "${ours[@]}")")
    fi
  done
  local sa sb ratio
  sa=$(printf '%s\n' "${a[@]}" | stats)
  sb=$(printf '%s\n' "${b[@]}" | stats)
  ratio=$(awk -v a="$sa" -v b="$sb" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.2f", y[1] / x[1] }')
  judge_target "$ratio" "$target"
  rows+=("$(awk -v n="$name" -v t="$target" -v a="$sa" -v b="$sb" -v r="$ratio" -v m="$target_mark" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "%-34s %7.3f s (%.3f-%.3f)  %7.3f s (%.3f-%.3f)  %6.2fx  %-8s %s\n",
      n, x[1], x[2], x[3], y[1], y[2], y[3], r, t, m }')")
}

# Both sides must have done the same work: the counts agree.
ours_count=$("$bench/bench_read" "$mix" | awk '{ print $1 }')
peer_count=$(capinfos -cM "$mix" | awk '/Number of packets/ { print $NF }')
[ "$ours_count" = "$peer_count" ] || { echo "packet counts differ: $ours_count / $peer_count" >&2; exit 1; }
compare "read pcap / capinfos -c" ">= 2.5x" -- "$bench/bench_read" "$mix" -- capinfos -c "$mix"

port80='tcp port 80 or (vlan and tcp port 80)'
ours_80=$("$bench/bench_recognise" "$mix" "$work/ours80.pcap" | awk '{ print $3 }')
tcpdump -r "$mix" -w "$work/peer80.pcap" "$port80" 2>/dev/null
peer_80=$(capinfos -cM "$work/peer80.pcap" | awk '/Number of packets/ { print $NF }')
[ "$ours_80" = "$peer_80" ] || { echo "tcp port 80 counts differ: $ours_80 / $peer_80" >&2; exit 1; }
rm -f "$work/ours80.pcap" "$work/peer80.pcap"
compare "read+recognise / tcpdump port 80" ">= 1.5x" -- "$bench/bench_recognise" "$mix" /dev/null -- \
  tcpdump -r "$mix" -w /dev/null "$port80"

# Every format that both write: our key, the peer's name.
formats=(
  "Libpcap/cap pcap" "Sniffer2.x/cap ngwsniffer_2_0" "netmon/cap netmon2" "A5views/pkt 5views"
  "Nettl/pkt nettl" "SunSnoop snoop" "VNTC visual" "Novell_LANalyer lanalyzer"
)
for f in "${formats[@]}"; do
  read -r key name <<<"$f"
  input=$mix
  [ "$name" = lanalyzer ] && input=$small
  "$bench/bench_convert" "$input" "$work/ours.out" "$key" >/dev/null
  editcap -F "$name" "$input" "$work/peer.out"
  a=$(capinfos -cM "$work/ours.out" 2>/dev/null | awk '/Number of packets/ { print $NF }')
  b=$(capinfos -cM "$work/peer.out" | awk '/Number of packets/ { print $NF }')
  [ "$a" = "$b" ] || { echo "$name: the peer reads $a packets from ours, $b from its own" >&2; exit 1; }
  label="convert $name"
  [ "$input" = "$small" ] && label="$label (40k)"
  compare "$label / editcap -F" ">= 4x" -- "$bench/bench_convert" "$input" "$work/ours.out" "$key" -- \
    editcap -F "$name" "$input" "$work/peer.out"
  rm -f "$work/ours.out" "$work/peer.out"
done

printf '%s packets, %s pairs, wall time of the whole process, median (min-max)\n' "$packets" "$pairs"
printf '%-34s %-24s  %-24s  %7s  %s\n' "comparison" "ours" "peer" "ratio" "target"
printf '%s\n' "${rows[@]}"

if [ "${SKIP_INPROCESS:-}" = 1 ]; then
  targets_summary
  exit
fi
echo
echo "in-process benchmarks: median (min-max) of 5 repetitions; wall time per item across the threads, CPU per item"
# name,iterations,real_time,cpu_time,... lines of Google Benchmark's csv
# output: "median (min-max)" of the wall and CPU columns per name.
summarise() {
  local unit=$1
  awk -F, 'NR > 1 && $1 !~ /_(mean|median|stddev|cv)"?$/ {
    name = $1; gsub(/"/, "", name); sub(/\/repeats:[0-9]+/, "", name); sub(/\/real_time/, "", name)
    print name, $3, $4 }' | sort -k1,1 -k2,2g |
    awk -v unit="$unit" '
      function flush() { if (n) {
          m = n % 2 ? w[(n + 1) / 2] : (w[n / 2] + w[n / 2 + 1]) / 2
          printf "%-40s wall %6.1f ns/%s (%.1f-%.1f)  cpu %6.1f ns\n", name, m, unit, w[1], w[n], c[(n + 1) / 2] } }
      $1 != name { flush(); name = $1; n = 0 }
      { w[++n] = $2; c[n] = $3 }
      END { flush() }'
}
if [ -x "$bench/bench_pre" ]; then
  "$bench/bench_pre" --benchmark_filter='Mix' --benchmark_repetitions=5 --benchmark_min_time=0.3 \
    --benchmark_format=csv 2>/dev/null | summarise frame
fi
if [ -x "$bench/bench_pfl" ]; then
  "$bench/bench_pfl" --benchmark_filter='FilterSetPerPacket' --benchmark_repetitions=5 \
    --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null | summarise packet
fi
if [ -x "$bench/bench_capture" ] && [ "$(id -u)" = 0 ]; then
  # Alternating rounds of 3 s on each side; CPU of the capture threads per frame.
  capture_target="<= 100"
  capture=$("$bench/bench_capture" 3 6 | awk -v target="$capture_target" '
    /^RESULT engine/ { r[++e] = $3; d[e] = $4; t[e] = $5 }
    /^RESULT bare/ { b[++k] = $3 }
    function median(a, n,   i, j, x) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
        if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
      lo = a[1]; hi = a[n]; return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END {
      mt = median(t, e); printf "%-40s %6.0f ns/frame (%.0f-%.0f)\n", "capture, engine, per received frame", mt, lo, hi
      mb = median(b, k); printf "%-40s %6.0f ns/frame (%.0f-%.0f)\n", "capture, bare pcap_dispatch loop", mb, lo, hi
      printf "%-40s %6.0f ns/frame (target %s)\n", "capture, beyond the bare loop", mt - mb, target
      mr = median(r, e); printf "%-40s %6.0f ns (%.0f-%.0f)\n", "  receive thread per delivered frame", mr, lo, hi
      md = median(d, e); printf "%-40s %6.0f ns (%.0f-%.0f)\n", "  dispatch thread per delivered frame", md, lo, hi
      # No rounds on a side measured nothing: the row then misses.
      if (e && k) printf "beyond %.0f\n", mt - mb; else print "beyond none" }')
  judge_target "$(sed -n 's/^beyond //p' <<<"$capture")" "$capture_target"
  sed -e '/^beyond /d' -e "/beyond the bare loop/s/\$/  $target_mark/" <<<"$capture"
fi
echo
targets_summary
