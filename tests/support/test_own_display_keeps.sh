#!/bin/sh
# A test's own X server stays as its clients left it while the test runs:
# programs that connect one after another, each as the one before leaves,
# find what that one set (a property of the root window) and get through.
# A server that reset whenever its last client left lost it, and dropped
# a client that connected while it reset ("Can't open display").
# Usage: test_own_display_keeps.sh OWN-DISPLAY-SCRIPT
set -u
own_display=$1
# shellcheck disable=SC2016
"$own_display" sh -c '
xprop -root -f TORVA_KEPT 8s -set TORVA_KEPT kept || exit 1
client=1
while [ "$client" -le 20 ]; do
  if ! seen=$(xprop -root TORVA_KEPT 2>&1) || [ "$seen" != "TORVA_KEPT(STRING) = \"kept\"" ]; then
    echo "FAIL: client $client after the one that set it found: $seen"
    exit 1
  fi
  client=$((client + 1))
done
echo "PASS: 20 clients one after another found what the first set"
'
