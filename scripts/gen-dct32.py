#!/usr/bin/env python3
"""Generates the body of dct32 (src/synth/dct32.cpp): B. G. Lee's fast DCT (1984) for 32 points,
five stages of butterflies with the constants round(16384 / cos((2k + 1) pi / (2G))), then the
output sums, written out in full. Also runs the same arithmetic in Python (--check) on the
reference vectors.

usage: scripts/gen-dct32.py [--check]
"""
import math
import sys

OUTPUT_TERMS = {}


def constants():
    ks = {}
    for s in range(1, 6):
        g = 64 >> s
        for k in range(g // 2):
            ks[(g, k)] = round(16384 / math.cos((2 * k + 1) * math.pi / (2 * g)))
    return ks


def butterflies():
    """(stage, i, j, K) in order, K signed."""
    ks = constants()
    out = []
    for s in range(1, 6):
        g = 64 >> s
        for base in range(0, 32, g):
            sign = 1 if (base // g) % 2 == 0 else -1
            for k in range(g // 2):
                out.append((s, base + k, base + g - 1 - k, sign * ks[(g, k)]))
    return out


def output_terms():
    """Lee's recombination: output k = main term z[bitrev(k)] plus the neighbouring odd results."""
    # Built recursively: for a DCT of size N on work range [lo, lo + N), the even outputs come from
    # the sum half, the odd ones from the difference half, each odd output 2m + 1 adding outputs m
    # and m + 1 of the difference half's transform.
    def terms(lo, n):
        if n == 1:
            return [[lo]]
        half = n // 2
        even = terms(lo, half)
        odd = terms(lo + half, half)
        res = []
        for m in range(half):
            res.append(even[m])
            t = list(odd[m])
            if m + 1 < half:
                t = t + odd[m + 1]
            res.append(t)
        return res
    return terms(0, 32)


def wrap(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


def run(x):
    w = list(x)
    for _, i, j, k in butterflies():
        u, v = w[i], w[j]
        w[i] = wrap(u + v)
        w[j] = wrap((wrap(u - v) * k) >> 15)
    return [wrap(sum(w[t] for t in terms)) for terms in output_terms()]


def generate():
    lines = []
    stage = 0
    for s, i, j, k in butterflies():
        if s != stage:
            stage = s
            lines.append(f"    // Stage {s}: groups of {64 >> s}.")
        lines.append(f"    butterfly(w{i}, w{j}, {k});")
    lines.append("    // Outputs: z[bit-reversed k] plus Lee's additions of neighbouring odd results.")
    for k, terms in enumerate(output_terms()):
        expr = " + ".join(f"u(w{t})" for t in terms)
        lines.append(f"    out[{k}] = int32_t({expr});")
    return "\n".join(lines)


def main():
    if "--check" in sys.argv:
        for x0, expect in ((32768, {0: 32768, 1: 32726, 2: 32606, 16: 23170, 30: 3210, 31: 1607}),):
            y = run([x0] + [0] * 31)
            assert all(y[k] == v for k, v in expect.items()), y
        y = run([0] * 31 + [32768])
        assert (y[0], y[1], y[16], y[31]) == (32768, -32732, 23170, -1609), y
        y = run([-1] + [0] * 31)
        assert y[:8] == [-1, -5, -4, -7, -3, -8, -5, -7] and y[16] == -1 and y[31] == -1, y
        print("reference vectors ok")
        return 0
    print(generate())
    return 0


if __name__ == "__main__":
    sys.exit(main())
