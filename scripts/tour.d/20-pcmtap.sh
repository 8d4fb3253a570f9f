#!/usr/bin/env bash
# libpcmtap through its Java client: a narrow-band and a wide-band capture of
# the simulated "hw:0,8" (a 440 Hz tone, paced in real time) recorded to WAV
# files by the MirrorLink recorder, then the two resampling self-tests on the
# test application's files in a device-file-system sandbox, with spectrograms
# of their input and outputs.
set -euo pipefail
echo "== libpcmtap: audio capture streamed to the Java client, and the resampling self-tests"
# The JDK 17 launcher the build found (any architecture), as scripts/field-test reads it.
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:FILEPATH=//p' "$TOUR_BUILD/CMakeCache.txt" 2>/dev/null || true)
if [ ! -x "$java" ]; then
    echo "tour: no java launcher in $TOUR_BUILD/CMakeCache.txt (Java_JAVA_EXECUTABLE)" >&2
    exit 1
fi
jar=$TOUR_BUILD/lib/mirrorlink.jar
lib=$TOUR_BUILD/lib
out=$TOUR_OUT/pcmtap
mkdir -p "$out" "$HANDSET_ROOT/alsa"
indent() { sed -e '/^$/d' -e 's/^/   /'; }

printf 'signal=tone\ntone_hz=440\ntone_level=12000\npaced=1\n' >"$HANDSET_ROOT/alsa/control"
echo "-- simulated device (\$HANDSET_ROOT/alsa/control):"
indent <"$HANDSET_ROOT/alsa/control"
for mode in "0 narrowband" "99 wideband"; do
    set -- $mode
    echo "\$ java -jar mirrorlink.jar record --payload $1 --seconds 3 $2.wav"
    "$java" -Djava.library.path="$lib" -jar "$jar" record --payload "$1" --seconds 3 \
        "$out/$2.wav" 2>&1 | indent
    echo "   $(soxi "$out/$2.wav" | grep -E 'Channels|Sample Rate|Duration' | tr -s ' ' | paste -sd';')"
done
echo "-- set-up the device received (\$HANDSET_ROOT/alsa/hw_0_8.params):"
indent <"$HANDSET_ROOT/alsa/hw_0_8.params"
echo "-- MM blocks still live at exit (\$HANDSET_ROOT/mmosal/live): $(wc -l <"$HANDSET_ROOT/mmosal/live")"
rm -f "$HANDSET_ROOT/alsa/control"

echo "-- self-tests: 1 s of a 200-3000 Hz sweep as the stored recording, in the sandbox"
sox -n -r 48000 -c 2 -b 16 -e signed -t raw "$out/test_pcm_data_01_org" synth 1 sine 200-3000 vol 0.5
"$TOUR_SRC"/scripts/sandbox-run --bind "$TOUR_BUILD" --bind "$out" -- /bin/sh -c '
set -e
java=$0 lib=$1 jar=$2 out=$3
dir=/data/data/com.kestrovale.mirrorlink.system.test/files
mkdir -p "$dir"
cp "$out/test_pcm_data_01_org" "$dir/"
for bits in 16 8; do
    echo "\$ java -jar mirrorlink.jar selftest $bits"
    "$java" -Djava.library.path="$lib" -jar "$jar" selftest "$bits" 2>&1 | grep -v "^$" |
        grep -v "convertPcm16bit48KhStereoTo.*bit8KhMono [1-8] "
done
echo "\$ ls -l $dir"
ls -l "$dir" | tail -n +2
mkdir -p "$out/selftest"
cp "$dir"/* "$out/selftest/"
' "$java" "$lib" "$jar" "$out" | indent
for f in test_pcm_data_01_org_with_header test_pcm_data_02_resampled_16bit_with_header \
         test_pcm_data_02_resampled_8bit_with_header; do
    sox "$out/selftest/$f.wav" -n spectrogram -x 600 -y 257 -t "$f" -o "$out/$f.png"
done
echo "   headers (od -A d -t x1 -N 44):"
for f in test_pcm_data_01_org_with_header test_pcm_data_02_resampled_16bit_with_header \
         test_pcm_data_02_resampled_8bit_with_header; do
    echo "   $f.wav: $(od -An -tx1 -N 44 "$out/selftest/$f.wav" | tr -s ' \n' ' ')"
done
echo "   spectrograms of the input and the two outputs: $out/*.png"
