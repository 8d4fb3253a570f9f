#!/usr/bin/env bash
# libkeyvault through the keyvault tool: lc128 of each mode, a wrap/unwrap
# round trip on /data/hdcp (inside a device-file-system sandbox, as uid 1000)
# and a provision/verify pair with the trusted application "dudadida". The
# credential-manager stand-in is seeded with the device keys of the
# repository's labelled TEST key-material set, which this build compiles in.
set -euo pipefail
echo "== libkeyvault: lc128, wrap/unwrap and the TEE through the keyvault tool (sandboxed /data/hdcp)"
set_base=$TOUR_SRC/hdcpkey/keymaterial/test-only
echo "\$ keyvault-keygen seed test-only.keymaterial test-only.devicekeys --user 1000"
"$TOUR_BUILD/bin/keyvault-keygen" seed "$set_base.keymaterial" "$set_base.devicekeys" --user 1000 |
    sed "s|$HANDSET_ROOT|\$HANDSET_ROOT|"
mkdir -p "$TOUR_OUT/keyvault"
"$TOUR_SRC"/scripts/sandbox-run --uid1000 --bind "$TOUR_BUILD" -- /bin/sh -c '
set -e
KV=$0
out=$1
mkdir -p "$HANDSET_ROOT/secure-mode"
echo "\$ keyvault read                  (live mode: a fingerprint, not the secret)"; $KV read
echo "mode=0" > "$HANDSET_ROOT/secure-mode/control"
echo "\$ keyvault read                  (debug mode: secure-mode/control holds mode=0)"; $KV read
rm "$HANDSET_ROOT/secure-mode/control"
printf "tour-lc128-0123" > /data/hdcp/lc128.dat
echo "   /data/hdcp/lc128.dat (15 bytes):"; od -An -c /data/hdcp/lc128.dat
echo "\$ keyvault wrap"; $KV wrap
echo "   /data/hdcp/lc128_encryption.dat:"; od -An -tx1 /data/hdcp/lc128_encryption.dat
echo "\$ keyvault unwrap"; $KV unwrap
echo "   /data/hdcp/lc128_decryption.dat (lc128.dat padded with zeros to 16 bytes):"
od -An -c /data/hdcp/lc128_decryption.dat
cp /data/hdcp/*.dat "$out/"
echo "   file modes: $(stat -c "%n %a" /data/hdcp/lc128_encryption.dat /data/hdcp/lc128_decryption.dat | tr "\n" " ")"
printf "HDCP receiver keys (tour)" > /tmp/hdcp-keys
printf "some other keys" > /tmp/other-keys
echo "\$ keyvault provision hdcp-keys"; $KV provision /tmp/hdcp-keys
echo "\$ keyvault verify hdcp-keys"; $KV verify /tmp/hdcp-keys
echo "\$ keyvault verify other-keys     (not what was provisioned)"
$KV verify /tmp/other-keys || echo "   exit status $?"
echo "\$ keyvault verify hdcp-keys      (asb-tee/control: device_close_fail=1)"
echo "device_close_fail=1" > "$HANDSET_ROOT/asb-tee/control"
$KV verify /tmp/hdcp-keys || echo "   exit status $?"
rm "$HANDSET_ROOT/asb-tee/control"
echo "   the TEE calls of the last verify ($HANDSET_ROOT/asb-tee/calls):"
tail -n 7 "$HANDSET_ROOT/asb-tee/calls" | sed "s/^/   /"
' "$TOUR_BUILD/bin/keyvault" "$TOUR_OUT/keyvault" 2>&1 | sed "s|$HANDSET_ROOT|\$HANDSET_ROOT|g"
