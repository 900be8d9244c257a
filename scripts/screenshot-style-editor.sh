#!/bin/sh
# Screenshot of the style sheet editor after F12, with a button picked by
# the selector tool, taken from a virtual X server:
# <build>/screenshots/style-editor.png.
# Usage: scripts/screenshot-style-editor.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shot="$build/tests/styleeditor_shot"
[ -x "$shot" ] || { echo "build the target styleeditor_shot first" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
rm -f "$out/style-editor.png"
# The editor reads the sheet beside the program: run a copy beside the
# runnable tree's style sheet.
mkdir -p "$work/bin/mui"
cp "$shot" "$work/bin/"
cp -r "$build/bin/mui/zh_cn" "$work/bin/mui/"
shot="$work/bin/styleeditor_shot"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive" \
xvfb-run -a -s "-screen 0 1280x900x24" sh -c '
  "$1" >"$3/size" 2>"$3/log" &
  pid=$!
  sleep 4
  size="$(head -n 1 "$3/size")"
  [ -n "$size" ] && import -window root -crop "${size}+0+0" +repage "$2"
  kill $pid
  wait $pid 2>/dev/null || true
' sh "$shot" "$out/style-editor.png" "$work"
[ -s "$out/style-editor.png" ] || { cat "$work/log" >&2; exit 1; }
echo "$out/style-editor.png"
