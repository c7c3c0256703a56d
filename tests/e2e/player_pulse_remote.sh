#!/usr/bin/env bash
# The brisko program on a PulseAudio server reached over TCP through a link
# that delays and jitters (lib/netproxy.py, loopback only), side by side
# with paplay on the same link: the whole stream reaches the sink with no
# dropout; a link that breaks mid-play is a server restart (the play goes
# on); a tunnel sink from one private daemon to a second carries the whole
# stream. First sound and the end of play are printed beside paplay's.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
. "$HERE/lib/checks.sh"
. "$HERE/lib/wait.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-remote.XXXXXX")
PROXY=
FAR_PID=
FAR_READER=
stop_far() {
    [ -n "$FAR_PID" ] && kill -TERM "$FAR_PID" 2>/dev/null && wait "$FAR_PID" 2>/dev/null
    [ -n "$FAR_READER" ] && kill -TERM "$FAR_READER" 2>/dev/null && wait "$FAR_READER" 2>/dev/null
    FAR_PID= FAR_READER=
}
trap '[ -n "$PROXY" ] && kill "$PROXY" 2>/dev/null; pulse_cleanup; stop_far; rm -rf "$WORK"' EXIT
FRAMES="python3 $HERE/lib/frames.py"
command -v paplay >/dev/null || { echo "player_pulse_remote: paplay is missing" >&2; exit 1; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# --- a second daemon, the far end of the tunnel (started first: pulse.sh
# keeps the variables of the last one) ---------------------------------------------------
pulse_start "$WORK/far" || { echo "player_pulse_remote: no private PulseAudio daemon" >&2; exit 1; }
FAR_PORT=$(free_port)
pactl load-module module-native-protocol-tcp listen=127.0.0.1 port="$FAR_PORT" auth-anonymous=1 >/dev/null ||
    { echo "player_pulse_remote: no TCP listener on the far daemon" >&2; exit 1; }
FAR_PID=$PULSE_PID FAR_READER=$PULSE_READER_PID FAR_CAPTURE=$PULSE_CAPTURE
PULSE_PID= PULSE_READER_PID=
pulse_restore_env

pulse_start "$WORK/near" || { echo "player_pulse_remote: no private PulseAudio daemon" >&2; exit 1; }
NEAR_PORT=$(free_port)
pactl load-module module-native-protocol-tcp listen=127.0.0.1 port="$NEAR_PORT" auth-anonymous=1 >/dev/null ||
    { echo "player_pulse_remote: no TCP listener" >&2; exit 1; }

$FRAMES make "$WORK/three.wav" 3
TOTAL=$((44100 * 3))

# Starts the proxy to the near daemon with RTT and JITTER (ms); sets LINK.
link_up() {
    [ -n "$PROXY" ] && kill "$PROXY" 2>/dev/null && wait "$PROXY" 2>/dev/null
    rm -f "$WORK/port"
    python3 "$HERE/lib/netproxy.py" 0 "$NEAR_PORT" "$1" "$2" 120 "$WORK/port" </dev/null &
    PROXY=$!
    local i
    for i in $(seq 100); do
        [ -s "$WORK/port" ] && break
        sleep 0.05
    done
    LINK=tcp:127.0.0.1:$(cat "$WORK/port")
}

# Plays the file with WHO (brisko or paplay) over LINK; sets RC, WALL (ms)
# and COUNTS (frames.py's line, first_ms from the start).
play_over() {
    local who=$1 n0 t0
    shift
    n0=$(pulse_capture_size)
    t0=$(date +%s%N)
    if [ "$who" = brisko ]; then
        timeout -k 2 30 "$BRISKO" -v -s "$LINK" "$@" "$WORK/three.wav" >"$WORK/out" 2>"$WORK/err"
    else
        timeout -k 2 30 paplay --server="$LINK" "$WORK/three.wav" >"$WORK/out" 2>"$WORK/err"
    fi
    RC=$?
    WALL=$((($(date +%s%N) - t0) / 1000000))
    sleep 0.3
    tail -c +$((n0 + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
    COUNTS=$($FRAMES count "$TOTAL" "$WORK/cap.raw")
}

for link in "100 30" "300 100"; do
    set -- $link
    link_up "$1" "$2"
    name="${1} ms ± ${2} ms"
    for who in paplay brisko; do
        play_over "$who"
        echo "$name, $who: exit $RC, wall $WALL ms for 3 s, $COUNTS"
        [ "$who" = paplay ] && continue
        read -r _ lost _ repeated _ stray _ first _ gap <<<"$COUNTS"
        [ "$RC" -eq 0 ] && pass || fail "$name: exit $RC; $(head -c 300 "$WORK/err")"
        [ "$lost" -eq 0 ] && [ "$repeated" -eq 0 ] && [ "$stray" -eq 0 ] && pass ||
            fail "$name: the sink did not get the stream whole: $COUNTS"
        [ "$gap" -eq 0 ] && pass || fail "$name: $gap ms of dropouts"
    done
done

# --- the link breaks mid-play ----------------------------------------------------------------
link_up 100 30
n0=$(pulse_capture_size)
timeout -k 2 30 "$BRISKO" -v -s "$LINK" "$WORK/three.wav" >"$WORK/out" 2>"$WORK/err" &
pid=$!
wait_capture 176400 5
kill -USR1 "$PROXY"
wait "$pid"
RC=$?
sleep 0.3
tail -c +$((n0 + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
counts=$($FRAMES count "$TOTAL" "$WORK/cap.raw")
echo "link broken mid-play: exit $RC, $counts"
read -r _ lost _ repeated _ stray _ <<<"$counts"
[ "$RC" -eq 0 ] && pass || fail "link broken: exit $RC; $(head -c 300 "$WORK/err")"
[ "$lost" -eq 0 ] && [ "$stray" -eq 0 ] && pass || fail "link broken: $counts"
[ "$repeated" -le $((44100 * 3 / 2)) ] && pass || fail "link broken: $repeated frames played twice"

# --- a tunnel sink to the far daemon ---------------------------------------------------------
pactl load-module module-tunnel-sink server=tcp:127.0.0.1:"$FAR_PORT" sink=pipe sink_name=tunnel >/dev/null ||
    fail "tunnel: module-tunnel-sink did not load"
for i in $(seq 50); do
    pactl list short sinks | grep -q tunnel && break
    sleep 0.1
done
f0=$(stat -c %s "$FAR_CAPTURE")
timeout -k 2 30 "$BRISKO" -v -d tunnel "$WORK/three.wav" >"$WORK/out" 2>"$WORK/err"
RC=$?
sleep 1
tail -c +$((f0 + 1)) "$FAR_CAPTURE" >"$WORK/cap.raw"
counts=$($FRAMES count "$TOTAL" "$WORK/cap.raw")
echo "tunnel sink: exit $RC, $counts"
read -r _ lost _ repeated _ stray _ first _ gap <<<"$counts"
[ "$RC" -eq 0 ] && pass || fail "tunnel: exit $RC; $(head -c 300 "$WORK/err")"
[ "$lost" -eq 0 ] && [ "$repeated" -eq 0 ] && [ "$stray" -eq 0 ] && pass || fail "tunnel: $counts"

checks_summary player_pulse_remote
