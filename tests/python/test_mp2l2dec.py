"""The Python module mp2l2dec from the build tree (PYTHONPATH): its PCM is the library's, pinned by
the digests of the fixture streams; it does not depend on how the bytes are cut; formats that
change are kept apart; bad input raises nothing; misuse raises clear errors; decoding releases
the GIL."""
import hashlib
import itertools
import os
import pathlib
import random
import threading
import time

import numpy as np
import pytest

import mp2l2dec

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


def digest_table(file="digests.txt"):
    """name -> (frames, pcm bytes, sha256) from a digest table of tests/fixtures."""
    table = {}
    for line in (FIXTURES / file).read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, frames, pcm_bytes, sha = line.split()
        table[name] = (int(frames), int(pcm_bytes), sha)
    return table


def fixture(name):
    return (FIXTURES / f"{name}.mp2").read_bytes()


DIGESTS = digest_table()
DIGESTS_ACCURATE = digest_table("digests_accurate.txt")


def clean(name):
    """Whether a fixture is a clean Layer II stream of one format: every frame the library decodes
    is one the reader decodes, so decode() gives the library's PCM for it."""
    with mp2l2dec.Decoder() as d:
        blocks = d.feed(fixture(name)) + d.finish()
        state = d.state
    frames = [f for b in blocks for f in b.frames]
    return (len({(b.sample_rate, b.channels) for b in blocks}) == 1 and state["held_bytes"] == 0
            and state["skipped_bytes"] == 0
            and all(f.layer == 2 and f.version != 0 and f.skipped_bytes == 0 for f in frames))


CONSTANT_FORMAT = [n for n in sorted(DIGESTS) if clean(n)]


def feed_chunks(d, data, chunks=None):
    """The blocks of Decoder d fed the data in chunks of the given sizes (cycled; default whole)."""
    sizes = itertools.cycle(chunks or [max(len(data), 1)])
    blocks, at = [], 0
    while at < len(data):
        n = next(sizes)
        blocks += d.feed(data[at:at + n])
        at += n
    return blocks


def feed_all(data, chunks=None):
    """Every block of a fresh Decoder fed the data in chunks, then finished."""
    with mp2l2dec.Decoder() as d:
        return feed_chunks(d, data, chunks) + d.finish()


def pcm_bytes(blocks):
    return b"".join(b.pcm.astype("<i2").tobytes() for b in blocks)


def report_fields(blocks):
    return [(f.position, f.skipped_bytes, f.header, f.assembled_bytes, f.sample_rate, f.channels, f.crc)
            for b in blocks for f in b.frames]


def test_module_comes_from_the_build_tree():
    want = os.environ.get("MP2L2DEC_PYTHON_DIR")
    if want:
        assert pathlib.Path(mp2l2dec.__file__).parent == pathlib.Path(want)
    assert mp2l2dec.library_version == "726362"


@pytest.mark.parametrize("name", sorted(DIGESTS))
def test_pcm_is_the_librarys(name):
    frames, size, sha = DIGESTS[name]
    blocks = feed_all(fixture(name))
    assert sum(len(b.frames) for b in blocks) == frames
    assert len(pcm_bytes(blocks)) == size
    assert hashlib.sha256(pcm_bytes(blocks)).hexdigest() == sha
    for b in blocks:
        assert b.pcm.dtype == np.int16 and b.pcm.shape == (1152 * len(b.frames), b.channels)
        assert [f.sample_offset for f in b.frames] == [1152 * i for i in range(len(b.frames))]
        assert all(f.sample_rate == b.sample_rate and f.channels == b.channels for f in b.frames)


@pytest.mark.parametrize("name", sorted(DIGESTS_ACCURATE))
def test_accurate_arithmetic_is_the_librarys(name, tmp_path):
    frames, size, sha = DIGESTS_ACCURATE[name]
    with mp2l2dec.Decoder(accurate=True) as d:
        blocks = feed_chunks(d, fixture(name), [333]) + d.finish()
    assert sum(len(b.frames) for b in blocks) == frames and len(pcm_bytes(blocks)) == size
    assert hashlib.sha256(pcm_bytes(blocks)).hexdigest() == sha
    if name in CONSTANT_FORMAT:
        pcm, _ = mp2l2dec.decode(fixture(name), accurate=True)
        assert hashlib.sha256(pcm.astype("<i2").tobytes()).hexdigest() == sha
        path = tmp_path / f"{name}.mp2"
        path.write_bytes(fixture(name))
        assert np.array_equal(mp2l2dec.decode_file(path, accurate=True)[0], pcm)


