#!/usr/bin/env bash
# The brisko program on a private PipeWire graph (pipewire-pulse): the sink
# receives every file whole, its last frame included, in every run.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pipewire.sh"
CAP="python3 $HERE/lib/capture.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-pipewire.XXXXXX")
trap 'pipewire_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

PIPEWIRE_OWNER=$$ pipewire_start "$WORK/pw" || { echo "player_pipewire: no private PipeWire graph" >&2; exit 1; }

# Runs brisko (bounded) and leaves in $WORK/cap.raw what the sink rendered
# meanwhile; the sink renders its last cycle a moment after the program ends.
play_capture() {
    local start
    start=$(pulse_capture_size)
    timeout -k 2 30 "$BRISKO" "$@" >"$WORK/out" 2>"$WORK/err"
    RC=$?
    [ "$RC" -eq 124 ] && fail "brisko $* did not end within 30 s"
    sleep 0.3
    tail -c +$((start + 1)) "$PULSE_CAPTURE" >"$WORK/cap.raw"
}

# name | sox options | seconds | runs
cases=(
  "16-bit stereo 44.1 kHz, 1 s|-r 44100 -c 2 -b 16 -e signed|1|5"
  "16-bit stereo 44.1 kHz, 2 s|-r 44100 -c 2 -b 16 -e signed|2|2"
  "16-bit stereo 44.1 kHz, 0.3 s|-r 44100 -c 2 -b 16 -e signed|0.3|3"
)
i=0
for c in "${cases[@]}"; do
    IFS='|' read -r name opts secs runs <<<"$c"
    i=$((i + 1))
    # shellcheck disable=SC2086
    sox -n $opts "$WORK/f$i.wav" synth "$secs" sine 300-900 vol 0.8 dither -s 2>/dev/null
    $CAP data "$WORK/f$i.wav" "$WORK/f$i.raw"
    for r in $(seq "$runs"); do
        play_capture "$WORK/f$i.wav"
        if [ "$RC" -ne 0 ]; then
            fail "$name, run $r: exit $RC, expected 0 ($(head -c 200 "$WORK/err"))"
            continue
        fi
        what="$name, run $r: the sink received the file's data whole, its last frame included"
        check $CAP whole "$WORK/cap.raw" "$WORK/f$i.raw"
    done
done

checks_summary player_pipewire
