#!/usr/bin/env bash
# The brisko program as a user runs it, against a private PulseAudio daemon
# whose real-time pipe sink captures every rendered byte (s16le stereo 44.1 kHz).
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
CAP="python3 $HERE/lib/capture.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-pulse.XXXXXX")
trap 'pulse_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

pulse_start "$WORK/pulse" || { echo "player_pulse: no private PulseAudio daemon" >&2; exit 1; }

# Runs brisko with a time limit; sets RC. The program prints nothing.
run() {
    timeout -k 2 30 "$BRISKO" "$@" >"$WORK/out" 2>"$WORK/err"
    RC=$?
    [ "$RC" -eq 124 ] && fail "brisko $* did not end within 30 s"
    if [ -s "$WORK/out" ] || [ -s "$WORK/err" ]; then
        fail "brisko $* printed: $(head -c 300 "$WORK/out" "$WORK/err")"
    fi
}

# Waits until the sink has rendered BYTES more than it had at MARK (bounded).
capture_wait() {
    local target=$(($1 + $2)) i
    for i in $(seq 500); do
        [ "$(pulse_capture_size)" -ge "$target" ] && return 0
        sleep 0.02
    done
    fail "the sink stopped rendering"
    return 1
}

# Runs brisko and leaves what the sink rendered meanwhile in $WORK/cap.raw.
# The sink renders silence while nothing plays: the capture starts 100 ms
# before the program and ends 400 ms after it, once the sink's own latency
# has passed, so it holds silence on either side of the sound.
SECOND=$((44100 * 4))
play_capture() {
    local start end
    start=$(pulse_capture_size)
    capture_wait "$start" $((SECOND / 10))
    run "$@"
    end=$(pulse_capture_size)
    capture_wait "$end" $((SECOND * 2 / 5))
    tail -c +$((start + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
}

expect_rc() {
    local want=$1 what=$2
    if [ "$RC" -ne "$want" ]; then
        fail "$what: exit $RC, expected $want"
        return 1
    fi
    return 0
}

# Reference rendering of FILE as the sink holds it: decoded, s16 stereo 44.1 kHz.
reference() {
    ffmpeg -loglevel error -y -i "$1" -ar 44100 -ac 2 -f s16le "$2"
}

extensible() { python3 "$HERE/lib/wavmake.py" extensible "$@"; }

# --- PCM is played bit for bit -----------------------------------------------------
sox -n -r 44100 -c 2 -b 16 -e signed "$WORK/s16.wav" synth 0.7 sine 300-900 sine 500 vol 0.8 dither -s 2>/dev/null
$CAP data "$WORK/s16.wav" "$WORK/s16.raw"
md5_s16=$(md5sum <"$WORK/s16.wav")
play_capture "$WORK/s16.wav"
what="16-bit stereo 44.1 kHz: the capture holds the file's data bytes whole, in order, alone"
expect_rc 0 "16-bit stereo 44.1 kHz" && check $CAP contains "$WORK/cap.raw" "$WORK/s16.raw"
[ "$(md5sum <"$WORK/s16.wav")" = "$md5_s16" ] || fail "the played file was changed"

sox -n -r 44100 -c 1 -b 8 -e unsigned "$WORK/u8.wav" synth 0.5 sine 440 vol 0.7 2>/dev/null
play_capture "$WORK/u8.wav"
what="8-bit mono: the capture holds every sample as the server renders it"
expect_rc 0 "8-bit mono" && check $CAP u8mono "$WORK/cap.raw" "$WORK/u8.wav"

extensible "$WORK/s16.wav" "$WORK/ext16.wav" pcm
play_capture "$WORK/ext16.wav"
what="extensible 16-bit stereo: the capture holds the data bytes whole"
expect_rc 0 "extensible 16-bit stereo" && check $CAP contains "$WORK/cap.raw" "$WORK/s16.raw"

# --- every format of the codec manager plays completely --------------------------------
# A sweep: no two stretches look alike, so the alignment is unique and a lost
# or repeated buffer anywhere shows. Most are made at 22.05 kHz mono, which
# the server resamples and spreads to two channels.
sox -n -r 22050 -c 1 -b 16 "$WORK/src.wav" synth 1.0 sine 150-4000 vol 0.6 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$WORK/src2.wav" synth 0.8 sine 150-4000 sine 4000-150 vol 0.6 2>/dev/null
# ffmpeg puts the frame's sample count in nBlockAlign (1152 or 576) and ends
# the data inside such a "block"; the codec's own layout has block 1. Both play.
mp3layout() { python3 "$HERE/lib/wavmake.py" blockalign "$1" "$2" 1; }
declare -A enc=(
  [float]="sox $WORK/src.wav -e floating-point -b 32 $WORK/float.wav"
  [float64]="sox $WORK/src2.wav -e floating-point -b 64 $WORK/float64.wav"
  [extfloat]="sox $WORK/src2.wav -e floating-point -b 32 $WORK/f32tmp.wav && extensible $WORK/f32tmp.wav $WORK/extfloat.wav float"
  [alaw]="sox $WORK/src.wav -e a-law $WORK/alaw.wav"
  [mulaw]="sox $WORK/src.wav -e u-law $WORK/mulaw.wav"
  [ima]="sox $WORK/src.wav -e ima-adpcm $WORK/ima.wav"
  [ima2]="sox $WORK/src2.wav -e ima-adpcm $WORK/ima2.wav"
  [msadpcm]="sox $WORK/src.wav -e ms-adpcm $WORK/msadpcm.wav"
  [msadpcm2]="sox $WORK/src2.wav -e ms-adpcm $WORK/msadpcm2.wav"
  [gsm]="sox $WORK/src.wav -r 8000 -e gsm-full-rate $WORK/gsm.wav"
  [mp3]="ffmpeg -loglevel error -y -i $WORK/src2.wav -c:a libmp3lame -b:a 128k $WORK/mp3tmp.wav && mp3layout $WORK/mp3tmp.wav $WORK/mp3.wav"
  [mp3mono]="ffmpeg -loglevel error -y -i $WORK/src.wav -c:a libmp3lame -b:a 64k $WORK/mp3tmp.wav && mp3layout $WORK/mp3tmp.wav $WORK/mp3mono.wav"
  [mp3ffmpeg]="ffmpeg -loglevel error -y -i $WORK/src2.wav -c:a libmp3lame -b:a 128k $WORK/mp3ffmpeg.wav"
)
for k in float float64 extfloat alaw mulaw ima ima2 msadpcm msadpcm2 gsm mp3 mp3mono mp3ffmpeg; do
    if ! eval "${enc[$k]}" >/dev/null 2>&1 || [ ! -s "$WORK/$k.wav" ]; then
        fail "$k: the test file could not be made"
        continue
    fi
    if ! reference "$WORK/$k.wav" "$WORK/$k.ref" 2>/dev/null; then
        fail "$k: no reference decode"
        continue
    fi
    play_capture "$WORK/$k.wav"
    expect_rc 0 "$k" || continue
    what="$k: the capture follows the whole decoded file, nothing missing at the start or the end"
    check $CAP match "$WORK/cap.raw" "$WORK/$k.ref" 0.9
done

# --- failures: the exit code, no hang, nothing played, the file untouched ---------------
head -c 30 "$WORK/s16.wav" >"$WORK/trunc.wav"
echo "not a wave file at all" >"$WORK/text.wav"
# PCM of 36 bits per sample: no device plays it.
python3 "$HERE/lib/wavmake.py" pcm36 "$WORK/odd.wav"
# A valid header with an empty data chunk.
python3 "$HERE/lib/wavmake.py" nodata "$WORK/empty.wav"
chmod 444 "$WORK/text.wav"
# failure_case NAME WANT ARGS...: WANT is an exit code or "0|1".
failure_case() {
    local name=$1 want=$2 sum=
    shift 2
    local file=${1:-}
    [ -f "$file" ] && sum=$(md5sum <"$file")
    play_capture "$@"
    case "|$want|" in
        *"|$RC|"*) pass ;;
        *) fail "$name: exit $RC, expected $want" ;;
    esac
    what="$name: nothing is played"
    check $CAP silent "$WORK/cap.raw"
    if [ -n "$sum" ] && [ "$(md5sum <"$file")" != "$sum" ]; then fail "$name: the file was changed"; fi
}
failure_case "no argument" 2
failure_case "empty argument" 2 ""
failure_case "empty argument, then a file" 2 "" "$WORK/s16.wav"
failure_case "missing file" 1 "$WORK/missing.wav"
failure_case "non-WAVE file" 1 "$WORK/text.wav"
failure_case "truncated file" 1 "$WORK/trunc.wav"
failure_case "format the device refuses" 1 "$WORK/odd.wav"
failure_case "file with no sample data" "0|1" "$WORK/empty.wav"

