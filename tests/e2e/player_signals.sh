#!/usr/bin/env bash
# The brisko program under termination signals, against a private PulseAudio
# daemon: a signal at any moment ends the program by that signal (never by a
# crash or a normal exit) within a second; SIGUSR1/SIGUSR2 never disarm
# Ctrl-C; a damaged codec manager beside the program is no codec manager.
# SIGINT_RUNS sets how many start-up interrupts are tried (default 80).
set -u
# Job control: background jobs start with SIGINT at its default, as from a
# terminal (without it they start with SIGINT ignored, and a signal that
# comes before the program has set up would be lost). The shell's reports of
# jobs ended by a signal are not wanted: stderr carries the failures only.
set -m
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-signals.XXXXXX")
trap 'pulse_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

pulse_start "$WORK/pulse" || { echo "player_signals: no private PulseAudio daemon" >&2; exit 1; }

sox -n -r 44100 -c 2 -b 16 -e signed "$WORK/long.wav" synth 3 sine 440 vol 0.5 2>/dev/null

# Starts brisko FILE in the background; sets PID. Returns once the process
# runs the program: a signal sent before the exec would reach the shell's
# child, which ignores SIGINT as a background job, and not the program.
start() {
    "$BRISKO" "$@" >"$WORK/out" 2>"$WORK/err" &
    PID=$!
    local i
    for i in $(seq 500); do
        [ "$(readlink "/proc/$PID/exe" 2>/dev/null)" = "$BRISKO" ] && return
        kill -0 "$PID" 2>/dev/null || return
        sleep 0.002
    done
}

# Waits at most LIMIT seconds for PID to end; sets RC (or 255 when it did
# not end in time, and then kills it).
finish() {
    local limit=$1 i
    for i in $(seq $((limit * 100))); do
        kill -0 "$PID" 2>/dev/null || break
        sleep 0.01
    done
    if kill -0 "$PID" 2>/dev/null; then
        # What each thread waits in, for the report.
        LATE_THREADS=$(for t in /proc/"$PID"/task/*; do
            printf '%s:%s ' "$(cat "$t/comm" 2>/dev/null)" "$(cat "$t/wchan" 2>/dev/null)"
        done)
        kill -KILL "$PID" 2>/dev/null
        wait "$PID" 2>/dev/null
        RC=255
        return
    fi
    wait "$PID" 2>/dev/null
    RC=$?
}

sig_rc() { echo $((128 + $(kill -l "$1"))); }

# --- SIGINT at random moments of the start-up ----------------------------------------
runs=${SIGINT_RUNS:-80}
crashes=0
wrong=0
late=0
for n in $(seq "$runs"); do
    start "$WORK/long.wav"
    # 0 to 30 ms after the start: before, during and after the device opens.
    sleep "0.0$(printf '%02d' $((RANDOM % 31)))"
    kill -INT "$PID" 2>/dev/null
    finish 1 2>/dev/null
    case $RC in
        130) ;;
        255) late=$((late + 1)); echo "run $n: still running 1 s after the signal; threads: $LATE_THREADS" >&2 ;;
        134 | 135 | 136 | 139) crashes=$((crashes + 1)); echo "run $n: exit $RC: $(head -c 300 "$WORK/err")" >&2 ;;
        *) wrong=$((wrong + 1)); echo "run $n: exit $RC" >&2 ;;
    esac
done
what="SIGINT during start-up ($runs runs): $crashes crashes, $late not ended within 1 s, $wrong other exits"
check [ $((crashes + late + wrong)) -eq 0 ]

# --- each termination signal in mid-play stops the sound at once ---------------------
for s in INT TERM HUP; do
    start "$WORK/long.wav"
    sleep 0.5
    kill -"$s" "$PID"
    finish 1 2>/dev/null
    what="SIG$s in mid-play ends the program by the signal within 1 s (exit $RC)"
    check [ "$RC" -eq "$(sig_rc "$s")" ]
done

# --- SIGUSR1/SIGUSR2 do not disarm Ctrl-C ------------------------------------------------
# The user signals keep their usual meaning: whatever they do, a SIGINT after
# them still ends the program by SIGINT; it never plays on to the end.
for s in USR1 USR2; do
    start "$WORK/long.wav"
    sleep 0.3
    kill -"$s" "$PID" 2>/dev/null
    sleep 0.1
    kill -INT "$PID" 2>/dev/null
    finish 1 2>/dev/null
    what="SIG$s then SIGINT: ended by a signal, not by playing on (exit $RC)"
    check [ "$RC" -eq "$(sig_rc "$s")" -o "$RC" -eq 130 ]
done

# --- a damaged codec manager beside the program -------------------------------------------
LIB=$(dirname "$BRISKO")/libbriskoacm.so
if [ -f "$LIB" ]; then
    mkdir -p "$WORK/bin"
    cp "$BRISKO" "$WORK/bin/brisko"
    # Cut inside its loaded segments, as an interrupted copy leaves it.
    seg_end=0
    while read -r off filesz; do
        [ $((off + filesz)) -gt "$seg_end" ] && seg_end=$((off + filesz))
    done < <(readelf -lW "$LIB" | awk '$1 == "LOAD" { print $2, $5 }')
    head -c $((seg_end * 2 / 3)) "$LIB" >"$WORK/bin/libbriskoacm.so"
    sox -n -r 44100 -c 2 -b 16 -e signed "$WORK/short.wav" synth 0.3 sine 440 vol 0.5 2>/dev/null
    sox "$WORK/short.wav" -e ima-adpcm "$WORK/ima.wav" 2>/dev/null
    timeout -k 2 20 "$WORK/bin/brisko" "$WORK/short.wav" >/dev/null 2>&1
    RC=$?
    what="PCM with a truncated codec manager beside the program plays (exit $RC)"
    check [ "$RC" -eq 0 ]
    timeout -k 2 20 "$WORK/bin/brisko" "$WORK/ima.wav" >/dev/null 2>&1
    RC=$?
    what="a compressed file with a truncated codec manager is a failure, not a crash (exit $RC)"
    check [ "$RC" -eq 1 ]
else
    echo "player_signals: no codec manager built; its damaged-copy checks are skipped"
fi

checks_summary player_signals
