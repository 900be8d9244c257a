#!/bin/sh
# Screenshot of the main window as the program shows it at start, taken
# from a virtual X server: <build>/screenshots/main-window.png.
# Usage: scripts/screenshot.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

# Own configuration and runtime folders: no running instance is reached and
# no settings of the user are touched.
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive" \
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  "$1/bin/TORVA" >"$3/torva.log" 2>&1 &
  pid=$!
  sleep 5
  import -window root "$3/screen.png"
  kill $pid
  wait $pid 2>/dev/null || true
' sh "$build" "$out" "$work"

# The window sits in the middle of the 1024 x 768 screen.
convert "$work/screen.png" -crop 805x571+109+98 +repage "$out/main-window.png"
echo "$out/main-window.png"
