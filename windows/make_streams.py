#!/usr/bin/env python3
"""Writes the Layer II test streams of the Windows/Linux comparison into a folder.

A deterministic signal (swept tone, steady tone, pseudo-random noise from a fixed seed) is encoded
with twolame and FFmpeg's mp2 encoder; the rest is derived from those streams here:

  MPEG 2.5     MPEG-2 frames re-headed: header bit 20 cleared halves the sampling frequency, the
               audio data syntax is the same. The frame grows to the length its header now
               announces; the added bytes are zero (ancillary data).
  free format  twolame's own free-format output, and fixed-rate frames re-headed with bit-rate
               index 0 (those must decode exactly like the fixed-rate stream).
  damaged      garbage inserted (with 0xFF bytes and false sync words), bytes flipped and the
               stream cut in mid-frame, all from a fixed seed.
  switching    streams of different versions, rates and channel counts one after the other.

usage: make_streams.py OUTDIR [--seed N]   (seed also from MP2L2DEC_SEED; default 20240611)
Prints the seed and one line per stream. Needs python3, twolame and ffmpeg, nothing else.
"""
import math
import os
import random
import subprocess
import sys

DEFAULT_SEED = 20240611
SECONDS = 1.2

# ISO/IEC 11172-3 and 13818-3 Layer II bit rates in kbit/s, by [lsf][index].
LAYER2_KBPS = (
    (0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384),
    (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160),
)
BASE_RATES = (44100, 48000, 32000)


def signal(rate, channels, seed):
    """Interleaved signed 16-bit little-endian PCM, SECONDS long."""
    rng = random.Random(seed)
    n = int(rate * SECONDS)
    out = bytearray()
    phase = 0.0
    top = rate * 0.4
    for i in range(n):
        t = i / rate
        freq = 80.0 * (top / 80.0) ** (i / n)  # exponential sweep up to 0.4 x rate
        phase += 2.0 * math.pi * freq / rate
        left = 0.45 * math.sin(phase) + 0.04 * (rng.random() - 0.5)
        frame = [left]
        if channels == 2:
            env = 0.5 + 0.5 * math.sin(2.0 * math.pi * 1.5 * t)
            frame.append(0.35 * env * math.sin(2.0 * math.pi * 440.0 * t) + 0.08 * (rng.random() - 0.5))
        for v in frame:
            out += max(-32768, min(32767, int(round(v * 32767.0)))).to_bytes(2, "little", signed=True)
    return bytes(out)


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def twolame(work, rate, channels, args, seed):
    raw = os.path.join(work, "in.raw")
    mp2 = os.path.join(work, "out.mp2")
    with open(raw, "wb") as f:
        f.write(signal(rate, channels, seed))
    run(["twolame", "--quiet", "-r", "-s", str(rate), "-N", str(channels)] + args + [raw, mp2])
    with open(mp2, "rb") as f:
        return f.read()


def ffmpeg_mp2(work, rate, channels, kbps, seed):
    raw = os.path.join(work, "in.raw")
    mp2 = os.path.join(work, "out.mp2")
    with open(raw, "wb") as f:
        f.write(signal(rate, channels, seed))
    run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar", str(rate),
         "-ac", str(channels), "-i", raw, "-c:a", "mp2", "-b:a", "%dk" % kbps, "-fflags", "+bitexact",
         "-flags:a", "+bitexact", "-f", "mp2", mp2])
    with open(mp2, "rb") as f:
        return f.read()


def header_rate(h):
    shift = (1 - ((h >> 19) & 1)) if (h >> 20) & 1 else 2
    return BASE_RATES[(h >> 10) & 3] >> shift


def frames(stream):
    """Splits a fixed-rate Layer II stream into (header word, frame bytes)."""
    pos = 0
    while pos + 4 <= len(stream):
        h = int.from_bytes(stream[pos:pos + 4], "big")
        if h & 0xFFE00000 != 0xFFE00000 or (h >> 17) & 3 != 2:
            raise ValueError("not a Layer II frame at byte %d" % pos)
        lsf = 0 if (h >> 19) & 1 and (h >> 20) & 1 else 1
        kbps = LAYER2_KBPS[lsf][(h >> 12) & 15]
        if kbps == 0:
            raise ValueError("free format: no length in the header")
        size = kbps * 144000 // header_rate(h) + ((h >> 9) & 1)
        yield h, stream[pos:pos + size]
        pos += size


