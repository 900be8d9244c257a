#!/usr/bin/env bash
# Runs every function of every Qt Test binary of the suite alone, by name,
# as CTest runs that test: in its folder, with its environment and under
# its wrapper (an X server and a window manager of its own where it is
# registered so; only the functions it names where it names some). A
# function that passes alone needs nothing an earlier one left. Tests run
# side by side as CTest's -j runs them, the functions of each one after
# another; a test CTest runs alone runs alone here too. Tells each function
# that failed, with the lines of its failure; each one's whole output is in
# <build>/each-function/<test>/<function>.log.
# Usage: scripts/each-function.sh [-j jobs] [-R test regex] [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs=4
only=
while getopts "j:R:" option; do
  case "$option" in
  j) jobs=$OPTARG ;;
  R) only=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build="$(cd "${1:-$root/build}" && pwd)"
# The tests say themselves whom root acts for (sudo and pkexec name a user).
unset SUDO_UID SUDO_GID PKEXEC_UID

args=(--show-only=json-v1)
[ -n "$only" ] && args+=(-R "$only")
ctest --test-dir "$build" "${args[@]}" >"$build/each-function.json"
exec python3 - "$build" "$jobs" <<'EOF'
import concurrent.futures, json, os, re, shutil, signal, subprocess, sys, threading, time

build, jobs = sys.argv[1], int(sys.argv[2])
logs = os.path.join(build, "each-function")
tests_dir = os.path.join(build, "tests")
# A function's hang guard where its test names no time of its own, as
# scripts/test.sh gives a whole test.
default_timeout = 600


def is_qt_test(path):
    if not (path.startswith(tests_dir + "/") and os.access(path, os.X_OK) and os.path.isfile(path)):
        return False
    with open(path, "rb") as binary:
        if binary.read(4) != b"\x7fELF":
            return False
    needed = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    return "libQt5Test.so" in needed


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def environment(props):
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        env[key] = value
    # As CTest applies them after ENVIRONMENT: the session bus every test
    # names is one.
    for entry in props.get("ENVIRONMENT_MODIFICATION", []):
        key, _, change = entry.partition("=")
        operation, _, value = change.partition(":")
        if operation == "set":
            env[key] = value
        elif operation == "unset" or (operation == "reset" and key not in os.environ):
            env.pop(key, None)
        elif operation == "reset":
            env[key] = os.environ[key]
        else:
            sys.exit(f"{entry}: an environment change this script does not make")
    return env


def run(command, cwd, env, timeout, log):
    started = time.monotonic()
    with open(log, "wb") as out:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            status = process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            out.write(b"\n*** each-function: killed after %d s\n" % timeout)
            status = "timeout"
    return status, time.monotonic() - started


with open(os.path.join(build, "each-function.json")) as listing:
    tests = json.load(listing)["tests"]

entries = []
for test in tests:
    command = test.get("command") or []
    if any(arg.startswith("--gtest_filter") for arg in command):
        continue
    at = next((i for i, arg in enumerate(command) if is_qt_test(arg)), None)
    if at is None:
        continue
    props = properties(test)
    entries.append({
        "name": test["name"], "wrapper": command[:at], "binary": command[at], "named": command[at + 1:],
        "cwd": props.get("WORKING_DIRECTORY", build), "env": environment(props),
        "timeout": int(float(props.get("TIMEOUT", 0))) or default_timeout,
        "skip": props.get("SKIP_REGULAR_EXPRESSION", []), "serial": bool(props.get("RUN_SERIAL", False)),
    })

lock = threading.Lock()
failures = []
counts = {"passed": 0, "skipped": 0, "failed": 0}


def functions(entry):
    if entry["named"]:
        return entry["named"]
    env = dict(entry["env"], QT_QPA_PLATFORM="offscreen")
    listed = subprocess.run([entry["binary"], "-functions"], cwd=entry["cwd"], env=env, capture_output=True,
                            text=True, timeout=default_timeout).stdout
    return re.findall(r"^([A-Za-z_]\w*)\(\)", listed, re.M)


def run_entry(entry):
    folder = os.path.join(logs, entry["name"])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    try:
        names = functions(entry)
    except subprocess.TimeoutExpired:
        names = None
    if not names:
        with lock:
            counts["failed"] += 1
            failures.append((entry["name"], "-functions", ["lists no function"]))
            print(f"FAILED  {entry['name']}: -functions lists no function", flush=True)
        return
    for name in names:
        log = os.path.join(folder, name + ".log")
        status, took = run(entry["wrapper"] + [entry["binary"], name], entry["cwd"], entry["env"],
                           entry["timeout"], log)
        with open(log, "rb") as out:
            text = out.read().decode("utf-8", "replace")
        skipped = status == 0 and (re.search(r"^SKIP\s*:", text, re.M) and not re.search(r"^PASS\s*:\s.*::" + name + r"\(", text, re.M))
        skipped = skipped or any(re.search(pattern, text) for pattern in entry["skip"])
        with lock:
            if status == 0:
                kind = "skipped" if skipped else "passed"
                counts[kind] += 1
                print(f"{kind:7} {entry['name']} {name} ({took:.0f} s)", flush=True)
            else:
                counts["failed"] += 1
                lines = [line for line in text.splitlines()
                         if re.match(r"(FAIL!|QFATAL|   Loc:|\*\*\* each-function)", line)]
                failures.append((entry["name"], name, lines[:12] or text.splitlines()[-12:]))
                print(f"FAILED  {entry['name']} {name} (status {status}, {took:.0f} s): {log}", flush=True)


began = time.monotonic()
parallel = [entry for entry in entries if not entry["serial"]]
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    list(pool.map(run_entry, parallel))
for entry in entries:
    if entry["serial"]:
        run_entry(entry)
took = time.monotonic() - began

print()
print(f"{len(entries)} Qt tests: {counts['passed']} functions passed, {counts['skipped']} skipped, "
      f"{counts['failed']} failed, in {int(took // 60)} min {int(took % 60)} s with {jobs} jobs")
for test, function, lines in failures:
    print(f"\n{test} {function}:")
    for line in lines:
        print("  " + line)
sys.exit(1 if failures else 0)
EOF
