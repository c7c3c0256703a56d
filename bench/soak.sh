#!/usr/bin/env bash
# Soak run of the brisko program against a private PulseAudio daemon: many
# plays of short files one after another and in parallel batches, with
# random SIGINT/SIGTERM, the server killed and restarted, and the server
# stalled (SIGSTOP) and resumed. Ends by itself and prints one summary line:
#
#   soak: runs=N exit0=.. exit1=.. sigint=.. sigterm=.. other=.. hangs=.. crashes=.. files_changed=.. ...
#
# A run that is still alive HANG_S seconds after its start is a hang (killed);
# a run that ends by a signal it was not sent (abort, bus error, segfault, ...)
# is a crash; "other" counts any other exit code. The exit status is 0 when
# there was no hang, no crash, no other exit and no file changed.
#
# Usage: bench/soak.sh BRISKO [RUNS]   (RUNS default 1000; takes a few minutes)
set -u
BRISKO=$(readlink -f "${1:?usage: soak.sh BRISKO [RUNS]}")
RUNS=${2:-1000}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../tests/e2e/lib/pulse.sh"

HANG_S=${HANG_S:-10}
BATCH=${BATCH:-12}
STALL_S=${STALL_S:-12}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-soak.XXXXXX")
trap 'kill -CONT "${PULSE_PID:-0}" 2>/dev/null; pulse_stop; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/res" "$WORK/files"

pulse_start "$WORK/pulse" >/dev/null 2>&1 || { echo "soak: no private PulseAudio daemon" >&2; exit 2; }

# --- the files ----------------------------------------------------------------------------
F=$WORK/files
sox -n -r 44100 -c 2 -b 16 -e signed "$F/s16.wav" synth 0.25 sine 440 vol 0.5 2>/dev/null
sox -n -r 22050 -c 1 -b 8 -e unsigned "$F/u8.wav" synth 0.15 sine 660 vol 0.5 2>/dev/null
sox -n -r 48000 -c 2 -b 32 -e floating-point "$F/f32.wav" synth 0.2 sine 330 vol 0.5 2>/dev/null
sox -n -r 44100 -c 2 -b 16 -e signed "$F/src.wav" synth 0.3 sine 550 vol 0.5 2>/dev/null
sox "$F/src.wav" -e ima-adpcm "$F/ima.wav" 2>/dev/null
sox -n -r 44100 -c 2 -b 24 -e signed "$F/s24.wav" synth 0.1 sine 880 vol 0.5 2>/dev/null
rm -f "$F/src.wav"
FILES=("$F"/*.wav)
(cd "$F" && md5sum ./*.wav) >"$WORK/files.md5"

# --- one run --------------------------------------------------------------------------------
# run_one INDEX SIGNAL DELAY_S: plays a random file; sends SIGNAL (INT, TERM
# or -) after DELAY_S; writes "rc sent" to res/INDEX.
run_one() {
    local idx=$1 sig=$2 delay=$3 file=${FILES[$((RANDOM % ${#FILES[@]}))]} pid t=0 rc
    env --default-signal=INT "$BRISKO" "$file" >/dev/null 2>&1 &
    pid=$!
    if [ "$sig" != - ]; then
        sleep "$delay"
        kill -"$sig" "$pid" 2>/dev/null
    fi
    while kill -0 "$pid" 2>/dev/null; do
        sleep 0.05
        t=$((t + 1))
        if [ "$t" -ge $((HANG_S * 20)) ]; then
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            echo "hang $sig" >"$WORK/res/$idx"
            return
        fi
    done
    wait "$pid" 2>/dev/null
    rc=$?
    echo "$rc $sig" >"$WORK/res/$idx"
}

# A random signal for about one run in four, sent 0-399 ms after the start.
random_signal() {
    case $((RANDOM % 8)) in
        0) echo "INT 0.$(printf '%03d' $((RANDOM % 400)))" ;;
        1) echo "TERM 0.$(printf '%03d' $((RANDOM % 400)))" ;;
        *) echo "- 0" ;;
    esac
}

start_s=$(date +%s)
n=0
kills=0
stalls=0
SEQ=$((RUNS * 2 / 5))

# --- in a row ---------------------------------------------------------------------------------
while [ "$n" -lt "$SEQ" ]; do
    read -r sig delay < <(random_signal)
    run_one "$n" "$sig" "$delay"
    n=$((n + 1))
done

# --- parallel batches, some with the server killed or stalled under them ----------------------
batch=0
while [ "$n" -lt "$RUNS" ]; do
    size=$BATCH
    [ $((n + size)) -gt "$RUNS" ] && size=$((RUNS - n))
    pids=()
    for i in $(seq "$size"); do
        read -r sig delay < <(random_signal)
        run_one "$n" "$sig" "$delay" &
        pids+=($!)
        n=$((n + 1))
    done
    case $((batch % 10)) in
        3)  # the server dies under the players and comes back
            sleep 0.$((RANDOM % 3 + 1))
            pulse_kill 2>/dev/null
            kills=$((kills + 1))
            wait "${pids[@]}" 2>/dev/null
            pulse_start "$WORK/pulse" >/dev/null 2>&1 || { echo "soak: the server did not come back" >&2; break; }
            ;;
        7)  # the server stops answering for a while, then answers again
            sleep 0.$((RANDOM % 3 + 1))
            kill -STOP "$PULSE_PID"
            stalls=$((stalls + 1))
            sleep "$STALL_S"
            kill -CONT "$PULSE_PID"
            wait "${pids[@]}" 2>/dev/null
            ;;
        *) wait "${pids[@]}" 2>/dev/null ;;
    esac
    batch=$((batch + 1))
done

# --- the summary ------------------------------------------------------------------------------
ok=0 failed=0 sigint=0 sigterm=0 other=0 hangs=0 crashes=0 total=0
for r in "$WORK"/res/*; do
    read -r rc sent <"$r"
    total=$((total + 1))
    case $rc in
        hang) hangs=$((hangs + 1)) ;;
        0) ok=$((ok + 1)) ;;
        1) failed=$((failed + 1)) ;;
        130) if [ "$sent" = INT ]; then sigint=$((sigint + 1)); else crashes=$((crashes + 1)); fi ;;
        143) if [ "$sent" = TERM ]; then sigterm=$((sigterm + 1)); else crashes=$((crashes + 1)); fi ;;
        *) if [ "$rc" -gt 128 ]; then crashes=$((crashes + 1)); else other=$((other + 1)); fi ;;
    esac
done
changed=$( (cd "$F" && md5sum -c --quiet "$WORK/files.md5" 2>/dev/null) | grep -c FAILED)
elapsed=$(($(date +%s) - start_s))
echo "soak: runs=$total exit0=$ok exit1=$failed sigint=$sigint sigterm=$sigterm other=$other" \
    "hangs=$hangs crashes=$crashes files_changed=$changed" \
    "(in a row $SEQ, parallel batches of $BATCH, server killed $kills, stalled $stalls x ${STALL_S}s; ${elapsed}s)"
[ $((hangs + crashes + other + changed)) -eq 0 ]
