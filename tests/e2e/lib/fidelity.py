#!/usr/bin/env python3
"""Every sample of real wave files: files made at test time with ffmpeg and
sox (short last blocks, odd lengths, pipe-written headers, RF64, MPEG Layer-3
in ffmpeg's own layout), played by brisko through an ALSA file PCM, and
compared with ffmpeg's decode of the same file.

  fidelity.py BRISKO WORK_DIR

The environment must already point PulseAudio at no server. Each row checks:
exit 0 and nothing printed; the frame count played equals the reference's
(MPEG Layer-3: at least the signal's own length); the last 20 ms of the
reference's sound are played as loud (within 3 dB); rows of exact codecs
(PCM, G.711) play the reference's samples exactly, so a pad byte played as a
sample fails. Prints one line per row: reference frames, frames played, the
tail's loudness ratio.
"""
import array
import math
import os
import signal
import struct
import subprocess
import sys

TIMEOUT = 60


def sh(*cmd, stdout=None):
    subprocess.run(cmd, check=True, stdout=stdout, stderr=subprocess.DEVNULL)


def ffmpeg(*args):
    sh("ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args)


def tone(path, rate, channels, samples):
    """A loud sweep that sounds to its very last sample."""
    sh("sox", "-r", str(rate), "-c", str(channels), "-b", "16", "-n", path,
       "synth", f"{samples}s", "sine", "300-3000", "vol", "0.6")


def chunks(raw, start=12):
    pos = start
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        yield cid, pos, size
        pos += 8 + size + (size & 1)


def block_align(path):
    raw = open(path, "rb").read()
    for cid, pos, _ in chunks(raw):
        if cid == b"fmt ":
            return struct.unpack("<H", raw[pos + 20:pos + 22])[0]
    raise ValueError(f"{path}: no fmt chunk")


def cut(src, dst, blocks, extra):
    """DST: SRC with its data chunk cut to BLOCKS whole blocks and EXTRA
    bytes of the next one (the sizes say so; chunks after 'data' dropped)."""
    raw = open(src, "rb").read()
    align = block_align(src)
    for cid, pos, size in chunks(raw):
        if cid == b"data":
            keep = blocks * align + extra
            if keep > size:
                raise ValueError(f"{src}: {size} data bytes, {keep} wanted")
            body = raw[12:pos] + b"data" + struct.pack("<I", keep) + raw[pos + 8:pos + 8 + keep]
            if keep & 1:
                body += b"\0"
            out = b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body
            open(dst, "wb").write(out)
            return
    raise ValueError(f"{src}: no data chunk")


def whole_blocks(path):
    raw = open(path, "rb").read()
    align = block_align(path)
    for cid, _, size in chunks(raw):
        if cid == b"data":
            return size // align
    raise ValueError(f"{path}: no data chunk")


# ---- the files ------------------------------------------------------------------------------

def compressed_cut(codec, rate, channels, samples, extra_of_block, one_block=False):
    """An ffmpeg file of CODEC whose data ends EXTRA_OF_BLOCK(align) bytes
    into a block: after all its whole blocks but the last, or (ONE_BLOCK)
    with nothing but that short block."""
    def make(w, out):
        src = os.path.join(w, "src.wav")
        full = os.path.join(w, "full.wav")
        tone(src, rate, channels, samples)
        ffmpeg("-i", src, "-c:a", codec, full)
        align = block_align(full)
        cut(full, out, 0 if one_block else whole_blocks(full) - 1, extra_of_block(align))
        return {"signal": samples}
    return make


def gsm_cut(w, out):
    """A GSM 6.10 file cut 40 bytes into its last block, which holds the
    block's first 160-sample frame whole. ffmpeg refuses a short packet,
    so the reference is the decode of the whole file cut to those frames."""
    src = os.path.join(w, "src.wav")
    full = os.path.join(w, "full.wav")
    tone(src, 8000, 1, 8000)
    ffmpeg("-i", src, "-c:a", "libgsm_ms", full)
    blocks = whole_blocks(full) - 1
    cut(full, out, blocks, 40)
    return {"reference_of": full, "reference_frames": blocks * 320 + 160}


def by_ffmpeg(rate, channels, samples, *args):
    def make(w, out):
        src = os.path.join(w, "src.wav")
        tone(src, rate, channels, samples)
        ffmpeg("-i", src, *args, out)
        return {"signal": samples}
    return make


def fmt_avg_bytes(data):
    """nAvgBytesPerSec of the first 'fmt ' chunk of a RIFF/WAVE image."""
    pos = 12
    while pos + 8 <= len(data):
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        if data[pos:pos + 4] == b"fmt ":
            return int.from_bytes(data[pos + 16:pos + 20], "little")
        pos += 8 + size + (size & 1)
    raise ValueError("no 'fmt ' chunk")


def zero_avg(make):
    """make, checking that the file it writes leaves nAvgBytesPerSec 0."""
    def made(w, out):
        info = make(w, out)
        avg = fmt_avg_bytes(open(out, "rb").read())
        if avg != 0:
            raise ValueError(f"nAvgBytesPerSec is {avg}, the row needs 0")
        return info
    return made


def by_sox(rate, channels, samples, *args):
    def make(w, out):
        src = os.path.join(w, "src.wav")
        tone(src, rate, channels, samples)
        sh("sox", src, *args, out)
        return {"signal": samples}
    return make


def _to_pipe(rate, channels, samples, command):
    """A writer that sends its WAVE to a pipe: command(src) is its argv."""
    def make(w, out):
        src = os.path.join(w, "src.wav")
        tone(src, rate, channels, samples)
        with open(out, "wb") as f:
            sh(*command(src), stdout=f)
        return {"signal": samples}
    return make


def ffmpeg_pipe(rate, channels, samples, *args):
    """ffmpeg writing to a pipe: RIFF and data sizes 0xFFFFFFFF."""
    return _to_pipe(rate, channels, samples, lambda src: (
        "ffmpeg", "-nostdin", "-loglevel", "error", "-i", src, *args, "-f", "wav", "pipe:1"))


def sox_pipe(rate, channels, samples, *args):
    """sox writing to a pipe: sizes 0x7FFFF000 and thereabouts."""
    return _to_pipe(rate, channels, samples, lambda src: ("sox", src, *args, "-t", "wav", "-"))


def mp3_block1(rate, channels, samples, bitrate):
    """MPEG Layer-3 with nBlockAlign 1 (the codec's own layout)."""
    def make(w, out):
        src = os.path.join(w, "src.wav")
        tmp = os.path.join(w, "tmp.wav")
        tone(src, rate, channels, samples)
        ffmpeg("-i", src, "-c:a", "libmp3lame", "-b:a", bitrate, tmp)
        raw = bytearray(open(tmp, "rb").read())
        for cid, pos, _ in chunks(raw):
            if cid == b"fmt ":
                raw[pos + 20:pos + 22] = struct.pack("<H", 1)
        open(out, "wb").write(raw)
        return {"signal": samples}
    return make


def mp3_frame_bytes(h):
    """Bytes of the MPEG Layer-3 frame whose 4-byte header is H."""
    mpeg1 = (h[1] >> 3) & 3 == 3
    kbps = ((0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320) if mpeg1 else
            (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160))[h[2] >> 4]
    rate = (44100, 48000, 32000)[(h[2] >> 2) & 3] >> (0 if mpeg1 else 1)
    return (144000 if mpeg1 else 72000) * kbps // rate + ((h[2] >> 1) & 1)


def mp3_one_frame(w, out):
    """MPEG Layer-3 in ffmpeg's layout whose data is the stream's first frame
    alone: a decoder that waits for a next frame's header plays nothing."""
    src = os.path.join(w, "src.wav")
    full = os.path.join(w, "full.wav")
    tone(src, 44100, 2, 4000)
    ffmpeg("-i", src, "-c:a", "libmp3lame", "-b:a", "128k", full)
    raw = open(full, "rb").read()
    for cid, pos, _ in chunks(raw):
        if cid == b"data":
            cut(full, out, 0, mp3_frame_bytes(raw[pos + 8:pos + 12]))
            return {"signal": 1152}
    raise ValueError(f"{full}: no data chunk")


# ---- recordings whose header sizes were never finished ---------------------------------------

def arecord_sigint(w, out):
    """16-bit stereo from ALSA's null capture device (a private
    configuration), recorded by arecord to a pipe and stopped by SIGINT
    after about 1.4 s of data: arecord leaves RIFF size 0x80000024 and data
    size 0x80000000, and the last frame may be cut."""
    conf = os.path.join(w, "arecord.conf")
    with open(conf, "w") as f:
        f.write("pcm.rec {\n    type null\n}\n")
    env = dict(os.environ, ALSA_CONFIG_PATH=conf)
    p = subprocess.Popen(["arecord", "-q", "-D", "rec", "-t", "wav", "-f", "S16_LE", "-r", "44100", "-c", "2", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    data = p.stdout.read(44 + 246961)
    p.send_signal(signal.SIGINT)
    data += p.stdout.read(1 << 20)
    p.stdout.close()
    p.wait(timeout=10)
    if len(data) < 44 or struct.unpack("<II", data[4:8] + data[40:44]) != (0x80000024, 0x80000000):
        raise ValueError("arecord wrote no unfinished header")
    open(out, "wb").write(data)
    # The null device records no sound to compare loudness by.
    return {"silent": True}


def sizes(make, riff=None, data=None, keep=None):
    """make, then the RIFF and 'data' size fields set to RIFF and DATA (when
    given) and the file cut to KEEP bytes of its sample data: a recorder that
    never wrote its sizes, a copy cut short."""
    def made(w, out):
        info = make(w, out) or {}
        raw = bytearray(open(out, "rb").read())
        for cid, pos, size in chunks(raw):
            if cid == b"data":
                if data is not None:
                    raw[pos + 4:pos + 8] = struct.pack("<I", data)
                if keep is not None:
                    raw = raw[:pos + 8 + keep]
                break
        if riff is not None:
            raw[4:8] = struct.pack("<I", riff)
        open(out, "wb").write(raw)
        return dict(info, signal=None)
    return made


def pcm_containers(rate, channels, samples, bits, container):
    """PCM of BITS valid bits in CONTAINER-byte samples (left-justified, as
    the format lays them out), written directly: 12-bit in 2 bytes, 20-bit in 3."""
    def make(w, out):
        src = os.path.join(w, "src.wav")
        tone(src, rate, channels, samples)
        _, _, s = wav_samples(open(src, "rb").read())
        body = bytearray()
        for v in s:
            v = (v >> (16 - bits)) << (container * 8 - bits) if bits < 16 else v << (container * 8 - 16)
            body += (v & ((1 << (container * 8)) - 1)).to_bytes(container, "little")
        align = channels * container
        fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits)
        data = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + bytes(body)
        open(out, "wb").write(b"RIFF" + struct.pack("<I", 4 + len(data)) + b"WAVE" + data)
        return {"signal": samples}
    return make


def excerpt(make, start, end, tolerance):
    """make, played with --start=START --end=END: about (END - START) s of
    the file, within TOLERANCE frames (the MPEG frames that hold the start
    and the end are played whole)."""
    def made(w, out):
        info = make(w, out) or {}
        return dict(info, args=[f"--start={start}", f"--end={end}"], excerpt=(start, end, tolerance))
    return made


# name | how the file is made | exact: the samples equal the reference's | MPEG Layer-3
ROWS = [
    ("IMA ADPCM mono, last block 40% full",
     compressed_cut("adpcm_ima_wav", 22050, 1, 20000, lambda a: a * 2 // 5), False, False),
    ("IMA ADPCM stereo, last block ends inside a word group",
     compressed_cut("adpcm_ima_wav", 44100, 2, 30000, lambda a: 8 + 3 * 8 + 5), False, False),
    ("IMA ADPCM, the file is one short block",
     compressed_cut("adpcm_ima_wav", 22050, 1, 3000, lambda a: a // 3, one_block=True), False, False),
    ("MS ADPCM mono, last block 40% full",
     compressed_cut("adpcm_ms", 22050, 1, 20000, lambda a: a * 2 // 5), False, False),
    ("MS ADPCM stereo, last block of odd length",
     compressed_cut("adpcm_ms", 44100, 2, 30000, lambda a: 14 + 101), False, False),
    ("MS ADPCM, the file is one short block",
     compressed_cut("adpcm_ms", 22050, 1, 3000, lambda a: a // 3, one_block=True), False, False),
    ("GSM 6.10 by ffmpeg, odd length", by_ffmpeg(8000, 1, 8001, "-c:a", "libgsm_ms"), False, False),
    ("GSM 6.10 by sox, odd length", by_sox(8000, 1, 8001, "-e", "gsm-full-rate"), False, False),
    ("GSM 6.10, last block holds one whole frame", gsm_cut, False, False),
    ("A-law mono, odd length (pad byte)", by_ffmpeg(8000, 1, 8001, "-c:a", "pcm_alaw"), True, False),
    ("mu-law mono by sox, odd length (pad byte)", by_sox(8000, 1, 8001, "-e", "u-law"), True, False),
    ("8-bit PCM mono, odd length (pad byte)", by_ffmpeg(11025, 1, 11001, "-c:a", "pcm_u8"), True, False),
    ("16-bit PCM written by ffmpeg to a pipe", ffmpeg_pipe(44100, 2, 22051, "-c:a", "pcm_s16le"), True, False),
    ("8-bit PCM written by ffmpeg to a pipe, odd length",
     ffmpeg_pipe(8000, 1, 8001, "-c:a", "pcm_u8"), True, False),
    ("16-bit PCM written by sox to a pipe", sox_pipe(44100, 2, 22051, "-e", "signed", "-b", "16"), True, False),
    ("IMA ADPCM written by ffmpeg to a pipe",
     ffmpeg_pipe(22050, 1, 20000, "-c:a", "adpcm_ima_wav"), False, False),
    ("RF64 16-bit PCM by ffmpeg", by_ffmpeg(44100, 2, 22051, "-c:a", "pcm_s16le", "-rf64", "always"), True, False),
    ("MPEG Layer-3 stereo 44.1 kHz in ffmpeg's layout (nBlockAlign 1152)",
     by_ffmpeg(44100, 2, 40000, "-c:a", "libmp3lame", "-b:a", "128k"), False, True),
    ("MPEG Layer-3 mono 22.05 kHz in ffmpeg's layout (nBlockAlign 576)",
     by_ffmpeg(22050, 1, 20000, "-c:a", "libmp3lame", "-b:a", "64k"), False, True),
    ("MPEG Layer-3 stereo 44.1 kHz at ffmpeg's default bit rate (nAvgBytesPerSec 0)",
     zero_avg(by_ffmpeg(44100, 2, 40000, "-c:a", "libmp3lame")), False, True),
    ("MPEG Layer-3 stereo 44.1 kHz VBR (nAvgBytesPerSec 0)",
     zero_avg(by_ffmpeg(44100, 2, 40000, "-c:a", "libmp3lame", "-q:a", "2")), False, True),
    ("MPEG Layer-3 mono 22.05 kHz at ffmpeg's default bit rate (nAvgBytesPerSec 0)",
     zero_avg(by_ffmpeg(22050, 1, 20000, "-c:a", "libmp3lame")), False, True),
    ("MPEG Layer-3 stereo 44.1 kHz with nBlockAlign 1", mp3_block1(44100, 2, 40000, "128k"), False, True),
    ("MPEG Layer-3, the data is one whole frame", mp3_one_frame, False, True),
    ("16-bit stereo by arecord stopped by SIGINT (sizes 0x80000024 / 0x80000000)", arecord_sigint, True, False),
    ("16-bit stereo, a copy cut short inside a frame (data size past the end of the file)",
     sizes(by_ffmpeg(44100, 2, 30000, "-c:a", "pcm_s16le"), keep=60001), True, False),
    ("16-bit stereo, RIFF and data sizes 0 (never written)",
     sizes(by_ffmpeg(44100, 2, 30000, "-c:a", "pcm_s16le"), riff=0, data=0), True, False),
    ("IMA ADPCM stereo, a copy cut short inside a block",
     sizes(by_ffmpeg(44100, 2, 30000, "-c:a", "adpcm_ima_wav"), keep=10 * 2048 + 777), False, False),
    ("MS ADPCM mono, a copy cut short inside a block",
     sizes(by_ffmpeg(22050, 1, 20000, "-c:a", "adpcm_ms"), keep=7 * 1024 + 333), False, False),
    ("mu-law mono, data size past the end of the file",
     sizes(by_ffmpeg(8000, 1, 8001, "-c:a", "pcm_mulaw"), data=0x00100000), True, False),
    ("12-bit mono PCM in 2-byte samples", pcm_containers(22050, 1, 20000, 12, 2), True, False),
    ("20-bit stereo PCM in 3-byte samples", pcm_containers(44100, 2, 20000, 20, 3), False, False),
    ("MPEG Layer-3 VBR (nAvgBytesPerSec 0), --start=1 --end=2",
     excerpt(zero_avg(by_ffmpeg(44100, 2, 132300, "-c:a", "libmp3lame", "-q:a", "2")), 1, 2, 2 * 1152), False, True),
    ("MPEG Layer-3 VBR (nAvgBytesPerSec 0), --start=2.5 plays its last half second",
     excerpt(zero_avg(by_ffmpeg(44100, 2, 132300, "-c:a", "libmp3lame", "-q:a", "2")), 2.5, 3, 2 * 1152), False, True),
]


# ---- playing and comparing -----------------------------------------------------------------

def alsa_config(work, capture):
    path = os.path.join(work, "asound.conf")
    with open(path, "w") as f:
        f.write('pcm.!default {\n    type file\n    slave.pcm { type null }\n'
                f'    file "{capture}"\n    format "wav"\n}}\n')
    return path


def wav_samples(data):
    """(channels, rate, int16 samples) of a wave image with a canonical
    44-byte header (as the ALSA file plugin and ffmpeg write it); 8-bit
    samples are widened as (x - 128) << 8."""
    if len(data) < 44 or data[:4] != b"RIFF":
        return None
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif cid == b"data":
            body = data[pos + 8:]
            # The plugin may leave the size unpatched; ffmpeg writes it.
            if size <= len(body):
                body = body[:size]
            break
        pos += 8 + size + (size & 1)
    else:
        return None
    _, ch, rate, _, align, bits = fmt
    body = body[:len(body) // align * align]
    if bits == 8:
        s = array.array("h", ((x - 128) << 8 for x in body))
    elif bits == 16:
        s = array.array("h")
        s.frombytes(body)
        if sys.byteorder != "little":
            s.byteswap()
    elif bits in (24, 32):
        n = bits // 8
        s = array.array("h", (int.from_bytes(body[i + n - 2:i + n], "little", signed=True)
                              for i in range(0, len(body), n)))
    else:
        return None
    return ch, rate, s


def rms(s, ch, a, b):
    seg = s[a * ch:b * ch]
    return math.sqrt(sum(v * v for v in seg) / len(seg)) if seg else 0.0


def last_sounding(s, ch):
    for i in range(len(s) // ch - 1, -1, -1):
        if max(abs(v) for v in s[i * ch:(i + 1) * ch]) > 256:
            return i
    return None


def play(brisko, path, work, args=()):
    capture = os.path.join(work, "capture.wav")
    if os.path.exists(capture):
        os.unlink(capture)
    env = dict(os.environ, ALSA_CONFIG_PATH=alsa_config(work, capture))
    try:
        p = subprocess.run([brisko, *args, path], env=env, capture_output=True, timeout=TIMEOUT)
        rc, out = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        return None, b"", None
    played = open(capture, "rb").read() if os.path.exists(capture) else b""
    return rc, out, played


def run_row(brisko, work, name, make, exact, mp3):
    """(problems, reference frames, frames played, tail ratio)."""
    w = os.path.join(work, "row")
    subprocess.run(["rm", "-rf", w], check=True)
    os.makedirs(w)
    f = os.path.join(w, "file.wav")
    try:
        info = make(w, f) or {}
    except (subprocess.CalledProcessError, ValueError, OSError) as e:
        return [f"the test file could not be made ({e})"], None, None, None
    ref_path = os.path.join(w, "ref.wav")
    try:
        ffmpeg("-i", info.get("reference_of", f), "-c:a", "pcm_s16le", ref_path)
    except subprocess.CalledProcessError:
        return ["ffmpeg gives no reference decode"], None, None, None
    ch, rate, ref = wav_samples(open(ref_path, "rb").read())
    if "reference_frames" in info:
        ref = ref[:info["reference_frames"] * ch]
    ref_frames = len(ref) // ch
    rc, out, played = play(brisko, f, w, info.get("args", ()))
    if rc is None:
        return [f"no end within {TIMEOUT} s"], ref_frames, None, None
    if rc != 0:
        return [f"exit {rc}"], ref_frames, None, None
    problems = []
    if out:
        problems.append(f"printed {out[:200]!r}")
    got = wav_samples(played)
    if got is None:
        return problems + [f"the capture ({len(played)} bytes) is no 8- or 16-bit wave"], ref_frames, None, None
    gch, grate, cap = got
    frames = len(cap) // gch
    if (gch, grate) != (ch, rate):
        return problems + [f"played {gch} ch {grate} Hz, the reference is {ch} ch {rate} Hz"], ref_frames, frames, None
    if "excerpt" in info:
        start, end, tolerance = info["excerpt"]
        want = min(round(end * rate), ref_frames) - round(start * rate)
        if abs(frames - want) > tolerance:
            problems.append(f"{frames} frames played of the excerpt {start} .. {end} s, expected {want}")
        return problems, want, frames, None
    if mp3:
        if frames < info["signal"]:
            problems.append(f"{frames} frames played, shorter than the signal's {info['signal']}")
        if frames < ref_frames:
            problems.append(f"{frames} frames played, ffmpeg decodes {ref_frames}")
    elif frames != ref_frames:
        problems.append(f"{frames} frames played, expected {ref_frames}")
    # The reference's last 20 ms of sound, played as loud.
    end = last_sounding(ref, ch)
    ratio = None
    if info.get("silent"):
        pass
    elif end is None:
        problems.append("the reference is silent")
    else:
        n = rate // 50
        a = max(0, end + 1 - n)
        want = rms(ref, ch, a, end + 1)
        have = rms(cap, ch, a, end + 1) if end < frames else 0.0
        ratio = have / want if want else 0.0
        if not 0.7 <= ratio <= 1.42:
            problems.append(f"the last 20 ms of sound are played at {ratio:.2f} of the reference's level")
    if exact and frames == ref_frames and cap != ref:
        k = next(i for i in range(len(ref)) if cap[i] != ref[i]) // ch
        problems.append(f"the samples differ from frame {k} of {ref_frames}"
                        + (" (the last: a pad byte?)" if k == ref_frames - 1 else ""))
    return problems, ref_frames, frames, ratio


def main():
    brisko, work = sys.argv[1:3]
    failed = 0
    print(f"{'reference':>9} {'played':>7} {'tail':>5}  file")
    for name, make, exact, mp3 in ROWS:
        problems, ref_frames, frames, ratio = run_row(brisko, work, name, make, exact, mp3)
        cells = (f"{ref_frames if ref_frames is not None else '-':>9} {frames if frames is not None else '-':>7} "
                 f"{format(ratio, '.2f') if ratio is not None else '-':>5}")
        print(f"{cells}  {name}")
        for p in problems:
            print(f"FAIL: {name}: {p}", file=sys.stderr)
        failed += bool(problems)
    print(f"fidelity: {len(ROWS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
