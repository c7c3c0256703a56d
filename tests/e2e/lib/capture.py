#!/usr/bin/env python3
"""Checks of what a sound sink captured (raw s16le stereo unless told).

  capture.py contains CAPTURE EXPECTED_RAW
      exit 0 when the bytes of EXPECTED_RAW occur whole, in order, on a
      4-byte frame boundary in CAPTURE, with 50 ms of silence on either side
  capture.py equal CAPTURE EXPECTED_RAW
      exit 0 when the two files hold the same bytes
  capture.py u8mono CAPTURE WAV
      exit 0 when the capture holds the WAV's 8-bit mono samples as the
      server renders them (s16 stereo: (x - 128) << 8 on both channels),
      with silence on either side as for contains
  capture.py match CAPTURE REFERENCE_RAW [MIN_CORR]
      both s16le stereo at one rate. Aligns the reference in the capture by
      cross-correlation and exits 0 when the capture follows the reference
      over its whole sounding span: the first and the last 20 ms and every
      50 ms block in between correlate by at least MIN_CORR (default 0.9),
      and the capture is silent for 50 ms before and after (no repeated or
      stray data)
  capture.py silent CAPTURE
      exit 0 when every sample of the capture is (nearly) zero
  capture.py wavcmp GOT_WAV REFERENCE_WAV [MIN_CORR]
      both integer PCM wave files: exit 0 when they have the same channels,
      rate, sample width and number of frames, and their samples are equal
      (no MIN_CORR) or correlate by at least MIN_CORR on every channel
  capture.py whole CAPTURE EXPECTED_RAW
      exit 0 when the bytes of EXPECTED_RAW occur whole, in order, on a
      frame boundary in CAPTURE (silence around them not asked for); else
      say how much of the end is missing or where it first differs
  capture.py gapped CAPTURE EXPECTED_RAW
      exit 0 when the bytes of EXPECTED_RAW occur in CAPTURE in order with
      nothing between them but frames of silence (zero), as an output that
      ran dry and went on plays them: none lost, none repeated, none stray
  capture.py data WAV OUT_RAW
      write the WAV's sample data (whole frames) to OUT_RAW
"""
import array
import math
import operator
import sys
import wave

RATE = 44100
QUIET = 64  # |sample| at or below this counts as silence


def read(path):
    with open(path, "rb") as f:
        return f.read()


def data_of(wav_path):
    with wave.open(wav_path, "rb") as w:
        return w.readframes(w.getnframes())


def frame_aligned_find(capture, expected):
    if not expected:
        return 0
    start = capture.find(expected)
    while start != -1 and start % 4:
        start = capture.find(expected, start + 1)
    return start