@pytest.mark.parametrize("name", CONSTANT_FORMAT)
def test_decode_and_decode_file_give_the_librarys_pcm(name, tmp_path):
    _, _, sha = DIGESTS[name]
    pcm, rate = mp2l2dec.decode(fixture(name))
    assert hashlib.sha256(pcm.astype("<i2").tobytes()).hexdigest() == sha
    assert rate == feed_all(fixture(name))[0].sample_rate
    path = tmp_path / f"{name}.mp2"
    path.write_bytes(fixture(name))
    from_file, file_rate = mp2l2dec.decode_file(path)  # a path-like, and a str
    assert file_rate == rate and np.array_equal(from_file, pcm)
    assert np.array_equal(mp2l2dec.decode_file(str(path))[0], pcm)


@pytest.mark.parametrize("name", ["free_format_joint_44k", "free_format_given_up", "damaged", "mixed_mono_stereo",
                                  "mpeg25_8k_long_frames", "layer1_layer3_headers"])
@pytest.mark.parametrize("chunks", [[1], [7], [417, 3], [4096], [65536 * 2 + 5]])
def test_chunking_changes_nothing(name, chunks):
    whole = feed_all(fixture(name))
    cut = feed_all(fixture(name), chunks)
    assert pcm_bytes(cut) == pcm_bytes(whole)
    assert report_fields(cut) == report_fields(whole)
    for b in cut:
        assert b.pcm.shape[1] == b.channels


def test_random_chunks_of_a_long_stream_change_nothing():
    data = fixture("twolame_joint_44k_crc") * 40 + fixture("free_format_joint_44k") * 3
    rng = random.Random(16)
    sizes = [rng.randrange(1, 3000) for _ in range(200)]
    assert pcm_bytes(feed_all(data, sizes)) == pcm_bytes(feed_all(data))


def test_a_change_of_channels_makes_blocks_and_decode_spreads_mono():
    blocks = feed_all(fixture("mixed_mono_stereo"))
    assert [b.channels for b in blocks] == [1, 2, 1, 2, 1, 2]
    pcm, rate = mp2l2dec.decode(fixture("mixed_mono_stereo"))
    assert rate == 48000 and pcm.shape == (1152 * sum(len(b.frames) for b in blocks), 2)
    row = 0
    for b in blocks:
        part = pcm[row:row + len(b.pcm)]
        if b.channels == 1:
            assert np.array_equal(part[:, 0], b.pcm[:, 0]) and np.array_equal(part[:, 1], b.pcm[:, 0])
        else:
            assert np.array_equal(part, b.pcm)
        row += len(b.pcm)


def test_a_change_of_sample_rate_keeps_the_rate_of_most_frames():
    data = fixture("stereo_44k") + fixture("joint_48k_crc")  # 5 frames at 44.1 kHz, then 8 at 48 kHz
    blocks = feed_all(data)
    assert [(b.sample_rate, len(b.frames)) for b in blocks] == [(44100, 5), (48000, 8)]
    with pytest.warns(mp2l2dec.FormatWarning, match="5 frames"):
        pcm, rate = mp2l2dec.decode(data)
    assert rate == 48000 and np.array_equal(pcm, blocks[1].pcm)


def frame_offsets(data):
    """Where the library found each frame of a clean stream."""
    return [f.position for b in feed_all(data) for f in b.frames]


# A Layer I frame (32 kbit/s, 32 bytes) and a Layer III frame (32 kbit/s, 104 bytes), both at
# 44.1 kHz like the stream they go into, their data random.
LAYER1_FRAME = b"\xff\xff\x10\x00" + random.Random(3).randbytes(28)
LAYER3_FRAME = b"\xff\xfb\x10\x00" + random.Random(4).randbytes(100)


