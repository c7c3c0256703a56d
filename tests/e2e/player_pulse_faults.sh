#!/usr/bin/env bash
# The brisko program against a private PulseAudio daemon that misbehaves:
# stopped (SIGSTOP) in the middle of a play or before the program starts,
# and fifty players started at the same moment.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
. "$HERE/lib/alsa.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-faults.XXXXXX")
trap '[ -n "${PULSE_PID:-}" ] && kill -CONT "$PULSE_PID" 2>/dev/null; alsa_cleanup; pulse_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"
. "$HERE/lib/wait.sh"

pulse_start "$WORK/pulse" || { echo "player_pulse_faults: no private PulseAudio daemon" >&2; exit 1; }
# ALSA's default plays through the same server, as on a desktop.
alsa_pulse_start "$WORK/alsa"

sox -n -r 44100 -c 2 -b 16 "$WORK/long.wav" synth 8 sine 440 vol 0.5 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$WORK/short.wav" synth 0.5 sine 440 vol 0.5 2>/dev/null

# Checks what wait_end LIMIT saw for the case WHAT (MS: ms from T0 to its
# end): exit 1, in under 6 s.
ended_with_error() {
    if [ "$RC" -eq 124 ]; then
        fail "$1: brisko still ran $2 s later"
    elif [ "$RC" -ne 1 ]; then
        fail "$1: exit $RC, expected 1"
    elif [ "$MS" -ge 6000 ]; then
        fail "$1: brisko took $MS ms to end"
    else
        pass
    fi
}

# --- the server stops answering mid-play ---------------------------------------------------
"$BRISKO" "$WORK/long.wav" >"$WORK/out" 2>"$WORK/err" &
pid=$!
wait_capture $((44100 * 4)) 4
kill -STOP "$PULSE_PID"
T0=$(date +%s%N)
wait_end "$pid" 15
MS=$(ms_since "$T0")
kill -CONT "$PULSE_PID"
ended_with_error "server stopped mid-play" 15
[ "$(wc -l <"$WORK/err")" -le 1 ] || fail "server stopped mid-play: more than one line on stderr: $(head -c 300 "$WORK/err")"

# --- the server is stopped before the program starts -----------------------------------------
# It takes the connection (the kernel queues it) and never answers; ALSA's
# default would wait on it through the pulse plugin.
kill -STOP "$PULSE_PID"
T0=$(date +%s%N)
"$BRISKO" "$WORK/short.wav" >"$WORK/out" 2>"$WORK/err" &
wait_end $! 40
MS=$(ms_since "$T0")
kill -CONT "$PULSE_PID"
ended_with_error "server stopped before the start" 40

# The server plays again once it goes on.
timeout -k 2 30 "$BRISKO" "$WORK/short.wav" >/dev/null 2>&1
RC=$?
[ "$RC" -eq 0 ] && pass || fail "after the server went on: exit $RC, expected 0"

# --- fifty players started at once ------------------------------------------------------------
pids=()
for i in $(seq 50); do
    timeout -k 2 60 "$BRISKO" "$WORK/short.wav" >"$WORK/out.$i" 2>&1 &
    pids+=($!)
done
ok=0
codes=
for p in "${pids[@]}"; do
    if wait "$p"; then ok=$((ok + 1)); else codes="$codes $?"; fi
done
if [ "$ok" -eq 50 ]; then
    pass
else
    fail "fifty players at once: $ok exited 0; the others:$codes; $(cat "$WORK"/out.* | sort | uniq -c | head -3)"
fi

checks_summary player_pulse_faults
