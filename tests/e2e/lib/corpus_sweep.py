#!/usr/bin/env python3
"""Plays every corpus file with brisko through an ALSA file PCM and checks
the outcome the manifest gives.

  corpus_sweep.py BRISKO CORPUS_DIR WORK_DIR

The environment must already point PulseAudio at no server. For each file:
the exit code matches `expected` (plays: 0, rejected: 1, either: 0 or 1),
the program does not die by a signal or hang, prints nothing, and leaves
the file as it was. For PCM files that play, the bytes written to the
device are the delivered sample data (whole frames) and match `pcm_md5`
(or `alt_pcm_md5`) where the manifest's delivered bytes are whole frames.
The tree's overrides of single manifest cells (tests/data/corpus_overrides.tsv)
are applied first; one that names a file or column the manifest lacks fails.
"""
import concurrent.futures
import csv
import hashlib
import os
import queue
import subprocess
import sys

TIMEOUT = 60
# How many files had their played data compared (main thread only).
CHECKED = {"bytes": 0, "frames": 0}


def md5(data):
    return hashlib.md5(data).hexdigest()


def alsa_config(dirname, capture, kind):
    os.makedirs(dirname, exist_ok=True)
    path = os.path.join(dirname, f"asound-{kind}.conf")
    with open(path, "w") as f:
        f.write('pcm.!default {\n    type file\n    slave.pcm { type null }\n'
                f'    file "{capture}"\n    format "{kind}"\n}}\n')
    return path


def run_one(brisko, path, work, slots, row):
    slot = slots.get()
    try:
        return run_in(brisko, path, work, slot, row)
    finally:
        slots.put(slot)


def run_in(brisko, path, work, slot, row):
    d = os.path.join(work, f"slot{slot}")
    capture = os.path.join(d, "capture")
    # PCM is captured raw; a decode as a wave file, whose header gives the
    # format the converter chose.
    pcm = row["format_tag"] == "0x0001"
    conf = alsa_config(d, capture, "raw" if pcm else "wav")
    if os.path.exists(capture):
        os.unlink(capture)
    env = dict(os.environ, ALSA_CONFIG_PATH=conf)
    with open(path, "rb") as f:
        before = md5(f.read())
    try:
        p = subprocess.run([brisko, path], env=env, capture_output=True, timeout=TIMEOUT)
        rc, out = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        rc, out = None, b""
    with open(path, "rb") as f:
        after = md5(f.read())
    played = None
    if os.path.exists(capture):
        with open(capture, "rb") as f:
            played = f.read()
    return rc, out, before == after, played


def check(row, rc, out, unchanged, played):
    name, expected = row["file"], row["expected"]
    problems = []
    if rc is None:
        return [f"{name}: no end within {TIMEOUT} s"]
    if rc < 0:
        return [f"{name}: died by signal {-rc}"]
    want = {"plays": (0,), "rejected": (1,), "either": (0, 1)}.get(expected)
    if want is None:
        problems.append(f"{name}: unknown expectation {expected!r}")
    elif rc not in want:
        problems.append(f"{name}: exit {rc}, expected {' or '.join(map(str, want))} ({expected})")
    if out:
        problems.append(f"{name}: printed {out[:200]!r}")
    if not unchanged:
        problems.append(f"{name}: the file was changed")
    if rc != 0 and played:
        problems.append(f"{name}: exit {rc} after {len(played)} bytes were played")
    if rc == 0 and row["format_tag"] == "0x0001" and row["pcm_md5"]:
        align = int(row["block_align"] or 0)
        delivered = int(row["delivered_bytes"] or 0)
        if align > 0 and delivered % align == 0:
            CHECKED["bytes"] += 1
            got = md5(played or b"")
            if got not in (row["pcm_md5"], row["alt_pcm_md5"]):
                problems.append(f"{name}: played {len(played or b'')} bytes (md5 {got}), expected "
                                f"{delivered} bytes with md5 {row['pcm_md5']}")
    if rc == 0 and row["format_tag"] != "0x0001" and row["decoded_frames"]:
        CHECKED["frames"] += 1
        frames = wave_frames(played)
        want = {int(row["decoded_frames"])}
        if row["decoded2_frames"]:
            want.add(int(row["decoded2_frames"]))
        if frames not in want:
            problems.append(f"{name}: {frames} frames played, the decoders give "
                            f"{' or '.join(map(str, sorted(want)))}")
    return problems


def wave_frames(data):
    """Frames in a captured wave file; None when it has no usable header."""
    if not data or len(data) < 44 or data[:4] != b"RIFF":
        return None
    ch = int.from_bytes(data[22:24], "little")
    bits = int.from_bytes(data[34:36], "little")
    frame = ch * ((bits + 7) // 8)
    # The plugin writes a canonical 44-byte header.
    return (len(data) - 44) // frame if frame else None


OVERRIDES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "corpus_overrides.tsv")


def apply_overrides(rows, path):
    """Sets the cells the override table names; answers what it could not."""
    problems = []
    by_file = {r["file"]: r for r in rows}
    with open(path, newline="") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#") or line.startswith("file\t"):
                continue
            cells = line.split("\t")
            where = f"{path}:{number}"
            if len(cells) != 4 or not cells[3]:
                problems.append(f"{where}: not four cells (file, column, value, reason)")
            elif cells[0] not in by_file:
                problems.append(f"{where}: no file {cells[0]!r} in the manifest")
            elif cells[1] not in by_file[cells[0]]:
                problems.append(f"{where}: no column {cells[1]!r}")
            else:
                by_file[cells[0]][cells[1]] = cells[2]
    return problems


def main():
    brisko, corpus, work = sys.argv[1:4]
    with open(os.path.join(corpus, "manifest.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    files = os.path.join(corpus, "files")
    jobs = max(1, min(4, os.cpu_count() or 1))
    problems, counts = apply_overrides(rows, OVERRIDES), {}
    # One ALSA configuration and capture file per concurrent run.
    slots = queue.Queue()
    for k in range(jobs):
        slots.put(k)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = []
        for row in rows:
            path = os.path.join(files, row["file"])
            if not os.path.isfile(path):
                problems.append(f"{row['file']}: missing from the corpus")
                continue
            counts[row["expected"]] = counts.get(row["expected"], 0) + 1
            futures.append((row, pool.submit(run_one, brisko, path, work, slots, row)))
        for row, fu in futures:
            problems.extend(check(row, *fu.result()))
    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    total = sum(counts.values())
    summary = ", ".join(f"{n} {k}" for k, n in sorted(counts.items()))
    print(f"corpus: {total} files ({summary}); played PCM compared for {CHECKED['bytes']}, "
          f"decode lengths for {CHECKED['frames']}; {len(problems)} problems")
    return 1 if problems or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