def test_decode_leaves_out_other_layers_without_a_trace(tmp_path):
    # Frames of other layers at the stream's own rate, inserted between frames: left out, and the
    # frames around them decode as if they were absent, bit for bit.
    clean_stream = fixture("twolame_joint_44k_crc")
    at = frame_offsets(clean_stream)
    data = (clean_stream[:at[3]] + LAYER1_FRAME + clean_stream[at[3]:at[6]] + LAYER3_FRAME + LAYER1_FRAME
            + clean_stream[at[6]:])
    want, rate = mp2l2dec.decode(clean_stream)
    with pytest.warns(mp2l2dec.FormatWarning, match="3 frames of Layer I or III"):
        pcm, got_rate = mp2l2dec.decode(data)
    assert got_rate == rate and np.array_equal(pcm, want)
    (tmp_path / "spliced.mp2").write_bytes(data)
    with pytest.warns(mp2l2dec.FormatWarning, match="3 frames of Layer I or III"):
        pcm, got_rate = mp2l2dec.decode_file(tmp_path / "spliced.mp2")
    assert got_rate == rate and np.array_equal(pcm, want)


def junk(n, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(n))


BAD_INPUTS = {
    "empty": b"",
    "one byte": b"\x00",
    "ones": b"\xff" * 5000,
    "sync words": b"\xff\xfd" * 3000,
    "random": junk(100000, 1),
    "cut": fixture("joint_48k_crc")[:-100],
    "cut free format": fixture("free_format_joint_44k")[:700],
    "junk, then a stream": junk(3000, 2) + fixture("twolame_joint_44k_crc"),
    "MP3 headers, then a stream": b"\xff\xfb\x90\x64" * 50 + fixture("twolame_joint_44k_crc"),
}


# Decoder: nothing raised, and no byte unaccounted for: each one the decoder took is in a reported
# frame, passed over before one, or still passed over or held at the end. decode(): audio, or
# InputError saying why there is none; never an empty array.
@pytest.mark.filterwarnings("ignore::mp2l2dec.FormatWarning")  # false frames of other rates in junk
@pytest.mark.parametrize("name", BAD_INPUTS)
@pytest.mark.parametrize("chunks", [[1], [333], None])
def test_bad_input_raises_nothing_and_loses_nothing(name, chunks):
    data = BAD_INPUTS[name]
    with mp2l2dec.Decoder() as d:
        blocks = feed_chunks(d, data, chunks) + d.finish()
        state = d.state
    frames = [f for b in blocks for f in b.frames]
    assert state["bytes_consumed"] == len(data)
    assert sum(f.assembled_bytes + f.skipped_bytes for f in frames) + state["skipped_bytes"] + \
        state["held_bytes"] == len(data)
    for b in blocks:
        assert b.pcm.shape == (1152 * len(b.frames), b.channels)
    try:
        pcm, rate = mp2l2dec.decode(data)
    except mp2l2dec.InputError as e:
        assert str(e) in ("empty file", "no MPEG audio stream found")
    else:
        assert pcm.dtype == np.int16 and pcm.ndim == 2 and rate > 0 and pcm.size > 0


def test_a_closed_decoder_raises_a_clear_error():
    d = mp2l2dec.Decoder()
    assert d.feed(fixture("mono_44k"))
    d.close()
    assert d.closed
    for call in (lambda: d.feed(b"\xff"), d.finish, d.reset):
        with pytest.raises(ValueError, match="closed"):
            call()
    d.close()  # again: nothing happens
    with mp2l2dec.Decoder() as e:
        pass
    assert e.closed


def test_reset_starts_a_new_stream():
    data = fixture("joint_48k_crc")
    with mp2l2dec.Decoder() as d:
        d.feed(data[:1000])
        d.reset()
        again = d.feed(data) + d.finish()
    assert pcm_bytes(again) == pcm_bytes(feed_all(data))
    assert again[0].frames[0].position == 0


@pytest.mark.parametrize("bad", ["text", 42, np.zeros(8, dtype=np.int32), memoryview(b"abcd")[::2]])
def test_wrong_arguments_raise_type_errors(bad):
    with pytest.raises(TypeError):
        mp2l2dec.decode(bad)
    with mp2l2dec.Decoder() as d, pytest.raises(TypeError):
        d.feed(bad)


def test_bytes_like_inputs_are_taken():
    data = fixture("mono_44k")
    want = mp2l2dec.decode(data)[0]
    for like in (bytearray(data), memoryview(data), np.frombuffer(data, dtype=np.uint8)):
        assert np.array_equal(mp2l2dec.decode(like)[0], want)


