#!/usr/bin/env bash
# Play-list cost: brisko on its null output (real time) for one 10 s file,
# 1,000 files of 10 ms and 5,000 files of 2 ms (the same 10 s of 44.1 kHz
# stereo 16-bit in all), beside aplay on ALSA's null PCM and sox to its null
# output. Peak resident memory (GNU time's maximum RSS) and CPU (user +
# system) per second of audio, medians over the rounds.
#
#   bench/playlist.sh BUILD_DIR [ROUNDS]
# Environment: BASELINE=path/to/another/brisko adds that binary as a column
# (a before and after in one run).
set -u
build=$(cd "$1" && pwd)
rounds=${2:-3}
brisko=$build/bin/brisko
for t in aplay sox python3 /usr/bin/time; do
    command -v $t >/dev/null || { echo "playlist bench: $t is missing" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/brisko-bench-playlist.XXXXXX")
trap 'rm -rf "$work"' EXIT
# No sound server is asked: the null outputs only.
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_SERVER=unix:$work/no-server PULSE_CLIENTCONFIG=$work/client.conf
sox -n -r 44100 -c 2 -b 16 "$work/10s.wav" synth 10 sine 440 vol 0.5 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$work/10ms.wav" synth 0.01 sine 440 vol 0.5 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$work/2ms.wav" synth 0.002 sine 440 vol 0.5 2>/dev/null
python3 - "$work" "$rounds" "$brisko" "${BASELINE:-}" <<'PY'
import os, statistics, subprocess, sys
work, rounds, brisko, base = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
lists = [("1 x 10 s", ["10s.wav"]), ("1000 x 10 ms", ["10ms.wav"] * 1000), ("5000 x 2 ms", ["2ms.wav"] * 5000)]
players = [("brisko", [brisko, "--device=null"])] + ([("base", [base, "--device=null"])] if base else []) + \
          [("aplay", ["aplay", "-q", "-D", "null"]), ("sox", ["sox", "-q", None, "-t", "null", "-"])]
usage = os.path.join(work, "rusage")
def run(cmd, files):
    # Names relative to the folder, as a shell's glob gives them.
    paths = list(files)
    c = []
    for a in cmd:
        c += paths if a is None else [a]
    if None not in cmd:
        c += paths
    r = subprocess.run(["/usr/bin/time", "-o", usage, "-f", "%x %M %U %S"] + c,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    code, rss, user, sys_ = open(usage).read().split()[-4:]
    return (int(rss), float(user) + float(sys_)) if r.returncode == 0 and code == "0" else None
results = {}
for _ in range(rounds):
    for lname, files in lists:
        for pname, cmd in players:
            results.setdefault((lname, pname), []).append(run(cmd, files))
def cell(lname, pname, i, fmt):
    got = [r[i] for r in results[(lname, pname)] if r]
    return fmt(statistics.median(got)) if got else f"{'fails':>10}"
head = f"{'':14}" + "".join(f"{p:>10}" for p, _ in players)
print("peak resident memory (KiB, median)")
print(head)
for lname, _ in lists:
    print(f"{lname:14}" + "".join(cell(lname, p, 0, lambda v: f"{v:10.0f}") for p, _ in players))
print("CPU per second of audio (ms, user + system, median; 10 s of audio in each list)")
print(head)
for lname, _ in lists:
    print(f"{lname:14}" + "".join(cell(lname, p, 1, lambda v: f"{v * 100:10.1f}") for p, _ in players))
PY
