#!/usr/bin/env bash
# scripts/start.sh with the system's real sudo, run by a user of the test's
# own whom a sudoers file of the test's own grants what each case says:
# whenever sudo does not start the program, the program starts plainly and
# the user is told why; where sudo starts it, that start alone runs, and
# its end is the start's, 1 included. Without a terminal and on one of
# their own (a password typed on it). The users, the sudoers file and
# sudo's records of given passwords are the test's alone: it runs in a
# mount namespace of its own with its own /etc/passwd, /etc/group,
# /etc/shadow and /etc/sudoers. Root only.
# Usage: test_start_sudo.sh SCRIPTS_FOLDER
set -u
scripts=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: makes a user and a sudoers file of its own: root only"
  exit 77
fi
if ! command -v sudo >/dev/null 2>&1; then
  echo "FAIL: sudo is not installed (scripts/install-deps.sh installs it)"
  exit 1
fi
if [ -z "${TORVA_TEST_OWN_MOUNTS:-}" ]; then
  TORVA_TEST_OWN_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/torva-start.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
user=torvaop
uid=4242
password=Seven-apples-7
mkdir -p "$work/home" "$work/tmp" "$work/runs" "$work/scripts" "$work/stamps"
chown "$uid:$uid" "$work/home"
chmod 1777 "$work/tmp" "$work/runs"
chmod 700 "$work/stamps"
cp "$scripts/start.sh" "$scripts/sudo-askpass.sh" "$work/scripts/"
chmod 755 "$work/scripts"/*.sh
grep -v "^$user:" /etc/passwd >"$work/passwd"
echo "$user:x:$uid:$uid::$work/home:/bin/sh" >>"$work/passwd"
grep -v "^$user:" /etc/group >"$work/group"
echo "$user:x:$uid:" >>"$work/group"
grep -v "^$user:" /etc/shadow >"$work/shadow"
echo "$user:$(openssl passwd -6 "$password"):19000:0:99999:7:::" >>"$work/shadow"
chmod 640 "$work/shadow"
: >"$work/sudoers"
chmod 440 "$work/sudoers"
for file in passwd group shadow sudoers; do
  mount --bind "$work/$file" "/etc/$file" || exit 1
done

# A stand-in program: who ran it (through sudo or plainly) with what, and
# it ends as the case says: with that status, or "when ended" by TERM.
program="$work/TORVA"
cat >"$program" <<PROGRAM
#!/bin/bash
IFS='|'
echo "\$(id -u) \${SUDO_UID:-plain} \$*" >>"$work/runs/log"
ends=\$(cat "$work/ends-with")
if [ "\$ends" = "when ended" ]; then
  trap 'echo TERM >>"$work/runs/log"; exit 143' TERM
  sleep 600 &
  wait
fi
exit "\$ends"
PROGRAM
chmod 755 "$program"

# As the user, with a clean environment (more variables may follow).
as_user=(setpriv "--reuid=$uid" "--regid=$uid" --init-groups --
  env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp")
# The user's own password helper, for a start without a terminal: it gives
# the words in the file beside it, or nothing (cancelled) for none.
cat >"$work/own-askpass" <<ASKPASS
#!/bin/sh
read -r words <"$work/own-askpass.words" && [ -n "\$words" ] && echo "\$words"
ASKPASS
chmod 755 "$work/own-askpass"
# The sudoers file: sudo's records of given passwords kept by the test, and
# the rules given.
grant() {
  cat >"$work/sudoers" <<SUDOERS
Defaults env_reset, use_pty, lecture=never, !syslog, !mailerpath
Defaults timestampdir=$work/stamps
root ALL=(ALL:ALL) ALL
$1
SUDOERS
  rm -rf "${work:?}/stamps"/* "$work/runs/log"
}

failures=0
# check NAME SUDOERS_LINES ANSWERS ENDS_WITH WANTED_RUNS WANTED_STATUS TOLD
# ANSWERS: "none" for no terminal; "own helper:WORDS" for no terminal and
# the user's own password helper, which gives WORDS (or nothing); else the
# words typed at each password question on a terminal, separated by "|".
# WANTED_RUNS: the runs, ";" between.
# TOLD: words the user is told; empty for a start that says nothing.
check() {
  local name=$1 rules=$2 answers=$3 ends=$4 runs=$5 wanted=$6 told=$7
  grant "$rules"
  echo "$ends" >"$work/ends-with"
  local start=("${as_user[@]}" bash "$work/scripts/start.sh" "$program" -x "two words")
  local said status
  if [ "$answers" = none ]; then
    said=$(setsid -w "${start[@]}" </dev/null 2>&1)
    status=$?
  elif [ "${answers#own helper:}" != "$answers" ]; then
    echo "${answers#own helper:}" >"$work/own-askpass.words"
    start=("${as_user[@]}" SUDO_ASKPASS="$work/own-askpass" "${start[@]:${#as_user[@]}}")
    said=$(setsid -w "${start[@]}" </dev/null 2>&1)
    status=$?
  else
    local typed=() answer
    local given
    IFS="|" read -r -a given <<<"$answers"
    for answer in "${given[@]}"; do
      typed+=(--answer "$answer")
    done
    said=$(python3 "$here/on_terminal.py" "${typed[@]}" -- "${start[@]}")
    status=$?
  fi
  local ran
  ran=$(paste -sd ';' "$work/runs/log" 2>/dev/null)
  if [ "$ran" != "$runs" ] || [ "$status" != "$wanted" ] || [[ "$said" != *"$told"* ]] ||
    { [ -z "$told" ] && [[ "$said" == *"cannot capture"* ]]; }; then
    echo "FAIL $name: ran [$ran], wanted [$runs]; ended $status, wanted $wanted; said [$said], wanted [$told]"
    failures=$((failures + 1))
  else
    echo "PASS $name"
  fi
}

through_sudo="0 $uid -x|two words"
plainly="$uid plain -x|two words"
told="TORVA starts as $user and cannot capture"
allowed="$user ALL=(root) NOPASSWD: $program"
others="$user ALL=(root) NOPASSWD: /usr/bin/true"
# Allowed with the password, which sudo -v does not ask for: the user's
# other rule needs none.
asks_at_start="Defaults:$user verifypw=any
$others
$user ALL=(root) $program"
asks_each_time="Defaults:$user timestamp_timeout=0
$user ALL=(root) $program"

check "allowed: started through sudo" "$allowed" none 0 "$through_sudo" 0 ""
check "allowed, the program ends with 1: that is the start's end" "$allowed" none 1 "$through_sudo" 1 ""
check "allowed, the program ends with 3" "$allowed" none 3 "$through_sudo" 3 ""
check "other commands allowed, not this one" "$others" none 0 "$plainly" 0 "$told"
check "other commands allowed, not this one, the program ends with 1" "$others" none 1 "$plainly" 1 "$told"
check "nothing allowed" "" none 0 "$plainly" 0 "$told"
check "the start wants a password, no terminal to ask on" "$asks_at_start" none 0 "$plainly" 0 "$told"
check "on a terminal: the password typed" "$user ALL=(root) $program" "$password" 0 "$through_sudo" 0 ""
check "on a terminal: a wrong password thrice" "$user ALL=(root) $program" "wrong|wrong|wrong" 0 "$plainly" 0 "$told"
check "on a terminal: the start asks again, answered" "$asks_each_time" "$password|$password" 1 "$through_sudo" 1 ""
check "on a terminal: the start asks again, answered wrong" "$asks_each_time" "$password|wrong" 0 "$plainly" 0 "$told"
check "on a terminal: the start wants a password the question did not" "$asks_at_start" "$password" 0 "$through_sudo" 0 ""
check "the user's own helper gives the start its password" "$asks_at_start" "own helper:$password" 1 "$through_sudo" 1 ""
check "the user's own helper cancelled" "$asks_at_start" "own helper:" 1 "$plainly" 1 "$told"
check "the user's own helper gives a wrong password" "$asks_at_start" "own helper:wrong" 0 "$plainly" 0 "$told"
# TERM sent to the script reaches the program it started through sudo, as
# when sudo itself was the script's process.
grant "$allowed"
echo "when ended" >"$work/ends-with"
setsid "${as_user[@]}" bash "$work/scripts/start.sh" "$program" </dev/null >"$work/said" 2>&1 &
script=$!
tries=0
until grep -q "^0 $uid" "$work/runs/log" 2>/dev/null || [ "$tries" -gt 600 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
kill -TERM "$script"
wait "$script"
status=$?
ran=$(paste -sd ';' "$work/runs/log" 2>/dev/null)
if [ "$ran" != "0 $uid ;TERM" ] || [ "$status" != 143 ]; then
  echo "FAIL TERM to the script: ran [$ran], wanted [0 $uid ;TERM]; ended $status, wanted 143; said [$(cat "$work/said")]"
  failures=$((failures + 1))
else
  echo "PASS TERM to the script reaches the program"
fi
exit $((failures > 0))
