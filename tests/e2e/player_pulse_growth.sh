#!/usr/bin/env bash
# The brisko program playing a 30 s file at a high byte rate (96 kHz, 8
# channels, 32-bit float: 3 MB/s) through a private PulseAudio daemon: the
# CPU time it takes per second and its resident memory stay flat. Flat is a
# ratio of the late seconds against the early ones, not an absolute cost.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-growth.XXXXXX")
trap '[ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null; pulse_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

pulse_start "$WORK/pulse" || { echo "player_pulse_growth: no private PulseAudio daemon" >&2; exit 1; }
sox -n -r 96000 -c 8 -b 32 -e floating-point "$WORK/hi.wav" synth 30 sine 440 vol 0.5 2>/dev/null

TICKS=$(getconf CLK_TCK)
"$BRISKO" "$WORK/hi.wav" >"$WORK/out" 2>"$WORK/err" &
pid=$!
# One sample a second: user+system clock ticks and VmRSS (kB).
: >"$WORK/samples"
for s in $(seq 1 29); do
    sleep 1
    read -r -a st <"/proc/$pid/stat" 2>/dev/null || break
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null) || break
    echo "$s $((st[13] + st[14])) $rss" >>"$WORK/samples"
done
timeout 40 tail --pid="$pid" -f /dev/null
wait "$pid"
RC=$?
pid=
[ "$RC" -eq 0 ] && pass || fail "the 30 s file: exit $RC, expected 0 ($(head -c 200 "$WORK/err"))"

# Early: seconds 5 to 13 (past the start); late: 20 to 28.
read -r cpu_early cpu_late rss_early rss_late n < <(awk '
    {cpu[$1] = $2; rss[$1] = $3}
    END {print cpu[13] - cpu[5], cpu[28] - cpu[20], rss[5], rss[28], NR}' "$WORK/samples")
echo "CPU ticks (1/$TICKS s) in 8 s: early $cpu_early, late $cpu_late; RSS kB: early $rss_early, late $rss_late"
if [ "$n" -lt 28 ]; then
    fail "the player ended after $n s of a 30 s file"
else
    # Both ratios were 2.0 and 1.5 while requests piled up in the client;
    # CPU time on a busy machine varies by some 20%.
    what="CPU per second stays flat: late/early = $cpu_late/$cpu_early at most 1.6"
    check awk -v e="$cpu_early" -v l="$cpu_late" 'BEGIN {exit !(l <= 1.6 * (e > 16 ? e : 16))}'
    what="resident memory stays flat: late/early = $rss_late/$rss_early kB at most 1.1"
    check awk -v e="$rss_early" -v l="$rss_late" 'BEGIN {exit !(l <= 1.1 * e)}'
fi

checks_summary player_pulse_growth
