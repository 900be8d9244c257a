#!/bin/sh
# Screenshots of the adapter list (with live counters) and of the simple
# filter editor (with a stored filter loaded), each shown alone on a
# virtual X server: <build>/screenshots/adapter-list.png and
# <build>/screenshots/filter-editor.png.
# As root the adapter list runs in a network namespace of its own with a
# veth pair on TEST-NET-3 and broadcast pings crossing it; otherwise it
# shows this machine's adapters as they are.
# Usage: scripts/screenshot-widgets.sh [build-dir]   (default: build)
shot_program=torva_widget_shots
. "$(dirname "$0")/screenshot-common.sh"

# shoot WIDGET PNG: shows the widget at the top left corner (it prints its
# size) and takes that part of the screen after 4 seconds.
shoot='
  "$1" "$2" >"$3/size" 2>"$3/log" &
  pid=$!
  if [ "$2" = adapters ] && ip link show torva-shot0 >/dev/null 2>&1; then
    ping -q -b -c 40 -i 0.1 -I torva-shot0 203.0.113.255 >/dev/null 2>&1 &
  fi
  sleep 4
  size="$(head -n 1 "$3/size")"
  [ -n "$size" ] && import -window root -crop "${size}+0+0" +repage "$4"
  kill $pid
  wait $pid 2>/dev/null || true
'

for widget in adapters filter; do
  case $widget in
    adapters) name=adapter-list ;;
    filter) name=filter-editor ;;
  esac
  rm -f "$work/size" "$out/$name.png"
  if [ "$widget" = adapters ]; then
    shoot_in_namespace "$shoot" sh "$shots" "$widget" "$work" "$out/$name.png"
  else
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c "$shoot" sh "$shots" "$widget" "$work" "$out/$name.png"
  fi
  [ -s "$out/$name.png" ] || { cat "$work/log" >&2; exit 1; }
  echo "$out/$name.png"
done
