#!/bin/sh
# Screenshots of the main window showing a report built from models of known
# values and the report list after two saved reports, taken from a virtual
# X server: <build>/screenshots/report.png and report-list.png.
# Usage: scripts/screenshot-report.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shot="$build/tests/torva_report_shot"
[ -x "$shot" ] || { echo "build the target torva_report_shot first" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
rm -f "$out/report.png" "$out/report-list.png"

# shoot: starts the program, waits for the geometry it prints once the
# report is built, and takes that part of the screen.
shoot='
  "$1" $4 >"$3/geometry" 2>"$3/log" &
  pid=$!
  for i in $(seq 1 60); do
    [ -s "$3/geometry" ] && break
    sleep 0.5
  done
  geometry="$(head -n 1 "$3/geometry")"
  [ -n "$geometry" ] && import -window root -crop "$geometry" +repage "$2"
  kill $pid
  wait $pid 2>/dev/null || true
'
# Own configuration and runtime folders: no settings of the user are touched.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive"

for page in report list; do
  case $page in
    report) name=report; argument= ;;
    list) name=report-list; argument=list ;;
  esac
  rm -rf "$work/config" "$work/geometry"
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    # As root a short capture on a veth pair of its own network namespace
    # gives the report real analysis times.
    TORVA_SHOT_ADAPTER=torva-shot1 unshare -n sh -c '
      ip link set lo up
      ip link add torva-shot0 type veth peer name torva-shot1
      ip link set torva-shot0 up
      ip link set torva-shot1 up
      xvfb-run -a -s "-screen 0 1024x768x24" sh -c "$0" "$@"
    ' "$shoot" sh "$shot" "$out/$name.png" "$work" "$argument"
  else
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c "$shoot" sh "$shot" "$out/$name.png" "$work" "$argument"
  fi
  [ -s "$out/$name.png" ] || { cat "$work/log" >&2; exit 1; }
  echo "$out/$name.png"
done
