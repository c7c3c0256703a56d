#!/usr/bin/env python3
"""Live pipes into brisko -, aplay - and sox play -t wav -, in one run.

  streams.py ROUNDS CAPTURE TMPROOT LONG_SECS BRISKO

A producer writes a wave header with unknown sizes (0xFFFFFFFF, as ffmpeg
writes into a pipe) and then noise, paced like ffmpeg -re (1024 frames of
44.1 kHz stereo 16-bit every 23.2 ms), into each player's standard input.
The capture of the private daemon's real-time pipe sink is watched for the
first sounding frame. Per player, medians over ROUNDS:
  - first sound: from the first byte written to the first sounding frame
    the sink rendered (the sink's own block latency is in every column);
  - wall time of a 6 s paced pipe: from the first byte to the player's exit;
then one endless paced stream per player, all at once, for LONG_SECS:
  - resident memory (VmRSS) after 60 s and at the end;
  - bytes the player holds in its temporary folder (TMPDIR, named or
    unnamed files) at the end.
"""
import os
import statistics
import subprocess
import sys
import threading
import time

RATE, FRAME = 44100, 4
PACKET = 1024  # frames per write
QUIET = 64


def header():
    fmt = (1).to_bytes(2, "little") + (2).to_bytes(2, "little") + RATE.to_bytes(4, "little")
    fmt += (RATE * FRAME).to_bytes(4, "little") + FRAME.to_bytes(2, "little") + (16).to_bytes(2, "little")
    return b"RIFF\xff\xff\xff\xffWAVEfmt " + (16).to_bytes(4, "little") + fmt + b"data\xff\xff\xff\xff"


NOISE = bytes(((i * 2654435761) >> 13) & 0x3F for i in range(PACKET * FRAME * 64))  # quiet noise, never silent


def packet(n):
    off = (n % 63) * PACKET * FRAME
    return NOISE[off : off + PACKET * FRAME]


def produce(proc, seconds, started):
    """Writes the paced stream; sets started[0] at the first byte. seconds None: endless."""
    try:
        t0 = time.monotonic()
        started[0] = t0
        proc.stdin.write(header() + packet(0))
        proc.stdin.flush()
        n = 1
        while seconds is None or n * PACKET < seconds * RATE:
            due = t0 + n * PACKET / RATE
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            proc.stdin.write(packet(n))
            proc.stdin.flush()
            n += 1
        proc.stdin.close()
    except (BrokenPipeError, ValueError, OSError):
        pass


def first_sound(capture, mark, deadline):
    """The moment the capture first holds a sounding frame past byte MARK."""
    with open(capture, "rb") as f:
        f.seek(mark)
        pending = b""
        while time.monotonic() < deadline:
            chunk = f.read()
            now = time.monotonic()
            if chunk:
                pending += chunk
                usable = len(pending) // 2 * 2
                for i in range(0, usable, 2):
                    v = int.from_bytes(pending[i : i + 2], "little", signed=True)
                    if abs(v) > QUIET:
                        return now
                pending = pending[usable:]
            else:
                time.sleep(0.002)
    return None


def quiet_wait(capture):
    """Until the sink has rendered 200 ms of silence (the last player has ended)."""
    end = time.monotonic() + 5
    while time.monotonic() < end:
        size = os.path.getsize(capture)
        time.sleep(0.25)
        with open(capture, "rb") as f:
            f.seek(size)
            tail = f.read()
        if len(tail) >= 0.2 * RATE * FRAME and not any(
            abs(int.from_bytes(tail[i : i + 2], "little", signed=True)) > QUIET for i in range(0, len(tail) - 1, 2)
        ):
            return


def one_run(argv, capture, seconds, tmpdir):
    env = dict(os.environ, TMPDIR=tmpdir)
    quiet_wait(capture)
    mark = os.path.getsize(capture)
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    started = [None]
    t = threading.Thread(target=produce, args=(proc, seconds, started))
    t.start()
    heard = first_sound(capture, mark, time.monotonic() + seconds + 10)
    rc = proc.wait(timeout=seconds + 30)
    ended = time.monotonic()
    t.join()
    first = (heard - started[0]) * 1000 if heard else float("nan")
    return first, ended - started[0], rc


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def temp_bytes(pid, tmpdir):
    """Bytes of the files in tmpdir, and of files the process holds open there (unnamed ones too)."""
    total = sum(os.path.getsize(os.path.join(tmpdir, n)) for n in os.listdir(tmpdir))
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith(tmpdir):
                    total += os.fstat(os.open(f"/proc/{pid}/fd/{fd}", os.O_RDONLY)).st_size
            except OSError:
                pass
    except OSError:
        pass
    return total


def main():
    rounds, capture, tmproot, long_secs, brisko = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    players = [("brisko", [brisko, "-"]), ("aplay", ["aplay", "-q", "-"]), ("play", ["play", "-q", "-t", "wav", "-"])]
    first = {n: [] for n, _ in players}
    wall = {n: [] for n, _ in players}
    fails = {n: 0 for n, _ in players}
    for r in range(rounds):
        for name, argv in players:
            tmpdir = os.path.join(tmproot, f"{name}-{r}")
            os.makedirs(tmpdir)
            f, w, rc = one_run(argv, capture, 6, tmpdir)
            first[name].append(f)
            wall[name].append(w)
            if rc != 0:
                fails[name] += 1
    print(f"streams bench: {rounds} rounds, medians; paced pipe of 44.1 kHz stereo 16-bit, 1024 frames per write")
    print(f"{'':38}" + "".join(f"{n:>10}" for n, _ in players))
    print(f"{'first byte -> first sound (ms)':38}" + "".join(f"{statistics.median(first[n]):10.0f}" for n, _ in players))
    print(f"{'wall time of a 6 s paced pipe (s)':38}" + "".join(f"{statistics.median(wall[n]):10.2f}" for n, _ in players))
    print(f"{'runs that did not exit 0':38}" + "".join(f"{fails[n]:10d}" for n, _ in players))

    # The endless streams, side by side.
    procs = []
    for name, argv in players:
        tmpdir = os.path.join(tmproot, f"{name}-long")
        os.makedirs(tmpdir)
        env = dict(os.environ, TMPDIR=tmpdir)
        p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        t = threading.Thread(target=produce, args=(p, None, [None]), daemon=True)
        t.start()
        procs.append((name, p, tmpdir))
    minute = min(60, long_secs)
    time.sleep(minute)
    at_minute = {n: rss_kb(p.pid) for n, p, _ in procs}
    time.sleep(max(long_secs - minute, 0))
    at_end = {n: rss_kb(p.pid) for n, p, _ in procs}
    tmp = {n: temp_bytes(p.pid, d) for n, p, d in procs}
    alive = {n: p.poll() is None for n, p, _ in procs}
    for _, p, _ in procs:
        p.terminate()
    for _, p, _ in procs:
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
    print(f"an endless paced stream, {long_secs} s, all players at once")
    print(f"{'RSS after ' + str(minute) + ' s (KiB)':38}" + "".join(f"{at_minute[n]:10d}" for n, _ in players))
    print(f"{'RSS after ' + str(long_secs) + ' s (KiB)':38}" + "".join(f"{at_end[n]:10d}" for n, _ in players))
    print(f"{'bytes in the temporary folder':38}" + "".join(f"{tmp[n]:10d}" for n, _ in players))
    print(f"{'still playing at the end':38}" + "".join(f"{'yes' if alive[n] else 'no':>10}" for n, _ in players))
    return 0


if __name__ == "__main__":
    sys.exit(main())