def peak(raw):
    a = array.array("h")
    a.frombytes(raw[: len(raw) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    return max((abs(v) for v in a), default=0)


def contains(cap, exp):
    """The expected bytes whole, with silence for 50 ms on either side."""
    at = frame_aligned_find(cap, exp)
    if at == -1:
        print(f"capture of {len(cap)} bytes lacks the {len(exp)} expected bytes", file=sys.stderr)
        return 1
    quiet = RATE // 20 * 4
    end = at + len(exp)
    bad = 0
    for name, seg in (("before", cap[max(0, at - quiet) : at]), ("after", cap[end : end + quiet])):
        if peak(seg) > QUIET:
            print(f"sound {name} the expected bytes (peak {peak(seg)})", file=sys.stderr)
            bad = 1
    return bad


def mono(raw):
    """s16le stereo bytes -> list of per-frame channel sums."""
    a = array.array("h")
    a.frombytes(raw[: len(raw) // 4 * 4])
    if sys.byteorder != "little":
        a.byteswap()
    return list(map(operator.add, a[0::2], a[1::2]))


def first_last_sounding(x):
    first = last = None
    for i, v in enumerate(x):
        if abs(v) > 2 * QUIET:
            if first is None:
                first = i
            last = i
    return first, last


def dot(a, b):
    return sum(map(operator.mul, a, b))


def corr(a, b):
    den = math.sqrt(dot(a, a) * dot(b, b))
    return dot(a, b) / den if den else 0.0


def align(cap, ref, rf, cf):
    """Lag L (capture index = reference index + L) that best matches."""
    # Coarse guess from the onsets, refined over a window around it.
    guess = cf - rf
    seg_len = min(4096, len(ref) - rf)
    seg = ref[rf : rf + seg_len]
    best, best_lag = -2.0, guess
    span = 2048
    for lag in range(guess - span, guess + span + 1, 8):
        s = rf + lag
        if s < 0 or s + seg_len > len(cap):
            continue
        c = corr(seg, cap[s : s + seg_len])
        if c > best:
            best, best_lag = c, lag
    for lag in range(best_lag - 8, best_lag + 9):
        s = rf + lag
        if s < 0 or s + seg_len > len(cap):
            continue
        c = corr(seg, cap[s : s + seg_len])
        if c > best:
            best, best_lag = c, lag
    return best_lag


def match(capture_path, ref_path, min_corr):
    cap = mono(read(capture_path))
    ref = mono(read(ref_path))
    rf, rl = first_last_sounding(ref)
    cf, cl = first_last_sounding(cap)
    if rf is None:
        print("the reference is silent", file=sys.stderr)
        return 1
    if cf is None:
        print(f"the capture ({len(cap)} frames) is silent", file=sys.stderr)
        return 1
    lag = align(cap, ref, rf, cf)
    problems = []
    if rf + lag < 0 or rl + lag >= len(cap):
        problems.append(f"the capture ({len(cap)} frames) does not hold the reference's "
                        f"span {rf}..{rl} at lag {lag}")
    else:
        edge = RATE // 50       # 20 ms
        block = RATE // 20      # 50 ms
        windows = [("first 20 ms", rf, rf + edge), ("last 20 ms", rl + 1 - edge, rl + 1)]
        s = rf
        while s + block <= rl + 1:
            windows.append((f"block at {1000 * (s - rf) // RATE} ms", s, s + block))
            s += block
        for name, a, b in windows:
            c = corr(ref[a:b], cap[a + lag : b + lag])
            if c < min_corr:
                problems.append(f"{name}: correlation {c:.3f} < {min_corr}")
        # A little ringing of a resampler is allowed right at the edges.
        ring = RATE // 200      # 5 ms
        quiet = RATE // 20      # 50 ms
        before = cap[max(0, rf + lag - ring - quiet) : max(0, rf + lag - ring)]
        after = cap[rl + lag + 1 + ring : rl + lag + 1 + ring + quiet]
        for name, seg in (("before", before), ("after", after)):
            loud = max((abs(v) for v in seg), default=0)
            if loud > 4 * QUIET:
                problems.append(f"sound {name} the played span (peak {loud})")
        lost = (cf - (rf + lag), (rl + lag) - cl)
        if lost[0] > ring or lost[1] > ring:
            problems.append(f"sounding span of the capture ({cf}..{cl}) is shorter than "
                            f"the reference's at lag {lag} ({rf + lag}..{rl + lag})")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


def wavcmp(got_path, ref_path, min_corr):
    heads, datas = [], []
    for p in (got_path, ref_path):
        with wave.open(p, "rb") as w:
            heads.append((w.getnchannels(), w.getframerate(), w.getsampwidth()))
            datas.append(w.readframes(w.getnframes()))
    (ch, rate, width), ref_head = heads
    if heads[0] != ref_head:
        print(f"format (channels, rate, bytes) {heads[0]}, expected {ref_head}", file=sys.stderr)
        return 1
    frame = ch * width
    got_frames, ref_frames = len(datas[0]) // frame, len(datas[1]) // frame
    if got_frames != ref_frames:
        print(f"{got_frames} frames, expected {ref_frames}", file=sys.stderr)
        return 1
    if min_corr is None:
        if datas[0] != datas[1]:
            print("the samples differ", file=sys.stderr)
            return 1
        return 0
    if width != 2:
        print("correlation needs 16-bit samples", file=sys.stderr)
        return 1
    a, b = array.array("h"), array.array("h")
    a.frombytes(datas[0])
    b.frombytes(datas[1])
    if sys.byteorder != "little":
        a.byteswap()
        b.byteswap()
    bad = 0
    for c in range(ch):
        r = corr(a[c::ch].tolist(), b[c::ch].tolist())
        if r < min_corr:
            print(f"channel {c}: correlation {r:.4f} < {min_corr}", file=sys.stderr)
            bad = 1
    return bad


def whole(cap, exp):
    head = exp[:4096]
    start = frame_aligned_find(cap, head)
    if start < 0:
        print(f"the capture of {len(cap)} bytes lacks the first {len(head)} bytes of the stream", file=sys.stderr)
        return 1
    got = cap[start : start + len(exp)]
    n = 0
    while n < len(got) and got[n] == exp[n]:
        n += 1
    if n == len(exp):
        return 0
    if n == len(got):
        lost = (len(exp) - n) // 4
        print(f"the last {lost} frames ({lost / RATE * 1000:.1f} ms) of {len(exp) // 4} are missing", file=sys.stderr)
    else:
        print(f"the capture differs from the stream at frame {n // 4} of {len(exp) // 4}", file=sys.stderr)
    return 1


def without_zero_frames(raw):
    zero = bytes(4)
    return b"".join(raw[i : i + 4] for i in range(0, len(raw) // 4 * 4, 4) if raw[i : i + 4] != zero)


def gapped(cap, exp):
    """EXPECTED in order with only zero frames inserted, silence around it."""
    c, e = without_zero_frames(cap), without_zero_frames(exp)
    at = frame_aligned_find(c, e)
    if at == -1:
        whole(c, e)
        return 1
    if peak(c[:at]) > QUIET or peak(c[at + len(e) :]) > QUIET:
        print("sound before or after the expected bytes", file=sys.stderr)
        return 1
    return 0


def main():
    cmd = sys.argv[1]
    if cmd == "wavcmp":
        return wavcmp(sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else None)
    if cmd == "data":
        with wave.open(sys.argv[2], "rb") as w:
            data = w.readframes(w.getnframes())
        with open(sys.argv[3], "wb") as f:
            f.write(data)
        return 0
    cap = read(sys.argv[2])
    if cmd == "contains":
        return contains(cap, read(sys.argv[3]))
    if cmd == "gapped":
        return gapped(cap, read(sys.argv[3]))
    if cmd == "whole":
        return whole(cap, read(sys.argv[3]))
    if cmd == "equal":
        exp = read(sys.argv[3])
        if cap != exp:
            n = next((i for i, (x, y) in enumerate(zip(cap, exp)) if x != y), min(len(cap), len(exp)))
            print(f"captured {len(cap)} bytes, expected {len(exp)}; first difference at byte {n}",
                  file=sys.stderr)
            return 1
        return 0
    if cmd == "u8mono":
        src = data_of(sys.argv[3])
        out = bytearray()
        for x in src:
            v = ((x - 128) << 8) & 0xFFFF
            out += bytes((v & 0xFF, v >> 8)) * 2
        return contains(cap, bytes(out))
    if cmd == "match":
        min_corr = float(sys.argv[4]) if len(sys.argv) > 4 else 0.9
        return match(sys.argv[2], sys.argv[3], min_corr)
    if cmd == "silent":
        loud = peak(cap)
        if loud > QUIET:
            print(f"the capture is not silent (peak {loud})", file=sys.stderr)
            return 1
        return 0
    print("unknown command", cmd, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
