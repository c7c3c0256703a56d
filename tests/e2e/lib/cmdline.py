#!/usr/bin/env python3
"""Fixtures and checks of the command-line tests (raw data: s16le stereo).

  cmdline.py pattern DST SECONDS SEED
      DST: a 16-bit stereo 44.1 kHz wave whose samples are never quiet
      (|x| >= 3000) and follow a pattern that SEED makes distinct
  cmdline.py scale RAW OUT PERCENT
      OUT: RAW's samples times PERCENT / 100, rounded to the nearest, halves
      away from zero, clipped to 16 bits
  cmdline.py gain RAW OUT MILLIONTHS
      the same with the gain in millionths (the player's own resolution)
  cmdline.py bad KIND DST
      DST: a file of the bad-input class KIND (riff-avi, no-fmt, no-data,
      short-header, cut-fmt, tag-unknown)
  cmdline.py slice RAW OUT FIRST END
      OUT: the frames FIRST .. END-1 of RAW
  cmdline.py cat OUT RAW...
      OUT: the RAW files one after another
  cmdline.py order CAPTURE RAW...
      exit 0 when every RAW occurs whole in CAPTURE on a frame boundary,
      each after the end of the one before
"""
import array
import struct
import sys
import wave


def pattern(dst, seconds, seed):
    frames = int(round(float(seconds) * 44100))
    seed = int(seed)
    a = array.array("h")
    for i in range(frames):
        a.append(3000 + (i * 37 + seed * 1000) % 25000)
        a.append(-(3000 + (i * 91 + seed * 7777) % 25000))
    with wave.open(dst, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(a.tobytes())


def gain(src, dst, millionths):
    g = int(millionths)
    a = array.array("h")
    a.frombytes(open(src, "rb").read())
    out = array.array("h")
    for x in a:
        v = x * g
        r = (v + 500000) // 1000000 if v >= 0 else -((-v + 500000) // 1000000)
        out.append(max(-32768, min(32767, r)))
    open(dst, "wb").write(out.tobytes())


def scale(src, dst, percent):
    gain(src, dst, int(percent) * 10000)


def bad(kind, dst):
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)
    data = b"\x01\x02" * 200

    def chunk(cid, body, size=None):
        return cid + struct.pack("<I", len(body) if size is None else size) + body + (b"\0" if len(body) % 2 else b"")

    def riff(form, body):
        return b"RIFF" + struct.pack("<I", 4 + len(body)) + form + body

    files = {
        "riff-avi": riff(b"AVI ", chunk(b"LIST", b"hdrl")),
        "no-fmt": riff(b"WAVE", chunk(b"data", data)),
        "no-data": riff(b"WAVE", chunk(b"fmt ", fmt)),
        "short-header": b"RIFF\x10\x00",
        "cut-fmt": riff(b"WAVE", b"")[:12] + b"fmt " + struct.pack("<I", 16) + fmt[:6],
        "tag-unknown": riff(b"WAVE", chunk(b"fmt ", struct.pack("<HHIIHH", 0x1234, 2, 44100, 176400, 4, 16)) +
                            chunk(b"data", data)),
    }
    open(dst, "wb").write(files[kind])


def find_after(cap, exp, start):
    pos = cap.find(exp, start)
    while pos != -1 and pos % 4:
        pos = cap.find(exp, pos + 1)
    return pos


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "pattern":
        pattern(*args)
    elif cmd == "scale":
        scale(*args)
    elif cmd == "gain":
        gain(*args)
    elif cmd == "bad":
        bad(*args)
    elif cmd == "slice":
        raw = open(args[0], "rb").read()
        open(args[1], "wb").write(raw[int(args[2]) * 4:int(args[3]) * 4])
    elif cmd == "cat":
        with open(args[0], "wb") as out:
            for p in args[1:]:
                out.write(open(p, "rb").read())
    elif cmd == "order":
        cap = open(args[0], "rb").read()
        at = 0
        for p in args[1:]:
            exp = open(p, "rb").read()
            pos = find_after(cap, exp, at)
            if pos < 0:
                print(f"order: {p} ({len(exp)} bytes) not found after byte {at} of {len(cap)}", file=sys.stderr)
                return 1
            at = pos + len(exp)
        return 0
    else:
        print("cmdline.py: unknown command " + cmd, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
