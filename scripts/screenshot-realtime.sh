#!/bin/sh
# Screenshot of the real-time analysis start page in the main window, the
# program's real plug-ins loaded, on a virtual X server:
# <build>/screenshots/realtime-start.png.
# As root the program runs in a network namespace of its own with a veth
# pair, one end chosen, and broadcast pings crossing it; otherwise it shows
# this machine's adapters as they are.
# Usage: scripts/screenshot-realtime.sh [build-dir]   (default: build)
shot_program=torva_realtime_shots
. "$(dirname "$0")/screenshot-common.sh"

png="$out/realtime-start.png"
rm -f "$png"
shoot='
  if ip link show torva-shot1 >/dev/null 2>&1; then
    ping -q -b -c 60 -i 0.1 -I torva-shot0 203.0.113.255 >/dev/null 2>&1 &
    "$1" start "$2" torva-shot1 >"$3/log" 2>&1
  else
    "$1" start "$2" >"$3/log" 2>&1
  fi
'
shoot_in_namespace "$shoot" sh "$shots" "$png" "$work"
[ -s "$png" ] || { cat "$work/log" >&2; exit 1; }
echo "$png"
