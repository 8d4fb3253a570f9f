#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test tier:
#   host     unit, integration, device-file-system and real-client tests (JVM included)
#   device   Android.bp's graph, product files and test modules, and the host
#            build made from it: file names, test targets, the device's flags
#            (scripts/check-bp-matches-cmake)
#   bionic   each module of Android.bp compiled as the device compiles it (clang-19,
#            bionic's headers, API 30) and the deliverables' imports checked against
#            the device's exports: scripts/check-device-compile (skipped without
#            BIONIC_ROOT)
#   field    libpcmtap's streaming path under reader stalls, a signal storm and
#            stop/start cycles for FIELD_SECONDS (default 30): scripts/field-test
#   asan     the same suite under ASan+UBSan (clang), plus the fuzz corpora
#   tsan     the same suite under ThreadSanitizer
#   armhf    the suite cross-built for 32-bit ARM, run under qemu-arm
#   fuzz     each libFuzzer target for FUZZ_SECONDS (default 30) from its corpus
#   release  the optimised build of the tour and the benchmarks (compiles)
#   checks   clang-format on every source, bpfmt on Android.bp, clang-tidy on the
#            deliverables (scripts/check-tidy: configures the host preset, no build),
#            the vendor policy compiled with the platform's and checked against
#            access.json (scripts/check-sepolicy; keeps build/sepolicy/precompiled_sepolicy),
#            and what each deliverable of device.json needs beyond its folder,
#            Android.bp and device.json: presets, TEST_MAPPING, tour, README,
#            access.json (scripts/check-deliverables)
# TIERS="host asan" limits the run to some tiers. Each preset is built once per
# run (log: build/logs/PRESET-build.log); when a build fails, the tier that
# built it fails with one line naming the log, and every later tier that needs
# that build is not run. The summary names each tier's outcome, then the tiers
# that failed or did not run, and ends with "N passed, M failed", counting
# tests: ctest's tests, the device build's checks, each module of the bionic
# check, the field test, each fuzz target and each style check count one each;
# a skipped tier counts nothing and is named in the summary. Exits non-zero when any test
# failed or any tier failed or did not run.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "setup failed"; exit 1; }

TIERS=${TIERS:-"checks host device bionic field asan tsan armhf fuzz release"}
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
FIELD_SECONDS=${FIELD_SECONDS:-30}
LOGDIR=build/logs
mkdir -p "$LOGDIR"

passed=0 failed=0 skipped=0
summary=()
failed_tiers=()
not_run_tiers=()
skipped_tiers=()
declare -A build_state  # preset -> ok | failed, once it was built in this run

row() {  # tier status detail
    summary+=("$(printf '%-8s %-7s %s' "$1" "$2" "$3")")
}

tier_ok() {  # tier detail
    row "$1" ok "$2"
}

tier_failed() {  # tier detail
    row "$1" FAIL "$2"
    failed_tiers+=("$1")
}

# tier_result TIER RC PASSED FAILED OK_DETAIL FAIL_DETAIL: counts the tier's
# tests and records its row: ok when RC is 0 and none failed.
tier_result() {
    local tier=$1 rc=$2 np=$3 nf=$4
    passed=$((passed + np))
    failed=$((failed + nf))
    if [ "$rc" -eq 0 ] && [ "$nf" -eq 0 ]; then
        tier_ok "$tier" "$5"
    else
        tier_failed "$tier" "$6"
    fi
}

# Builds a preset once per run; later calls answer from the first. The tier
# whose build fails says so in one line; it returns 1 then, and 2 to every
# later tier that needs the same build.
build() {  # preset
    local p=$1 log=$LOGDIR/$1-build.log
    if [ -z "${build_state[$p]:-}" ]; then
        if { cmake --preset "$p" && cmake --build --preset "$p" -j"$JOBS"; } >"$log" 2>&1; then
            build_state[$p]=ok
        else
            build_state[$p]=failed
            echo "the $p build failed; its log: $log"
            return 1
        fi
    fi
    case ${build_state[$p]} in
        ok) return 0 ;;
        *) return 2 ;;
    esac
}

