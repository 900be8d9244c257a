#!/usr/bin/env python3
# Every test of the build names its session bus to CTest: none, unless it
# starts one of its own. One that names none has libdbus and GLib launch a
# bus on its X display (dbus-launch), whose keyring and accessibility
# daemons outlive the suite, or reaches the user's own keyring.
# Usage: check_test_bus.py CTEST BUILD_FOLDER NAMING
import json
import subprocess
import sys

ctest, build, naming = sys.argv[1:4]
listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
tests = json.loads(listing)["tests"]
unnamed = []
for test in tests:
    properties = {each["name"]: each["value"] for each in test.get("properties", [])}
    if naming not in properties.get("ENVIRONMENT_MODIFICATION", []):
        unnamed.append(test["name"])
if not tests:
    sys.exit("no tests listed in " + build)
if unnamed:
    print(f"{len(unnamed)} of {len(tests)} tests name no session bus ({naming}):")
    print("\n".join(unnamed))
    sys.exit(1)
print(f"all {len(tests)} tests name their session bus")
