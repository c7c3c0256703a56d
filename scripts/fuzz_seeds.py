#!/usr/bin/env python3
"""Seed inputs for the fuzz targets.

  fuzz_seeds.py OUT [CORPUS_FILES_DIR]

Writes OUT/fuzz_waveio/ (small wave images: every format family, odd and
padded chunks, INFO and DISP lists, 'fact', two 'data' chunks, the project's
MPEG Layer-3 fixture, and the head of every corpus file) and OUT/fuzz_acm/
(inputs in fuzz_acm's layout: a format family, a direction, the format record
taken as raw fields, then a stream of the family's real bytes: the corpus
files' sample data when there is a corpus, generated samples otherwise).
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MP3_FIXTURE = os.path.join(ROOT, "tests", "convert", "data", "mp3-22050-mono.wav")
WAVEIO_HEAD = 64 * 1024   # bytes of a corpus file kept as a wave seed
ACM_STREAM = 2048         # bytes of sample data in an acm seed (short inputs run fast)

# fuzz_acm's format families, by format tag (anything else is its raw family).
FAMILY = {0x0001: 0, 0x0003: 1, 0xFFFE: 2, 0x0006: 3, 0x0007: 4, 0x0011: 5, 0x0002: 6, 0x0031: 7, 0x0055: 8}
RAW_FAMILY = 9
PCM_GUID_TAIL = bytes.fromhex("000000001000800000aa00389b71")
MSADPCM_COEFS = [(256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232)]


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag, channels, rate, align, bits, extra=None):
    rec = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extra is not None:
        rec += struct.pack("<H", len(extra)) + extra
    return rec


def sine16(frames, channels, rate=8000):
    out = bytearray()
    for i in range(frames):
        v = int(12000 * math.sin(2 * math.pi * 440 * i / rate))
        out += struct.pack("<h", v) * channels
    return bytes(out)


def pattern(n, seed=1):
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def chunks_of(raw):
    pos = 12
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        yield cid, raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)


def msadpcm_extra(channels, align):
    spb = 2 + 2 * (align - 7 * channels) // channels
    table = b"".join(struct.pack("<hh", a, b) for a, b in MSADPCM_COEFS)
    return struct.pack("<HH", spb, len(MSADPCM_COEFS)) + table


def wave_seeds():
    """Small wave images of every family and of the chunk layouts the parser meets."""
    s16 = sine16(256, 2)
    yield "pcm8-mono", riff(chunk(b"fmt ", fmt(1, 1, 8000, 1, 8)), chunk(b"data", pattern(301)))
    yield "pcm16-stereo", riff(chunk(b"fmt ", fmt(1, 2, 44100, 4, 16)), chunk(b"data", s16))
    yield "pcm24-mono", riff(chunk(b"fmt ", fmt(1, 1, 48000, 3, 24)), chunk(b"data", pattern(300)))
    yield "pcm32-fmt18", riff(chunk(b"fmt ", fmt(1, 2, 48000, 8, 32, b"")), chunk(b"data", pattern(512)))
    yield "float32", riff(chunk(b"fmt ", fmt(3, 1, 44100, 4, 32, b"")), chunk(b"fact", struct.pack("<I", 64)),
                          chunk(b"data", b"".join(struct.pack("<f", math.sin(i / 5)) for i in range(64))))
    ext = struct.pack("<HI", 24, 0x3) + b"\x01\x00" + PCM_GUID_TAIL
    yield "extensible", riff(chunk(b"fmt ", fmt(0xFFFE, 2, 96000, 8, 32, ext)), chunk(b"data", pattern(400)))
    yield "alaw", riff(chunk(b"fmt ", fmt(6, 1, 8000, 1, 8, b"")), chunk(b"fact", struct.pack("<I", 200)),
                       chunk(b"data", pattern(200, 0x55)))
    yield "mulaw", riff(chunk(b"fmt ", fmt(7, 2, 8000, 2, 8, b"")), chunk(b"data", pattern(200, 0xFF)))
    yield "ima-adpcm", riff(chunk(b"fmt ", fmt(0x11, 1, 22050, 256, 4, struct.pack("<H", 505))),
                            chunk(b"fact", struct.pack("<I", 1010)), chunk(b"data", pattern(512)))
    yield "ms-adpcm", riff(chunk(b"fmt ", fmt(2, 1, 22050, 256, 4, msadpcm_extra(1, 256))),
                           chunk(b"fact", struct.pack("<I", 500)), chunk(b"data", pattern(512)))
    yield "gsm610", riff(chunk(b"fmt ", fmt(0x31, 1, 8000, 65, 0, struct.pack("<H", 320))),
                         chunk(b"fact", struct.pack("<I", 640)), chunk(b"data", pattern(130)))
    info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Seed\0") + chunk(b"IART", b"Brisko\0") + chunk(b"ICMT", b"odd\0"))
    disp = chunk(b"DISP", struct.pack("<I", 1) + b"Title\0")
    pcm = chunk(b"fmt ", fmt(1, 1, 11025, 2, 16))
    yield "info-disp", riff(pcm, info, disp, chunk(b"data", pattern(64)))
    yield "lists-after-data", riff(pcm, chunk(b"data", pattern(63)), info, disp)
    yield "junk-first", riff(chunk(b"JUNK", bytes(28)), pcm, chunk(b"data", pattern(40)))
    yield "two-data", riff(pcm, chunk(b"data", pattern(32, 1)), chunk(b"data", pattern(48, 2)))
    yield "no-data", riff(pcm)
    yield "empty-data", riff(pcm, chunk(b"data", b""))
    yield "short-data", riff(pcm, b"data" + struct.pack("<I", 1000) + pattern(20))
    if os.path.exists(MP3_FIXTURE):
        yield "mp3-fixture", open(MP3_FIXTURE, "rb").read()


def acm_seed(tag, fmt_rec, stream, direction=0):
    """An input in fuzz_acm's layout, the format record given as raw fields."""
    tag_family = FAMILY.get(tag, RAW_FAMILY)
    fields = fmt_rec[:16].ljust(16, b"\0")
    extra = b""
    if len(fmt_rec) >= 18:
        extra = fmt_rec[18:18 + min(255, struct.unpack("<H", fmt_rec[16:18])[0])]
    head = bytes([tag_family, direction, 0]) + fields + bytes([len(extra)]) + extra
    if direction == 2:
        head += bytes([1, 5, 1, 1])  # stereo, 44100 Hz, 16-bit, no flags
    sizes = struct.pack("<IIHB", 4096, 4096, 1024, 0)
    return head + sizes + stream[:ACM_STREAM]


