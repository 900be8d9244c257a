#!/bin/sh
# Screenshot of the event-threshold settings page with the items of both
# analysis plug-ins, in the application's style, shown alone on a virtual
# X server: <build>/screenshots/event-thresholds.png.
# Usage: scripts/screenshot-thresholds.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shots="$build/tests/torva_threshold_shots"
[ -x "$shots" ] || { echo "build the target torva_threshold_shots first" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive"

xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  "$1" "$2" >"$3/size" 2>"$3/log" &
  pid=$!
  sleep 3
  size="$(head -n 1 "$3/size")"
  [ -n "$size" ] && import -window root -crop "${size}+0+0" +repage "$4"
  kill $pid
  wait $pid 2>/dev/null || true
' sh "$shots" "$root/mui/zh_cn/torva.qss" "$work" "$out/event-thresholds.png"
[ -s "$out/event-thresholds.png" ] || { cat "$work/log" >&2; exit 1; }
echo "$out/event-thresholds.png"
