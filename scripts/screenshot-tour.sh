#!/bin/sh
# A tour of the program as an operator walks it, on a virtual X server,
# driven with xdotool: <build>/screenshots/tour-*.png.
#   home, start page (with the save-path panel), the analysis pages while
#   traffic flows (traffic, Top, fault diagnosis, security), the report
#   built when the analysis ends and the report list, the settings page
#   with every page of its tool bar (base settings, reference values,
#   network segments, event thresholds, export and import), and last the
#   main window closed during a second analysis.
# As root the program runs in a network namespace of its own with the veth
# pair torva-shot0 - torva-shot1: it captures on torva-shot1 while the
# benchmark traffic mix is replayed into torva-shot0. Without root the
# analysis pages show no traffic.
# Usage: scripts/screenshot-tour.sh [build-dir]   (default: build)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$build/screenshots"
mkdir -p "$out"
[ -x "$build/bin/TORVA" ] || { echo "build TORVA first" >&2; exit 1; }
[ -x "$build/bench/bench_mkmix" ] || { echo "build bench_mkmix first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
mkdir -p "$work/config/Brimvale/TORVA"
# Saving on, into the scratch folder.
cat >"$work/config/Brimvale/TORVA/savePacket.ini" <<EOF
[SavePacket]
AutoSave=true
packetSavePath=$work/packets
packetSize=1
packetReel=5
EOF
"$build/bench/bench_mkmix" "$work/mix.pcap" 20000 >/dev/null

# Replays the frames of a pcap file on an interface at about PPS frames a
# second for SECONDS.
cat >"$work/replay.py" <<'EOF'
import socket, struct, sys, time
iface, path, pps, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
data = open(path, 'rb').read()
frames, off = [], 24
while off + 16 <= len(data):
    length = struct.unpack_from('<IIII', data, off)[2]
    frames.append(data[off + 16:off + 16 + length])
    off += 16 + length
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((iface, 0))
end, i, batch = time.time() + seconds, 0, max(1, pps // 20)
while time.time() < end:
    for _ in range(batch):
        try:
            s.send(frames[i % len(frames)])
        except OSError:
            pass
        i += 1
    time.sleep(0.05)
EOF

# The walk. Positions are those of the 805 x 571 window that the program
# centres on the 1024 x 768 screen.
cat >"$work/tour.sh" <<'EOF'
set -u
build=$1 out=$2 work=$3
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-2}"; }
shot() { import -window root "$work/screen.png" && convert "$work/screen.png" -crop 805x571+109+98 +repage "$out/tour-$1.png" && echo "$out/tour-$1.png"; }
traffic() {
  if ip link show torva-shot0 >/dev/null 2>&1; then
    python3 "$work/replay.py" torva-shot0 "$work/mix.pcap" 1500 "$1" &
    ping -q -b -c $(($1 * 4)) -i 0.25 -I torva-shot0 203.0.113.255 >/dev/null 2>&1 &
  fi
}
"$build/bin/TORVA" >"$work/torva.log" 2>&1 &
torva=$!
sleep 5
shot home
click 321 352; shot start-page
# The first adapter of the list (torva-shot1 in the namespace), then start.
click 154 238 0.5
traffic 40
click 513 550 6; shot traffic
click 234 160 3; shot top
click 320 160 2; shot diagnosis
click 406 160 2; shot security
# End the analysis; the report is built and shown.
click 585 160 1; shot stop-question
click 518 367 6; shot report
click 242 160; shot report-list
click 150 160
click 321 517; shot settings
click 328 160; shot settings-reference-values
click 414 160; shot settings-segments
click 500 160; shot settings-thresholds
click 679 160; shot settings-export
click 621 414 1
click 593 160; shot settings-import
xdotool key Escape; sleep 1
click 150 160
# A second analysis, ended by closing the main window while packets flow.
click 321 352
traffic 20
click 513 550 5; shot second-analysis
click 886 110 0
for i in $(seq 1 20); do kill -0 $torva 2>/dev/null || break; sleep 0.5; done
if kill -0 $torva 2>/dev/null; then
  echo "TORVA still runs after its window closed" >&2; kill $torva; exit 1
fi
wait $torva || { echo "TORVA ended with $? after its window closed" >&2; cat "$work/torva.log" >&2; exit 1; }
EOF

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive"
xvfb="xvfb-run -a -s \"-screen 0 1024x768x24\" sh $work/tour.sh $build $out $work"
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  unshare -n sh -c '
    ip link set lo up
    ip link add torva-shot0 type veth peer name torva-shot1
    ip addr add 203.0.113.2/24 dev torva-shot0
    ip addr add 203.0.113.1/24 dev torva-shot1
    ip link set torva-shot0 up
    ip link set torva-shot1 up
    sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0 || true
    eval "$0"
  ' "$xvfb"
else
  eval "$xvfb"
fi
# The saved packets of both analyses.
find "$work/packets" -name '*.rawpkt' 2>/dev/null | sed 's/^/saved: /'
