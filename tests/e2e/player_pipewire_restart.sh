#!/usr/bin/env bash
# The brisko program on a private PipeWire graph whose pipewire, wireplumber
# and pipewire-pulse are killed mid-play and started again (a crash, or a
# session restart): the play goes on, nothing lost, only what the old graph
# played after its last report played again. The file's frames are numbered
# (lib/frames.py).
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pipewire.sh"
. "$HERE/lib/checks.sh"
. "$HERE/lib/wait.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-pwrestart.XXXXXX")
trap 'pipewire_cleanup; rm -rf "$WORK"' EXIT
FRAMES="python3 $HERE/lib/frames.py"

PIPEWIRE_OWNER=$$ pipewire_start "$WORK/pw" || { echo "player_pipewire_restart: no private PipeWire graph" >&2; exit 1; }
$FRAMES make "$WORK/four.wav" 4
TOTAL=$((44100 * 4))

# Without -v: a lost device would say so in one line.
"$BRISKO" "$WORK/four.wav" >"$WORK/out" 2>"$WORK/err" &
pid=$!
wait_capture $((176400 * 3 / 2))
# The sound after the graph's return: from where its sink starts again.
back=$(pulse_capture_size)
{ pipewire_restart; } 2>/dev/null || { echo "player_pipewire_restart: the graph did not start again" >&2; exit 1; }
wait_end "$pid" 15
sleep 0.3
counts=$($FRAMES count --from "$back" "$TOTAL" "$PULSE_CAPTURE")
echo "graph restarted: exit $RC, $counts"
read -r _ lost _ repeated _ stray _ first <<<"$counts"
[ "$RC" -eq 0 ] && pass || fail "restart: exit $RC, expected 0; stderr: $(head -c 300 "$WORK/err")"
[ ! -s "$WORK/err" ] && pass || fail "restart: the program said something: $(head -c 300 "$WORK/err")"
[ "$lost" -eq 0 ] && pass || fail "restart: $lost frames never reached the sink"
[ "$stray" -eq 0 ] && pass || fail "restart: $stray frames that the file does not hold"
[ "$repeated" -le $((44100 * 3 / 2)) ] && pass || fail "restart: $repeated frames played twice"

checks_summary player_pipewire_restart
