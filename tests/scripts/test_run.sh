#!/usr/bin/env bash
# scripts/run.sh as a user runs it, in a tree of its own whose install and
# build steps do nothing: it starts the built program through sudo (asked
# first whether it starts it, so that a refusal is told), plainly with a
# word where sudo is refused or missing, and as it is for root. A stand-in
# sudo records how it was called and runs what follows its "--"; a stand-in
# program records who ran it with what. test_start_sudo.sh beside it tries
# start.sh with the real sudo.
# Run as root, the user's cases run as nobody.
# Usage: test_run.sh SCRIPTS_FOLDER
set -u
scripts=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/torva-run.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0

mkdir -p "$work/tree/scripts" "$work/tree/build/bin"
cp "$scripts"/*.sh "$work/tree/scripts/"
for step in install-deps build; do
  echo : >"$work/tree/scripts/$step.sh"
done

# The folders of PATH each case gives: one holding the stand-in sudo (or
# none) and the tools the script uses.
for kind in grants refuses missing; do
  mkdir -p "$work/$kind"
  for tool in bash id dirname mktemp grep rm; do
    ln -s "$(command -v "$tool")" "$work/$kind/$tool"
  done
done
cat >"$work/sudo" <<'SUDO'
#!/bin/bash
echo "$*" >>"$TORVA_TEST_LOG/sudo"
[ "$TORVA_TEST_SUDO" = grants ] || exit 1
case $1 in
-l) exit 0 ;;
-A) shift ;;
esac
[ "$1" = -- ] && shift
SUDO_UID=$(id -u) exec "$@"
SUDO
program="$work/tree/build/bin/TORVA"
cat >"$program" <<'PROGRAM'
#!/bin/bash
IFS='|'
echo "${SUDO_UID:-plain} $*" >>"$TORVA_TEST_LOG/program"
PROGRAM
chmod 755 "$work/sudo" "$program"
ln -s "$work/sudo" "$work/grants/sudo"
ln -s "$work/sudo" "$work/refuses/sudo"

as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
  else
    "$@"
  fi
}
user=$(as_user id -u)

# check NAME RUNNER KIND SUDO_CALLS PROGRAM_RUN TOLD
check() {
  local name=$1 runner=$2 kind=$3 calls=$4 ran=$5 told=$6
  local log="$work/log-$kind-$runner"
  mkdir -p "$log" && chmod 777 "$log"
  local said
  said=$($runner env -i PATH="$work/$kind" TORVA_TEST_LOG="$log" TORVA_TEST_SUDO="$kind" \
    /bin/bash "$work/tree/scripts/run.sh" -x "two words" 2>&1)
  local got_calls got_ran
  got_calls=$(paste -sd ';' "$log/sudo" 2>/dev/null)
  got_ran=$(cat "$log/program" 2>/dev/null)
  if [ "$got_calls" != "$calls" ] || [ "$got_ran" != "$ran" ] || [[ "$said" != *"$told"* ]] ||
    { [ -z "$told" ] && [ -n "$said" ]; }; then
    echo "FAIL $name: sudo called [$got_calls], wanted [$calls]; program [$got_ran], wanted [$ran];" \
      "said [$said], wanted [$told]"
    failures=$((failures + 1))
  else
    echo "PASS $name"
  fi
}

check "a user, sudo grants" as_user grants "-l -- $program -x two words;-A -- $program -x two words" \
  "$user -x|two words" ""
check "a user, sudo refuses" as_user refuses "-l -- $program -x two words" "plain -x|two words" \
  "sudo refused to start it: TORVA starts as"
check "a user, no sudo" as_user missing "" "plain -x|two words" "sudo is not installed: TORVA starts as"
if [ "$(id -u)" -eq 0 ]; then
  check "root" "" grants "" "plain -x|two words" ""
fi
exit $((failures > 0))
