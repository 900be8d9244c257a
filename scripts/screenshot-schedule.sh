#!/bin/sh
# Screenshots of the scheduling plug-in on a virtual X server: the plan page
# with three plans, the plan dialog editing the weekly one, and the delivery
# settings page, each in the main window: <build>/screenshots/schedule-plans.png,
# schedule-plandialog.png and schedule-sendsetting.png.
# Usage: scripts/screenshot-schedule.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shots="$build/tests/torva_schedule_shots"
[ -x "$shots" ] || { echo "build the target torva_schedule_shots first" >&2; exit 1; }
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
for page in plans plandialog sendsetting; do
  rm -rf "$work/config" "$work/geometry" "$out/schedule-$page.png"
  # Own configuration and runtime folders, no session bus: no settings or
  # secrets of the user are touched.
  env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    BV_MACHINE_HIVE="$work/machine.hive" \
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c "$shoot" sh "$shots" "$page" "$work" "$out/schedule-$page.png"
  [ -s "$out/schedule-$page.png" ] || { cat "$work/log" >&2; exit 1; }
  echo "$out/schedule-$page.png"
done
