#!/usr/bin/env bash
# Plays the file named, or a generated two-second sample when none is.
# With a sound server or an ALSA device it plays and prints nothing; on a
# machine with neither it plays on the null output and says so in one line.
set -euo pipefail
build=$1
wav=${2:-}
brisko=$build/bin/brisko
if [ -z "$wav" ]; then
  wav="$build/sample.wav"
  if [ ! -f "$wav" ]; then
    sox -n -r 44100 -c 2 -b 16 "$wav" synth 2 sine 440 sine 660 fade 0.05 2 0.3 vol 0.5
  fi
fi
# Outputs other than the null one (the list always ends with it).
if "$brisko" --list-devices | grep -qv '^null	'; then
  rc=0
  "$brisko" "$wav" || rc=$?
  case $rc in
    0) ;;
    1) echo "play: brisko exited 1: the file or the output device failed (run $brisko -v \"$wav\" to see why)" >&2 ;;
    *) echo "play: brisko exited $rc" >&2 ;;
  esac
  exit $rc
fi
rc=0
"$brisko" --device=null "$wav" || rc=$?
if [ "$rc" -eq 0 ]; then
  seconds=$(soxi -D "$wav" 2>/dev/null || echo "?")
  printf 'play: no sound server and no sound card here: played %s (%.1f s) on the null output, silently; to hear it, start a sound server (PulseAudio or PipeWire) or use a machine with a sound card\n' \
    "$wav" "$seconds" 2>/dev/null ||
    echo "play: no sound server and no sound card here: played $wav on the null output, silently; to hear it, start a sound server (PulseAudio or PipeWire) or use a machine with a sound card"
else
  echo "play: brisko exited $rc on the null output (run $brisko -v --device=null \"$wav\" to see why)" >&2
fi
exit $rc
