#!/usr/bin/env bash
# The host's log: every program of the tour appended its records to
# $HANDSET_ROOT/log/logcat, DEBUG included, and logcat reads them back as it
# reads a handset's log.
set -euo pipefail
echo "== the log: every program above appended its records to \$HANDSET_ROOT/log/logcat"
logcat=$TOUR_BUILD/bin/logcat
echo "\$ logcat -d -s prox_cal_data_manager   (threadtime; the first calibration run)"
"$logcat" -d -s prox_cal_data_manager | head -n 8 | sed 's/^/   /'
echo "\$ logcat -d -v brief devevilib:W libsysinfo_touchwake:W '*:S'   (what went wrong above)"
"$logcat" -d -v brief devevilib:W libsysinfo_touchwake:W '*:S' | sed 's/^/   /'
echo "   ($(wc -l <"$HANDSET_ROOT/log/logcat") lines in all; logcat -c clears them)"