def test_unreadable_files_raise_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        mp2l2dec.decode_file(tmp_path / "missing.mp2")
    with pytest.raises(IsADirectoryError):
        mp2l2dec.decode_file(tmp_path)


def test_decoding_releases_the_gil():
    # While one thread is inside feed(), another runs Python code: with the GIL held it could run
    # only before the call or after it, never in the middle of a long one. The stream grows until
    # the call lasts long enough to tell.
    for repeats in (1000, 4000, 16000):
        data = fixture("mono_44k") * repeats
        d = mp2l2dec.Decoder()
        span = {}

        def decode():
            span["start"] = time.monotonic()
            d.feed(data)
            span["end"] = time.monotonic()

        worker = threading.Thread(target=decode)
        stamps = []
        worker.start()
        while worker.is_alive():
            stamps.append(time.monotonic())
        worker.join()
        d.close()
        start, end = span["start"], span["end"]
        if end - start > 0.1:
            break
    third = (end - start) / 3
    assert [t for t in stamps if start + third < t < end - third], "no Python code ran while feed() decoded"


def test_a_shared_decoder_takes_one_call_at_a_time():
    # Calls from several threads at once on one Decoder are made one after the other: every byte is
    # taken, and every frame of the pieces (whole frames, so any order decodes them all) comes out.
    piece = fixture("twolame_joint_44k_crc")
    d = mp2l2dec.Decoder()
    frames = []

    def feed_many():
        for _ in range(40):
            frames.extend(f for b in d.feed(piece) for f in b.frames)

    threads = [threading.Thread(target=feed_many) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert d.state["bytes_consumed"] == 4 * 40 * len(piece)
    assert len(frames) == 4 * 40 * DIGESTS["twolame_joint_44k_crc"][0]


def test_a_false_run_before_a_programme_fixes_no_format():
    # Three linked mono 44.1 kHz frames in junk before a 48 kHz stereo programme: a false run,
    # dropped as mp2dec drops it; four frames are a run, whose rate then loses to the programme's.
    mono = fixture("mono_44k")
    at = frame_offsets(mono)
    programme = fixture("joint_48k_crc")
    want, rate = mp2l2dec.decode(programme)
    pcm, got_rate = mp2l2dec.decode(mono[:at[3]] + bytes(40) + programme)
    assert got_rate == rate and np.array_equal(pcm, want)
    with pytest.warns(mp2l2dec.FormatWarning, match="4 frames at other sample rates than 48000 Hz"):
        mp2l2dec.decode(mono[:at[4]] + bytes(40) + programme)


def test_reader_reads_blocks_from_a_path_a_file_and_a_pipe(tmp_path):
    data = fixture("twolame_joint_44k_crc") * 20
    want, rate = mp2l2dec.decode(data)
    path = tmp_path / "in.mp2"
    path.write_bytes(data)
    read_fd, write_fd = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(write_fd, data), os.close(write_fd)))
    writer.start()
    try:
        for source in (path, str(path), open(path, "rb"), read_fd):
            with mp2l2dec.Reader(source) as r:
                blocks = list(r)
                assert r.description["wrapper"] == "none" and r.dropped["unconfirmed"] == 0
            assert {b.sample_rate for b in blocks} == {rate}
            assert np.array_equal(np.concatenate([b.pcm for b in blocks]), want)
    finally:
        writer.join()
        os.close(read_fd)
    (tmp_path / "text.txt").write_text("no audio in here\n" * 100)
    with pytest.raises(mp2l2dec.InputError, match="no MPEG audio stream found"):
        list(mp2l2dec.Reader(tmp_path / "text.txt"))


# ---------------------------------------------------------------------------------------------
# The reader: what mp2dec reads, the Python module reads, and refuses with the same message.

def need(program):
    """The path of a program the test needs: a skip outside CI, a failure in CI."""
    import shutil
    path = os.environ.get("MP2DEC") if program == "mp2dec" else shutil.which(program)
    if not path:
        if os.environ.get("CI") == "true":
            pytest.fail(f"{program} not found")
        pytest.skip(f"{program} not found")
    return path


def ffmpeg(*args):
    import subprocess
    subprocess.run([need("ffmpeg"), "-nostdin", "-v", "error", "-y", *map(str, args)], check=True)


