#!/usr/bin/env bash
# The brisko program as a user runs it, against a private PulseAudio daemon
# whose real-time pipe sink captures every rendered byte.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
CAP="python3 $HERE/lib/capture.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e.XXXXXX")
trap 'pulse_cleanup; rm -rf "$WORK"' EXIT
failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

pulse_start "$WORK/pulse" || { echo "no private PulseAudio daemon" >&2; exit 1; }

# Runs brisko with a time limit; sets RC.
run() {
    timeout -k 2 60 "$BRISKO" "$@" >"$WORK/out" 2>"$WORK/err"
    RC=$?
}

# Plays FILE; the capture is reset before and settled after.
play_capture() {
    local before
    sleep 0.2
    before=$(pulse_capture_size)
    run "$@"
    sleep 0.4
    tail -c +$((before + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
}

expect_rc() {
    local want=$1 what=$2
    if [ "$RC" -ne "$want" ]; then
        fail "$what: exit $RC, expected $want; stderr: $(head -c 300 "$WORK/err")"
        return 1
    fi
    return 0
}

# --- PCM is played bit for bit --------------------------------------------
sox -n -r 44100 -c 2 -b 16 -e signed "$WORK/s16.wav" synth 0.7 sine 300-900 sine 500 vol 0.8 dither -s 2>/dev/null
sox "$WORK/s16.wav" -t raw "$WORK/s16.raw"
play_capture "$WORK/s16.wav"
expect_rc 0 "16-bit stereo 44.1 kHz" && { $CAP contains "$WORK/cap.raw" "$WORK/s16.raw" && pass || fail "16-bit stereo capture is not bit-exact"; }
[ -s "$WORK/out" ] && fail "brisko printed on stdout"

sox -n -r 44100 -c 1 -b 8 -e unsigned "$WORK/u8.wav" synth 0.5 sine 440 vol 0.7 2>/dev/null
play_capture "$WORK/u8.wav"
expect_rc 0 "8-bit mono" && { $CAP u8mono "$WORK/cap.raw" "$WORK/u8.wav" && pass || fail "8-bit mono capture differs"; }

# --- compressed formats play completely -------------------------------------
sox -n -r 22050 -c 1 -b 16 "$WORK/src.wav" synth 1.0 sine 440 vol 0.6 2>/dev/null
declare -A enc=(
  [ima]="sox $WORK/src.wav -e ima-adpcm $WORK/ima.wav"
  [msadpcm]="sox $WORK/src.wav -e ms-adpcm $WORK/msadpcm.wav"
  [alaw]="sox $WORK/src.wav -e a-law $WORK/alaw.wav"
  [mulaw]="sox $WORK/src.wav -e u-law $WORK/mulaw.wav"
  [gsm]="sox $WORK/src.wav -r 8000 -e gsm-full-rate $WORK/gsm.wav"
  [mp3]="ffmpeg -loglevel error -y -i $WORK/src.wav -ar 44100 -c:a libmp3lame -b:a 128k $WORK/mp3.wav"
  [float]="sox $WORK/src.wav -e floating-point -b 32 $WORK/float.wav"
)
for k in ima msadpcm alaw mulaw gsm mp3 float; do
    if ! eval "${enc[$k]}" >/dev/null 2>&1 || [ ! -s "$WORK/$k.wav" ]; then
        echo "skip $k: the encoder is not available" >&2
        continue
    fi
    play_capture "$WORK/$k.wav"
    expect_rc 0 "$k" || continue
    # One second of audio, rendered at the sink's 44.1 kHz (MP3 adds its encoder delay).
    tol=900
    [ "$k" = mp3 ] && tol=3000
    $CAP active "$WORK/cap.raw" 44100 $tol && pass || fail "$k did not play completely"
done

# --- exit codes ------------------------------------------------------------------
run; expect_rc 2 "no argument" && pass
run ""; expect_rc 2 "empty argument" && pass
run "$WORK/missing.wav"; expect_rc 1 "missing file" && pass
echo "not a wave file at all" >"$WORK/text.wav"
cp "$WORK/text.wav" "$WORK/text.copy"
run "$WORK/text.wav"; expect_rc 1 "non-WAVE file" && pass
cmp -s "$WORK/text.wav" "$WORK/text.copy" || fail "the non-WAVE file was changed"
head -c 30 "$WORK/s16.wav" >"$WORK/trunc.wav"
run "$WORK/trunc.wav"; expect_rc 1 "truncated file" && pass
# 36-bit PCM: no device plays it.
python3 - "$WORK/odd.wav" <<'PY'
import struct, sys
data = bytes(range(256)) * 4
fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000 * 5, 5, 36)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
run "$WORK/odd.wav"; expect_rc 1 "format the device refuses" && pass

md5_before=$(md5sum <"$WORK/s16.wav")
mkdir -p "$WORK/with blanks"
cp "$WORK/u8.wav" "$WORK/with blanks/a file.wav"
run "$WORK/with blanks/a file.wav" extra "$WORK/missing.wav"
expect_rc 0 "path with blanks and extra arguments" && pass
[ "$(md5sum <"$WORK/s16.wav")" = "$md5_before" ] || fail "a played file was changed"

# --- interrupted -------------------------------------------------------------------
sox -n -r 44100 -c 2 -b 16 "$WORK/long.wav" synth 20 sine 440 vol 0.3 2>/dev/null
"$BRISKO" "$WORK/long.wav" & pid=$!
sleep 0.8
t0=$(date +%s%N)
kill -INT $pid
wait $pid; RC=$?
t1=$(date +%s%N)
ms=$(( (t1 - t0) / 1000000 ))
if [ "$RC" -ne 130 ]; then fail "SIGINT: exit status $RC, expected 130 (ended by the signal)"; else pass; fi
[ "$ms" -lt 1000 ] || fail "SIGINT took $ms ms to end the program"

# --- the server dies mid-play ------------------------------------------------------------
"$BRISKO" "$WORK/long.wav" 2>"$WORK/err" & pid=$!
sleep 0.8
pulse_kill
t0=$(date +%s%N)
for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid; wait $pid
    fail "brisko still ran 2.5 s after the server died"
else
    wait $pid; RC=$?
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    expect_rc 1 "server killed mid-play" && pass
    [ "$ms" -lt 1000 ] || fail "brisko took $ms ms to end after the server died"
fi

# --- no device at all --------------------------------------------------------------------
pulse_stop
printf 'pcm.!default { type hw card 97 }\nctl.!default { type hw card 97 }\n' >"$WORK/noalsa.conf"
PULSE_SERVER=unix:$WORK/nothing ALSA_CONFIG_PATH=$WORK/noalsa.conf run "$WORK/u8.wav"
expect_rc 1 "no device at all" && pass

echo "player: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
