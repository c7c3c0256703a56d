#!/usr/bin/env bash
# brisko --mpris on a private session bus (its own dbus-daemon), driven by
# playerctl and gdbus, against a private PulseAudio daemon whose sink
# records what it plays: the metadata from a file's INFO list, every method
# and its effect in the capture (frame for frame against the files), the
# signals, a bus that is missing or goes away (said with -v; the file plays
# on), and no bus connection without --mpris.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
. "$HERE/lib/checks.sh"
. "$HERE/lib/wait.sh"
CONTROL="python3 $HERE/lib/control.py"

for t in dbus-daemon playerctl gdbus ffmpeg; do
    command -v $t >/dev/null || { echo "player_mpris: skipped, no $t (scripts/bootstrap.sh installs it)"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-mpris.XXXXXX")
BUS_PID=
MON_PID=
cleanup() {
    [ -n "$MON_PID" ] && kill "$MON_PID" 2>/dev/null
    [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null && wait "$BUS_PID" 2>/dev/null
    pulse_cleanup
    rm -rf "$WORK"
}
trap cleanup EXIT

pulse_start "$WORK/pulse" || { echo "player_mpris: no private PulseAudio daemon" >&2; exit 1; }

bus_start() {
    rm -f "$WORK/bus"
    dbus-daemon --session --address="unix:path=$WORK/bus" --nofork --nopidfile --nosyslog </dev/null >/dev/null 2>&1 &
    BUS_PID=$!
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus"
    local i
    for i in $(seq 200); do
        [ -S "$WORK/bus" ] && gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.GetId >/dev/null 2>&1 && return 0
        sleep 0.02
    done
    echo "player_mpris: the private bus did not start" >&2
    exit 1
}
bus_start

$CONTROL noise "$WORK/a.wav" 12 1
$CONTROL noise "$WORK/b.wav" 4 2
$CONTROL noise "$WORK/c.wav" 1 3
ffmpeg -loglevel error -y -i "$WORK/c.wav" -c copy -metadata title="Noise Title" -metadata artist="Noise Artist" \
    -metadata album="Noise Album" -metadata genre="Noise Genre" -metadata comment="Noise Comment" "$WORK/t.wav"
SEC=44100

# Starts brisko ARGS in the background (no terminal); sets PID.
start() {
    "$BRISKO" "$@" </dev/null >"$WORK/out" 2>"$WORK/err" &
    PID=$!
}
# Waits (at most 5 s) until the player answers on the bus.
answering() {
    local i
    for i in $(seq 250); do
        [ "$(playerctl -p brisko status 2>/dev/null)" = Playing ] && return 0
        sleep 0.02
    done
    return 1
}
# Waits (at most 15 s) for the player to end; sets RC.
finish() { wait_end "$PID" 15; }
# Calls METHOD ARGS... on the player's object.
player_call() {
    gdbus call --session --dest "org.mpris.MediaPlayer2.brisko.instance$PID" --object-path /org/mpris/MediaPlayer2 \
        --method "$@"
}
# Long-enough stretches of sound in the capture from byte FROM: lines
# "CAPTURE_FRAME FILE FILE_FRAME FRAMES".
stretches() {
    local from=$1
    shift
    $CONTROL segments "$PULSE_CAPTURE" "$@" --from "$from" | awk -v m=$((SEC / 10)) '$4 >= m'
}
# The frames of those stretches from byte FROM, all together.
heard() { stretches "$@" | awk '{ n += $4 } END { print n }'; }

# ---- the INFO list as metadata -------------------------------------------------------------
start --mpris "$WORK/t.wav" "$WORK/a.wav"
what="the player answers on the bus as brisko.instance$PID"
check answering
what="its bus name carries its process id"
check [ "$(playerctl -l 2>/dev/null)" = "brisko.instance$PID" ]
META=$(playerctl -p brisko metadata 2>&1)
for want in "xesam:title *Noise Title" "xesam:artist *Noise Artist" "xesam:album *Noise Album" \
    "xesam:genre *Noise Genre" "xesam:comment *Noise Comment" "mpris:length *1000000" \
    "xesam:url *file://$WORK/t.wav" "mpris:trackid *'/org/mpris/MediaPlayer2/brisko/track/0'"; do
    what="metadata has $want: $META"
    check grep -q -- "$want" <<<"$META"
done
# The next file has no INFO list: its name is the title.
sleep 1.2
what="a file without INFO: the file name as title"
check [ "$(playerctl -p brisko metadata xesam:title 2>&1)" = a.wav ]
for p in CanPlay CanPause CanSeek CanGoNext CanGoPrevious CanControl; do
    what="$p is true"
    check grep -q true <(player_call org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player "$p" 2>&1)
done
playerctl -p brisko stop
finish
what="Stop ends the list with 0 (got $RC)"
check [ "$RC" = 0 ]

# ---- each method, in the sink ------------------------------------------------------------------
from=$(pulse_capture_size)
start --mpris "$WORK/a.wav" "$WORK/b.wav"
answering
NAME="org.mpris.MediaPlayer2.brisko.instance$PID"
gdbus monitor --session --dest "$NAME" >"$WORK/signals" 2>&1 &
MON_PID=$!
sleep 0.6
playerctl -p brisko pause; sleep 0.3
what="Pause: Paused"
check [ "$(playerctl -p brisko status)" = Paused ]
sleep 0.3
playerctl -p brisko play; sleep 0.6
playerctl -p brisko play-pause; sleep 0.5
playerctl -p brisko play-pause; sleep 0.6
playerctl -p brisko position 3; sleep 0.3        # SetPosition: 3 s
POS=$(playerctl -p brisko position)
sleep 0.4
playerctl -p brisko position 2+; sleep 0.7       # Seek: 2 s on
playerctl -p brisko next; sleep 0.7              # b from 0
playerctl -p brisko previous; sleep 0.7          # within 2 s: a from 0
playerctl -p brisko volume 0.5; sleep 0.8
VOL=$(playerctl -p brisko volume)
vol_from=$(( $(pulse_capture_size) - SEC * 4 / 2 ))
playerctl -p brisko stop
finish
kill "$MON_PID" 2>/dev/null
wait "$MON_PID" 2>/dev/null
MON_PID=
what="Position after SetPosition 3 s reads 3 s and a little ($POS)"
check awk -v p="$POS" 'BEGIN { exit !(p >= 3 && p < 3.5) }'
what="Volume reads what was set ($VOL)"
check [ "$VOL" = 0.500000 ]
mapfile -t S < <(stretches "$from" "$WORK/a.wav" "$WORK/b.wav")
show=$(printf '%s; ' "${S[@]}")
# a; (pause) a on; (play-pause twice) a on; a from 3 s; a 2 s on; b; a; a at 50 %
if [ "${#S[@]}" -lt 7 ]; then
    fail "methods: at least 7 stretches of sound expected: $show"
else
    read -r c0 f0 p0 n0 <<<"${S[0]}"
    read -r c1 f1 p1 n1 <<<"${S[1]}"
    read -r c2 f2 p2 n2 <<<"${S[2]}"
    read -r c3 f3 p3 n3 <<<"${S[3]}"
    read -r c4 f4 p4 n4 <<<"${S[4]}"
    read -r c5 f5 p5 n5 <<<"${S[5]}"
    read -r c6 f6 p6 n6 <<<"${S[6]}"
    what="Pause then Play: silence, then a on from the frame it stopped at ($show)"
    if [ "$p1" = $((p0 + n0)) ] && [ $((c1 - c0 - n0)) -ge $((4 * SEC / 10)) ]; then pass; else fail "$what"; fi
    what="PlayPause twice: the same ($show)"
    if [ "$p2" = $((p1 + n1)) ] && [ $((c2 - c1 - n1)) -ge $((3 * SEC / 10)) ]; then pass; else fail "$what"; fi
    what="SetPosition 3 s: a from frame $((3 * SEC)) exactly ($show)"
    check [ "$f3 $p3" = "0 $((3 * SEC))" ]
    what="Seek +2 s: 2 s on from where it stood ($show)"
    if [ "$f4" = 0 ] && [ $((p4 - 2 * SEC)) -le $((p3 + n3)) ] && [ $((p4 - 2 * SEC)) -ge $((p3 + n3 - SEC / 2)) ]; then pass; else fail "$what"; fi
    what="Next: b from its start ($show)"
    check [ "$f5 $p5" = "1 0" ]
    what="Previous within 2 s: a from its start ($show)"
    check [ "$f6 $p6" = "0 0" ]
fi
what="Volume 0.5: the sink gets the samples at 50%"
check $CONTROL scaled "$PULSE_CAPTURE" "$WORK/a.wav" 50 --from "$vol_from" >/dev/null
what="signals: PropertiesChanged with the status"
check grep -q "PropertiesChanged.*'PlaybackStatus': <'Paused'>" "$WORK/signals"
what="signals: Seeked"
check grep -q "org.mpris.MediaPlayer2.Player.Seeked" "$WORK/signals"
what="signals: PropertiesChanged with the volume"
check grep -q "'Volume': <0.5>" "$WORK/signals"

# ---- OpenUri: played after the file playing -----------------------------------------------------
from=$(pulse_capture_size)
start --mpris "$WORK/c.wav"
answering
player_call org.mpris.MediaPlayer2.Player.OpenUri "file://$WORK/b.wav" >/dev/null
BAD=$(player_call org.mpris.MediaPlayer2.Player.OpenUri "http://example.invalid/x.wav" 2>&1)
finish
what="OpenUri: the list played to its end (got $RC)"
check [ "$RC" = 0 ]
mapfile -t S < <(stretches "$from" "$WORK/c.wav" "$WORK/b.wav")
what="OpenUri file://: b whole after c whole (${S[*]})"
if [ "${#S[@]}" -ge 1 ] && [ "$(printf '%s\n' "${S[@]}" | awk '{ print $2, $3 }' | tr '\n' ' ')" = "0 0 1 0 " ] &&
    [ "$(printf '%s\n' "${S[@]}" | awk '{ n += $4 } END { print n }')" = $((5 * SEC)) ]; then pass; else fail "$what"; fi
what="OpenUri of another scheme: an error ($BAD)"
check grep -q NotSupported <<<"$BAD"

# ---- the bus missing, or going away ----------------------------------------------------------------
from=$(pulse_capture_size)
DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" "$BRISKO" -v --mpris "$WORK/c.wav" </dev/null >/dev/null 2>"$WORK/err"
RC=$?
what="no bus: played (got $RC)"
check [ "$RC" = 0 ]
what="no bus: -v says so ($(cat "$WORK/err"))"
check grep -q "^brisko: media controls: no session bus" "$WORK/err"
what="no bus: the file reached the sink whole"
check [ "$(heard "$from" "$WORK/c.wav")" = "$SEC" ]

from=$(pulse_capture_size)
start -v --mpris "$WORK/b.wav"
answering
kill "$BUS_PID"
wait "$BUS_PID" 2>/dev/null
BUS_PID=
finish
what="the bus gone: played to the end (got $RC)"
check [ "$RC" = 0 ]
what="the bus gone: -v says so ($(cat "$WORK/err"))"
check grep -q "^brisko: media controls: the session bus went away" "$WORK/err"
what="the bus gone: the file reached the sink whole"
check [ "$(heard "$from" "$WORK/b.wav")" = $((4 * SEC)) ]
bus_start

# ---- without --mpris: nothing on the bus -------------------------------------------------------------
start "$WORK/b.wav"
sleep 0.5
SOCKETS=$(ls -l "/proc/$PID/fd" | grep -c socket)
LISTED=$(playerctl -l 2>/dev/null | grep -c brisko)
THREADS=$(ls "/proc/$PID/task" | wc -l)
kill -TERM "$PID"
finish
start --mpris "$WORK/b.wav"
answering
SOCKETS_M=$(ls -l "/proc/$PID/fd" | grep -c socket)
THREADS_M=$(ls "/proc/$PID/task" | wc -l)
kill -TERM "$PID"
finish
what="without --mpris: not on the bus ($LISTED)"
check [ "$LISTED" = 0 ]
what="--mpris adds one connection ($SOCKETS without, $SOCKETS_M with) and one thread ($THREADS, $THREADS_M)"
if [ "$SOCKETS_M" = $((SOCKETS + 1)) ] && [ "$THREADS_M" = $((THREADS + 1)) ]; then pass; else fail "$what"; fi

checks_summary player_mpris
