#!/usr/bin/env bash
# Control benchmark: how long a key on a terminal (a tmux pane) or a call on
# the session bus (gdbus, a private dbus-daemon) takes to reach the sink of a
# private PulseAudio daemon (tests/e2e/lib/pulse.sh), and what --mpris costs
# at start-up. Medians (and the worst) over the rounds of:
#   - pause: from the moment before the key or the call to the first frame
#     of the capture after which the sink gets only silence;
#   - seek: from that moment to the first frame of the capture that is the
#     file's sample at the new position (the samples from there equal the
#     file's, checked frame for frame);
# measured on the sink's clock (capture bytes at 176400 per second), the
# client's own start (tmux send-keys, gdbus) included;
#   - CPU (user + system) and peak resident memory of a whole 1 s run,
#     without and with --mpris, interleaved.
#
#   bench/control.sh BUILD_DIR [ROUNDS]
set -u
build=$(cd "$1" && pwd)
rounds=${2:-5}
brisko=$build/bin/brisko
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../tests/e2e/lib
. "$lib/pulse.sh"
control="python3 $lib/control.py"
for t in tmux gdbus dbus-daemon python3 sox; do
    command -v $t >/dev/null || { echo "control bench: $t is missing" >&2; exit 1; }
done
[ -x "$brisko" ] || { echo "control bench: no $brisko" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisko-bench-control.XXXXXX")
tm=(tmux -L "brisko-bench-$$" -f /dev/null)
bus_pid=
trap '"${tm[@]}" kill-server 2>/dev/null; [ -n "$bus_pid" ] && kill $bus_pid 2>/dev/null; pulse_cleanup; rm -rf "$work"' EXIT
pulse_start "$work/pulse" || exit 1
dbus-daemon --session --address="unix:path=$work/bus" --nofork --nopidfile --nosyslog </dev/null >/dev/null 2>&1 &
bus_pid=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
for i in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.02; done

$control noise "$work/a.wav" 60 1
sox -n -r 44100 -c 2 -b 16 -e signed "$work/one.wav" synth 1 sine 440 vol 0.5 2>/dev/null
BPS=176400

"${tm[@]}" new-session -d -s t -x 160 -y 10 -c "$work" \
    "env -i PATH=$PATH HOME=$HOME XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PULSE_SERVER=$PULSE_SERVER DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS TERM=xterm bash --norc --noprofile"
pane=$("${tm[@]}" display -p -t t '#{pane_pid}')

# Starts brisko on a.wav in the pane (keys) or in the background (--mpris); sets PID.
start() {
    local how=$1 i
    if [ "$how" = key ]; then
        "${tm[@]}" send-keys -t t "$brisko --mpris a.wav" Enter
        for i in $(seq 500); do
            PID=$(pgrep -s "$pane" -x brisko | head -1)
            [ -n "$PID" ] && break
            sleep 0.01
        done
    else
        "$brisko" --mpris "$work/a.wav" </dev/null >/dev/null 2>&1 &
        PID=$!
    fi
    local from
    from=$(pulse_capture_size)
    for i in $(seq 500); do
        [ "$(pulse_capture_size)" -gt $((from + BPS)) ] && break
        sleep 0.01
    done
}
stop() {
    kill -TERM "$PID" 2>/dev/null
    local i
    for i in $(seq 300); do kill -0 "$PID" 2>/dev/null || break; sleep 0.01; done
    wait "$PID" 2>/dev/null
}
call() {
    gdbus call --session --dest "org.mpris.MediaPlayer2.brisko.instance$PID" --object-path /org/mpris/MediaPlayer2 \
        --method "org.mpris.MediaPlayer2.Player.$1" "${@:2}" >/dev/null
}
request() {
    case $1 in
        key-pause) echo "${tm[*]} send-keys -t t Space" ;;
        key-seek) echo "${tm[*]} send-keys -t t Right" ;;
        bus-pause) echo "gdbus call --session --dest org.mpris.MediaPlayer2.brisko.instance$PID --object-path /org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Player.Pause" ;;
        bus-seek) echo "gdbus call --session --dest org.mpris.MediaPlayer2.brisko.instance$PID --object-path /org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Player.SetPosition /org/mpris/MediaPlayer2/brisko/track/0 $2" ;;
    esac
}
# One pause, then the play again: milliseconds from the request to the silence.
pause_ms() {
    local how=$1
    # shellcheck disable=SC2046
    $control latency pause "$PULSE_CAPTURE" "$work/a.wav" $(request $how-pause)
    if [ "$how" = key ]; then "${tm[@]}" send-keys -t t Space; else call Play; fi
    sleep 0.5
}
# One seek: milliseconds from the request to the first frame at the new place.
seek_ms() {
    local how=$1
    # The key seeks 5 s on: from 2 s, so that every round stays inside the file.
    if [ "$how" = key ]; then
        call SetPosition /org/mpris/MediaPlayer2/brisko/track/0 2000000
        sleep 0.4
    fi
    # shellcheck disable=SC2046
    $control latency seek "$PULSE_CAPTURE" "$work/a.wav" $(request $how-seek $((2000000 + RANDOM * 100)))
    sleep 0.3
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%d ms (worst %d ms, %d runs)", v[int((NR + 1) / 2)], v[NR], NR; else printf "none" }'; }

for how in key bus; do
    : >"$work/pause.$how"
    : >"$work/seek.$how"
    start $how
    for r in $(seq "$rounds"); do
        pause_ms $how >>"$work/pause.$how"
        seek_ms $how >>"$work/seek.$how"
    done
    stop
done
echo "pause, key to sink:   $(median <"$work/pause.key")"
echo "pause, bus to sink:   $(median <"$work/pause.bus")"
echo "seek, key to sink:    $(median <"$work/seek.key")"
echo "seek, bus to sink:    $(median <"$work/seek.bus")"

# ---- start-up cost of --mpris -------------------------------------------------------------
: >"$work/cost.none"
: >"$work/cost.mpris"
for r in $(seq "$rounds"); do
    for how in none mpris; do
        opt=()
        [ $how = mpris ] && opt=(--mpris)
        python3 -c '
import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, _, ru = os.wait4(p.pid, 0)
print("%.1f %d" % ((ru.ru_utime + ru.ru_stime) * 1000, ru.ru_maxrss))' "$brisko" "${opt[@]}" "$work/one.wav" >>"$work/cost.$how"
    done
done
for how in none mpris; do
    cpu=$(cut -d' ' -f1 "$work/cost.$how" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    rss=$(cut -d' ' -f2 "$work/cost.$how" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    printf '1 s run, %-8s CPU %s ms, peak RSS %s KB (medians of %s)\n' "$how:" "$cpu" "$rss" "$rounds"
done
