#!/usr/bin/env bash
# Wave headers whose chunks claim far more than the file holds, side by side
# with ffmpeg and sox in one run: peak resident memory and wall time of each
# whole process on sparse files (8 KiB on disk) with a 2 GiB 'fmt ', 'LIST'
# or 'DISP' chunk before 0.1 s of 16-bit stereo data. brisko plays on its
# null output (in real time: the 0.1 s are part of its figure), ffmpeg
# decodes to null, sox reads to null.
# Usage: headers.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
brisko="$build/bin/brisko"
[ -x "$brisko" ] || { echo "headers.sh: $brisko not built" >&2; exit 1; }
for t in sox ffmpeg /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "headers.sh: $t not installed" >&2; exit 1; }
done
dir=$(mktemp -d /tmp/brisko-headers-XXXXXX)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir" <<'PY'
import os, struct, sys
d = sys.argv[1]
fmt = b"fmt " + struct.pack("<I", 16) + struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)
data = b"data" + struct.pack("<I", 17640) + bytes(17640)
big = 0x7FFFFFF0
def sparse(name, cid, body, tail):
    with open(os.path.join(d, name), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 0xFFFFFFF0) + b"WAVE" + cid + struct.pack("<I", big) + body)
        f.seek(20 + big)
        f.write(tail)
sparse("fmt.wav", b"fmt ", struct.pack("<HHIIHHH", 1, 2, 44100, 176400, 4, 16, 0), data)
sparse("list.wav", b"LIST", b"INFOINAM\x04\0\0\0Hum\0", fmt + data)
sparse("disp.wav", b"DISP", struct.pack("<I", 1) + b"caption\0", fmt + data)
PY

measure() {  # <label> <command...>: "peak-KB wall-s exit"
  local label=$1
  shift
  /usr/bin/time -o "$dir/t" -f "%M %e %x" "$@" >/dev/null 2>&1 || true
  read -r kb s rc <"$dir/t"
  awk -v l="$label" -v kb="$kb" -v s="$s" -v rc="$rc" 'BEGIN { printf "  %-7s %8.1f MB %7.2f s  exit %s\n", l, kb / 1024, s, rc }'
}
for f in fmt list disp; do
  echo "2 GiB '$f' chunk:"
  measure brisko "$brisko" -d null "$dir/$f.wav"
  measure ffmpeg ffmpeg -nostdin -v error -i "$dir/$f.wav" -f null -
  measure sox sox -q "$dir/$f.wav" -n
done