# Runs the build a tier needs; when it fails, records the tier as failed (its
# own build) or as not run (a build that failed before) and returns non-zero.
needs_build() {  # tier preset
    local t=$1 p=$2
    build "$p"
    case $? in
        0) return 0 ;;
        1) tier_failed "$t" "the $p build failed: $LOGDIR/$p-build.log" ;;
        *)
            echo "$t: not run: the $p build failed"
            row "$t" SKIP "not run: the $p build failed"
            not_run_tiers+=("$t")
            ;;
    esac
    return 1
}

tier_preset() {  # host | asan | tsan | armhf
    local p=$1 log=$LOGDIR/$1.log tlog=$LOGDIR/$1-timeout.log
    local xml=$PWD/$LOGDIR/$1.xml txml=$PWD/$LOGDIR/$1-timeout.xml
    echo "== $p: configure, build, test (logs: $LOGDIR/$p-build.log, $log, $tlog)"
    needs_build "$p" "$p" || return
    rm -f "$xml" "$txml"
    # The tests that wait for a real time-out spend it asleep: they all run at
    # once beside the others, so the tier waits one time-out, not one for
    # every pair of them.
    # This run has just built the whole preset: ctest's own check that the
    # build is not older than the sources (scripts/check-build-current) has
    # its answer.
    local -x HANDSET_BUILD_CHECKED=$PWD/build/$p:
    # GoogleTest's cases are listed before the first run (discovery writes
    # its lists then): two ctest runs at once would both write them, and one
    # may read a list half written and find no tests.
    ctest --preset "$p" -N >/dev/null 2>&1
    ctest --preset "$p" -L '^timeout$' -j16 --output-junit "$txml" >"$tlog" 2>&1 &
    local tpid=$!
    ctest --preset "$p" -LE '^timeout$' -j"$JOBS" --output-junit "$xml" >"$log" 2>&1
    local rc=$?
    wait "$tpid" || rc=1
    local np nf ns counts
    counts=$(scripts/junit-counts "$xml" "$txml")
    read -r np nf ns <<<"$(head -n 1 <<<"$counts")"
    skipped=$((skipped + ns))
    if [ $rc -ne 0 ] || [ "$np" -eq 0 ]; then
        cat "$log" "$tlog" |
            grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess|Not Run|Exception)' | head -n 40
        [ "$np" -eq 0 ] && rc=1
    fi
    # A skipped test (a sandbox the kernel cannot enforce, a case that does
    # not apply to this build) is neither passed nor failed: named here.
    local also=""
    if [ "$ns" -gt 0 ]; then
        also=", $ns skipped ($(tail -n +2 <<<"$counts" | head -n 3 | paste -sd, - | sed 's/,/, /g')$([ "$ns" -gt 3 ] && echo ", ..."))"
    fi
    local detail="$np passed, $nf failed$also: $log, $tlog"
    [ "$np" -eq 0 ] && [ "$nf" -eq 0 ] && detail="ctest ran no test: $log"
    tier_result "$p" $rc "$np" "$nf" "$np passed$also" "$detail"
}

# Checks that print one "ok" or "FAIL" line per check.
ok_lines() { grep -c '^ok ' "$1"; }
fail_lines() { grep -c '^FAIL' "$1"; }

tier_device() {
    local log=$LOGDIR/device.log
    echo "== device: Android.bp and the host build made from it (log: $log)"
    needs_build device host || return
    scripts/check-bp-matches-cmake build/host >"$log" 2>&1
    local rc=$? np nf
    np=$(ok_lines "$log") nf=$(fail_lines "$log")
    [ $rc -ne 0 ] || [ "$nf" -ne 0 ] && grep -E '^FAIL|rror' "$log" | head -n 40
    tier_result device $rc "$np" "$nf" "$np checks" "$np checks passed, $nf failed: $log"
}

