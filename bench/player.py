#!/usr/bin/env python3
"""The interleaved part of bench/player.sh: plays each file with each player
through the private daemon's pipe sink and prints the medians side by side.

  player.py ROUNDS WORK CAPTURE SECS BRISKO [BASELINE]
"""
import array
import os
import statistics
import subprocess
import sys
import threading
import time

rounds, work, capture, secs, brisko = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
baseline = sys.argv[6] if len(sys.argv) > 6 and sys.argv[6] else None

players = [("brisko", [brisko])]
if baseline:
    players.append(("base", [baseline]))
players += [("paplay", ["paplay"]), ("aplay", ["aplay", "-q"]), ("play", ["play", "-q"])]
# aplay has no ADPCM decoder.
skip = {("aplay", f"ima-44k-2ch-{s}s") for s in (1, secs, 10)}

KINDS = [("s16-44k-2ch", "44.1 kHz stereo 16-bit"), ("ima-44k-2ch", "IMA ADPCM 44.1 kHz stereo"),
         ("s32-96k-8ch", "96 kHz 8 ch 32-bit"), ("s32-192k-8ch", "192 kHz 8 ch 32-bit")]
SINK_RATE, SINK_FRAME = 44100, 4
RUSAGE = os.path.join(work, "rusage")


def wav(name):
    return os.path.join(work, name + ".wav")


def capture_size():
    try:
        return os.stat(capture).st_size
    except OSError:
        return 0


def wait_capture(size, timeout=5.0):
    end = time.monotonic() + timeout
    while capture_size() < size and time.monotonic() < end:
        time.sleep(0.01)


