#!/usr/bin/env bash
# Files made at test time with ffmpeg and sox, played by brisko through an
# ALSA file PCM (not paced in real time) and compared with ffmpeg's decode:
# every frame of short last blocks, odd lengths without their pad byte,
# pipe-written headers, RF64, MPEG Layer-3 tails.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-fidelity.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"
no_sound_server "$WORK"

python3 "$HERE/lib/fidelity.py" "$BRISKO" "$WORK"
