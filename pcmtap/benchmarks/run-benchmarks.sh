#!/usr/bin/env bash
# Runs libpcmtap's benchmarks on an optimised build (the release preset) and
# prints the figures:
#   1. Google Benchmark: one period's 16-bit conversion against a bare
#      speex_resampler_process_int call (the overhead ratio), the 16-bit
#      self-test on 60 s of audio, unpaced streaming in both payload types
#      (seconds of audio per CPU second) and the allocations per period.
#   2. Whole processes: the Java client running the 16-bit self-test on 60 s
#      of audio in the device sandbox, against sox converting the same audio
#      ten times ("rate -q"); and the Java recorder taking 60 s of each stream
#      from an unpaced device (seconds of audio per CPU second of the process).
#
#   run-benchmarks.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
given=${1:-$src/build/release}
if [ ! -d "$given" ]; then
    echo "run-benchmarks.sh: no build at $given: build the release preset first" \
        "(cmake --preset release && cmake --build --preset release)" >&2
    exit 2
fi
build=$(cd "$given" && pwd)
java=/usr/lib/jvm/java-17-openjdk-amd64/bin/java
jar=$build/lib/mirrorlink.jar
for need in "$build/bin/pcmtap_bench" "$jar"; do
    if [ ! -f "$need" ]; then
        echo "run-benchmarks.sh: $build was built without the benchmarks ($need is missing):" \
            "use a release preset build (cmake --preset release && cmake --build --preset release)" >&2
        exit 2
    fi
done
work=$(mktemp -d /tmp/pcmtap-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HANDSET_ROOT=$work/root
mkdir -p "$HANDSET_ROOT/alsa"

echo "== Google Benchmark"
# Five repetitions each; the medians are reported (the machine may be busy).
"$build/bin/pcmtap_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json 2>/dev/null >/dev/null
python3 - "$work/bench.json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
conv = runs["BM_Convert16OnePeriod"]["cpu_time"]
bare = runs["BM_SpeexBareOnePeriod"]["cpu_time"]
print("  (medians of five repetitions)")
print(f"  16-bit conversion of one 1920-byte period: {conv:.0f} ns CPU")
print(f"  bare speex_resampler_process_int, 960 values: {bare:.0f} ns CPU")
print(f"  overhead ratio: {conv / bare:.2f}")
st = runs["BM_SelfTest16Sixty/real_time"]
print(f"  16-bit self-test on 60 s (in process): {st['real_time']:.0f} ms")
for t in ("99", "0"):
    r = runs[f"BM_StreamUnpaced/{t}/process_time"]
    print(f"  unpaced stream, payload type {t}: {r['audio_s_per_cpu_s']:.0f} s of audio per CPU s,"
          f" {r['allocs_per_period']:.0f} allocations per period")
PY

echo "== whole processes"
# 60 s of stereo 48000 Hz audio (a sweep), as the self-test's input.
sox -n -r 48000 -c 2 -b 16 -e signed -t raw "$work/in.raw" synth 60 sine 200-3000 vol 0.5
TIMEFORMAT='%R %U %S'
{ time "$src/scripts/sandbox-run" --bind "$build" --ro-bind "$src" --bind "$work" -- \
    sh -c "mkdir -p /data/data/com.kestrovale.mirrorlink.system.test/files &&
           cp $work/in.raw /data/data/com.kestrovale.mirrorlink.system.test/files/test_pcm_data_01_org &&
           $java -Djava.library.path=$build/lib -jar $jar selftest 16" >/dev/null 2>&1 ; } 2>"$work/t1"
# sox on the same values taken as one channel, ten times, as the self-test does.
{ time for i in 1 2 3 4 5 6 7 8 9 10; do
    sox -t raw -r 48000 -c 1 -b 16 -e signed "$work/in.raw" -t raw "$work/sox.raw" rate -q 8000
  done ; } 2>"$work/t2"
read -r r1 u1 s1 <"$work/t1"
read -r r2 u2 s2 <"$work/t2"
echo "  self-test 16-bit on 60 s via Java in the sandbox: ${r1} s real, $(awk "BEGIN{print $u1 + $s1}") s CPU"
echo "  sox rate -q, ten times on the same audio: ${r2} s real, $(awk "BEGIN{print $u2 + $s2}") s CPU"

echo "paced=0" >"$HANDSET_ROOT/alsa/control"
for type in 99 0; do
    { time "$java" -Djava.library.path="$build/lib" -jar "$jar" record --payload $type \
        --seconds 60 "$work/rec.wav" >/dev/null 2>&1 ; } 2>"$work/t3"
    read -r r3 u3 s3 <"$work/t3"
    cpu=$(awk "BEGIN{print $u3 + $s3}")
    echo "  recorder, 60 s of payload type $type, unpaced: ${r3} s real, ${cpu} s CPU:" \
         "$(awk "BEGIN{printf \"%.0f\", 60 / $cpu}") s of audio per CPU s (JVM start-up included)"
done