tier_bionic() {
    local log=$LOGDIR/bionic.log
    echo "== bionic: Android.bp as the device compiles and links it (log: $log)"
    # The vendor libraries' exports come from the host build's stand-ins,
    # which the check builds when this run has not.
    if [ "${build_state[host]:-}" != ok ] &&
        ! cmake --preset host >"$LOGDIR/bionic-configure.log" 2>&1; then
        tier_failed bionic "cmake --preset host failed: $LOGDIR/bionic-configure.log"
        return
    fi
    scripts/check-device-compile >"$log" 2>&1
    local rc=$? np nf
    if [ $rc -eq 77 ]; then
        cat "$log"
        row bionic SKIP "$(head -n 1 "$log" | cut -c 9-)"
        skipped_tiers+=(bionic)
        return
    fi
    np=$(ok_lines "$log") nf=$(fail_lines "$log")
    # The check's own fixtures, each failing or passing for its reason.
    if scripts/tests/check-device-compile-fixtures >"$LOGDIR/bionic-fixtures.log" 2>&1; then
        np=$((np + 1))
    else
        head -n 20 "$LOGDIR/bionic-fixtures.log"
        nf=$((nf + 1))
    fi
    if [ $rc -ne 0 ] || [ "$nf" -ne 0 ]; then
        grep -E '^FAIL|^check-device-compile' "$log" | head -n 40
        # A check that could not run counts as one failure.
        [ $rc -ne 1 ] && [ "$nf" -eq 0 ] && nf=1
    fi
    tier_result bionic $rc "$np" "$nf" "$np checks" "$np checks passed, $nf failed: $log"
}

tier_field() {
    local log=$LOGDIR/field.log
    echo "== field: ${FIELD_SECONDS}s of captures under stalls and a signal storm (log: $log)"
    needs_build field host || return
    if scripts/field-test --seconds "$FIELD_SECONDS" --build build/host >"$log" 2>&1; then
        tier_result field 0 1 0 "$(grep '^field: ' "$log" | tail -n 1 | cut -c 8-)" ""
    else
        grep -E '^field|^capture ' "$log" | tail -n 20
        tier_result field 1 0 1 "" "$log"
    fi
}

tier_fuzz() {
    local log=$LOGDIR/fuzz.log
    echo "== fuzz: ${FUZZ_SECONDS}s per target (log: $log)"
    needs_build fuzz asan || return
    scripts/run-fuzzers build/asan "$FUZZ_SECONDS" >"$log" 2>&1
    local rc=$? np nf
    np=$(grep -c '^fuzz ok' "$log") nf=$(grep -c '^fuzz FAIL' "$log")
    [ $rc -ne 0 ] && grep -E '^fuzz (ok|FAIL)|^run-fuzzers' "$log"
    # A run that fails with no failed target fails the tier without a count.
    tier_result fuzz $rc "$np" "$nf" "$np targets" "$nf of $((np + nf)) targets failed: $log"
}

tier_release() {
    echo "== release: build (log: $LOGDIR/release-build.log)"
    needs_build release release || return
    tier_ok release "built"
}

tier_checks() {
    local log=$LOGDIR/checks.log np=0 nf=0 check
    echo "== checks: format, Android.bp, clang-tidy, vendor policy, deliverables (log: $log)"
    : >"$log"
    for check in check-style check-tidy check-sepolicy check-deliverables; do
        if scripts/$check >>"$log" 2>&1; then
            np=$((np + 1))
        else
            nf=$((nf + 1))
        fi
    done
    [ "$nf" -ne 0 ] && head -n 60 "$log"
    tier_result checks 0 "$np" "$nf" "clang-format, bpfmt, clang-tidy, vendor policy, deliverables" "$log"
}

for tier in $TIERS; do
    case "$tier" in
        host | asan | tsan | armhf) tier_preset "$tier" ;;
        device | bionic | field | fuzz | release | checks) "tier_$tier" ;;
        *) echo "unknown tier $tier"; exit 2 ;;
    esac
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed_tiers[@]} -gt 0 ]; then
    printf -v list '%s, ' "${failed_tiers[@]}"
    echo "tiers failed: ${list%, }"
fi
if [ ${#not_run_tiers[@]} -gt 0 ]; then
    printf -v list '%s, ' "${not_run_tiers[@]}"
    echo "tiers not run: ${list%, }"
fi
if [ ${#skipped_tiers[@]} -gt 0 ]; then
    printf -v list '%s, ' "${skipped_tiers[@]}"
    echo "tiers skipped: ${list%, }"
fi
if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
else
    echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ] && [ ${#failed_tiers[@]} -eq 0 ] && [ ${#not_run_tiers[@]} -eq 0 ]
