#!/usr/bin/env bash
# Runs prox_calibrate's benchmark on an optimised build (the release preset):
# whole processes of both runs against a sensor service that answers at once
# (the sensor1 stand-in with nothing scripted), set beside what any run costs
# before it does anything:
#   /bin/true              starting a program at all;
#   liblog alone           a program that only loads the liblog prox_calibrate
#                          loads (with the C++ runtime that liblog needs);
#   invalid argument       prox_calibrate loading all it links and logging the
#                          one line of a bad command line.
# The programs take turns, so that a machine busy with other work slows all of
# them alike. Printed per program: medians of the wall time and its ratio to
# /bin/true's, of the CPU time, of the page faults and of the times it gave up
# the CPU (waits).
#
#   run-benchmarks.sh [BUILD_DIR] [ROUNDS]   (default build/release, 200)
#
# The stand-ins' state goes to a fresh folder under TMPDIR (else /tmp): set
# TMPDIR to compare file systems. On a machine shared with other work the
# ratios move with its load; as root, "chrt -f 10 run-benchmarks.sh" keeps the
# others' work from running between the programs' own steps.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
given=${1:-$src/build/release}
rounds=${2:-200}
if [ ! -d "$given" ]; then
    echo "run-benchmarks.sh: no build at $given: build the release preset first" \
        "(cmake --preset release && cmake --build --preset release --target prox_calibrate)" >&2
    exit 2
fi
build=$(cd "$given" && pwd)
prog=$build/bin/prox_calibrate
if [ ! -x "$prog" ]; then
    echo "run-benchmarks.sh: $prog is missing: build it" \
        "(cmake --build --preset release --target prox_calibrate)" >&2
    exit 2
fi
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "run-benchmarks.sh: ROUNDS must be a number of 1 or more, not '$rounds'" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/proxcal-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HANDSET_ROOT=$work/root
mkdir -p "$HANDSET_ROOT"
unset HANDSET_LOG_LEVEL ANDROID_LOG_TAGS HANDSET_LOG_CAPTURE

# The liblog the program loads, linked alone into a program that does nothing.
liblog_only=
liblog=$(ldd "$prog" | awk '$1 ~ /^liblog\.so/ && $3 ~ /^\// {print $3}')
echo 'int main(void) { return 0; }' >"$work/liblog_only.c"
if [ -n "$liblog" ] && "${CC:-cc}" -o "$work/liblog_only" "$work/liblog_only.c" \
    -Wl,--no-as-needed "$liblog" -Wl,-rpath,"$(dirname "$liblog")" >/dev/null 2>&1; then
    liblog_only=$work/liblog_only
else
    echo "run-benchmarks.sh: no C compiler or no liblog found: 'liblog alone' left out" >&2
fi

echo "== whole processes ($rounds rounds; state on $(df --output=fstype "$work" | tail -1)" \
    "under ${TMPDIR:-/tmp})"
python3 - "$prog" "$rounds" "$liblog_only" <<'PY'
import os, statistics, sys, time

prog, rounds, liblog_only = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# name, command line, expected exit status
cases = [("/bin/true", ["/bin/true"], 0)]
if liblog_only:
    cases.append(("liblog alone", [liblog_only], 0))
cases += [
    ("invalid argument", [prog, "bad"], 255),
    ("calibration", [prog, "service_setting"], 0),
    ("default setting", [prog, "service_setting_default"], 0),
]
devnull = os.open(os.devnull, os.O_RDWR)
quiet = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
         (os.POSIX_SPAWN_DUP2, devnull, 2)]


def run(argv, expected):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=quiet)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != expected:
        sys.exit(f"run-benchmarks.sh: {' '.join(argv)} ended with {code}, not {expected}:"
                 " nothing measured")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, usage.ru_nvcsw


for _, argv, expected in cases:  # the state files exist, the programs are in the page cache
    run(argv, expected)
samples = {name: [] for name, _, _ in cases}
for _ in range(rounds):
    for name, argv, expected in cases:
        samples[name].append(run(argv, expected))


def median(name, i):
    return statistics.median(s[i] for s in samples[name])


base_wall, base_cpu = median("/bin/true", 0), median("/bin/true", 1)
print("  (medians; ratio: wall time over that of /bin/true)")
for name, _, _ in cases:
    wall, cpu = median(name, 0), median(name, 1)
    print(f"  {name:16s} {wall * 1e3:6.2f} ms wall  ratio {wall / base_wall:4.2f}  "
          f"{cpu * 1e3:6.2f} ms CPU  {median(name, 2):4.0f} page faults  "
          f"{median(name, 3):3.0f} waits")
PY
