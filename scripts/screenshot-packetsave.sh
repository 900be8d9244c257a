#!/bin/sh
# Screenshots of packet saving, each shown alone with the application's
# style sheet on a virtual X server: the save settings page, the save-path
# panel of the analysis start pages and the capture filter dialog, as
# <build>/screenshots/save-settings.png, save-path.png and save-filter.png.
# Usage: scripts/screenshot-packetsave.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shot="$build/tests/packetsave_shot"
[ -x "$shot" ] || { echo "build the target packetsave_shot first" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
# Own configuration and runtime folders: no settings of the user are touched.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive"

for face in page panel dialog; do
  case $face in
    page) name=save-settings ;;
    panel) name=save-path ;;
    dialog) name=save-filter ;;
  esac
  rm -f "$work/size" "$out/$name.png"
  xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    "$1" "$2" >"$3/size" 2>"$3/log" &
    pid=$!
    sleep 4
    size="$(head -n 1 "$3/size")"
    [ -n "$size" ] && import -window root -crop "${size}+0+0" +repage "$4"
    kill $pid
    wait $pid 2>/dev/null || true
  ' sh "$shot" "$face" "$work" "$out/$name.png"
  [ -s "$out/$name.png" ] || { cat "$work/log" >&2; exit 1; }
  echo "$out/$name.png"
done
