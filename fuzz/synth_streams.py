#!/usr/bin/env python3
"""Writes small synthetic MPEG audio streams for the fuzz seed corpus: frames whose header is
right and whose audio data is silence, all ones or random bytes, in the cases that an encoder does
not make: MPEG 2.5, frames longer than the assembly area holds, free format with unusual lengths,
Layer I and Layer III headers, channel and rate changes, damage between frames.

Usage: synth_streams.py OUTDIR [SEED]   (SEED also from MP2_CORPUS_SEED; default 20261222)
"""
import os
import random
import sys

MPEG1, MPEG2, MPEG25 = 3, 2, 0
RATES = {MPEG1: (44100, 48000, 32000), MPEG2: (22050, 24000, 16000), MPEG25: (11025, 12000, 8000)}
KBPS = {  # [lsf][layer] as in ISO/IEC 11172-3 and 13818-3
    (0, 1): (0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448),
    (0, 2): (0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384),
    (0, 3): (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320),
    (1, 1): (0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256),
    (1, 2): (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160),
    (1, 3): (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160),
}


def header(version=MPEG1, layer=2, crc=False, br=10, sr=0, pad=0, mode=0, ext=0):
    word = (0x7FF << 21) | (version << 19) | ((4 - layer) << 17) | ((0 if crc else 1) << 16)
    word |= (br << 12) | (sr << 10) | (pad << 9) | (mode << 6) | (ext << 4) | 0x4
    return word.to_bytes(4, "big")


def frame_length(version, layer, br, sr, pad):
    lsf = 0 if version == MPEG1 else 1
    rate = RATES[version][sr]
    k = KBPS[(lsf, layer)][br] * 1000
    if layer == 1:
        return (12 * k // rate + pad) * 4
    if layer == 2:
        return 144 * k // rate + pad
    return 144 * k // (rate << lsf) + pad


def body(rng, n, kind):
    if kind == "zero":
        return bytes(n)
    if kind == "ones":
        return b"\xff" * n
    return bytes(rng.getrandbits(8) for _ in range(n))


def frames(rng, count, kind="random", length=None, **h):
    out = b""
    for i in range(count):
        pad = h.get("pad", 0)
        n = length + pad if length else frame_length(h.get("version", MPEG1), h.get("layer", 2), h["br"],
                                                      h.get("sr", 0), pad)
        out += header(**h) + body(rng, n - 4, kind)
    return out


def main():
    out_dir = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else int(os.environ.get("MP2_CORPUS_SEED", "20261222"))
    print(f"synth_streams.py: seed {seed} (override with MP2_CORPUS_SEED)")
    rng = random.Random(seed)
    os.makedirs(out_dir, exist_ok=True)
    s = {}
    s["mpeg1-48k-mono-32k-silence"] = frames(rng, 6, "zero", sr=1, br=1, mode=3)
    s["mpeg1-44k-stereo-192k-random"] = frames(rng, 3, br=10)
    s["mpeg1-32k-joint-crc-ones"] = frames(rng, 3, "ones", sr=2, br=8, mode=1, ext=2, crc=True)
    s["mpeg1-48k-dual-384k"] = frames(rng, 2, br=14, sr=1, mode=2)
    s["mpeg2-24k-stereo-64k-crc"] = frames(rng, 4, version=MPEG2, sr=1, br=8, crc=True)
    s["mpeg2-16k-mono-8k"] = frames(rng, 8, version=MPEG2, sr=2, br=1, mode=3)
    s["mpeg25-8k-mono-8k"] = frames(rng, 6, version=MPEG25, sr=2, br=1, mode=3)
    s["mpeg25-11k-stereo-32k-padded"] = (frames(rng, 2, version=MPEG25, br=4, pad=1)
                                          + frames(rng, 2, version=MPEG25, br=4))
    s["mpeg25-12k-joint-crc"] = frames(rng, 4, version=MPEG25, sr=1, br=6, mode=1, ext=3, crc=True)
    # 2880 bytes: longer than the 1792 that a frame may occupy, so it is cut.
    s["mpeg25-8k-160k-long-frames"] = frames(rng, 2, version=MPEG25, sr=2, br=14)
    s["free-format-44k-stereo-300"] = (frames(rng, 2, br=0, length=300) + frames(rng, 1, br=0, length=300, pad=1)
                                       + frames(rng, 2, br=0, length=300))
    s["free-format-48k-mono-crc-100"] = frames(rng, 5, br=0, sr=1, mode=3, crc=True, length=100)
    s["free-format-mpeg2-24k-200"] = frames(rng, 4, version=MPEG2, sr=1, br=0, length=200)
    # No successor within 1792 bytes: the measurement is given up and the bytes searched again.
    s["free-format-2000-given-up"] = frames(rng, 3, "zero", br=0, length=2000)
    # Padded Layer I free format with successors a few bytes on: degenerate measurements.
    s["free-format-layer1-short"] = (header(layer=1, br=0, pad=1) + header(layer=1, br=0, pad=1)[1:]
                                     + header(layer=1, br=0, pad=1) + bytes(40) + header(layer=1, br=0))
    s["layer1-and-layer3-headers"] = (frames(rng, 2, layer=1, br=4) + frames(rng, 2, layer=3, br=9)
                                      + frames(rng, 2, version=MPEG2, layer=3, br=1, sr=1))
    s["channel-and-rate-changes"] = (frames(rng, 2, br=10) + frames(rng, 2, br=10, mode=3)
                                     + frames(rng, 1, version=MPEG2, br=8) + frames(rng, 2, br=10))
    damaged = bytearray(frames(rng, 5, br=8, sr=1))
    for _ in range(12):
        damaged[rng.randrange(len(damaged))] = rng.getrandbits(8)
    s["damaged-bytes"] = bytes(damaged)
    s["garbage-between-frames"] = (frames(rng, 1, br=9) + b"\xff\xfd\x00" + body(rng, 37, "random")
                                   + frames(rng, 1, br=9) + b"\xff" * 9 + frames(rng, 1, br=9))
    s["truncated-frame"] = frames(rng, 2, br=10)[:900]
    s["header-only"] = header(br=10)
    for name, data in s.items():
        with open(os.path.join(out_dir, name + ".mp2"), "wb") as f:
            f.write(data)
    print(f"synth_streams.py: {len(s)} streams in {out_dir}")


if __name__ == "__main__":
    main()
