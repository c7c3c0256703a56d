#!/usr/bin/env python3
"""The pitch and length of a tone that a device played, against a reference.

  tone.py RAW SAMPLE CHANNELS RATE REFERENCE.wav [HZ]

RAW holds what the device played: interleaved SAMPLE ("S16_LE", "S32_LE" or
"FLOAT_LE") frames of CHANNELS channels at RATE. REFERENCE is the file that
was played; its length comes from its own header (ffprobe). Every channel must
carry the tone at HZ (default 1000) within 0.5 %, and the played length must be
the reference's within 10 ms. Prints one line; exits 1 on a mismatch.
"""
import array
import subprocess
import sys


def samples(raw, kind):
    if kind == "S16_LE":
        a = array.array("h")
    elif kind == "S32_LE":
        a = array.array("i")
    elif kind == "FLOAT_LE":
        a = array.array("f")
    else:
        raise SystemExit(f"unknown sample format {kind}")
    a.frombytes(raw[: len(raw) // a.itemsize * a.itemsize])
    return a


def pitch(x, rate):
    """Upward zero crossings per second over the sounding part."""
    peak = max((abs(v) for v in x), default=0)
    loud = [i for i, v in enumerate(x) if abs(v) > peak / 4]
    if len(loud) < 2:
        return 0.0
    first, last = loud[0], loud[-1]
    ups = [i for i in range(first + 1, last + 1) if x[i - 1] < 0 <= x[i]]
    if len(ups) < 2:
        return 0.0
    return (len(ups) - 1) * rate / (ups[-1] - ups[0])


def reference_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=duration", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[0])


def main():
    raw_path, kind, channels, rate, ref = sys.argv[1:6]
    hz = float(sys.argv[6]) if len(sys.argv) > 6 else 1000.0
    channels, rate = int(channels), int(rate)
    with open(raw_path, "rb") as f:
        x = samples(f.read(), kind)
    frames = len(x) // channels
    played = frames / rate
    want = reference_seconds(ref)
    bad = []
    pitches = []
    for c in range(channels):
        p = pitch(x[c::channels], rate)
        pitches.append(p)
        if abs(p - hz) > hz * 0.005:
            bad.append(f"channel {c} at {p:.1f} Hz")
    if abs(played - want) > 0.010:
        bad.append(f"{played:.4f} s played of {want:.4f} s")
    print(f"{played:.4f} s of {want:.4f} s, " + ", ".join(f"{p:.1f} Hz" for p in pitches))
    if bad:
        print("mismatch: " + "; ".join(bad))
        sys.exit(1)


if __name__ == "__main__":
    main()
