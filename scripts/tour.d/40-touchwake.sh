#!/usr/bin/env bash
# touchwake through the sysinfo host, inside a device-file-system sandbox
# whose touch panel attribute starts at "1\n".
set -euo pipefail
echo "== touchwake: the wake-up gesture through the sysinfo host (sandboxed device paths)"
attr=/sys/devices/virtual/input/zivurade/zevazu_zidezir
"$TOUR_SRC"/scripts/sandbox-run --uid1000 --bind "$TOUR_BUILD" -- /bin/sh -c '
set -e
SYSINFO="$0 $1"
attr=$2
show() { printf "   attribute holds: "; od -An -c "$attr" | sed "s/^ *//"; }
printf "1\n" > "$attr"; show
echo "\$ sysinfo touchwake.so list";      $SYSINFO list
echo "\$ sysinfo touchwake.so settable";  $SYSINFO settable
echo "\$ sysinfo touchwake.so set All Disable"; $SYSINFO set All Disable; show
echo "\$ sysinfo touchwake.so get All";   $SYSINFO get All
echo "\$ sysinfo touchwake.so set All on  (not a value the item takes)"
$SYSINFO set All on || echo "   exit status $?"
echo "\$ chmod 444 attribute; sysinfo touchwake.so list"
chmod 444 "$attr"; $SYSINFO list || echo "   exit status $?"
' "$TOUR_BUILD/bin/sysinfo" "$TOUR_BUILD/lib/touchwake.so" "$attr" 2>&1