# --- the command line ---------------------------------------------------------------------
mkdir -p "$WORK/with blanks"
cp "$WORK/s16.wav" "$WORK/with blanks/a file.wav"
# (Further arguments are files to play too: tests/e2e/command_line.sh.)
play_capture "$WORK/with blanks/a file.wav"
what="a path with blanks: the file plays whole"
expect_rc 0 "path with blanks" && check $CAP contains "$WORK/cap.raw" "$WORK/s16.raw"
cmp -s "$WORK/s16.wav" "$WORK/with blanks/a file.wav" || fail "the file with blanks in its path was changed"

# --- interrupted ----------------------------------------------------------------------------
sox -n -r 44100 -c 2 -b 16 "$WORK/long.wav" synth 20 sine 440 vol 0.3 2>/dev/null
for sig in INT TERM; do
    n0=$(pulse_capture_size)
    "$BRISKO" "$WORK/long.wav" & pid=$!
    capture_wait "$n0" $((SECOND * 4 / 5))
    t0=$(date +%s%N)
    kill -"$sig" $pid
    for i in $(seq 40); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
    if kill -0 $pid 2>/dev/null; then
        kill -KILL $pid; wait $pid
        fail "SIG$sig: brisko still ran 2 s later"
        continue
    fi
    wait $pid; RC=$?
    ms=$(( ($(date +%s%N) - t0) / 1000000 ))
    want=$((128 + $(kill -l "$sig")))
    if [ "$RC" -ne "$want" ]; then fail "SIG$sig: exit status $RC, expected $want (ended by the signal)"; else pass; fi
    [ "$ms" -lt 1000 ] || fail "SIG$sig took $ms ms to end the program"
    # Stopped at once: the sink plays nothing more.
    # What the sink still held is played out within its latency.
    n0=$(pulse_capture_size); capture_wait "$n0" $((SECOND / 5))
    n0=$(pulse_capture_size); capture_wait "$n0" $((SECOND * 3 / 10))
    tail -c +$((n0 + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
    what="SIG$sig: nothing plays after the program ended"
    check $CAP silent "$WORK/cap.raw"
done

# --- the server dies mid-play, with no reconnect window (player_pulse_restart has the rest) ----
n0=$(pulse_capture_size)
"$BRISKO" --reconnect=0 "$WORK/long.wav" >"$WORK/out" 2>"$WORK/err" & pid=$!
capture_wait "$n0" $((SECOND * 4 / 5))
pulse_kill
t0=$(date +%s%N)
for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid; wait $pid
    fail "brisko still ran 2.5 s after the server died"
else
    wait $pid; RC=$?
    ms=$(( ($(date +%s%N) - t0) / 1000000 ))
    expect_rc 1 "server killed mid-play" && pass
    # The error is reported to the user (one line on stderr); nothing else.
    [ -s "$WORK/out" ] && fail "server killed mid-play: brisko wrote to stdout: $(head -c 300 "$WORK/out")"
    [ "$(wc -l <"$WORK/err")" -le 1 ] || fail "server killed mid-play: more than one line on stderr: $(head -c 300 "$WORK/err")"
    [ "$ms" -lt 1000 ] || fail "brisko took $ms ms to end after the server died"
fi

# --- no device at all ------------------------------------------------------------------------
pulse_stop
printf 'pcm.!default { type hw card 97 }\nctl.!default { type hw card 97 }\n' >"$WORK/noalsa.conf"
sum=$(md5sum <"$WORK/u8.wav")
PULSE_SERVER=unix:$WORK/nothing ALSA_CONFIG_PATH=$WORK/noalsa.conf run "$WORK/u8.wav"
expect_rc 1 "no device at all" && pass
[ "$(md5sum <"$WORK/u8.wav")" = "$sum" ] || fail "no device: the file was changed"

checks_summary player_pulse