def acm_shaped():
    """Inputs taking fuzz_acm's shaped path for each family: (family, shape and field bytes, stream)."""
    rate = {8000: 0, 22050: 3, 44100: 5, 48000: 6}
    stereo = sine16(512, 2)
    for bits in range(8):
        yield "pcm-%d" % bits, 0, bytes([1 | bits << 3, rate[44100]]), stereo
    yield "float32", 1, bytes([1, rate[48000]]), pattern(2048)
    yield "float64", 1, bytes([0 | 1 << 3, rate[44100]]), pattern(2048)
    yield "ext-pcm24", 2, bytes([1 | 3 << 3 | 1 << 6, rate[48000]]) + struct.pack("<HIB", 24, 3, 0), pattern(2048)
    yield "ext-float", 2, bytes([1 | 3 << 3, rate[48000]]) + struct.pack("<HIB", 32, 3, 1), pattern(2048)
    yield "alaw", 3, bytes([0, rate[8000]]), pattern(1024, 0x55)
    yield "mulaw", 4, bytes([1, rate[8000]]), pattern(1024, 0xFF)
    yield "ima-mono", 5, bytes([0, rate[22050], 63]), pattern(2048)
    yield "ima-stereo", 5, bytes([1, rate[44100], 63]), pattern(2048)
    table = b"".join(struct.pack("<hh", a, b) for a, b in MSADPCM_COEFS)
    yield "msadpcm-mono", 6, bytes([0x80, rate[22050], 124, 1]) + table, pattern(2048)
    yield "msadpcm-stereo", 6, bytes([0x81, rate[44100], 249, 0]) + table, pattern(2048)
    yield "gsm", 7, bytes([0, rate[8000]]), pattern(65 * 20)
    yield "mp3", 8, bytes([0, rate[22050]]) + struct.pack("<HH", 1000, 144), pattern(2048)


