#!/usr/bin/env bash
# The brisko program with no sound server reachable, playing through ALSA: a
# private configuration whose default PCM writes every frame to a file (not
# paced in real time).
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/alsa.sh"
CAP="python3 $HERE/lib/capture.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-alsa.XXXXXX")
trap 'alsa_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

# No server: a socket path that nothing listens on, no autospawn, and no
# user configuration of any kind.
no_sound_server "$WORK"

run() {
    rm -f "$ALSA_CAPTURE"
    timeout -k 2 30 "$BRISKO" "$@" >"$WORK/out" 2>"$WORK/err"
    RC=$?
    [ "$RC" -eq 124 ] && fail "brisko $* did not end within 30 s"
    if [ -s "$WORK/out" ] || [ -s "$WORK/err" ]; then
        fail "brisko $* printed: $(head -c 300 "$WORK/out" "$WORK/err")"
    fi
}

expect_rc() {
    if [ "$RC" -ne "$1" ]; then
        fail "$2: exit $RC, expected $1"
        return 1
    fi
    return 0
}

extensible() { python3 "$HERE/lib/wavmake.py" extensible "$@"; }

# --- PCM: the bytes played are the file's data bytes ------------------------------------
alsa_file_start "$WORK/alsa-raw"
# name | sox options of the file
pcm=(
  "16-bit stereo 44.1 kHz|-r 44100 -c 2 -b 16 -e signed|0.7"
  "8-bit mono 8 kHz|-r 8000 -c 1 -b 8 -e unsigned|0.5"
  "8-bit stereo 11.025 kHz|-r 11025 -c 2 -b 8 -e unsigned|0.5"
  "16-bit mono 48 kHz|-r 48000 -c 1 -b 16 -e signed|0.5"
  "24-bit stereo 48 kHz|-r 48000 -c 2 -b 24 -e signed|0.5"
  "32-bit stereo 96 kHz|-r 96000 -c 2 -b 32 -e signed|0.3"
  "16-bit 6 channels 48 kHz|-r 48000 -c 6 -b 16 -e signed|0.3"
  "32-bit 8 channels 96 kHz|-r 96000 -c 8 -b 32 -e signed|0.4"
  "16-bit stereo, 30 s|-r 44100 -c 2 -b 16 -e signed|30"
)
i=0
for c in "${pcm[@]}"; do
    IFS='|' read -r name opts secs <<<"$c"
    i=$((i + 1))
    f=$WORK/pcm$i.wav
    # shellcheck disable=SC2086
    sox -n $opts -t wavpcm "$f" synth "$secs" sine 200-2000 sine 300 vol 0.7 dither -s 2>/dev/null
    $CAP data "$f" "$WORK/pcm$i.raw"
    sum=$(md5sum <"$f")
    run "$f"
    expect_rc 0 "$name" || continue
    what="$name: the bytes played are the file's data bytes"
    check $CAP equal "$ALSA_CAPTURE" "$WORK/pcm$i.raw"
    [ "$(md5sum <"$f")" = "$sum" ] || fail "$name: the file was changed"
done

for f in pcm1 pcm5 pcm8; do
    extensible "$WORK/$f.wav" "$WORK/ext-$f.wav"
    run "$WORK/ext-$f.wav"
    expect_rc 0 "extensible $f" || continue
    what="extensible copy of $f: the bytes played are the data bytes"
    check $CAP equal "$ALSA_CAPTURE" "$WORK/$f.raw"
done

# A path with blanks. (Further arguments are files to play too: tests/e2e/command_line.sh.)
mkdir -p "$WORK/a dir"
cp "$WORK/pcm2.wav" "$WORK/a dir/the file.wav"
run "$WORK/a dir/the file.wav"
what="a path with blanks: the file is played"
expect_rc 0 "path with blanks" && check $CAP equal "$ALSA_CAPTURE" "$WORK/pcm2.raw"
alsa_cleanup

