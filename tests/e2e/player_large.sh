#!/usr/bin/env bash
# Large and changing files through the brisko program, played through an
# ALSA file PCM (not paced in real time) into a pipe that counts the bytes:
# a sparse 3 GiB PCM file plays to its end; a file that shrinks while it
# plays ends with exit 1.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/alsa.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-large.XXXXXX")
trap 'alsa_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

no_sound_server "$WORK"

# sparse FILE DATA_BYTES: 16-bit stereo 48 kHz, zeros but for 16 marked
# bytes at the end of the data.
sparse() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
head = (b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16)
        + b"data" + struct.pack("<I", n))
with open(path, "wb") as f:
    f.write(head)
    f.truncate(44 + n)
    f.seek(44 + n - 16)
    f.write(bytes(range(1, 17)))
PY
}

# The device writes into a FIFO; a reader counts what arrives and keeps the last 16 bytes.
alsa_file_start "$WORK/alsa"
mkfifo "$WORK/played"
sed -i "s|file \"$ALSA_CAPTURE\"|file \"$WORK/played\"|" "$ALSA_CONFIG_PATH"

# play FILE [SHRINK_TO]: runs brisko; with SHRINK_TO the file is cut to that
# size half a second after the start. Sets RC, COUNT and LAST.
play() {
    python3 - "$WORK/played" "$WORK/count" <<'PY' &
import sys
n, last = 0, b""
with open(sys.argv[1], "rb") as f:
    while True:
        b = f.read(1 << 20)
        if not b:
            break
        n += len(b)
        last = (last + b)[-16:]
with open(sys.argv[2], "w") as out:
    out.write(f"{n} {last.hex()}\n")
PY
    local reader=$!
    timeout -k 5 300 "$BRISKO" "$1" >"$WORK/out" 2>"$WORK/err" &
    local player=$!
    if [ -n "${2:-}" ]; then
        sleep 0.5
        truncate -s "$2" "$1"
    fi
    wait "$player"
    RC=$?
    # A player that never opened the device leaves the reader waiting for a
    # writer: a read-write open of the FIFO never blocks and lets it see the
    # end (repeated while the reader may still be on its way to its open).
    local tries=0
    while kill -0 "$reader" 2>/dev/null && [ "$tries" -lt 100 ]; do
        exec 7<>"$WORK/played"
        exec 7>&-
        sleep 0.05
        tries=$((tries + 1))
    done
    wait "$reader"
    read -r COUNT LAST <"$WORK/count"
}

# --- a valid 3 GiB file (between 2 and 4 GiB) plays to its end ----------------------------
big=$((3 << 30))
sparse "$WORK/big.wav" "$big"
start=$(date +%s)
play "$WORK/big.wav"
secs=$(($(date +%s) - start))
[ "$RC" -eq 0 ] && pass || fail "3 GiB file: exit $RC, expected 0 ($(head -c 300 "$WORK/err"))"
[ "$COUNT" = "$big" ] && pass || fail "3 GiB file: $COUNT bytes played, expected $big"
[ "$LAST" = "0102030405060708090a0b0c0d0e0f10" ] && pass || fail "3 GiB file: the last bytes played are $LAST"
echo "3 GiB of 16-bit stereo (3 h 6 min) played in ${secs} s"

# --- a file that shrinks while it plays: a read error, exit 1 -----------------------------
sparse "$WORK/shrink.wav" $((1 << 30))
play "$WORK/shrink.wav" $((64 << 20))
[ "$RC" -eq 1 ] && pass || fail "a file cut while playing: exit $RC, expected 1 ($COUNT bytes played)"
[ "$COUNT" -lt $((1 << 30)) ] && pass || fail "a file cut while playing: all $COUNT bytes played"
# The bare form tells only of a lost output: a read error is said with -v alone.
[ ! -s "$WORK/err" ] && pass || fail "a file cut while playing: printed $(head -c 300 "$WORK/err") (without -v)"

checks_summary player_large
