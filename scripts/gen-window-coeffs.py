#!/usr/bin/env python3
"""Prints WINDOW_COEFFS for src/synth/window.cpp: D[i] x 65536 rounded, i = 0..256, from the
synthesis window coefficients of ISO/IEC 11172-3 Table 3-B.3 (one value per line, '#' comments).

usage: scripts/gen-window-coeffs.py ../shared/data/synthesis_window_D.txt
"""
import sys
from decimal import Decimal, ROUND_HALF_UP


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    values = []
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                values.append(Decimal(line))
    if len(values) != 512:
        print(f"{sys.argv[1]}: expected 512 coefficients, found {len(values)}", file=sys.stderr)
        return 1
    coeffs = []
    for d in values[:257]:
        scaled = d * 65536
        rounded = int(scaled.quantize(Decimal(1), rounding=ROUND_HALF_UP))
        if abs(scaled - rounded) > Decimal("0.0001"):
            print(f"{d}: not a multiple of 2^-16", file=sys.stderr)
            return 1
        coeffs.append(rounded)
    for i in range(0, 257, 10):
        print("    " + " ".join(f"{c}," for c in coeffs[i:i + 10]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
