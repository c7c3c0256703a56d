#!/usr/bin/env bash
# The brisko program while the sound server changes under it, against a
# private PulseAudio daemon: the daemon killed mid-play and started again
# within the reconnect window (the play goes on, nothing lost, only what the
# old server played after its last report played again), not within it (exit
# 1 with the reason; player_pulse has the window off); the stream moved
# to another sink and that sink removed (the server moves it back). The
# file's frames are numbered (lib/frames.py), so the sinks' captures tell
# what was lost and what came twice.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
. "$HERE/lib/checks.sh"
. "$HERE/lib/wait.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-restart.XXXXXX")
SECOND_READER=
trap '[ -n "$SECOND_READER" ] && kill "$SECOND_READER" 2>/dev/null; pulse_cleanup; rm -rf "$WORK"' EXIT
FRAMES="python3 $HERE/lib/frames.py"
RATE_BYTES=176400  # a second of the sink's s16 stereo at 44.1 kHz

pulse_start "$WORK/pulse" || { echo "player_pulse_restart: no private PulseAudio daemon" >&2; exit 1; }
$FRAMES make "$WORK/four.wav" 4
TOTAL=$((44100 * 4))

# --- killed 1.5 s in, back 0.3 s later: plays on -------------------------------------------
# Without -v: a lost device would say so in one line.
"$BRISKO" "$WORK/four.wav" >"$WORK/out" 2>"$WORK/err" &
pid=$!
wait_capture $((RATE_BYTES * 3 / 2)) || fail "restart: no sound reached the sink"
pulse_kill
sleep 0.3
cp "$PULSE_CAPTURE" "$WORK/before.raw"
pulse_start "$WORK/pulse" || { echo "player_pulse_restart: the daemon did not start again" >&2; exit 1; }
wait_end "$pid" 15
sleep 0.2
counts=$($FRAMES count "$TOTAL" "$WORK/before.raw" "$PULSE_CAPTURE")
echo "restart within the window: exit $RC, $counts"
read -r _ lost _ repeated _ stray _ first <<<"$counts"
[ "$RC" -eq 0 ] && pass || fail "restart: exit $RC, expected 0; stderr: $(head -c 300 "$WORK/err")"
[ ! -s "$WORK/err" ] && pass || fail "restart: the program said something: $(head -c 300 "$WORK/err")"
[ "$lost" -eq 0 ] && pass || fail "restart: $lost frames never reached a sink"
[ "$stray" -eq 0 ] && pass || fail "restart: $stray frames that the file does not hold"
# Played twice: at most what the old server played after its last report
# (the count goes on by the clock up to a second between two reports).
[ "$repeated" -le $((44100 * 3 / 2)) ] && pass || fail "restart: $repeated frames played twice"

# --- killed and not back within the window ----------------------------------------------
"$BRISKO" -v --reconnect=0.5 "$WORK/four.wav" >"$WORK/out" 2>"$WORK/err" &
pid=$!
wait_capture $((RATE_BYTES / 2)) || fail "past the window: no sound reached the sink"
pulse_kill
T0=$(date +%s%N)
wait_end "$pid" 10
ms=$(ms_since "$T0")
echo "past a window of 0.5 s: exit $RC after $ms ms: $(tail -n 1 "$WORK/err")"
[ "$RC" -eq 1 ] && pass || fail "past the window: exit $RC, expected 1"
[ "$ms" -lt 3000 ] && pass || fail "past the window: the program took $ms ms to end"
grep -q "did not come back" "$WORK/err" && pass || fail "past the window: -v gave no reason: $(head -c 300 "$WORK/err")"
pulse_start "$WORK/pulse" || { echo "player_pulse_restart: the daemon did not start again" >&2; exit 1; }

# --- moved to another sink, which is then removed ----------------------------------------
mkfifo "$WORK/second.fifo"
cat "$WORK/second.fifo" >"$WORK/second.raw" </dev/null &
SECOND_READER=$!
module=$(pactl load-module module-pipe-sink file="$WORK/second.fifo" sink_name=second \
    use_system_clock_for_timing=yes format=s16le rate=44100 channels=2)
: >"$WORK/before.raw"
start=$(pulse_capture_size)
"$BRISKO" "$WORK/four.wav" >"$WORK/out" 2>"$WORK/err" &
pid=$!
wait_capture $RATE_BYTES || fail "move: no sound reached the sink"
input=$(pactl list short sink-inputs | awk 'NR == 1 { print $1 }')
pactl move-sink-input "$input" second || fail "move: pactl could not move the stream"
sleep 1
pactl unload-module "$module" || fail "move: the second sink could not be removed"
wait_end "$pid" 15
sleep 0.2
tail -c +$((start + 1)) "$PULSE_CAPTURE" >"$WORK/first.raw"
counts=$($FRAMES count "$TOTAL" "$WORK/first.raw" "$WORK/second.raw")
echo "moved, then its sink removed: exit $RC, $counts"
read -r _ lost _ repeated _ stray _ first <<<"$counts"
[ "$RC" -eq 0 ] && pass || fail "move: exit $RC, expected 0; stderr: $(head -c 300 "$WORK/err")"
# The server drops what the sink it leaves still held: a little, at each move.
[ "$lost" -le 8820 ] && pass || fail "move: $lost frames never reached a sink"
[ "$stray" -eq 0 ] && pass || fail "move: $stray frames that the file does not hold"

checks_summary player_pulse_restart
