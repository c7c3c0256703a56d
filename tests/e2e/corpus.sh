#!/usr/bin/env bash
# Every file of the WAV corpus played by brisko (through an ALSA file PCM,
# which is not paced in real time): the exit code the manifest gives, no
# crash, no hang, the file untouched, PCM played byte for byte.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
# The environment's folder at test time, else the one the build was configured with.
CORPUS=${BRISKO_CORPUS_DIR:-${BRISKO_CORPUS_DIR_CONFIGURED:-}}
if [ -z "$CORPUS" ] || [ ! -f "$CORPUS/manifest.tsv" ]; then
    # 77: skipped (ctest's SKIP_RETURN_CODE).
    echo "corpus: skipped: needs the shared WAV corpus (manifest.tsv and files/), not found at '${CORPUS}'; set BRISKO_CORPUS_DIR to its folder to run it"
    exit 77
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-corpus.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"
no_sound_server "$WORK"

python3 "$HERE/lib/corpus_sweep.py" "$BRISKO" "$CORPUS" "$WORK"
