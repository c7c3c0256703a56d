#!/usr/bin/env python3
"""What reached a sink while the player was driven by keys or the bus.

Captures are raw s16le stereo at 44100 Hz; the files are 16-bit stereo PCM
at that rate whose samples are noise, so that any 2 frames occur once.

  control.py noise DST SECONDS [SEED]
      write a noise wave file (16-bit stereo 44.1 kHz) of SECONDS seconds
  control.py segments CAPTURE WAV [WAV...] [--from BYTE]
      print one line per run of the capture (from capture byte BYTE on)
      that equals, frame for frame, a stretch of one of the files:
      "CAPTURE_FRAME FILE_INDEX FILE_FRAME FRAMES". Silence and frames that
      match nothing are passed over.
  control.py silent_from CAPTURE BYTE
      print the capture frame from which, at or after BYTE, the capture is
      silent (all zero) to its end or for at least 1 s; -1 when it is not
  control.py latency pause|seek CAPTURE WAV CMD...
      run CMD (a key or a bus call), watch the capture grow for 0.8 s, and
      print the milliseconds from just before CMD to the moment the sink
      wrote its first silent frame (pause) or the first frame of the file
      at its new position (seek: where the capture first leaves the file's
      order); nothing when that is not found
  control.py scaled CAPTURE WAV PERCENT [--from BYTE]
      exit 0 when, from BYTE on, a run of at least 0.5 s of the capture
      equals a stretch of WAV scaled to PERCENT (rounded to the nearest,
      halves away from zero); print "CAPTURE_FRAME FILE_FRAME FRAMES"
"""
import random
import struct
import sys
import wave

FRAME = 4
RATE = 44100
KEY = 2 * FRAME  # bytes looked up


def frames_of(path):
    with wave.open(path, "rb") as w:
        return w.readframes(w.getnframes())


def noise(dst, seconds, seed=1):
    rnd = random.Random(seed)
    n = int(float(seconds) * RATE)
    data = bytearray(rnd.randbytes(n * FRAME))
    # Keep well clear of full scale: the volume stage then scales exactly.
    for i in range(1, len(data), 2):
        data[i] = (data[i] & 0x3F) | (0xC0 if data[i] & 0x20 else 0)
    with wave.open(dst, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(data))


def index_of(data):
    idx = {}
    for off in range(0, len(data) - KEY + 1, FRAME):
        idx.setdefault(data[off:off + KEY], off)
    return idx


def common_length(a, ai, b, bi):
    """Bytes from a[ai:] and b[bi:] that are equal, whole frames."""
    n = 0
    step = 65536
    while step >= FRAME:
        while ai + n + step <= len(a) and bi + n + step <= len(b) and a[ai + n:ai + n + step] == b[bi + n:bi + n + step]:
            n += step
        step //= 2
    return n - n % FRAME


def segments(capture, files, start=0):
    datas = [frames_of(f) for f in files]
    indexes = [index_of(d) for d in datas]
    out = []
    pos = start - start % FRAME
    zero = b"\0" * KEY
    while pos + KEY <= len(capture):
        key = capture[pos:pos + KEY]
        if key == zero:
            pos += FRAME
            continue
        hit = None
        for k, idx in enumerate(indexes):
            if key in idx:
                hit = (k, idx[key])
                break
        if hit is None:
            pos += FRAME
            continue
        k, off = hit
        n = common_length(capture, pos, datas[k], off)
        if n < KEY:
            pos += FRAME
            continue
        out.append((pos // FRAME, k, off // FRAME, n // FRAME))
        pos += n
    return out


def silent_from(capture, start):
    pos = start - start % FRAME
    need = RATE * FRAME  # 1 s
    while pos < len(capture):
        nz = next((i for i in range(pos, len(capture), FRAME) if capture[i:i + FRAME] != b"\0" * FRAME), None)
        if nz is None:
            return pos // FRAME
        if nz - pos >= need:
            return pos // FRAME
        pos = nz + FRAME
    return -1


def scale16(x, percent):
    v = x * percent
    q, r = divmod(abs(v), 100)
    if r * 2 >= 100:
        q += 1
    return q if v >= 0 else -q


def scaled(capture, wav, percent, start=0):
    data = frames_of(wav)
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    out = struct.pack("<%dh" % len(samples), *(scale16(s, percent) for s in samples))
    idx = index_of(out)
    pos = start - start % FRAME
    while pos + KEY <= len(capture):
        key = capture[pos:pos + KEY]
        off = idx.get(key)
        if off is not None and key != b"\0" * KEY:
            n = common_length(capture, pos, out, off)
            if n >= RATE * FRAME // 2:
                print(pos // FRAME, off // FRAME, n // FRAME)
                return 0
            pos += max(n, FRAME)
            continue
        pos += FRAME
    return 1


def latency(kind, path, wav, cmd):
    import os
    import subprocess
    import time
    size = lambda: os.stat(path).st_size
    s0 = size()
    t0 = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = []
    while time.monotonic() - t0 < 0.8:
        seen.append((time.monotonic(), size()))
        time.sleep(0.001)
    capture = open(path, "rb").read()
    if kind == "pause":
        f = silent_from(capture, s0)
        if f < 0:
            return None
        mark = f * FRAME + FRAME
    else:
        segs = segments(capture, [wav], max(0, s0 - RATE * FRAME // 2))
        mark = None
        for prev, seg in zip(segs, segs[1:]):
            if seg[0] * FRAME >= s0 and seg[2] != prev[2] + prev[3]:
                mark = seg[0] * FRAME + FRAME
                break
        if mark is None:
            return None
    for t, n in seen:
        if n >= mark:
            return (t - t0) * 1000
    return None


def main(argv):
    cmd = argv[1]
    start = 0
    if "--from" in argv:
        i = argv.index("--from")
        start = int(argv[i + 1])
        argv = argv[:i] + argv[i + 2:]
    if cmd == "latency":
        ms = latency(argv[2], argv[3], argv[4], argv[5:])
        if ms is not None:
            print("%.0f" % ms)
        return 0
    if cmd == "noise":
        noise(argv[2], argv[3], int(argv[4]) if len(argv) > 4 else 1)
        return 0
    capture = open(argv[2], "rb").read()
    if cmd == "segments":
        for s in segments(capture, argv[3:], start):
            print(*s)
        return 0
    if cmd == "silent_from":
        print(silent_from(capture, int(argv[3])))
        return 0
    if cmd == "scaled":
        return scaled(capture, argv[3], int(argv[4]), start)
    print("unknown command " + cmd, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
