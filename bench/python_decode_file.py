"""decode_file() against python3-soundfile (libsndfile, which decodes MP2 through libmpg123) on
300 s of 44.1 kHz stereo, and what the C decoding alone takes (mp2dec writing to /dev/null).

    PYTHONPATH=build/python python3 bench/python_decode_file.py [build/mp2dec]

Prints the best of several runs of each, in milliseconds, and the ratio."""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import mp2l2dec

try:
    import soundfile
except ImportError:
    soundfile = None


def best_ms(fn, runs=7):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best * 1000


def main():
    root = pathlib.Path(__file__).resolve().parents[1]
    stream = (root / "tests" / "fixtures" / "twolame_joint_44k_crc.mp2").read_bytes()
    pcm, rate = mp2l2dec.decode(stream)
    seconds_each = len(pcm) / rate
    copies = int(300 / seconds_each) + 1
    with tempfile.TemporaryDirectory() as d:
        path = pathlib.Path(d) / "300s.mp2"
        path.write_bytes(stream * copies)
        pcm, rate = mp2l2dec.decode_file(path)
        print(f"input: {len(pcm) / rate:.1f} s of {rate} Hz, {pcm.shape[1]} channels, {path.stat().st_size} bytes")
        ours = best_ms(lambda: mp2l2dec.decode_file(path))
        print(f"mp2l2dec.decode_file:        {ours:7.1f} ms")
        if len(sys.argv) > 1:
            tool = best_ms(lambda: subprocess.run([sys.argv[1], "-q", "-f", "--format", "raw", str(path), "-o",
                                                   os.devnull], check=True))
            print(f"mp2dec to /dev/null:         {tool:7.1f} ms (the C reading and decoding, and a process)")
        if soundfile is not None:
            theirs = best_ms(lambda: soundfile.read(str(path), dtype="int16"))
            print(f"soundfile.read (libmpg123):  {theirs:7.1f} ms")
            print(f"decode_file is {theirs / ours:.2f} times as fast")
        else:
            print("python3-soundfile is not installed: no comparison")


if __name__ == "__main__":
    main()
