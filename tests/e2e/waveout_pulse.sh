#!/usr/bin/env bash
# Plays short wave files through the wave file source -> wave-out chain
# (waveout_play, built beside the brisko program given as $1) into a private
# PulseAudio daemon whose pipe sink (s16le, stereo, 44.1 kHz, real-time
# clock) captures every rendered byte, and checks that the capture holds each
# file's data whole, in order and alone, in each callback mode.
set -u
PLAY=$(dirname "$(readlink -f "$1")")/waveout_play
HERE=$(cd "$(dirname "$0")" && pwd)
LIB=$HERE/lib
. "$LIB/pulse.sh"
CAP="python3 $LIB/capture.py"

if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "waveout_pulse: pulseaudio is not installed (scripts/bootstrap.sh installs it)" >&2
    exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-waveout.XXXXXX")
trap 'pulse_cleanup; rm -rf "$WORK"' EXIT
. "$LIB/checks.sh"

pulse_start "$WORK/pulse" || { echo "waveout_pulse: no private PulseAudio daemon" >&2; exit 1; }
# Audio goes over the socket: with several daemons at once (parallel test
# runs) the client's shared-memory attach now and then fails and says so.
printf 'enable-shm = no\nautospawn = no\n' >"$WORK/client.conf"
export PULSE_CLIENTCONFIG=$WORK/client.conf

# Bytes of sink output per second, and the silence wanted on either side.
RATE_BYTES=$((44100 * 4))
MARGIN=$((RATE_BYTES / 5))

# Waits until the sink has rendered at least BYTES more than it had at the
# call (it renders silence while nothing plays); at most 5 s.
wait_rendered() {
    local want=$(( $(pulse_capture_size) + $1 )) i
    for i in $(seq 100); do
        [ "$(pulse_capture_size)" -ge "$want" ] && return 0
        sleep 0.05
    done
    echo "waveout_pulse: the sink stopped rendering" >&2
    return 1
}

# make_wave FILE FRAMES SEED: 16-bit stereo 44.1 kHz PCM whose samples are a
# pseudo-random pattern kept away from silence, so that any lost, repeated
# or reordered frame shows.
make_wave() {
    python3 - "$1" "$2" "$3" <<'PY'
import random, struct, sys
path, frames, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
samples = []
for _ in range(frames * 2):
    v = rng.randint(1000, 20000)
    samples.append(v if rng.random() < 0.5 else -v)
data = struct.pack("<%dh" % len(samples), *samples)
fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
}

# play NAME FILE MODE: plays FILE, then checks the capture of that run.
play() {
    local name=$1 file=$2 mode=$3 before rc
    wait_rendered "$MARGIN" || { fail "$name: no sink output before the run"; return; }
    before=$(pulse_capture_size)
    timeout -k 2 30 "$PLAY" "$file" "$mode" >"$WORK/out" 2>"$WORK/err"
    rc=$?
    wait_rendered "$MARGIN" || { fail "$name: no sink output after the run"; return; }
    if [ "$rc" -ne 0 ]; then
        fail "$name: exit $rc: $(head -c 300 "$WORK/err")"
        return
    fi
    [ -s "$WORK/out" ] || [ -s "$WORK/err" ] && fail "$name printed: $(head -c 300 "$WORK/out" "$WORK/err")"
    # What was rendered before the call is silence; keep some of it.
    local from=$(( before > MARGIN ? before - MARGIN : 0 ))
    tail -c +$((from + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
    $CAP data "$file" "$WORK/expected.raw"
    if $CAP contains "$WORK/cap.raw" "$WORK/expected.raw"; then
        pass
    else
        fail "$name: the capture does not hold the file's data whole, in order and alone"
    fi
}

# Several buffers of 2048 bytes and a part buffer; and less than one buffer.
make_wave "$WORK/long.wav" 22050 1
make_wave "$WORK/short.wav" 300 2
for mode in window thread callback; do
    play "$mode mode, 0.5 s" "$WORK/long.wav" "$mode"
done
play "window mode, shorter than one buffer" "$WORK/short.wav" window

checks_summary waveout_pulse
