#!/bin/sh
# A tour of the program as an operator walks it, on a virtual X server,
# driven with xdotool: <build>/screenshots/tour-*.png, in this order:
#   home                      the four start buttons
#   schedule-plans            scheduled analysis: the plan page with three plans
#   schedule-plan-dialog      the plan dialog editing the second plan, its
#                             own window
#   schedule-delivery         the report delivery settings page
#   style-editor              the style sheet editor (F12), its own window
#   start-page                real-time analysis: adapters and save path
#   traffic, top              the analysis pages while traffic flows
#   diagnosis, diagnosis-dns  fault diagnosis: unreachable networks, DNS
#   security, security-arp    security: DoS attackers, the ARP storm
#   stop-question             ending the analysis asks first
#   report, report-saved      the report built at the end, then saved
#   report-list               the report list holding it
#   settings                  system settings: the base settings page
#   settings-reference-values, settings-segments, settings-thresholds,
#   settings-export, settings-import
#                             each page and dialog of the settings bar
#   second-analysis           a second analysis, ended by closing the window
#   close-question            closing the window during it asks first
# As root the program runs in a network namespace of its own with the veth
# pair torva-shot0 - torva-shot1: it captures on torva-shot1 while the
# benchmark traffic mix is replayed into torva-shot0, with crafted frames
# that raise events (broadcast and SYN floods, port scans, a worm-like
# host, failing DNS servers, an unreachable network, an ARP storm and an
# address claimed by two hosts). Without root the analysis pages show no
# traffic.
# Buttons are found from the main window's place on the screen and the
# program's fixed layouts: the home page's grid of start buttons in
# priority order, the navigation bar's 80-pixel buttons, the tab column of
# the analysis pages.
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
settings="$work/config/Brimvale/TORVA"
mkdir -p "$settings"
# Saving on, into the scratch folder.
cat >"$settings/savePacket.ini" <<EOF
[SavePacket]
AutoSave=true
packetSavePath=$work/packets
packetSize=1
packetReel=5
EOF
# Three plans, due hours from now so that none starts during the tour: once,
# every day and every week.
stamp() { date -d "$1" '+%Y-%m-%d %H:%M:%S'; }
# plan INDEX NAME CYCLE BEGIN END RUNS [WEEKDAYS, 0 for Monday]
plan() {
  printf '%s\\%s=%s\n' "$1" planName "$2" "$1" cycle "$3" "$1" bandWidth 1000 \
    "$1" adapters bvnpd://torva-shot1 "$1" createTime "$(stamp '-10 days')" \
    "$1" beginTime "$(date -d "$4" '+%Y-%m-%dT%H:%M:00')" "$1" endTime "$(date -d "$5" '+%Y-%m-%dT%H:%M:00')" \
    "$1" executeTime "$6"
  [ $# -lt 7 ] || printf '%s\\weekList=%s\n' "$1" "$7"
  [ "$6" = 0 ] || printf '%s\\lastExecuteTime=%s\n' "$1" "$(stamp '-1 day')"
}
{
  echo '[SchedulePlan]'
  plan 1 夜间全网分析 1 '+6 hours' '+8 hours' 12
  plan 2 周一上午巡检 2 '+7 hours' '+9 hours' 3 '0, 2'
  plan 3 割接观察 0 '+30 days' '+30 days 2 hours' 0
  echo 'size=3'
} >"$settings/schedulePlan.ini"
cat >"$settings/sendReport.ini" <<EOF
[SendReport]
sendMailEnabled=true
mailServer=smtp.example.com
securityType=1
mailPort=587
mailUserName=analysis
sendAddr=analysis@example.com
reserveAddrList=noc@example.com, ops@example.com
sendFtpEnabled=true
ftpServer=ftp.example.com
ftpPort=21
ftpUserName=reports
uploadPosition=/incoming/torva
EOF
# Two network segments: a /24 and a /16, each with a range of its own
# (addresses as host-order numbers).
cat >"$settings/netSegment.ini" <<EOF
[NetSegment]
1\\name=研发部
1\\position=北京
1\\IPV4NetSegment\\1\\startIP=3232238080
1\\IPV4NetSegment\\1\\endIP=3232238080
1\\IPV4NetSegment\\1\\mask=24
1\\IPV4NetSegment\\1\\bitsMask=false
1\\IPV4NetSegment\\2\\startIP=3232238180
1\\IPV4NetSegment\\2\\endIP=3232238200
1\\IPV4NetSegment\\2\\mask=0
1\\IPV4NetSegment\\2\\bitsMask=true
1\\IPV4NetSegment\\size=2
2\\name=数据中心
2\\position=上海
2\\IPV4NetSegment\\1\\startIP=167772160
2\\IPV4NetSegment\\1\\endIP=167772160
2\\IPV4NetSegment\\1\\mask=16
2\\IPV4NetSegment\\1\\bitsMask=false
2\\IPV4NetSegment\\size=1
size=2
EOF
"$build/bench/bench_mkmix" "$work/mix.pcap" 20000 >/dev/null

# Replays the frames of a pcap file on an interface at about PPS frames a
# second for SECONDS; with "events", crafted frames that raise security and
# diagnosis events go with them once a second.
cat >"$work/replay.py" <<'EOF'
import socket, struct, sys, time
iface, path, pps, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
events = len(sys.argv) > 5 and sys.argv[5] == 'events'
data = open(path, 'rb').read()
frames, off = [], 24
while off + 16 <= len(data):
    length = struct.unpack_from('<IIII', data, off)[2]
    frames.append(data[off + 16:off + 16 + length])
    off += 16 + length

BROADCAST = bytes.fromhex('ffffffffffff')
UNICAST = bytes.fromhex('020000000002')
SOURCE = bytes.fromhex('020000000001')

def ip(text):
    return struct.unpack('!I', socket.inet_aton(text))[0]

def ethernet(destination, kind, payload, source=SOURCE):
    frame = destination + source + struct.pack('!H', kind) + payload
    return frame + bytes(max(0, 60 - len(frame)))

def ipv4(protocol, source, destination, payload):
    return struct.pack('!BBHHHBBHII', 0x45, 0, 20 + len(payload), 0x1234, 0, 64, protocol, 0,
                       source, destination) + payload

def udp(source, destination, payload=b''):
    return struct.pack('!HHHH', source, destination, 8 + len(payload), 0) + payload

def tcp(source, destination, flags):
    return struct.pack('!HHIIBBHHH', source, destination, 1000, 0, 0x50, flags, 0xffff, 0, 0)

def arp(operation, mac, sender, target_mac, target):
    return ethernet(BROADCAST if operation == 1 else target_mac, 0x0806,
                    struct.pack('!HHBBH6sI6sI', 1, 0x0800, 6, 4, operation, mac, sender, target_mac, target),
                    source=mac)

SYN, ACK = 0x02, 0x10
NAME = bytes.fromhex('03777777076578616d706c6503636f6d0000010001')

def dns(server, client, response, code, ident):
    message = struct.pack('!HBBH6x', ident, 0x81 if response else 0x01, code, 1) + NAME
    if response:
        return ethernet(UNICAST, 0x0800, ipv4(17, server, client, udp(53, 33000, message)))
    return ethernet(UNICAST, 0x0800, ipv4(17, client, server, udp(33000, 53, message)))

def event_frames(second):
    out = []
    # Broadcast floods of two hosts and a SYN flood against a server.
    for host in (ip('10.0.0.66'), ip('10.0.0.67') + second % 2):
        out += [ethernet(BROADCAST, 0x0800, ipv4(17, host, ip('10.0.0.255'), udp(137, 137, bytes(50))))] * 120
    out += [ethernet(UNICAST, 0x0800, ipv4(6, ip('198.51.100.77'), ip('10.0.0.80'), tcp(40000 + i, 80, SYN)))
            for i in range(60)]
    # Port scans of two local hosts.
    for host in (ip('10.0.0.23'), ip('192.168.1.40')):
        out += [ethernet(UNICAST, 0x0800, ipv4(6, host, ip('198.51.100.9'), tcp(50000, port, SYN)))
                for port in range(20, 30)]
    # A host that talks to 60 peers with small packets and hears little.
    out += [ethernet(UNICAST, 0x0800, ipv4(6, ip('10.0.0.99'), ip('198.51.100.100') + peer, tcp(1025, 445, ACK)))
            for peer in range(60)]
    # DNS: a server that fails, one that refuses, and a slow one (its
    # answer goes out with the next second's frames).
    out += [dns(ip('10.0.255.53'), ip('10.0.0.31') + second, True, 2, 1),
            dns(ip('10.0.255.54'), ip('10.0.0.41'), True, 5, 2),
            dns(ip('10.0.255.55'), ip('10.0.0.51'), True, 0, 100 + second - 1),
            dns(ip('10.0.255.55'), ip('10.0.0.51'), False, 0, 100 + second)]
    # The gateway tells a host that a network cannot be reached.
    quoted = ipv4(17, ip('10.0.0.12'), ip('203.0.113.50') + second, udp(40000, 53))
    out.append(ethernet(UNICAST, 0x0800, ipv4(1, ip('10.0.0.254'), ip('10.0.0.12'),
                                              bytes.fromhex('0300000000000000') + quoted[:28])))
    # An ARP storm: one host asks for a whole network, 80 times a second.
    storm = bytes.fromhex('3c970e4a1b2c')
    out += [arp(1, storm, ip('192.168.10.40'), bytes(6), ip('192.168.10.100') + i) for i in range(80)]
    # Two hosts claim one address.
    gateway = bytes.fromhex('001b2188aa01')
    for mac in (bytes.fromhex('00163e2a0101'), bytes.fromhex('00163e2a0102')):
        out.append(arp(2, mac, ip('192.168.10.23'), gateway, ip('192.168.10.1')))
    return out

s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((iface, 0))
start = time.time()
end, i, batch, second = start + seconds, 0, max(1, pps // 20), 0
while time.time() < end:
    for _ in range(batch):
        try:
            s.send(frames[i % len(frames)])
        except OSError:
            pass
        i += 1
    if events and time.time() >= start + second:
        second += 1
        for frame in event_frames(second):
            try:
                s.send(frame)
            except OSError:
                pass
    time.sleep(0.05)
EOF

# The walk.
cat >"$work/tour.sh" <<'EOF'
set -u
build=$1 out=$2 work=$3
# The main window's place on the screen.
window() {
  id=$(xdotool search --sync --onlyvisible --name '^TORVA$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$id")"
  wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}
# at X Y [WAIT]: clicks the main window at X Y of its own.
at() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; sleep "${3:-2}"; }
key() { xdotool key "$1"; sleep "${2:-1}"; }
# home PRIORITY: a start button of the home page. The buttons fill a grid of
# two 165-pixel columns (1 pixel apart) at 130, 70 of the page, which lies
# below the 102-pixel navigation bar, in order of their priorities.
home() {
  k=$(($1 - 1))
  at $((130 + k % 2 * 166 + 82)) $((102 + 70 + k / 2 * 166 + 82)) "${2:-2}"
}
# bar BUTTON SEPARATORS [WAIT]: a button of the navigation tool bar,
# counted from 0, with the number of separators before it; buttons are 80
# pixels wide, separators 1, with 6 pixels between any two.
bar() { at $(($1 * 86 + $2 * 7 + 40)) 62 "${3:-2}"; }
# tab INDEX HEIGHT: a tab of an analysis page's tab column (buttons of
# HEIGHT pixels from 133 down, below the title line).
tab() { at 93 $((133 + $1 * $2 + $2 / 2)) "${3:-2}"; }
# shot NAME: the main window; shot NAME WINDOW-NAME: a window of its own.
shot() {
  if [ $# -gt 1 ]; then
    import -window "$(xdotool search --onlyvisible --name "^$2\$" | head -n 1)" "$out/tour-$1.png"
  else
    import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out/tour-$1.png"
  fi
  echo "$out/tour-$1.png"
}
traffic() {
  if ip link show torva-shot0 >/dev/null 2>&1; then
    python3 "$work/replay.py" torva-shot0 "$work/mix.pcap" 1500 "$1" ${2:-} &
    ping -q -b -c $(($1 * 4)) -i 0.25 -I torva-shot0 203.0.113.255 >/dev/null 2>&1 &
  fi
}

"$build/bin/TORVA" >"$work/torva.log" 2>&1 &
torva=$!
sleep 5
window
shot home

# Scheduled analysis: the plans, the dialog of the second, the delivery.
home 2; shot schedule-plans
# The second plan's row, then 编辑.
at 300 194 1; at 128 124; shot schedule-plan-dialog 修改调度计划
key Escape
bar 2 1; shot schedule-delivery
bar 0 0

# The style sheet editor, a window of its own; its 取消 (at the right end
# of its bottom row) closes it.
key F12 2; shot style-editor 样式表编辑器
eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name '^样式表编辑器$' | head -n 1)")"
xdotool mousemove $((X + WIDTH - 52)) $((Y + HEIGHT - 24)) click 1; sleep 1

# Real-time analysis: the first adapter of the list (torva-shot1 in the
# namespace), then start while the traffic and the events flow.
home 1; shot start-page
at 45 140 0.5
traffic 50 events
at 404 452 6; shot traffic
bar 1 0 3; shot top
bar 2 0 2; shot diagnosis
tab 4 58; shot diagnosis-dns
bar 3 0 2; tab 2 58; shot security
tab 4 58; shot security-arp
# End the analysis; the report is built and shown, then saved.
bar 5 1 1; shot stop-question
key Return 8; shot report
at 632 118 2; shot report-saved
key Return 2
bar 1 1; shot report-list
bar 0 0

# System settings and every page of its bar.
home 4; shot settings
bar 2 1; shot settings-reference-values
bar 3 1; shot settings-segments
bar 4 1; shot settings-thresholds
bar 6 2; shot settings-export
key Escape
bar 5 2; shot settings-import
key Escape
bar 0 0

# A second analysis, ended by closing the main window while packets flow:
# the close asks first, and "是" ends the program.
home 1
traffic 20
at 404 452 5; shot second-analysis
at 777 12 1; shot close-question 确认
key Return 0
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
