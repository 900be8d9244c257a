#!/bin/sh
# Screenshots of the diagnosis tables with events, on a virtual X server:
# the fault-diagnosis page (unreachable destinations) and the ARP attack
# table of the security page, each on the stand-in analysis page of the
# diagnosis tests: <build>/screenshots/diagnosis-page.png and
# arp-attack-page.png.
# Usage: scripts/screenshot-diagnosis.sh [build-dir]   (default: build)
shot_program=torva_diagnosis_shots
. "$(dirname "$0")/screenshot-common.sh"

shoot_window 1200x480x24 "$out/diagnosis-page.png" diagnosis
shoot_window 1200x480x24 "$out/arp-attack-page.png" security
