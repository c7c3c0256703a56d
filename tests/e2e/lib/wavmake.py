#!/usr/bin/env python3
"""Wave files for the end-to-end tests that sox and ffmpeg do not write.

  wavmake.py extensible SRC DST [pcm|float]
      DST: SRC's samples under a WAVE_FORMAT_EXTENSIBLE header
  wavmake.py blockalign SRC DST N
      DST: SRC with nBlockAlign set to N (ffmpeg writes MPEG Layer-3 waves
      with the frame's sample count there; the codec's own layout has 1)
  wavmake.py pcm36 DST
      DST: a valid PCM file of 36 bits per sample, which no device plays
  wavmake.py nodata DST
      DST: a 16-bit stereo PCM file whose data chunk is empty
"""
import struct
import sys

PCM_GUID_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def chunks(raw):
    pos = 12
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        yield cid, pos, size
        pos += 8 + size + (size & 1)


def riff(fmt, data):
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body


def extensible(src, dst, kind="pcm"):
    raw = open(src, "rb").read()
    fmt = data = None
    for cid, pos, size in chunks(raw):
        if cid == b"fmt ":
            fmt = raw[pos + 8:pos + 8 + size]
        elif cid == b"data":
            data = raw[pos + 8:pos + 8 + size]
    _, ch, rate, avg, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    sub = struct.pack("<H", 3 if kind == "float" else 1) + PCM_GUID_TAIL
    mask = (1 << ch) - 1 if ch <= 18 else 0
    ext = struct.pack("<HHIIHHHHI", 0xFFFE, ch, rate, avg, align, bits, 22, bits, mask) + sub
    open(dst, "wb").write(riff(ext, data))


def blockalign(src, dst, n):
    raw = bytearray(open(src, "rb").read())
    for cid, pos, _ in chunks(raw):
        if cid == b"fmt ":
            raw[pos + 20:pos + 22] = struct.pack("<H", int(n))
    open(dst, "wb").write(raw)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "extensible":
        extensible(*args)
    elif cmd == "blockalign":
        blockalign(*args)
    elif cmd == "pcm36":
        fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000 * 5, 5, 36)
        open(args[0], "wb").write(riff(fmt, bytes(range(256)) * 4))
    elif cmd == "nodata":
        fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
        open(args[0], "wb").write(riff(fmt, b""))
    else:
        print("unknown command", cmd, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
