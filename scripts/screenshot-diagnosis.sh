#!/bin/sh
# Screenshots of the diagnosis tables with events, on a virtual X server:
# the fault-diagnosis page (unreachable destinations) and the ARP attack
# table of the security page, each on the stand-in analysis page of the
# diagnosis tests: <build>/screenshots/diagnosis-page.png and
# arp-attack-page.png.
# Usage: scripts/screenshot-diagnosis.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shots="$build/tests/torva_diagnosis_shots"
[ -x "$shots" ] || { echo "build the target torva_diagnosis_shots first" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

shoot='
  "$1" "$2" >"$3/geometry" 2>"$3/log" &
  pid=$!
  sleep 4
  geometry="$(head -n 1 "$3/geometry")"
  [ -n "$geometry" ] && import -window root -crop "$geometry" +repage "$4"
  kill $pid
  wait $pid 2>/dev/null || true
'
for page in diagnosis:diagnosis-page security:arp-attack-page; do
  name="${page#*:}"
  rm -f "$work/geometry" "$out/$name.png"
  XDG_RUNTIME_DIR="$work/run" \
  xvfb-run -a -s "-screen 0 1200x480x24" sh -c "$shoot" sh "$shots" "${page%%:*}" "$work" "$out/$name.png"
  [ -s "$out/$name.png" ] || { cat "$work/log" >&2; exit 1; }
  echo "$out/$name.png"
done
