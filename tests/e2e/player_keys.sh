#!/usr/bin/env bash
# The brisko program driven by keys on a terminal (a tmux pane), against a
# private PulseAudio daemon whose sink records what it plays: each key's
# effect is found in the capture, frame for frame against the files (noise,
# so that every stretch of samples occurs once); the terminal's settings
# (stty -a) are the same after every way out; without a terminal the
# program reads no keys and starts no thread for them.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
. "$HERE/lib/checks.sh"
CONTROL="python3 $HERE/lib/control.py"

command -v tmux >/dev/null || { echo "player_keys: skipped, no tmux (scripts/bootstrap.sh installs it)"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-keys.XXXXXX")
TM=(tmux -L "brisko-keys-$$" -f /dev/null)
trap '"${TM[@]}" kill-server 2>/dev/null; pulse_cleanup; rm -rf "$WORK"' EXIT

pulse_start "$WORK/pulse" || { echo "player_keys: no private PulseAudio daemon" >&2; exit 1; }

$CONTROL noise "$WORK/a.wav" 25 1
$CONTROL noise "$WORK/b.wav" 5 2
$CONTROL noise "$WORK/c.wav" 1 3
RATE=44100
SEC=$RATE

# The pane's shell, with the private daemon's environment and nothing of the user's.
"${TM[@]}" new-session -d -s t -x 160 -y 10 -c "$WORK" \
    "env -i PATH=$PATH HOME=$HOME XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PULSE_SERVER=$PULSE_SERVER TERM=xterm bash --norc --noprofile"
PANE_PID=$("${TM[@]}" display -p -t t '#{pane_pid}')
keys() { "${TM[@]}" send-keys -t t "$@"; }

# Runs brisko ARGS in the pane, stty -a around it; returns once it runs (PID).
run() {
    rm -f "$WORK/rc" "$WORK/stty.before" "$WORK/stty.after"
    # A shell that goes on after a Ctrl-C of the program, to note how it ended.
    keys "bash --norc -c 'trap : INT; stty -a >stty.before; $BRISKO $* 2>err; echo \$? >rc; stty -a >stty.after'" Enter
    PID=
    local i
    for i in $(seq 500); do
        PID=$(pgrep -s "$PANE_PID" -x brisko | head -1)
        [ -n "$PID" ] && break
        [ -e "$WORK/rc" ] && break
        sleep 0.01
    done
}
# Waits (at most 15 s) for the run to end; sets RC.
ended() {
    local i
    for i in $(seq 1500); do
        [ -s "$WORK/stty.after" ] && break
        sleep 0.01
    done
    RC=$(cat "$WORK/rc" 2>/dev/null || echo none)
}
# Waits until the sink has received sound from the run (at most 5 s).
sounding() {
    local from=$1 i
    for i in $(seq 500); do
        [ "$(pulse_capture_size)" -gt $((from + 8820)) ] && return 0
        sleep 0.01
    done
    return 1
}
# Space, 0.6 s, q, and the end of the run; sets PAUSE_FROM (the capture's
# size at the key) and SILENT (the frame the sink fell silent at, or < 0).
pause_and_quit() {
    PAUSE_FROM=$(pulse_capture_size)
    keys Space
    sleep 0.6
    SILENT=$($CONTROL silent_from "$PULSE_CAPTURE" "$PAUSE_FROM")
    keys q
    ended
}
# The sink fell silent within 0.3 s of sound after the space.
paused_at_once() { [ "$SILENT" -ge 0 ] && [ $((SILENT * 4 - PAUSE_FROM)) -lt $((176400 * 3 / 10)) ]; }
stty_kept() {
    what="$1: the terminal's settings after the run equal those before"
    check cmp -s "$WORK/stty.before" "$WORK/stty.after"
}

# ---- every key, and where the sink went ------------------------------------------------
from=$(pulse_capture_size)
run a.wav b.wav c.wav
sounding "$from"
sleep 0.8
keys Right; sleep 0.8      # a +5 s
keys Space; sleep 0.6      # pause: silence
keys p; sleep 0.8          # resume where it stood
keys Left; sleep 0.8       # a -5 s
keys n; sleep 0.8          # b from 0
keys b; sleep 2.6          # within 2 s: back to a, from 0
keys b; sleep 0.8          # after 2 s: a again from 0
keys Up; sleep 0.8         # +60 s: past a's end, on to b
keys Down; sleep 0.8       # -60 s in b: b from 0
keys q
ended
what="q ends the list with 0 (got $RC; $(cat "$WORK/err"))"
check [ "$RC" = 0 ]
stty_kept q
mapfile -t SEG < <($CONTROL segments "$PULSE_CAPTURE" "$WORK/a.wav" "$WORK/b.wav" --from "$from")
# Runs shorter than 0.1 s are passed over (the sink's own block boundaries).
long=()
for s in "${SEG[@]}"; do
    read -r cf file ff n <<<"$s"
    [ "$n" -ge $((SEC / 10)) ] && long+=("$s")
done
show=$(printf '%s; ' "${long[@]}")
if [ "${#long[@]}" -ne 9 ]; then
    fail "keys: 9 stretches of sound expected, found ${#long[@]}: $show"
else
    read -r c0 f0 p0 n0 <<<"${long[0]}"
    read -r c1 f1 p1 n1 <<<"${long[1]}"
    read -r c2 f2 p2 n2 <<<"${long[2]}"
    read -r c3 f3 p3 n3 <<<"${long[3]}"
    what="the start: a from its first frame ($show)"
    if [ "$f0" = 0 ] && [ "$p0" = 0 ]; then pass; else fail "$what"; fi
    # A seek goes 5 s on from the position when the key came: at most the
    # frames played, at least 0.3 s fewer.
    what="right: a 5 s on from where it stood ($show)"
    if [ "$f1" = 0 ] && [ $((p1 - 5 * SEC)) -le $((p0 + n0)) ] && [ $((p1 - 5 * SEC)) -ge $((p0 + n0 - SEC / 2)) ]; then pass; else fail "$what"; fi
    what="space then p: silence, then a on from the very frame it stopped at ($show)"
    if [ "$f2" = 0 ] && [ "$p2" = $((p1 + n1)) ] && [ $((c2 - c1 - n1)) -ge $((3 * SEC / 10)) ]; then pass; else fail "$what"; fi
    what="left: a 5 s back ($show)"
    if [ "$f3" = 0 ] && [ $((p3 + 5 * SEC)) -le $((p2 + n2)) ] && [ $((p3 + 5 * SEC)) -ge $((p2 + n2 - SEC / 2)) ]; then pass; else fail "$what"; fi
    expect=("1 0" "0 0" "0 0" "1 0" "1 0")
    names=("n: b from its start" "b within 2 s: a from its start" "b after 2 s: a from its start again"
        "up: past the end of a, b from its start" "down: b from its start")
    for k in 0 1 2 3 4; do
        read -r c f p n <<<"${long[$((k + 4))]}"
        what="${names[$k]} ($show)"
        check [ "$f $p" = "${expect[$k]}" ]
    done
fi

# ---- the volume keys scale what the sink gets --------------------------------------------
from=$(pulse_capture_size)
run a.wav
sounding "$from"
sleep 0.3
vol_from=$(pulse_capture_size)
keys 9; sleep 1
what="9: the sink plays the file at 95% at once"
check $CONTROL scaled "$PULSE_CAPTURE" "$WORK/a.wav" 95 --from "$vol_from" >/dev/null
vol_from=$(pulse_capture_size)
keys - ; sleep 1
what="-: 90%"
check $CONTROL scaled "$PULSE_CAPTURE" "$WORK/a.wav" 90 --from "$vol_from" >/dev/null
vol_from=$(pulse_capture_size)
keys 0 +; sleep 1
what="0 and +: back to the file's own samples"
check [ -n "$($CONTROL segments "$PULSE_CAPTURE" "$WORK/a.wav" --from $((vol_from + 8820)) | awk -v m=$((SEC / 2)) '$4 >= m')" ]
keys q
ended
stty_kept volume

# ---- keys typed in a burst (the later ones while a seek runs) are all taken ----------------
from=$(pulse_capture_size)
run a.wav
sounding "$from"
sleep 0.5
keys Right Right Right
sleep 1
keys q
ended
mapfile -t SEG < <($CONTROL segments "$PULSE_CAPTURE" "$WORK/a.wav" --from "$from" | awk -v m=$((SEC / 10)) '$4 >= m')
read -r c0 f0 p0 n0 <<<"${SEG[0]}"
read -r cl fl pl nl <<<"${SEG[${#SEG[@]}-1]}"
what="three rights at once: 15 s on (${SEG[*]})"
if [ "${#SEG[@]}" -ge 2 ] && [ $((pl - 15 * SEC)) -le $((p0 + n0)) ] && [ $((pl - 15 * SEC)) -ge $((p0 + n0 - SEC / 2)) ]; then pass; else fail "$what"; fi

# ---- standard input as the file: the keys come from the controlling terminal ---------------
from=$(pulse_capture_size)
run "- <a.wav"
sounding "$from"
sleep 0.3
pause_and_quit
what="- as input: space from the terminal paused it (silence from frame $SILENT, asked at byte $PAUSE_FROM)"
check paused_at_once
what="- as input: q ends it with 0 (got $RC)"
check [ "$RC" = 0 ]
stty_kept "standard input as the file"

# ---- a pipe as the file: it cannot seek, and a seek key changes nothing -----------------------
from=$(pulse_capture_size)
run "- < <(cat a.wav)"
sounding "$from"
sleep 0.3
keys Right Left b
sleep 0.6
keys q
ended
what="a pipe: the seek keys are passed over, q ends it with 0 (got $RC; $(cat "$WORK/err"))"
check [ "$RC" = 0 ]
mapfile -t SEG < <($CONTROL segments "$PULSE_CAPTURE" "$WORK/a.wav" --from "$from" | awk -v m=$((SEC / 10)) '$4 >= m')
what="a pipe: one stretch of a from its start, in order (${SEG[*]})"
if [ "${#SEG[@]}" = 1 ] && [ "$(cut -d' ' -f3 <<<"${SEG[0]}")" = 0 ]; then pass; else fail "$what"; fi
stty_kept "a pipe as the file"

# ---- q after a file that failed: the exit status of the files so far ----------------------------
run missing.wav a.wav
sleep 0.5
keys q
ended
what="q after a missing file: 1 (got $RC)"
check [ "$RC" = 1 ]

# ---- the terminal's settings on every way out --------------------------------------------
run c.wav
ended
what="the end of the list: 0 (got $RC)"
check [ "$RC" = 0 ]
stty_kept "normal end"

run a.wav
sounding "$(pulse_capture_size)"
kill -TERM "$PID"
ended
what="SIGTERM: ends by the signal (got $RC)"
check [ "$RC" = 143 ]
stty_kept SIGTERM

run a.wav
sleep 0.5
keys C-c
ended
what="Ctrl-C: ends by SIGINT (got $RC)"
check [ "$RC" = 130 ]
stty_kept Ctrl-C

# Ctrl-Z: the shell gets the settings back; fg: the keys work again.
run a.wav
sounding "$(pulse_capture_size)"
keys C-z
sleep 0.5
keys "stty -a >stty.stopped; fg" Enter
sleep 0.8
pause_and_quit
what="Ctrl-Z: the shell has its own settings while the player is stopped"
check cmp -s "$WORK/stty.before" "$WORK/stty.stopped"
what="fg: the keys act again (space paused it: silence from frame $SILENT, asked at byte $PAUSE_FROM)"
check paused_at_once
what="Ctrl-Z, fg, q: 0 (got $RC)"
check [ "$RC" = 0 ]
stty_kept "Ctrl-Z and fg"

run a.wav
sleep 0.5
pulse_kill
ended
what="the device lost: 1 (got $RC)"
check [ "$RC" = 1 ]
stty_kept "device lost"
"${TM[@]}" kill-server 2>/dev/null
pulse_stop
pulse_start "$WORK/pulse" || { echo "player_keys: the private daemon did not start again" >&2; exit 1; }

# ---- no terminal: no keys, no thread for them --------------------------------------------
threads() { ls "/proc/$1/task" | wc -l; }
"$BRISKO" "$WORK/a.wav" </dev/null >/dev/null 2>&1 &
P=$!
sleep 0.5
N_PLAIN=$(threads $P)
TTYS=$(ls -l /proc/$P/fd 2>/dev/null | grep -c -E '/dev/(pts|tty)')
kill -TERM $P
wait $P 2>/dev/null
what="without a terminal no terminal is open ($TTYS)"
check [ "$TTYS" = 0 ]
"${TM[@]}" new-session -d -s t -x 160 -y 10 -c "$WORK" \
    "env -i PATH=$PATH HOME=$HOME XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PULSE_SERVER=$PULSE_SERVER TERM=xterm bash --norc --noprofile"
PANE_PID=$("${TM[@]}" display -p -t t '#{pane_pid}')
run a.wav
sleep 0.5
N_KEYS=$(threads "$PID")
keys q
ended
what="one thread more with a terminal: the key reader ($N_PLAIN without, $N_KEYS with)"
check [ "$N_KEYS" = $((N_PLAIN + 1)) ]

checks_summary player_keys