def rf64(body):
    """MP2 in RF64 (format tag 0x0050), its sizes in the ds64 chunk."""
    import struct
    fmt = struct.pack("<HHIIHH", 0x50, 2, 44100, 24000, 1, 0)
    ds64 = struct.pack("<QQQI", 0, len(body), 0, 0)
    return (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64
            + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF) + body)


def id3v2(body):
    """An ID3v2.3 tag around the given bytes (which may hold MPEG frames)."""
    n = len(body)
    return b"ID3\x03\x00\x00" + bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F]) + body


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Inputs as users have them, made by FFmpeg: name -> path."""
    d = tmp_path_factory.mktemp("inputs")
    mp2 = fixture("twolame_joint_44k_crc") * 12
    (d / "in.mp2").write_bytes(mp2)
    made = {"raw": d / "in.mp2"}
    for name, args in {"ts": ["-c:a", "copy", "-f", "mpegts"], "mkv": ["-c:a", "copy"], "avi": ["-c:a", "copy"],
                       "vob": ["-c:a", "copy", "-f", "vob"]}.items():
        ffmpeg("-f", "mp3", "-i", d / "in.mp2", *args, d / f"in.{name}")
        made[name] = d / f"in.{name}"
    for name, cut in (("cut.ts", 1000), ("cut.vob", 777)):
        whole = made[name.split(".")[1]].read_bytes()
        (d / name).write_bytes(whole[cut:])
        made[name] = d / name
    sine = ["-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-ac", "2"]
    ffmpeg(*sine, "-c:a", "mp2", d / "edit.mp4")
    made["mp4 edit list"] = d / "edit.mp4"
    for name, codec in (("pcm.wav", "pcm_s16le"), ("x.flac", "flac"), ("x.ogg", "libvorbis"), ("x.ac3", "ac3")):
        ffmpeg(*sine, "-c:a", codec, d / name)
        made[name] = d / name
    ffmpeg(*sine, "-c:a", "aac", "-f", "adts", d / "x.aac")
    made["x.aac"] = d / "x.aac"
    (d / "rf64.wav").write_bytes(rf64(mp2))
    made["rf64"] = d / "rf64.wav"
    (d / "id3.mp2").write_bytes(id3v2(fixture("joint_48k_crc")) + mp2)  # a tag full of another stream's frames
    made["id3 of frames"] = d / "id3.mp2"
    (d / "ff4.mp2").write_bytes(b"\xff\xfd\x02\xc0" * (1 << 18))  # 1 MB of 4-byte free-format frames
    made["4-byte free format"] = d / "ff4.mp2"
    (d / "alt.mp2").write_bytes(b"\xff\xff\x12\xc0\xff\xff\x1a\xc0" * (1 << 14))
    made["alternating headers"] = d / "alt.mp2"
    return made


CASES = ["raw", "ts", "mkv", "avi", "vob", "cut.ts", "cut.vob", "mp4 edit list", "pcm.wav", "x.flac", "x.ogg",
         "x.ac3", "x.aac", "rf64", "id3 of frames", "4-byte free format", "alternating headers"]


@pytest.mark.parametrize("name", CASES)
def test_decode_file_reads_what_mp2dec_reads(inputs, name):
    import subprocess
    path = inputs[name]
    tool = subprocess.run([need("mp2dec"), "-q", "--format", "raw", "-o", "-", str(path)], capture_output=True)
    if tool.returncode == 0:
        pcm, rate = mp2l2dec.decode_file(path)
        assert rate > 0 and pcm.astype("<i2").tobytes() == tool.stdout
        assert pcm.tobytes() == mp2l2dec.decode(path.read_bytes())[0].tobytes()
    else:
        message = tool.stderr.decode().strip().removeprefix(f"mp2dec: {path}: ")
        with pytest.raises(mp2l2dec.InputError) as refused:
            mp2l2dec.decode_file(path)
        assert str(refused.value) == message


def test_a_shared_reader_hands_each_block_to_one_thread(tmp_path):
    # Threads reading one Reader at once take turns (none holds the GIL while it waits): every
    # block goes to exactly one of them.
    data = fixture("twolame_joint_44k_crc") * 400
    path = tmp_path / "long.mp2"
    path.write_bytes(data)
    want, _ = mp2l2dec.decode(data)
    got = []
    with mp2l2dec.Reader(path) as r:
        def drain():
            for block in r:
                got.append(len(block.pcm))

        threads = [threading.Thread(target=drain) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert sum(got) == len(want)
