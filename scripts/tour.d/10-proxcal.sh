#!/usr/bin/env bash
# prox_calibrate on the host: a calibration run and a default-setting run
# against the stand-ins (sensor service, trim-data store, properties), with
# their DEBUG lines, the registry items, the record bytes and the property.
set -euo pipefail
echo "== prox_calibrate: proximity calibration through the simulated sensor service"
bin=$TOUR_BUILD/bin
reg=$HANDSET_ROOT/sensor1/registry
unit=$HANDSET_ROOT/pavrek/unit-4970
show() {
    echo "   registry items (ITEM=bytes, little-endian):"
    sed 's/^/     /' "$reg" 2>/dev/null || echo "     (none)"
    printf "   record, trim-data unit 4970:"
    if [ -f "$unit" ]; then od -An -tx1 "$unit"; else echo " (none)"; fi
    echo "   property: service.proxcalib.result=$("$bin"/getprop service.proxcalib.result)"
}
run() {
    echo "\$ prox_calibrate $*"
    set +e
    HANDSET_LOG_LEVEL=debug "$bin"/prox_calibrate "$@" 2>&1 | sed -e '/^$/d' -e 's/^/   /'
    status=${PIPESTATUS[0]}
    set -e
    # The exit status is the result code modulo 256: 255 is -1, 236 is -20.
    echo "   exit status $status (result code $((status > 127 ? status - 256 : status)))"
}

rm -f "$HANDSET_ROOT"/sensor1/control "$HANDSET_ROOT"/pavrek/control
mkdir -p "$HANDSET_ROOT"/sensor1
echo "-- calibration run; the simulated test calibrates near 0x123, far 0xab, pulse count 0x105"
printf 'cal_near=0x123\ncal_far=0xab\ncal_pulse=0x105\n' > "$HANDSET_ROOT"/sensor1/control
run service_setting
show
echo "-- default-setting run: the registry gets 850, 780 and 6; the record keeps its values, flag 0"
run service_setting_default
show
echo "-- the same with a failing registry write (sensor1 control: write_resp_result=1)"
printf 'write_resp_result=1\n' > "$HANDSET_ROOT"/sensor1/control
run service_setting_default
show
rm -f "$HANDSET_ROOT"/sensor1/control
echo "-- requests the stand-in received ($HANDSET_ROOT/sensor1/requests):"
sed 's/^/   /' "$HANDSET_ROOT"/sensor1/requests
