#!/bin/sh
# Screenshots of the real-time analysis in the main window, the program's
# real plug-ins loaded, on a virtual X server: the start page
# (<build>/screenshots/realtime-start.png) and, during an analysis of a
# traffic mix, the traffic page (traffic-page.png) and the Top page
# (top-page.png); with attacks and faults in the mix, the security page on
# the DoS attackers (security-page.png) and the fault-diagnosis page on the
# DNS problems (diagnosis-dns-page.png).
# As root the program runs in a network namespace of its own with a veth
# pair: the start page chooses one end while broadcast pings cross it, the
# analyses capture on that end while the program sends its mix into the
# other. Without root only the start page is taken, with this machine's
# adapters as they are.
# Usage: scripts/screenshot-realtime.sh [build-dir]   (default: build)
shot_program=torva_realtime_shots
. "$(dirname "$0")/screenshot-common.sh"

shoot='
  if ip link show torva-shot1 >/dev/null 2>&1; then
    if [ "$2" = start ]; then
      ping -q -b -c 60 -i 0.1 -I torva-shot0 203.0.113.255 >/dev/null 2>&1 &
      "$1" start "$3" torva-shot1 >"$4/log" 2>&1
    else
      "$1" "$2" "$3" torva-shot1 torva-shot0 >"$4/log" 2>&1
    fi
  elif [ "$2" = start ]; then
    "$1" start "$3" >"$4/log" 2>&1
  fi
'
for page in start traffic top security diagnosis; do
  case $page in
    start) name=realtime-start ;;
    traffic) name=traffic-page ;;
    top) name=top-page ;;
    security) name=security-page ;;
    diagnosis) name=diagnosis-dns-page ;;
  esac
  png="$out/$name.png"
  rm -f "$png"
  shoot_in_namespace "$shoot" sh "$shots" "$page" "$png" "$work"
  if [ -s "$png" ]; then
    echo "$png"
  elif [ "$page" = start ] || [ "$(id -u)" = 0 ]; then
    cat "$work/log" >&2
    exit 1
  fi
done
