#!/usr/bin/env bash
# Streams on the built program, against a private PulseAudio daemon whose
# real-time pipe sink is captured: ffmpeg -re and sox writing into a pipe,
# arecord from ALSA's null device stopped by a signal, a FIFO, a process
# substitution, a producer that stalls and goes on, one that dies mid-file.
# What reached the sink is compared with the samples the producer sent.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
CAP="python3 $HERE/lib/capture.py"
CL="python3 $HERE/lib/cmdline.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-streams.XXXXXX")
trap 'pulse_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"
for t in ffmpeg sox arecord python3; do
    command -v $t >/dev/null || { echo "streams: $t is missing" >&2; exit 1; }
done
pulse_start "$WORK/pulse" || { echo "streams: no private PulseAudio daemon" >&2; exit 1; }
# Nothing of a stream may land in the temporary folder.
mkdir -p "$WORK/tmp"
export TMPDIR=$WORK/tmp

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
SECOND=$((44100 * 4))
grow_wait() {  # FILE MARK BYTES: until FILE has grown by BYTES past MARK (bounded)
    local target=$(($2 + $3)) i
    for i in $(seq 500); do
        [ "$(size_of "$1")" -ge "$target" ] && return 0
        sleep 0.02
    done
    fail "the sink stopped rendering"
    return 1
}
# Sound in the capture since MARK (a sample above the silence threshold).
sounding_since() {
    tail -c +$(($1 + 1)) "$PULSE_CAPTURE" >"$WORK/since.raw"
    ! $CAP silent "$WORK/since.raw" 2>/dev/null
}
# capture_run RC CASE -- COMMAND...: runs the shell COMMAND (a pipeline into
# brisko) with a time limit; brisko's exit (the pipeline's last) must be RC.
# What the sink rendered meanwhile lands in $WORK/cap.raw; stderr in $WORK/err.
capture_run() {
    local want=$1 name=$2 start end
    shift 3
    start=$(size_of "$PULSE_CAPTURE")
    grow_wait "$PULSE_CAPTURE" "$start" $((SECOND / 10))
    timeout -k 2 60 bash -c "$*" >"$WORK/out" 2>"$WORK/err"
    RC=$?
    end=$(size_of "$PULSE_CAPTURE")
    grow_wait "$PULSE_CAPTURE" "$end" $((SECOND * 2 / 5))
    tail -c +$((start + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
    if [ "$RC" -ne "$want" ]; then
        fail "$name: exit $RC, expected $want; stderr: $(head -c 300 "$WORK/err")"
        return 1
    fi
    pass
}
holds() {  # CASE EXPECTED_RAW: the capture holds it whole, silence around
    what="$1: the sink played the stream whole, in order, alone"
    check $CAP contains "$WORK/cap.raw" "$2"
}

# Noise, so that no stretch of the reference looks like another.
sox -n -r 44100 -c 2 -b 16 "$WORK/noise.wav" synth 3 whitenoise vol 0.5 2>/dev/null
$CAP data "$WORK/noise.wav" "$WORK/noise.raw"
export B=$BRISKO W=$WORK

# --- live producers --------------------------------------------------------------------------
capture_run 0 "ffmpeg -re into a pipe" -- \
    'ffmpeg -nostdin -hide_banner -loglevel error -re -i "$W/noise.wav" -f wav - | "$B" -v -'
holds "ffmpeg -re into a pipe" "$WORK/noise.raw"

capture_run 0 "sox into a pipe" -- 'sox "$W/noise.wav" -t wav - 2>/dev/null | "$B" -v -'
holds "sox into a pipe (sizes 0x7ffff000)" "$WORK/noise.raw"

capture_run 0 "a FIFO named as the file" -- \
    'mkfifo "$W/in.fifo"; (sox "$W/noise.wav" -t wav - 2>/dev/null >"$W/in.fifo" &); "$B" -v "$W/in.fifo"; rm -f "$W/in.fifo"'
holds "a FIFO named as the file" "$WORK/noise.raw"

capture_run 0 "a process substitution, the bare form" -- '"$B" <(cat "$W/noise.wav")'
holds "a process substitution" "$WORK/noise.raw"

capture_run 0 "/dev/stdin named as the file" -- 'cat "$W/noise.wav" | "$B" -v /dev/stdin'
holds "/dev/stdin" "$WORK/noise.raw"

# --start reads forward to its frame; --end stops there (0.5 s = 22050 frames, 1 s = 44100).
$CL slice "$WORK/noise.raw" "$WORK/ex.raw" 22050 44100
capture_run 0 "--start and --end on a pipe" -- 'cat "$W/noise.wav" | "$B" -v --start=0.5 --end=1 -'
holds "--start=0.5 --end=1 on a pipe: frames 22050 to 44099" "$WORK/ex.raw"

# --- a producer that stalls: the sound starts before the stream ends, waits, goes on ----------
# The first second, then nothing until the sink has played sound; then the rest.
head -c $((44 + SECOND)) "$WORK/noise.wav" >"$WORK/part1"
tail -c +$((44 + SECOND + 1)) "$WORK/noise.wav" >"$WORK/part2"
start=$(size_of "$PULSE_CAPTURE")
mkfifo "$WORK/stall.fifo"
timeout -k 2 60 "$BRISKO" -v - <"$WORK/stall.fifo" >"$WORK/out" 2>"$WORK/err" &
pid=$!
exec 9>"$WORK/stall.fifo"
cat "$WORK/part1" >&9
played_early=0
for i in $(seq 250); do
    if sounding_since "$start"; then played_early=1; break; fi
    sleep 0.02
done
sleep 1.5 # past the first second: the output runs dry and waits
cat "$WORK/part2" >&9
exec 9>&-
wait "$pid"
RC=$?
end=$(size_of "$PULSE_CAPTURE")
grow_wait "$PULSE_CAPTURE" "$end" $((SECOND * 2 / 5))
tail -c +$((start + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
[ "$RC" -eq 0 ] && pass || fail "a stalled pipe: exit $RC: $(head -c 300 "$WORK/err")"
[ "$played_early" -eq 1 ] && pass || fail "a stalled pipe: no sound before the rest of the stream came"
what="a stalled pipe: every sample once, in order, only silence in the gap"
check $CAP gapped "$WORK/cap.raw" "$WORK/noise.raw"

# --- the end of a stream ---------------------------------------------------------------------
# arecord from ALSA's null device writes sizes 0x80000000: its end (SIGINT) ends the play.
capture_run 0 "arecord stopped by a signal" -- \
    '{ arecord -q -D null -f cd -t wav - & echo $! >"$W/ar.pid"; wait; } | "$B" - & sleep 1.5; kill -INT "$(cat "$W/ar.pid")"; wait $!'
[ ! -s "$WORK/err" ] && pass || fail "arecord stopped by a signal: printed $(head -c 300 "$WORK/err")"

# A header without sizes and nothing after it: a stream without samples, played.
head -c 44 "$WORK/noise.wav" | python3 -c 'import sys; h = sys.stdin.buffer.read(); sys.stdout.buffer.write(h[:4] + b"\xff" * 4 + h[8:40] + b"\xff" * 4)' >"$WORK/empty.hdr"
cat "$WORK/empty.hdr" | timeout 30 "$BRISKO" - >"$WORK/out" 2>"$WORK/err"
RC=${PIPESTATUS[1]}
[ "$RC" -eq 0 ] && [ ! -s "$WORK/err" ] && pass || fail "a stream without samples: exit $RC, $(head -c 200 "$WORK/err")"

# A producer that dies mid-file (the header declares the whole length): exit 1, -v says why.
capture_run 1 "a producer dying mid-file" -- 'head -c $((44 + 2 * 176400)) "$W/noise.wav" | "$B" -v -'
what="a producer dying mid-file: -v says the stream ended before its data"
check grep -q "standard input: .*ended before" "$WORK/err"
# The failure stops the device at once: what was still queued (up to the
# ring, 4 x 32 KiB) is not played; the first half second is.
$CL slice "$WORK/noise.raw" "$WORK/ex.raw" 0 22050
what="a producer dying mid-file: what came before was played"
check $CAP whole "$WORK/cap.raw" "$WORK/ex.raw"

# --- usage -------------------------------------------------------------------------------------
# A pipe is read once; a redirected file is no stream and may repeat.
cat "$WORK/noise.wav" | timeout 10 "$BRISKO" --repeat=1 - >"$WORK/out" 2>"$WORK/err"
RC=${PIPESTATUS[1]}
[ "$RC" -eq 2 ] && grep -q -- "--repeat" "$WORK/err" && pass || fail "--repeat with a pipe: exit $RC, $(cat "$WORK/err")"
cat "$WORK/noise.wav" | timeout 10 "$BRISKO" - /dev/stdin >"$WORK/out" 2>"$WORK/err"
RC=${PIPESTATUS[1]}
[ "$RC" -eq 2 ] && grep -q "named twice" "$WORK/err" && pass || fail "- and /dev/stdin: exit $RC, $(cat "$WORK/err")"
timeout 30 "$BRISKO" -d null --end=0.1 --repeat=1 - <"$WORK/noise.wav" >"$WORK/out" 2>"$WORK/err"
RC=$?
[ "$RC" -eq 0 ] && pass || fail "--repeat with a redirected file: exit $RC, $(cat "$WORK/err")"

[ -z "$(ls -A "$WORK/tmp")" ] && pass || fail "streams left files in the temporary folder: $(ls -A "$WORK/tmp")"
checks_summary streams
