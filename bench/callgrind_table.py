#!/usr/bin/env python3
"""Turns callgrind_annotate's listing (standard input) into a Markdown table for bench/run.sh.

    callgrind_annotate OUT | bench/callgrind_table.py functions
        one row per function with at least 0.5 % of the instructions: its name, its share
    callgrind_annotate OUT | bench/callgrind_table.py parts FRAMES
        one row per part of the decoder (Layer II, DCT, windowing, the rest): instructions per
        frame over FRAMES frames, and the share

Each listing line counts a function's own code with what is inlined into it.
"""
import re
import sys

PARTS = [
    ("Layer II: side information, sample codes, dequantisation", ("decode_layer2",)),
    ("32-point DCT", ("dct",)),
    ("windowing, carried rounding, PCM output, ring", ("window", "synthesise", "synth_filter")),
    ("stream assembly, frame header, the rest", ()),
]


def functions(lines):
    """(instructions, share in %, function name without namespaces and argument list)."""
    for line in lines:
        m = re.match(r"\s*([0-9,]+) \(\s*([0-9.]+)%\)\s+(.*)", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        f = re.sub(r" \[/[^]]*\]$", "", m.group(3).strip())
        f = f.split(":", 1)[1] if f.startswith(("???:", "/", ".")) else f
        for prefix in ("(anonymous namespace)::", "mp2l2::", "synth_lanes::"):
            f = f.replace(prefix, "")
        depth, cut = 0, len(f)
        for i in range(len(f) - 1, -1, -1):  # the last top-level parenthesis group is the argument list
            depth += {")": 1, "(": -1}.get(f[i], 0)
            if depth == 0 and f[i] == "(":
                cut = i
                break
        f = re.sub(r"^(void|int) ", "", f[:cut])
        f = f.replace("(Out)0", "mono").replace("(Out)1", "left").replace("(Out)2", "right")
        yield int(m.group(1).replace(",", "")), float(m.group(2)), f


def main():
    rows = list(functions(sys.stdin))
    if sys.argv[1:2] == ["functions"]:
        for _, share, f in rows:
            if share >= 0.5:
                print("| `%s` | %.2f%% |" % (f, share))
        return 0
    if sys.argv[1:2] == ["parts"] and len(sys.argv) == 3:
        frames = int(sys.argv[2])
        totals = dict.fromkeys(name for name, _ in PARTS)
        for name in totals:
            totals[name] = 0
        for ir, _, f in rows:
            name = next(n for n, keys in PARTS if not keys or any(k in f for k in keys))
            totals[name] += ir
        total = sum(totals.values())
        for name, _ in PARTS:
            print("| %s | %d | %.0f%% |" % (name, round(totals[name] / frames), 100.0 * totals[name] / total))
        print("| all | %d | 100%% |" % round(total / frames))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