# --- compressed formats: the decode is whole -------------------------------------------
alsa_file_wav_start "$WORK/alsa-wav"
sox -n -r 22050 -c 1 -b 16 "$WORK/src.wav" synth 1.0 sine 150-4000 vol 0.6 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$WORK/src2.wav" synth 0.8 sine 150-4000 sine 4000-150 vol 0.6 2>/dev/null
# ffmpeg puts the frame's sample count in nBlockAlign (1152 or 576) and ends
# the data inside such a "block"; the codec's own layout has block 1. Both play.
mp3file() {
    ffmpeg -loglevel error -y -i "$1" -c:a libmp3lame -b:a "$2" "$WORK/mp3tmp.wav" &&
        python3 "$HERE/lib/wavmake.py" blockalign "$WORK/mp3tmp.wav" "$3" 1
}
mp3ffmpeg() { ffmpeg -loglevel error -y -i "$1" -c:a libmp3lame -b:a "$2" "$3"; }
# name | how the file is made | check: exact, or the least correlation with the reference
codecs=(
  "alaw|sox $WORK/src.wav -e a-law|exact"
  "mulaw|sox $WORK/src2.wav -e u-law|exact"
  "ima|sox $WORK/src.wav -e ima-adpcm|0.99"
  "msadpcm|sox $WORK/src2.wav -e ms-adpcm|0.99"
  "gsm|sox $WORK/src.wav -r 8000 -e gsm-full-rate|0.99"
  "mp3|mp3file $WORK/src2.wav 128k|0.99"
  "mp3mono|mp3file $WORK/src.wav 64k|0.99"
  "mp3-ffmpeg-layout|mp3ffmpeg $WORK/src2.wav 128k|0.99"
  "mp3mono-ffmpeg-layout|mp3ffmpeg $WORK/src.wav 64k|0.99"
)
for c in "${codecs[@]}"; do
    IFS='|' read -r k make how <<<"$c"
    if ! eval "$make $WORK/$k.wav" >/dev/null 2>&1 || [ ! -s "$WORK/$k.wav" ]; then
        fail "$k: the test file could not be made"
        continue
    fi
    ffmpeg -loglevel error -y -i "$WORK/$k.wav" -c:a pcm_s16le "$WORK/$k.ref.wav" 2>/dev/null ||
        { fail "$k: no reference decode"; continue; }
    run "$WORK/$k.wav"
    expect_rc 0 "$k" || continue
    what="$k: the decode played has the reference's format and length and matches it ($how)"
    if [ "$how" = exact ]; then
        check $CAP wavcmp "$ALSA_CAPTURE" "$WORK/$k.ref.wav"
    else
        check $CAP wavcmp "$ALSA_CAPTURE" "$WORK/$k.ref.wav" "$how"
    fi
done
alsa_cleanup

# --- failures ------------------------------------------------------------------------------
alsa_file_start "$WORK/alsa-fail"
python3 "$HERE/lib/wavmake.py" pcm36 "$WORK/odd.wav"
sum=$(md5sum <"$WORK/odd.wav")
run "$WORK/odd.wav"
expect_rc 1 "36-bit PCM, which no device plays" && pass
[ -s "$ALSA_CAPTURE" ] && fail "36-bit PCM: something was written to the device"
[ "$(md5sum <"$WORK/odd.wav")" = "$sum" ] || fail "36-bit PCM: the file was changed"
alsa_cleanup

alsa_none_start "$WORK/alsa-none"
sum=$(md5sum <"$WORK/pcm1.wav")
ALSA_CAPTURE=$WORK/none.raw
run "$WORK/pcm1.wav"
expect_rc 1 "no server and no ALSA device" && pass
[ "$(md5sum <"$WORK/pcm1.wav")" = "$sum" ] || fail "no device: the file was changed"
alsa_cleanup

# Nothing started a server on the way.
[ -e "$WORK/run/no-server" ] && fail "a sound server was started"
[ -e "$WORK/run/pulse" ] && fail "a sound server was started (runtime dir)"

checks_summary player_alsa
