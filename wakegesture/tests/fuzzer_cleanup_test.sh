#!/bin/sh
# Replays the touchwake fuzzer's corpus with a temporary folder of its own
# ($TMPDIR) and checks that the run ends cleanly and leaves nothing there.
# Usage: fuzzer_cleanup_test.sh FUZZER CORPUS
set -u
fuzzer=$1
corpus=$2
dir=$(mktemp -d) || exit 1
log=$(mktemp) || exit 1
TMPDIR=$dir "$fuzzer" -runs=0 "$corpus" >"$log" 2>&1
rc=$?
left=$(ls -A "$dir")
rm -rf "$dir"
if [ "$rc" -ne 0 ]; then
    cat "$log"
    rm -f "$log"
    echo "the fuzzer failed: exit status $rc"
    exit 1
fi
rm -f "$log"
if [ -n "$left" ]; then
    echo "left behind in TMPDIR: $left"
    exit 1
fi
echo "nothing left behind"
