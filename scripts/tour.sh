#!/usr/bin/env bash
# The main job: sets up the machine, builds the optimised host build and tours
# the handset stack on this machine. Each deliverable is driven through its
# real client against the host stand-ins, and each step prints what it did.
# The stand-ins' state lands in build/release/tour-root (HANDSET_ROOT), fresh
# for every run, where it can be looked at afterwards. Each step NN-NAME.sh
# writes its outputs to build/release/tour-out/NAME, replaced every run; what
# else is in tour-out/ is left alone.
set -euo pipefail
if [ $# -gt 0 ]; then
    case $1 in
        --help | -h) echo "usage: scripts/tour.sh   (set up, build the release preset, tour the handset stack)"; exit 0 ;;
    esac
    echo "tour: takes no arguments, not $*" >&2
    echo "usage: scripts/tour.sh" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "== building (release preset)"
# The build's output goes to its own tree, never to the repository's root.
mkdir -p build/release
log=build/release/build.log
cmake --preset release >"$log" 2>&1 || { cat "$log"; echo "tour: the release build failed; its log: $log"; exit 1; }
cmake --build --preset release -j"$(nproc)" >>"$log" 2>&1 || { tail -n 60 "$log"; echo "tour: the release build failed; its log: $log"; exit 1; }

export TOUR_SRC=$PWD
export TOUR_BUILD=$PWD/build/release
export HANDSET_ROOT=$TOUR_BUILD/tour-root
export TOUR_OUT=$TOUR_BUILD/tour-out
rm -rf "$HANDSET_ROOT"
for step in scripts/tour.d/*.sh; do
    name=${step##*/}
    name=${name#*-}
    rm -rf "${TOUR_OUT:?}/${name%.sh}"  # this step's outputs of the last run
done
mkdir -p "$HANDSET_ROOT" "$TOUR_OUT"

for step in scripts/tour.d/*.sh; do
    echo
    bash "$step"
done
echo
echo "== tour done; state in $HANDSET_ROOT, outputs in $TOUR_OUT"
echo "   the tour's log, every record above:"
echo "   HANDSET_ROOT=$HANDSET_ROOT $TOUR_BUILD/bin/logcat -d"
