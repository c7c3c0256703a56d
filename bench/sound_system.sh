#!/usr/bin/env bash
# The sound system changing under a play, brisko side by side with paplay
# (and pw-play on PipeWire), on files of numbered frames (tests/e2e/lib/
# frames.py) whose sinks' captures tell what was lost and what came twice:
#   - a private PulseAudio daemon killed 1.5 s into a 4 s file and started
#     again 0.3 s later: exit, frames lost and repeated, time from the
#     server's return (its sink's start) to sound again;
#   - the same with a private PipeWire graph (pipewire, wireplumber,
#     pipewire-pulse killed and started again);
#   - a 3 s file over TCP through a loopback proxy adding delay and jitter
#     (100 +- 30 ms and 300 +- 100 ms round trips): exit, wall time, first
#     sound after the start, dropouts, frames lost.
# Medians over ROUNDS (default 3), one table per case.
#
#   bench/sound_system.sh BUILD_DIR [ROUNDS]
set -u
build=$(cd "$1" && pwd)
rounds=${2:-3}
brisko=$build/bin/brisko
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../tests/e2e/lib
frames="python3 $lib/frames.py"
. "$lib/pulse.sh"
. "$lib/wait.sh"
[ -x "$brisko" ] || { echo "sound_system bench: no $brisko" >&2; exit 1; }
command -v paplay >/dev/null || { echo "sound_system bench: paplay is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisko-bench-sound.XXXXXX")
proxy=
trap '[ -n "$proxy" ] && kill "$proxy" 2>/dev/null; pulse_cleanup; type pipewire_cleanup >/dev/null 2>&1 && pipewire_cleanup; rm -rf "$work"' EXIT
$frames make "$work/four.wav" 4
$frames make "$work/three.wav" 3

# play WHO FILE [SERVER]: runs WHO in the background; sets PID.
play() {
    case $1 in
        brisko) "$brisko" ${3:+-s "$3"} "$2" >/dev/null 2>&1 & ;;
        paplay) paplay ${3:+--server="$3"} "$2" >/dev/null 2>&1 & ;;
        pw-play) pw-play "$2" >/dev/null 2>&1 & ;;
    esac
    PID=$!
}
median() { sort -n | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "-" }'; }
# report TITLE COLUMNS... from $work/rows (lines: who field value)
report() {
    local title=$1 who
    shift
    echo "$title (medians of $rounds)"
    printf '  %-8s' ""
    for c in "$@"; do printf ' %12s' "$c"; done
    echo
    for who in brisko paplay pw-play; do
        grep -q "^$who " "$work/rows" 2>/dev/null || continue
        printf '  %-8s' "$who"
        for c in "$@"; do
            printf ' %12s' "$(awk -v w="$who" -v c="$c" '$1 == w && $2 == c { print $3 }' "$work/rows" | median)"
        done
        echo
    done
    : >"$work/rows"
}
row() { echo "$1 $2 $3" >>"$work/rows"; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }
# restart_rows WHO COUNTS: the rows of a restart case from RC and frames.py's line.
restart_rows() {
    row "$1" exit "$RC"
    row "$1" lost_ms $(($(echo "$2" | field lost) * 1000 / 44100))
    row "$1" repeat_ms $(($(echo "$2" | field repeated) * 1000 / 44100))
    row "$1" back_ms "$(echo "$2" | field first_ms)"
}

# ---- PulseAudio restarted -------------------------------------------------------------------
pulse_start "$work/pulse" || exit 1
: >"$work/rows"
for r in $(seq "$rounds"); do
    for who in brisko paplay; do
        n0=$(pulse_capture_size)
        play "$who" "$work/four.wav"
        wait_capture $((176400 * 3 / 2))
        pulse_kill
        sleep 0.3
        tail -c +$((n0 + 1)) "$PULSE_CAPTURE" >"$work/before.raw"
        pulse_start "$work/pulse" >/dev/null || exit 1
        wait_end "$PID" 15
        sleep 0.3
        c=$($frames count 176400 "$work/before.raw" "$PULSE_CAPTURE")
        restart_rows "$who" "$c"
    done
done
report "PulseAudio killed 1.5 s into a 4 s file, back 0.3 s later" exit lost_ms repeat_ms back_ms

# ---- remote links -----------------------------------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pactl load-module module-native-protocol-tcp listen=127.0.0.1 port="$port" auth-anonymous=1 >/dev/null
for link in "100 30" "300 100"; do
    set -- $link
    rm -f "$work/port"
    python3 "$lib/netproxy.py" 0 "$port" "$1" "$2" 600 "$work/port" </dev/null &
    proxy=$!
    for i in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
    server=tcp:127.0.0.1:$(cat "$work/port")
    for r in $(seq "$rounds"); do
        for who in brisko paplay; do
            n0=$(pulse_capture_size)
            t0=$(date +%s%N)
            play "$who" "$work/three.wav" "$server"
            wait_end "$PID" 30
            wall=$((($(date +%s%N) - t0) / 1000000))
            sleep 0.4
            tail -c +$((n0 + 1)) "$PULSE_CAPTURE" >"$work/cap.raw"
            c=$($frames count 132300 "$work/cap.raw")
            row "$who" exit "$RC"
            row "$who" wall_ms "$wall"
            row "$who" first_ms "$(echo "$c" | field first_ms)"
            row "$who" dropout_ms "$(echo "$c" | field gap_ms)"
            row "$who" lost_ms $(($(echo "$c" | field lost) * 1000 / 44100))
        done
    done
    kill "$proxy" 2>/dev/null
    wait "$proxy" 2>/dev/null
    proxy=
    report "3 s file over a ${1} ms +- ${2} ms link" exit wall_ms first_ms dropout_ms lost_ms
done
pulse_cleanup

# ---- PipeWire restarted -------------------------------------------------------------------------
. "$lib/pipewire.sh"
if ! pipewire_start "$work/pw" >/dev/null 2>&1; then
    echo "no private PipeWire graph: its rows are left out"
    exit 0
fi
players="brisko paplay"
command -v pw-play >/dev/null && players="$players pw-play"
for r in $(seq "$rounds"); do
    for who in $players; do
        n0=$(pulse_capture_size)
        play "$who" "$work/four.wav"
        wait_capture $((176400 * 3 / 2))
        back=$(pulse_capture_size)
        pipewire_restart >/dev/null 2>&1 || exit 1
        wait_end "$PID" 15
        sleep 0.3
        tail -c +$((n0 + 1)) "$PULSE_CAPTURE" >"$work/cap.raw"
        c=$($frames count --from $((back - n0)) 176400 "$work/cap.raw")
        restart_rows "$who" "$c"
    done
done
report "PipeWire's daemons killed 1.5 s into a 4 s file and started again" exit lost_ms repeat_ms back_ms
