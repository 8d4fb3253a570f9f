#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test tier:
#   host     unit, integration, device-file-system and real-client tests (JVM included)
#   device   Android.bp built with mini-soong against the stand-ins and compared
#            with the host build: sources, flags, exports, needed libraries
#   field    libpcmtap's streaming path under reader stalls, a signal storm and
#            stop/start cycles for FIELD_SECONDS (default 30): scripts/field-test
#   asan     the same suite under ASan+UBSan (clang), plus the fuzz corpora
#   tsan     the same suite under ThreadSanitizer
#   armhf    the suite cross-built for 32-bit ARM, run under qemu-arm
#   fuzz     each libFuzzer target for FUZZ_SECONDS (default 30) from its corpus
#   release  the optimised build of the tour and the benchmarks (compiles)
#   checks   clang-format on every source, bpfmt on Android.bp
# TIERS="host asan" limits the run to some tiers. Prints a summary; exits
# non-zero when any tier failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "setup failed"; exit 1; }

TIERS=${TIERS:-"checks host device field asan tsan armhf fuzz release"}
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
FIELD_SECONDS=${FIELD_SECONDS:-30}
LOGDIR=build/logs
mkdir -p "$LOGDIR"

passed=0 failed=0
summary=()

record() {  # tier status detail
    summary+=("$(printf '%-8s %-5s %s' "$1" "$2" "$3")")
}

ctest_counts() {  # log -> "P F"
    sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" |
        tail -n 1 | awk '{print $2-$1, $1}'
}

build() {  # preset log: configure and build one preset, its output in log
    { cmake --preset "$1" && cmake --build --preset "$1" -j"$JOBS"; } >"$2" 2>&1
}

run_preset() {
    local p=$1 log=$LOGDIR/$1.log
    echo "== $p: configure, build, test (log: $log)"
    if ! build "$p" "$log"; then
        tail -n 40 "$log"
        record "$p" FAIL "build failed"
        failed=$((failed + 1))
        return
    fi
    ctest --preset "$p" -j"$JOBS" >>"$log" 2>&1
    local rc=$?
    read -r np nf <<<"$(ctest_counts "$log")"
    np=${np:-0} nf=${nf:-0}
    passed=$((passed + np))
    failed=$((failed + nf))
    if [ $rc -ne 0 ] || [ "$np" -eq 0 ]; then
        grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess|Not Run|Exception)' "$log" | head -n 40
        record "$p" FAIL "$np passed, $nf failed"
        [ "$nf" -eq 0 ] && failed=$((failed + 1))
    else
        record "$p" ok "$np passed"
    fi
}

for tier in $TIERS; do
    case "$tier" in
        host|asan|tsan|armhf) run_preset "$tier" ;;
        device)
            log=$LOGDIR/device.log
            echo "== device: Android.bp with mini-soong against the host build (log: $log)"
            if build host "$log" &&
                scripts/check-device-build build/host >>"$log" 2>&1; then
                n=$(grep -c '^ok ' "$log")
                passed=$((passed + n))
                record device ok "$n checks"
            else
                grep -E '^FAIL|rror' "$log" | head -n 40
                n=$(grep -c '^FAIL' "$log")
                failed=$((failed + (n > 0 ? n : 1)))
                record device FAIL "see $log"
            fi
            ;;
        field)
            log=$LOGDIR/field.log
            echo "== field: ${FIELD_SECONDS}s of captures under stalls and a signal storm (log: $log)"
            if build host "$log" &&
                scripts/field-test --seconds "$FIELD_SECONDS" --build build/host >>"$log" 2>&1; then
                passed=$((passed + 1))
                record field ok "$(grep '^field: ' "$log" | tail -n 1 | cut -c 8-)"
            else
                grep -E '^field|^capture ' "$log" | tail -n 20
                failed=$((failed + 1))
                record field FAIL "see $log"
            fi
            ;;
        fuzz)
            log=$LOGDIR/fuzz.log
            echo "== fuzz: ${FUZZ_SECONDS}s per target (log: $log)"
            if [ ! -f build/asan/fuzzers.txt ]; then
                build asan "$log"
            fi
            if scripts/run-fuzzers build/asan "$FUZZ_SECONDS" >>"$log" 2>&1; then
                n=$(grep -c '^fuzz ok' "$log")
                passed=$((passed + n))
                record fuzz ok "$n targets"
            else
                grep -E '^fuzz (ok|FAIL)' "$log"
                n=$(grep -c '^fuzz FAIL' "$log")
                failed=$((failed + (n > 0 ? n : 1)))
                record fuzz FAIL "$n targets failed"
            fi
            ;;
        release)
            log=$LOGDIR/release.log
            echo "== release: build (log: $log)"
            if build release "$log"; then
                passed=$((passed + 1))
                record release ok "built"
            else
                tail -n 40 "$log"
                failed=$((failed + 1))
                record release FAIL "build failed"
            fi
            ;;
        checks)
            log=$LOGDIR/checks.log
            echo "== checks: format and Android.bp (log: $log)"
            if scripts/check-style >"$log" 2>&1; then
                passed=$((passed + 1))
                record checks ok "clang-format, bpfmt"
            else
                cat "$log" | head -n 60
                failed=$((failed + 1))
                record checks FAIL "see $log"
            fi
            ;;
        *) echo "unknown tier $tier"; exit 2 ;;
    esac
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
