# Sourced by the screenshot scripts after they set shot_program (the name
# of their shot program); the script's first argument, if any, is the build
# folder. Sets root, build, shots (the program), out (<build>/screenshots)
# and work (a scratch folder removed on exit), and points the configuration
# and runtime folders into work, so that no settings of the user are touched
# and no running instance is reached.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shots="$build/tests/$shot_program"
[ -x "$shots" ] || { echo "build the target $shot_program first" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" BV_MACHINE_HIVE="$work/machine.hive"
# No session bus either: no secrets of the user are reached.
unset DBUS_SESSION_BUS_ADDRESS

# shoot_in_namespace SCRIPT ARGS...: runs SCRIPT with ARGS on a virtual X
# server, inside a network namespace of its own with the veth pair
# torva-shot0 (203.0.113.2) - torva-shot1 (203.0.113.1), broadcast pings
# answered. The pair exists only as root; elsewhere SCRIPT runs with this
# machine's adapters as they are.
shoot_in_namespace() {
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c '
      ip link set lo up
      ip link add torva-shot0 type veth peer name torva-shot1
      ip addr add 203.0.113.2/24 dev torva-shot0
      ip addr add 203.0.113.1/24 dev torva-shot1
      ip link set torva-shot0 up
      ip link set torva-shot1 up
      sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0 || true
      xvfb-run -a -s "-screen 0 1024x768x24" sh -c "$0" "$@"
    ' "$@"
  else
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c "$@"
  fi
}

# shoot_window SCREEN PNG ARGS...: runs the shot program with ARGS on a
# virtual X server of SCREEN (WxHxD); the program prints its window's
# geometry (WxH, or WxH+X+Y) on its first line, and that part of the screen
# becomes PNG. Stops the script with the program's log when no picture came.
shoot_window() {
  screen=$1
  png=$2
  shift 2
  rm -f "$work/geometry" "$png"
  xvfb-run -a -s "-screen 0 $screen" sh -c '
    png=$1 work=$2
    shift 2
    "$@" >"$work/geometry" 2>"$work/log" &
    pid=$!
    sleep 4
    geometry="$(head -n 1 "$work/geometry")"
    case $geometry in *+*) ;; ?*) geometry="$geometry+0+0" ;; esac
    [ -n "$geometry" ] && import -window root -crop "$geometry" +repage "$png"
    kill $pid
    wait $pid 2>/dev/null || true
  ' sh "$png" "$work" "$shots" "$@"
  [ -s "$png" ] || { cat "$work/log" >&2; exit 1; }
  echo "$png"
}