def measure(cmd):
    """Exit code, wall seconds, CPU seconds, peak KiB of one run."""
    # GNU time reports the player's peak memory: a child forked from this
    # interpreter would carry the interpreter's resident size. CPU comes from
    # the rusage of time's process tree (time's own share is tiny).
    t0 = time.monotonic()
    p = subprocess.Popen(["/usr/bin/time", "-o", RUSAGE, "-f", "%x %M"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    try:
        code, rss = open(RUSAGE).read().split()[-2:]
    except ValueError:
        code, rss = os.waitstatus_to_exitcode(status), 0
    return int(code), wall, ru.ru_utime + ru.ru_stime, int(rss)


def sounding_ms(raw):
    """Length of the sounding span of s16 stereo capture bytes, in ms."""
    a = array.array("h")
    a.frombytes(raw[: len(raw) // 4 * 4])
    loud = [i for i in range(0, len(a), 2) if abs(a[i]) + abs(a[i + 1]) > 256]
    if not loud:
        return 0.0
    return (loud[-1] - loud[0] + 2) / 2 / SINK_RATE * 1000


def sounding_range(raw):
    """First and one past the last loud frame of s16 stereo capture bytes, as byte offsets."""
    a = array.array("h")
    a.frombytes(raw[: len(raw) // 4 * 4])
    loud = [i for i in range(0, len(a), 2) if abs(a[i]) + abs(a[i + 1]) > 256]
    return (loud[0] * 2, loud[-1] * 2 + SINK_FRAME) if loud else None


class Arrivals(threading.Thread):
    """When the capture grew: (time, size) every half millisecond. The pipe
    sink writes a block to the capture ahead of playing it, on its own clock
    (system time): a byte at offset B plays at c + B / rate, where c is at
    least t - B0 / rate for every block that started at B0 and was seen at t."""

    def __init__(self):
        super().__init__(daemon=True)
        self.log, self.halt = [(time.monotonic(), capture_size())], threading.Event()

    def run(self):
        while not self.halt.wait(0.0005):
            size = capture_size()
            if size != self.log[-1][1]:
                self.log.append((time.monotonic(), size))

    def taken(self, offset):
        """When the sink had taken the byte before offset."""
        return next((t for t, size in self.log if size >= offset), None)

    def played(self, offset):
        """When the sink's clock plays the byte before offset."""
        bps = SINK_RATE * SINK_FRAME
        c = max(t - prev / bps for (_, prev), (t, _) in zip(self.log, self.log[1:]))
        return c + offset / bps


def tail_run(cmd):
    """A run of the 2 s tone with what the sink rendered around it: wall past
    the end, the sounding span's shortfall against 2 s, the exit against the
    moments the sink took and played the last sounding frame, and the first
    sound: from the start to when the sink took the first sounding frame (ms)."""
    start = capture_size()
    wait_capture(start + SINK_RATE * SINK_FRAME // 10)
    base = capture_size()
    arrivals = Arrivals()
    arrivals.start()
    t0 = time.monotonic()
    rc, wall, cpu, rss = measure(cmd + [wav("tone-2s")])
    t1 = t0 + wall
    end = capture_size()
    wait_capture(end + SINK_RATE * SINK_FRAME * 2 // 5)
    arrivals.halt.set()
    arrivals.join()
    with open(capture, "rb") as f:
        f.seek(base - base % SINK_FRAME)
        seg = f.read(capture_size() - base)
    span = sounding_range(seg)
    taken = played = first = None
    if span:
        start = base - base % SINK_FRAME
        taken, played = arrivals.taken(start + span[1]), arrivals.played(start + span[1])
        first = arrivals.taken(start + span[0] + SINK_FRAME)
    ms = lambda t: None if t is None else (t1 - t) * 1000
    first_ms = None if first is None else (first - t0) * 1000
    return rc, (wall - 2.0) * 1000, sounding_ms(seg) - 2000.0, ms(taken), ms(played), first_ms


def syscalls(cmd, path):
    out = os.path.join(work, "strace.txt")
    r = subprocess.run(["strace", "-c", "-f", "-o", out] + cmd + [path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = None
    for line in open(out):
        f = line.split()
        if f and f[-1] == "total":
            total = int(f[3]) if len(f) >= 5 else int(f[2])
    return total if r.returncode == 0 else None


res = {}  # (player, key) -> [values]
codes = {}  # player -> set of exit codes


def add(name, key, value):
    res.setdefault((name, key), []).append(value)


for r in range(rounds):
    for name, cmd in players:
        time.sleep(0.05)
        rc, over, short, taken, played, first = tail_run(cmd)
        codes.setdefault(name, set()).add(rc)
        if rc == 0:
            if first is not None:
                add(name, "first", first)
            add(name, "over", over)
            add(name, "short", short)
            if played is not None:
                add(name, "taken", taken)
                add(name, "played", played)
    for kind, _ in KINDS:
        for s in (1, secs):
            f = f"{kind}-{s}s"
            for name, cmd in players:
                if (name, f) in skip:
                    continue
                time.sleep(0.05)
                rc, wall, cpu, rss = measure(cmd + [wav(f)])
                codes.setdefault(name, set()).add(rc)
                if rc != 0:
                    add(name, ("fail", f), 1)
                    continue
                add(name, ("cpu", f), cpu * 1000)
                add(name, "rss" if kind == "s16-44k-2ch" else ("rss", kind), rss)
calls = {name: syscalls(cmd, wav("s16-44k-2ch-10s")) for name, cmd in players}


def med(name, key):
    v = res.get((name, key))
    return statistics.median(v) if v else None


def cell(v, fmt):
    return f"{v:{fmt}}" if v is not None else "fails"


rows = []
rows.append(("first sound after the start (the sink took it), ms", [med(n, "first") for n, _ in players], ".1f"))
rows.append(("wall past the end of a 2 s file, ms", [med(n, "over") for n, _ in players], ".0f"))
rows.append(("  sounding span at the sink - 2 s, ms", [med(n, "short") for n, _ in players], ".1f"))
rows.append(("  exit after the sink took the last frame, ms", [med(n, "taken") for n, _ in players], ".1f"))
rows.append(("  exit after the sink's clock played it, ms", [med(n, "played") for n, _ in players], ".1f"))
rows.append(("CPU of a whole 1 s run, ms", [med(n, ("cpu", "s16-44k-2ch-1s")) for n, _ in players], ".1f"))
for kind, label in KINDS:
    vals = []
    for n, _ in players:
        a, b = med(n, ("cpu", f"{kind}-1s")), med(n, ("cpu", f"{kind}-{secs}s"))
        vals.append((b - a) / (secs - 1) if a is not None and b is not None else None)
    rows.append((f"CPU per second of audio, {label}, ms", vals, ".1f"))
rows.append(("peak memory (max RSS), 44.1 kHz stereo, MB",
             [None if med(n, "rss") is None else med(n, "rss") / 1024 for n, _ in players], ".1f"))
rows.append(("  at 192 kHz 8 ch 32-bit, MB", [None if med(n, ("rss", "s32-192k-8ch")) is None else
                                              med(n, ("rss", "s32-192k-8ch")) / 1024 for n, _ in players], ".1f"))
rows.append(("syscalls for a 10 s file", [calls[n] for n, _ in players], ",d"))

names = [n for n, _ in players]
print(f"{rounds} rounds, medians; CPU per second = (CPU of a {secs} s file - CPU of a 1 s file) / {secs - 1} s")
print(f"{'':52}" + "".join(f"{n:>10}" for n in names) + "  best peer")
peers = [i for i, n in enumerate(names) if n not in ("brisko", "base")]
for label, vals, fmt in rows:
    pv = [vals[i] for i in peers if vals[i] is not None]
    best = "" if label.startswith("  ") or not pv else (
        "met" if vals[0] is not None and vals[0] <= min(pv) else "MISSED")
    print(f"{label:52}" + "".join(f"{cell(v, fmt):>10}" for v in vals) + f"  {best}")
fails = {n: sorted({k[1] for (p, k) in res if p == n and isinstance(k, tuple) and k[0] == "fail"}) for n in names}
for n in names:
    if fails[n]:
        print(f"{n} failed on: {', '.join(fails[n])}")
print("exit codes: " + ", ".join(f"{n} {sorted(codes.get(n, []))}" for n in names))
