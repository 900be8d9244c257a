#!/bin/sh
# Screenshots of the settings page (with two sample widgets stacked on it),
# of the network segment page (with two configured segments), each in the
# main window, and of the segment dialog editing the first segment, on a
# virtual X server: <build>/screenshots/settings.png, netsegment.png and
# segmentdialog.png.
# Usage: scripts/screenshot-settings.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shots="$build/tests/torva_settings_shots"
[ -x "$shots" ] || { echo "build the target torva_settings_shots first" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

# shoot PAGE PNG: shows the page, reads the window's geometry, takes it.
shoot='
  "$1" "$2" >"$3/geometry" 2>"$3/log" &
  pid=$!
  sleep 4
  geometry="$(head -n 1 "$3/geometry")"
  [ -n "$geometry" ] && import -window root -crop "$geometry" +repage "$4"
  kill $pid
  wait $pid 2>/dev/null || true
'
for page in settings netsegment segmentdialog; do
  rm -rf "$work/config" "$work/geometry" "$out/$page.png"
  # Own configuration and runtime folders: no settings of the user are touched.
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive" \
  xvfb-run -a -s "-screen 0 1024x768x24" sh -c "$shoot" sh "$shots" "$page" "$work" "$out/$page.png"
  [ -s "$out/$page.png" ] || { cat "$work/log" >&2; exit 1; }
  echo "$out/$page.png"
done
