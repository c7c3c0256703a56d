#!/usr/bin/env python3
"""Numbered frames: a file whose every frame says which it is, and what of
it reached a sink.

  frames.py make OUT_WAV SECONDS
      44.1 kHz stereo 16-bit; frame i (from 1) holds i & 0xffff on the left
      and i >> 16 on the right, so no frame is silent and each is unique
  frames.py count [--from BYTES] TOTAL CAPTURE...
      the captures (raw s16le stereo, in the order they were taken) against
      frames 1..TOTAL: prints "lost N repeated N stray N first_ms N gap_ms N",
      where gap_ms is the silence inside the numbered span of each capture
      (dropouts), and
      first_ms is where the first numbered frame starts in the last capture,
      counted from its byte BYTES (default 0); exit 0 when the last frame
      arrived
"""
import struct
import sys
import wave


def make(path, seconds):
    n = int(round(float(seconds) * 44100))
    data = bytearray()
    for i in range(1, n + 1):
        data += struct.pack("<HH", i & 0xFFFF, i >> 16)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(bytes(data))


def count(total, captures, start=0):
    seen = {}
    stray = 0
    first_ms = -1
    gap = 0
    for k, path in enumerate(captures):
        with open(path, "rb") as f:
            raw = f.read()
        raw = raw[: len(raw) - len(raw) % 4]
        silent = 0
        inside = False
        for at in range(0, len(raw), 4):
            lo, hi = struct.unpack_from("<HH", raw, at)
            if lo == 0 and hi == 0:
                silent += 1
                continue
            if inside:
                gap += silent
            inside = True
            silent = 0
            i = lo | (hi << 16)
            if 1 <= i <= total:
                seen[i] = seen.get(i, 0) + 1
                if k == len(captures) - 1 and first_ms < 0 and at >= start:
                    first_ms = (at - start) // 4 * 1000 // 44100
            else:
                stray += 1
    lost = sum(1 for i in range(1, total + 1) if i not in seen)
    repeated = sum(c - 1 for c in seen.values())
    print(f"lost {lost} repeated {repeated} stray {stray} first_ms {first_ms} gap_ms {gap * 1000 // 44100}")
    return 0 if total in seen else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
        sys.exit(0)
    if len(sys.argv) >= 6 and sys.argv[1:3] == ["count", "--from"]:
        sys.exit(count(int(sys.argv[4]), sys.argv[5:], int(sys.argv[3])))
    if len(sys.argv) >= 4 and sys.argv[1] == "count":
        sys.exit(count(int(sys.argv[2]), sys.argv[3:]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