def to_mpeg25(stream):
    """MPEG-2 LSF frames -> MPEG 2.5 frames at half the sampling frequency."""
    out = bytearray()
    for h, frame in frames(stream):
        if (h >> 19) & 3 != 2:
            raise ValueError("expected MPEG-2 frames")
        h25 = h & ~(1 << 20) & ~(1 << 9)  # version bits 00, no padding
        kbps = LAYER2_KBPS[1][(h >> 12) & 15]
        size = kbps * 144000 // header_rate(h25)
        if size > 1792:
            raise ValueError("MPEG 2.5 frame of %d bytes would be cut by the decoder" % size)
        body = frame[4:] + bytes(size - len(frame))
        out += h25.to_bytes(4, "big") + body
    return bytes(out)


def to_free_format(stream):
    """Fixed-rate frames with bit-rate index 0: the decoder must measure each frame's length."""
    out = bytearray()
    for h, frame in frames(stream):
        out += (h & ~0xF000).to_bytes(4, "big") + frame[4:]
    return bytes(out)


def damage(stream, rng):
    """Inserted garbage, flipped bytes and a cut last frame, at places drawn from rng."""
    data = bytearray(stream)
    for _ in range(12):  # flipped bytes anywhere, headers included
        data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    for _ in range(6):  # garbage runs with 0xFF bytes and false sync words
        run_len = rng.randrange(1, 700)
        junk = bytearray(rng.randrange(256) for _ in range(run_len))
        for _ in range(rng.randrange(4)):
            p = rng.randrange(run_len)
            junk[p:p + 2] = b"\xff\xfd"
        at = rng.randrange(len(data))
        data[at:at] = junk
    del data[len(data) - rng.randrange(10, 400):]  # cut in mid-frame
    return bytes(data)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = argv[1]
    seed = int(os.environ.get("MP2L2DEC_SEED", DEFAULT_SEED))
    if len(argv) >= 4 and argv[2] == "--seed":
        seed = int(argv[3])
    print("make_streams.py: seed %d (override with --seed N or MP2L2DEC_SEED)" % seed)
    os.makedirs(outdir, exist_ok=True)
    work = os.path.join(outdir, ".work")
    os.makedirs(work, exist_ok=True)

    s = {}
    # MPEG-1: every channel mode, with and without CRC.
    s["mpeg1_44k_stereo_crc"] = twolame(work, 44100, 2, ["-m", "s", "-b", "192", "-p"], seed)
    s["mpeg1_48k_joint"] = twolame(work, 48000, 2, ["-m", "j", "-b", "128"], seed + 1)
    s["mpeg1_48k_dual"] = twolame(work, 48000, 2, ["-m", "d", "-b", "256"], seed + 2)
    s["mpeg1_32k_mono"] = twolame(work, 32000, 1, ["-m", "m", "-b", "64"], seed + 3)
    # MPEG-2 lower sampling frequencies, from both encoders.
    s["mpeg2_24k_joint"] = twolame(work, 24000, 2, ["-m", "j", "-b", "64"], seed + 4)
    s["mpeg2_22k_stereo_ffmpeg"] = ffmpeg_mp2(work, 22050, 2, 96, seed + 5)
    s["mpeg2_16k_mono"] = twolame(work, 16000, 1, ["-m", "m", "-b", "32", "-p"], seed + 6)
    # MPEG 2.5, re-headed from MPEG-2.
    s["mpeg25_12k_joint"] = to_mpeg25(s["mpeg2_24k_joint"])
    s["mpeg25_8k_mono"] = to_mpeg25(s["mpeg2_16k_mono"])
    s["mpeg25_11k_stereo"] = to_mpeg25(s["mpeg2_22k_stereo_ffmpeg"])
    # Free format: the encoder's own, and fixed-rate frames re-headed (same PCM as mpeg1_48k_joint).
    s["free_48k_stereo_twolame"] = twolame(work, 48000, 2, ["-m", "s", "--freeformat", "-b", "200"], seed + 7)
    s["free_48k_joint_reheaded"] = to_free_format(s["mpeg1_48k_joint"])
    # Damage and switching formats.
    s["damaged_44k_stereo"] = damage(s["mpeg1_44k_stereo_crc"], random.Random(seed))
    s["damaged_12k_mpeg25"] = damage(s["mpeg25_12k_joint"], random.Random(seed + 1))
    first_eight = b"".join(f for _, f in list(frames(s["mpeg1_44k_stereo_crc"]))[:8])
    s["switching"] = first_eight + s["mpeg2_16k_mono"] + s["mpeg25_12k_joint"]

    for name in sorted(s):
        with open(os.path.join(outdir, name + ".mp2"), "wb") as f:
            f.write(s[name])
        print("  %-26s %7d bytes" % (name, len(s[name])))
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