def acm_generated():
    """Seeds of every family from generated samples (the corpus brings real ones)."""
    sizes = struct.pack("<IIHB", 4096, 4096, 1024, 0)
    for name, family, fields, stream in acm_shaped():
        for direction in (0, 1, 2):
            head = bytes([family, direction, 1]) + fields
            if direction == 2:
                head += bytes([1, 5, 1, 1])
            body = sine16(512, 2) if direction == 1 else stream
            yield "shaped-%s-%d" % (name, direction), head + sizes + body[:ACM_STREAM]
    s = sine16(2048, 1)
    for tag, f in [(1, fmt(1, 1, 8000, 2, 16, b"")), (3, fmt(3, 2, 44100, 8, 32, b"")),
                   (6, fmt(6, 1, 8000, 1, 8, b"")), (7, fmt(7, 1, 8000, 1, 8, b"")),
                   (0x11, fmt(0x11, 1, 22050, 256, 4, struct.pack("<H", 505))),
                   (2, fmt(2, 1, 22050, 256, 4, msadpcm_extra(1, 256))),
                   (0x31, fmt(0x31, 1, 8000, 65, 0, struct.pack("<H", 320)))]:
        for direction in (0, 1, 2):
            yield "gen-%04x-%d" % (tag, direction), acm_seed(tag, f, s if direction == 1 else pattern(4096, tag), direction)
    if os.path.exists(MP3_FIXTURE):
        raw = open(MP3_FIXTURE, "rb").read()
        f = d = None
        for cid, body in chunks_of(raw):
            if cid == b"fmt ":
                f = body
            elif cid == b"data":
                d = body
        if f and d:
            yield "mp3-fixture", acm_seed(0x55, f, d)


def corpus_files(folder):
    if not folder or not os.path.isdir(folder):
        return
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as fh:
            yield name, fh.read()


def main():
    out = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else ""
    waveio, acm = os.path.join(out, "fuzz_waveio"), os.path.join(out, "fuzz_acm")
    os.makedirs(waveio, exist_ok=True)
    os.makedirs(acm, exist_ok=True)

    def put(folder, name, data):
        with open(os.path.join(folder, name), "wb") as fh:
            fh.write(data)

    for name, data in wave_seeds():
        put(waveio, name + ".wav", data)
    for name, data in acm_generated():
        put(acm, name, data)
    n = 0
    for name, raw in corpus_files(corpus):
        n += 1
        put(waveio, "corpus-" + name, raw[:WAVEIO_HEAD])
        if raw[:4] != b"RIFF":
            continue
        f = d = None
        for cid, body in chunks_of(raw):
            if cid == b"fmt " and f is None and len(body) >= 16:
                f = body
            elif cid == b"data" and d is None:
                d = body
        if f and d:
            tag = struct.unpack("<H", f[:2])[0]
            put(acm, "corpus-%s-0" % name, acm_seed(tag, f, d, 0))
            put(acm, "corpus-%s-2" % name, acm_seed(tag, f, d, 2))
    print("fuzz seeds: %d wave images, %d codec inputs (%d corpus files)"
          % (len(os.listdir(waveio)), len(os.listdir(acm)), n))


if __name__ == "__main__":
    main()
