#!/usr/bin/env bash
# Plays the file named, or a generated two-second sample when none is.
set -euo pipefail
build=$1
wav=${2:-}
if [ -z "$wav" ]; then
  wav="$build/sample.wav"
  if [ ! -f "$wav" ]; then
    sox -n -r 44100 -c 2 -b 16 "$wav" synth 2 sine 440 sine 660 fade 0.05 2 0.3 vol 0.5
  fi
fi
rc=0
"$build/bin/brisko" "$wav" || rc=$?
case $rc in
  0) ;;
  1) echo "play: brisko exited 1: the file or the output device failed (no sound server or ALSA device here?)" >&2 ;;
  *) echo "play: brisko exited $rc" >&2 ;;
esac
exit $rc
