#!/usr/bin/env bash
# Whole-process benchmark: brisko side by side with paplay and aplay (through
# ALSA's pulse plugin), in one run, on the same files, through the same
# real-time pipe sink of a private PulseAudio daemon. For each player and
# file: wall time minus the audio's duration, CPU time (user + system) per
# second of audio, peak resident memory; medians over the rounds.
#
#   bench/player.sh BUILD_DIR [ROUNDS]
set -u
build=$(cd "$1" && pwd)
rounds=${2:-5}
brisko=$build/bin/brisko
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../tests/e2e/lib
. "$lib/pulse.sh"
. "$lib/alsa.sh"
for t in paplay aplay sox python3; do
    command -v $t >/dev/null || { echo "player bench: $t is missing" >&2; exit 1; }
done
[ -x "$brisko" ] || { echo "player bench: no $brisko" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisko-bench-player.XXXXXX")
trap 'pulse_cleanup; alsa_cleanup; rm -rf "$work"' EXIT
pulse_start "$work/pulse" || exit 1
alsa_pulse_start "$work/alsa"

# name | sox options | seconds
sox -n -r 44100 -c 2 -b 16 "$work/s16-44k-stereo.wav" synth 2 sine 200-2000 sine 300 vol 0.6 2>/dev/null
sox -n -r 22050 -c 1 -b 8 -e unsigned "$work/u8-22k-mono.wav" synth 2 sine 440 vol 0.6 2>/dev/null
sox -n -r 48000 -c 2 -b 16 "$work/s16-48k-stereo.wav" synth 2 sine 440 vol 0.6 2>/dev/null
sox "$work/s16-44k-stereo.wav" -e ima-adpcm "$work/ima-44k-stereo.wav" 2>/dev/null

python3 - "$rounds" "$work" "$brisko" <<'PY'
import os, statistics, subprocess, sys, time, wave

rounds, work, brisko = int(sys.argv[1]), sys.argv[2], sys.argv[3]
files = ["s16-44k-stereo.wav", "u8-22k-mono.wav", "s16-48k-stereo.wav", "ima-44k-stereo.wav"]
players = [("brisko", [brisko]), ("paplay", ["paplay"]), ("aplay", ["aplay", "-q"])]
# aplay has no ADPCM decoder.
skip = {("aplay", "ima-44k-stereo.wav")}


def duration(path):
    import struct
    raw = open(path, "rb").read()
    pos, rate, align, avg, frames, size = 12, 0, 0, 0, None, 0
    while pos + 8 <= len(raw):
        cid, n = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            _, _, rate, avg, align = struct.unpack("<HHIIH", raw[pos + 8:pos + 22])
        elif cid == b"fact":
            frames = struct.unpack("<I", raw[pos + 8:pos + 12])[0]
        elif cid == b"data":
            size = n
        pos += 8 + n + (n & 1)
    return frames / rate if frames is not None else size / avg


RUSAGE = os.path.join(work, "rusage")


def measure(cmd):
    # GNU time reports the player's peak memory: a child forked from this
    # interpreter would carry the interpreter's resident size. CPU comes from
    # the rusage of time's process tree (time's own share is tiny), in
    # microseconds rather than time's 10 ms; the wall time is taken here.
    t0 = time.monotonic()
    p = subprocess.Popen(["/usr/bin/time", "-o", RUSAGE, "-f", "%x %M"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    code, rss = open(RUSAGE).read().split()[-2:]
    return int(code), wall, ru.ru_utime + ru.ru_stime, int(rss)


results = {}
for r in range(rounds):
    for f in files:
        path = os.path.join(work, f)
        for name, cmd in players:
            if (name, f) in skip:
                continue
            time.sleep(0.1)
            rc, wall, cpu, rss = measure(cmd + [path])
            results.setdefault((name, f), []).append((rc, wall, cpu, rss))

print(f"{'file':22} {'player':8} {'wall-dur ms':>11} {'cpu ms/s':>9} {'peak KiB':>9}  exit")
summary = {}
for f in files:
    d = duration(os.path.join(work, f))
    for name, _ in players:
        runs = results.get((name, f))
        if not runs:
            continue
        over = statistics.median(w - d for _, w, _, _ in runs) * 1000
        cpu = statistics.median(c / d for _, _, c, _ in runs) * 1000
        rss = statistics.median(m for *_, m in runs)
        codes = sorted({rc for rc, *_ in runs})
        summary.setdefault(name, []).append((over, cpu, rss))
        print(f"{f:22} {name:8} {over:11.1f} {cpu:9.2f} {rss:9.0f}  {','.join(map(str, codes))}")

# The targets, over the files every player plays.
common = [f for f in files if all((n, f) not in skip for n, _ in players)]
def med(name, k):
    vals = [statistics.median(([w - duration(os.path.join(work, f)) for _, w, _, _ in results[(name, f)]]))
            if k == 0 else
            statistics.median([c / duration(os.path.join(work, f)) for _, _, c, _ in results[(name, f)]])
            if k == 1 else
            statistics.median([m for *_, m in results[(name, f)]]) for f in common]
    return statistics.mean(vals)
b, pa, a = ({k: med(n, k) for k in range(3)} for n in ("brisko", "paplay", "aplay"))
print(f"targets over {len(common)} PCM files (means of the medians):")
print(f"  wall-dur: brisko {b[0]*1000:.1f} ms, paplay {pa[0]*1000:.1f} ms, aplay {a[0]*1000:.1f} ms"
      f" -> {'met' if b[0] <= pa[0] and b[0] < a[0] else 'MISSED'} (<= paplay, < aplay)")
print(f"  cpu/s:    brisko {b[1]*1000:.2f} ms, aplay {a[1]*1000:.2f} ms"
      f" -> {'met' if b[1] <= a[1] else 'MISSED'} (<= aplay)")
print(f"  peak:     brisko {b[2]:.0f} KiB, aplay {a[2]:.0f} KiB ({b[2]/a[2]:.2f}x)"
      f" -> {'met' if b[2] <= 1.5 * a[2] else 'MISSED'} (<= 1.5x aplay)")
PY
