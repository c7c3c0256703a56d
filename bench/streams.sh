#!/usr/bin/env bash
# Streams benchmark: brisko side by side with aplay (through ALSA's pulse
# plugin) and sox `play`, in one run, each reading a live paced pipe on its
# standard input and playing on the same real-time pipe sink of a private
# PulseAudio daemon (tests/e2e/lib/pulse.sh): time from the first byte to the
# first sound, wall time of a 6 s paced pipe, resident memory after a minute
# and after a long endless stream, bytes in the temporary folder (bench/streams.py).
#
#   bench/streams.sh BUILD_DIR [ROUNDS] [LONG_SECS]
# ROUNDS defaults to 5, LONG_SECS (the endless stream) to 600.
set -u
build=$(cd "$1" && pwd)
rounds=${2:-5}
long=${3:-600}
brisko=$build/bin/brisko
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../tests/e2e/lib
. "$lib/pulse.sh"
. "$lib/alsa.sh"
for t in aplay play python3; do
    command -v $t >/dev/null || { echo "streams bench: $t is missing" >&2; exit 1; }
done
[ -x "$brisko" ] || { echo "streams bench: no $brisko" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisko-bench-streams.XXXXXX")
trap 'pulse_cleanup; alsa_cleanup; rm -rf "$work"' EXIT
pulse_start "$work/pulse" || exit 1
alsa_pulse_start "$work/alsa"
mkdir -p "$work/tmp"
python3 "$here/streams.py" "$rounds" "$PULSE_CAPTURE" "$work/tmp" "$long" "$brisko"
