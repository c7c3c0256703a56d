#!/usr/bin/env bash
# Latency of the wave-out service on the PulseAudio back end: a private
# daemon (tests/e2e/lib/pulse.sh) whose pipe sink renders in real time into
# a FIFO that bin/wavedev_latency reads itself, timing the sink's output
# and the service's notifications on one clock. Prints, per run and as
# medians: open -> first sample at the sink, last write -> last WOM_DONE,
# last sample at the sink -> last WOM_DONE (target: within 30 ms), and
# whether the sink got the whole stream bit for bit.
#
#   bench/wavedev_latency.sh BUILD_DIR [RUNS]
set -u
build=$(cd "$1" && pwd)
runs=${2:-5}
prog=$build/bin/wavedev_latency
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/e2e/lib/pulse.sh"
command -v pulseaudio >/dev/null || { echo "wavedev_latency: pulseaudio is missing" >&2; exit 1; }
[ -x "$prog" ] || { echo "wavedev_latency: no $prog (configure with -DBRISKO_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisko-bench-wavedev.XXXXXX")
trap 'pulse_cleanup; rm -rf "$work"' EXIT
pulse_start "$work/pulse" || exit 1
# Audio over the socket: with other daemons running, the client's
# shared-memory attach now and then fails.
printf 'enable-shm = no\nautospawn = no\n' >"$work/client.conf"
export PULSE_CLIENTCONFIG=$work/client.conf

# The program reads the sink's FIFO in place of pulse.sh's reader. Meanwhile
# the sink keeps its clock and drops what the full FIFO cannot take.
kill "$PULSE_READER_PID" 2>/dev/null
wait "$PULSE_READER_PID" 2>/dev/null
PULSE_READER_PID=

"$prog" "$PULSE_DIR/sink.fifo" "$runs"
