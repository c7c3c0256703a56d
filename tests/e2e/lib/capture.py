#!/usr/bin/env python3
"""Checks of what a sound sink captured (raw s16le stereo 44100 Hz).

  capture.py contains CAPTURE EXPECTED_RAW
      exit 0 when the bytes of EXPECTED_RAW occur whole, in order, in CAPTURE
  capture.py u8mono CAPTURE WAV
      exit 0 when the capture holds the WAV's 8-bit mono samples as the
      server renders them (s16 stereo: (x - 128) << 8 on both channels)
  capture.py active CAPTURE FRAMES [TOLERANCE]
      exit 0 when the span from the first to the last non-silent frame is
      FRAMES long, within TOLERANCE frames (default 2%)
"""
import sys
import wave


def read(path):
    with open(path, "rb") as f:
        return f.read()


def data_of(wav_path):
    with wave.open(wav_path, "rb") as w:
        return w.readframes(w.getnframes())


def contains(capture, expected):
    if not expected:
        return True
    # Frames are 4 bytes: a match must start on a frame boundary.
    start = capture.find(expected)
    while start != -1 and start % 4:
        start = capture.find(expected, start + 1)
    return start != -1


def active_frames(capture, threshold=64):
    import array
    a = array.array("h")
    a.frombytes(capture[: len(capture) // 4 * 4])
    first = last = None
    for i in range(0, len(a), 2):
        if abs(a[i]) > threshold or abs(a[i + 1]) > threshold:
            if first is None:
                first = i // 2
            last = i // 2
    if first is None:
        return 0
    return last - first + 1


def main():
    cmd = sys.argv[1]
    cap = read(sys.argv[2])
    if cmd == "contains":
        exp = read(sys.argv[3])
        ok = contains(cap, exp)
        if not ok:
            print(f"capture of {len(cap)} bytes lacks the {len(exp)} expected bytes", file=sys.stderr)
        return 0 if ok else 1
    if cmd == "u8mono":
        src = data_of(sys.argv[3])
        out = bytearray()
        for x in src:
            v = ((x - 128) << 8) & 0xFFFF
            out += bytes((v & 0xFF, v >> 8)) * 2
        ok = contains(cap, bytes(out))
        if not ok:
            print(f"capture of {len(cap)} bytes lacks the {len(out)} rendered bytes", file=sys.stderr)
        return 0 if ok else 1
    if cmd == "active":
        want = int(sys.argv[3])
        tol = int(sys.argv[4]) if len(sys.argv) > 4 else max(1, want // 50)
        got = active_frames(cap)
        if abs(got - want) > tol:
            print(f"active frames: expected {want} +/- {tol}, captured {got}", file=sys.stderr)
            return 1
        return 0
    print("unknown command", cmd, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
