// What the library promises a host beyond the PCM: the room of each MP2L2_dec call, whatever the
// bytes held before it; nothing waits for room without a given-up free-format measurement; calls
// from inside the instance's own callback refused; the host's floating-point environment as the
// host left it, in the callback too; MP2L2_dec_Finish after a budget-limited call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <filesystem>

#include "decode_path.h"
#include "frame_walker.h"
#include "host_loops.h"
#include "stream_corpus.h"
#include "test_files.h"
#include "test_hooks.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#define MP2L2_TEST_MXCSR 1
#endif

namespace mp2l2_test {
namespace {

namespace fs = std::filesystem;

// The frame in the area is complete and waits for room.
bool frame_waits(const MP2L2_dec_State *st) { return mp2l2::frame_ready(mp2l2::assembly_of(st)); }

// A stream fed to MP2L2_dec in chunks, each into a buffer of exactly MP2L2DEC_ROOM_BYTES of its
// length with a guard zone behind it, then finished; the figures of the run.
struct RoomRun {
    Pcm pcm;
    size_t calls_at_room = 0;  // calls that stopped because the next frame did not fit
    int64_t most_held = 0;     // held bytes after a call, at most
    bool waited_without_give_up = false;
};

RoomRun decode_in_room(const Bytes &b, size_t chunk) {
    constexpr int16_t GUARD = 0x5A5A;
    constexpr size_t GUARD_SAMPLES = 2304;
    RoomRun run;
    MP2L2_dec_State *dec = nullptr;
    EXPECT_EQ(MP2L2_dec_init(&dec), 0);
    std::vector<int16_t> out;
    for (size_t pos = 0; pos < b.size(); pos += chunk) {
        const size_t n = std::min(chunk, b.size() - pos);
        const std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
        std::memcpy(copy.get(), b.data() + pos, n);
        const size_t room = size_t(MP2L2DEC_ROOM_BYTES(n)) / 2;
        out.assign(room + GUARD_SAMPLES, GUARD);
        MP2L2_dec_Output o{};
        o.buffer = out.data();
        EXPECT_EQ(MP2L2_dec(dec, copy.get(), int32_t(n), &o), 0);
        EXPECT_LE(size_t(o.total_bytes), room * 2) << "chunk at " << pos;
        EXPECT_TRUE(std::all_of(out.begin() + long(room), out.end(), [](int16_t s) { return s == GUARD; }))
            << "written beyond the room, chunk at " << pos;
        run.pcm.insert(run.pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        run.calls_at_room += frame_waits(dec) ? 1 : 0;
        const mp2l2::Assembler &a = mp2l2::assembly_of(dec);
        run.most_held = std::max<int64_t>(run.most_held, mp2l2::held_bytes(a));
        if (a.measurements_given_up == 0 && (a.queue_len != 0 || frame_waits(dec))) run.waited_without_give_up = true;
    }
    int32_t budget = 0;
    EXPECT_EQ(MP2L2_dec_GetSize(&dec, 1, &budget), 0);
    out.assign(size_t(budget) / 2, 0);
    for (;;) {
        MP2L2_dec_FrameOutput fo{};
        fo.buffer = out.data();
        EXPECT_EQ(MP2L2_dec_Finish(dec, &fo), 0);
        run.pcm.insert(run.pcm.end(), out.begin(), out.begin() + fo.total_bytes / 2);
        if (fo.frame_count == 0) break;
    }
    EXPECT_EQ(mp2l2::assembly_of(dec).queue_len, 0);
    MP2L2_dec_deInit(dec);
    return run;
}

// Streams whose bytes held after a given-up measurement complete many frames at once.
std::vector<std::pair<std::string, Bytes>> held_frame_streams() {
    std::vector<std::pair<std::string, Bytes>> cases;
    {  // a false 48 kHz free-format header, 1788 bytes of 4-byte 44.1 kHz free-format frames behind
        // it (447 of them in the bytes held), then a real 44.1 kHz programme
        Bytes b = {0xFF, 0xFD, 0x04, 0x00, 0xFF, 0xFD, 0x02};
        while (b.size() < 1900) append(b, {0xFF, 0xFD, 0x00, 0x00});
        append(b, writer_stream({1, 2, 9, 0, false, 0, 0, 0}, 8, 51));
        cases.push_back({"false free-format header before tiny frames", b});
    }
    for (const HeaderFields &h : {HeaderFields{2, 2, 1, 2, false, 0, 3, 0},      // MPEG-2 16 kHz mono, 72 bytes
                                  HeaderFields{25, 2, 1, 2, false, 0, 3, 0}}) {  // MPEG 2.5 8 kHz mono, 144
        // A header byte damaged into free format of another rate: the bytes held hold 12 to 24 frames.
        Bytes b = writer_stream(h, 60, 52);
        b[walk_frames(b)[10].offset + 2] = 0;
        cases.push_back({"damaged low-rate stream " + std::to_string(h.version), b});
    }
    return cases;
}

// However the stream is cut, no MP2L2_dec call writes more than its room, and the stream's PCM,
// finished, is what one call over the whole stream gives.
TEST(Room, HeldFramesWaitForTheNextCalls) {
    for (const auto &[what, b] : held_frame_streams()) {
        const RoomRun whole = decode_in_room(b, b.size());
        ASSERT_FALSE(whole.pcm.empty()) << what;
        for (const size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(184)}) {
            const RoomRun run = decode_in_room(b, chunk);
            EXPECT_EQ(run.pcm, whole.pcm) << what << ", chunks of " << chunk;
            if (chunk <= 7) {
                EXPECT_GT(run.calls_at_room, 0u) << what << ", chunks of " << chunk << ": the room never bound";
            }
            EXPECT_LE(run.most_held, MP2L2DEC_MAX_HELD_BYTES) << what;
            std::printf("[ figures  ] %s, chunks of %zu: %zu calls at their room, at most %lld bytes held\n",
                        what.c_str(), chunk, run.calls_at_room, (long long)run.most_held);
        }
    }
}

// Without a given-up measurement nothing ever waits for room: every frame comes out of the call
// that completes it, as it always did (the digests pin the PCM; this pins where it comes out).
TEST(Room, NothingWaitsWithoutAGivenUpMeasurement) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const auto &entry : fs::directory_iterator(fs::path(MP2L2DEC_SOURCE_DIR) / "tests" / "fixtures"))
        if (entry.path().extension() == ".mp2") streams.push_back({entry.path().filename().string(), read_file(entry)});
    for (const std::string &n : corpus_names())
        if (std::optional<CorpusStream> s = corpus_stream(n)) streams.push_back({n, s->bytes});
    Bytes four = {0xFF, 0xFD, 0x02};  // a 3-byte free-format frame, then a frame every 4 bytes
    for (int i = 0; i < 3000; ++i) append(four, {0xFF, 0xFD, 0x00, 0x00});
    streams.push_back({"four-byte frames", four});
    for (const auto &[what, b] : streams) {
        for (const size_t chunk : {size_t(1), size_t(2), size_t(5), size_t(333), b.size()}) {
            const RoomRun run = decode_in_room(b, chunk);
            EXPECT_FALSE(run.waited_without_give_up) << what << ", chunks of " << chunk;
        }
    }
}

// MP2L2_dec_Frame stops when its budget runs out, with frames still waiting among the bytes held;
// a host that then ends the stream without passing bytes_left again gets them from
// MP2L2_dec_Finish, in order, and only the bytes it did not pass are missing.
TEST(Room, FinishAfterABudgetLimitedCall) {
    Bytes s = {0xFF, 0xFD, 0x04, 0x00};
    const Bytes inside = writer_stream({1, 2, 1, 0, false, 0, 3, 0}, 12, 53);  // 104-byte 44.1 kHz frames
    append(s, inside);
    s.resize(1800, 0);
    const Pcm want = decode_whole(inside).pcm;
    ASSERT_EQ(want.size(), 12u * 1152);
    MP2L2_dec_State *dec = nullptr;
    ASSERT_EQ(MP2L2_dec_init(&dec), 0);
    int32_t budget = 0;
    ASSERT_EQ(MP2L2_dec_GetSize(&dec, 1, &budget), 0);  // five single-channel frames per call
    std::vector<int16_t> out(size_t(budget) / 2);
    MP2L2_dec_FrameOutput o{};
    o.buffer = out.data();
    ASSERT_EQ(MP2L2_dec_Frame(dec, s.data(), int32_t(s.size()), &o), 0);
    ASSERT_EQ(o.frame_count, 5);
    Pcm pcm(out.begin(), out.begin() + o.total_samples);
    const int32_t not_passed = o.bytes_left;  // the 8 zero bytes at the end, never given again
    EXPECT_EQ(not_passed, 8);
    int32_t finished = 0;
    do {
        MP2L2_dec_FrameOutput fo{};
        fo.buffer = out.data();
        ASSERT_EQ(MP2L2_dec_Finish(dec, &fo), 0);
        pcm.insert(pcm.end(), out.begin(), out.begin() + fo.total_samples);
        finished += fo.frame_count;
        o = fo;
    } while (o.frame_count > 0);
    EXPECT_EQ(finished, 7);
    EXPECT_EQ(pcm, want);
    MP2L2_dec_deInit(dec);
}

// ---------------------------------------------------------------------------------------------
// Calls from inside the callback

// Every export on the instance from inside its own callback: refused, nothing changed.
struct Reentry {
    MP2L2_dec_State *self = nullptr;
    std::vector<std::pair<const char *, int>> results;
    int frames = 0;
};

void MP2L2DEC_CALL call_everything(void *user, const MP2L2_dec_FrameReport *) {
    Reentry &r = *static_cast<Reentry *>(user);
    ++r.frames;
    MP2L2_dec_State *h = r.self;
    static const uint8_t bytes[8] = {0xFF, 0xFD, 0x14, 0xC0, 0, 0, 0, 0};
    int16_t pcm[4608];
    MP2L2_dec_Output o{};
    o.buffer = pcm;
    MP2L2_dec_FrameOutput fo{};
    fo.buffer = pcm;
    MP2L2_dec_StreamState st{};
    st.struct_size = sizeof st;
    int32_t size = 0;
    r.results.push_back({"MP2L2_dec", MP2L2_dec(h, bytes, 8, &o)});
    r.results.push_back({"MP2L2_dec_Frame", MP2L2_dec_Frame(h, bytes, 8, &fo)});
    r.results.push_back({"MP2L2_dec_Finish", MP2L2_dec_Finish(h, &fo)});
    r.results.push_back({"MP2L2_dec_GetSize", MP2L2_dec_GetSize(&h, 100000, &size)});
    r.results.push_back({"MP2L2_dec_GetStreamState", MP2L2_dec_GetStreamState(h, &st)});
    r.results.push_back({"MP2L2_dec_SetFrameCallback", MP2L2_dec_SetFrameCallback(h, nullptr, nullptr)});
    r.results.push_back({"MP2L2_dec_SetArithmetic", MP2L2_dec_SetArithmetic(h, MP2L2DEC_ARITHMETIC_ACCURATE)});
    r.results.push_back({"MP2L2_dec_SetFramePolicy", MP2L2_dec_SetFramePolicy(h, MP2L2DEC_POLICY_SKIP_FOREIGN)});
    r.results.push_back({"MP2L2_dec_reset", MP2L2_dec_reset(h)});
    r.results.push_back({"MP2L2_dec_flush", MP2L2_dec_flush(h)});
    r.results.push_back({"MP2L2_dec_deInit", MP2L2_dec_deInit(h)});
    // Another instance is another matter: made, used and released inside the callback.
    MP2L2_dec_State *other = nullptr;
    r.results.push_back({"MP2L2_dec_init of another", MP2L2_dec_init(&other)});
    r.results.push_back({"MP2L2_dec on another", MP2L2_dec(other, bytes, 8, &o)});
    r.results.push_back({"MP2L2_dec_deInit of another", MP2L2_dec_deInit(other)});
}

TEST(Reentry, EveryExportOnTheInstanceIsRefusedFromItsCallback) {
    const Bytes b = writer_stream(joint48(), 6, 54);
    for (const bool frame_call : {false, true}) {
        SCOPED_TRACE(frame_call ? "MP2L2_dec_Frame" : "MP2L2_dec");
        MP2L2_dec_State *plain = nullptr, *dec = nullptr;
        ASSERT_EQ(MP2L2_dec_init(&plain), 0);
        ASSERT_EQ(MP2L2_dec_init(&dec), 0);
        Reentry r;
        r.self = dec;
        ASSERT_EQ(MP2L2_dec_SetFrameCallback(dec, call_everything, &r), 0);
        int32_t budget = 0;
        ASSERT_EQ(MP2L2_dec_GetSize(&dec, uint32_t(b.size()), &budget), 0);
        ASSERT_EQ(MP2L2_dec_GetSize(&plain, uint32_t(b.size()), &budget), 0);
        std::vector<int16_t> want(size_t(budget) / 2), got(size_t(budget) / 2);
        int32_t want_bytes = 0, got_bytes = 0;
        if (frame_call) {
            MP2L2_dec_FrameOutput a{}, c{};
            a.buffer = want.data();
            c.buffer = got.data();
            ASSERT_EQ(MP2L2_dec_Frame(plain, b.data(), int32_t(b.size()), &a), 0);
            ASSERT_EQ(MP2L2_dec_Frame(dec, b.data(), int32_t(b.size()), &c), 0);
            EXPECT_EQ(c.frame_count, 6);
            EXPECT_EQ(c.bytes_left, 0);
            want_bytes = a.total_bytes, got_bytes = c.total_bytes;
        } else {
            MP2L2_dec_Output a{}, c{};
            a.buffer = want.data();
            c.buffer = got.data();
            ASSERT_EQ(MP2L2_dec(plain, b.data(), int32_t(b.size()), &a), 0);
            ASSERT_EQ(MP2L2_dec(dec, b.data(), int32_t(b.size()), &c), 0);
            want_bytes = a.total_bytes, got_bytes = c.total_bytes;
        }
        EXPECT_EQ(r.frames, 6);
        EXPECT_EQ(got_bytes, want_bytes);
        EXPECT_EQ(got, want);
        for (const auto &[call, rc] : r.results) {
            const bool other = std::string(call).find("another") != std::string::npos;
            EXPECT_EQ(rc, other ? int(MP2L2DEC_OK) : int(MP2L2DEC_ERR_REENTRY)) << call;
        }
        // Nothing was changed: the instance is alive, still reporting, with its budget, its
        // arithmetic and policy, and the stream state of the plain decode.
        MP2L2_dec_StreamState a{}, c{};
        a.struct_size = c.struct_size = sizeof a;
        ASSERT_EQ(MP2L2_dec_GetStreamState(plain, &a), 0);
        ASSERT_EQ(MP2L2_dec_GetStreamState(dec, &c), 0);
        EXPECT_EQ(std::memcmp(&a, &c, sizeof a), 0);
        const mp2l2::InstanceSettings kept = mp2l2::settings_of(dec);
        EXPECT_EQ(kept.out_capacity, budget);
        EXPECT_EQ(kept.arithmetic, MP2L2DEC_ARITHMETIC_LEGACY);
        EXPECT_EQ(kept.policy, 0u);
        EXPECT_EQ(kept.frame_callback, &call_everything);
        EXPECT_FALSE(kept.in_callback);
        EXPECT_EQ(MP2L2_dec_SetFrameCallback(dec, nullptr, nullptr), 0);  // outside the callback: taken
        MP2L2_dec_deInit(plain);
        MP2L2_dec_deInit(dec);
    }
}

// ---------------------------------------------------------------------------------------------
// The host's floating-point environment

#if defined(MP2L2_TEST_MXCSR)
using FpState = unsigned int;
FpState fp_state() { return _mm_getcsr(); }
void set_fp_state(FpState s) { _mm_setcsr(s); }
// Flags cleared with the defaults; and toward zero, flush to zero, denormals are zero, every
// exception flag but inexact set: a host that tests its flags, and a host with odd settings.
constexpr FpState HOST_STATES[] = {0x1F80u, 0x1F80u | 0x6000u | 0x8040u | 0x1Eu};
#else
struct FpState {
    int round;
    int flags;
    bool operator==(const FpState &o) const { return round == o.round && flags == o.flags; }
};
FpState fp_state() { return {std::fegetround(), std::fetestexcept(FE_ALL_EXCEPT)}; }
void set_fp_state(FpState s) {
    std::fesetround(s.round);
    std::feclearexcept(FE_ALL_EXCEPT);
    if (s.flags) std::feraiseexcept(s.flags);
}
constexpr FpState HOST_STATES[] = {{FE_TONEAREST, 0}, {FE_TOWARDZERO, 0}};
#endif

struct FpWatch {
    FpState host;
    bool callback_saw_host = true;
    int frames = 0;
};

void MP2L2DEC_CALL check_fp_in_callback(void *user, const MP2L2_dec_FrameReport *) {
    FpWatch &w = *static_cast<FpWatch *>(user);
    w.callback_saw_host = w.callback_saw_host && fp_state() == w.host;
    ++w.frames;
}

// Every path and arithmetic, through MP2L2_dec, MP2L2_dec_Frame and MP2L2_dec_Finish: the host
// finds its own state after every call and inside the callback, and gets the same samples.
TEST(FloatingPoint, TheHostsEnvironmentIsLeftAsItWas) {
    Bytes b = writer_stream(joint48(), 4, 55);
    append(b, slice(corpus_stream("free_writer")->bytes, 0, 420));  // one free-format frame: Finish decodes it
    for (const DecodePath path : ALL_DECODE_PATHS) {
        DecodePathScope scope(path);
        if (!scope.ok()) continue;
        for (const int32_t arithmetic : {MP2L2DEC_ARITHMETIC_LEGACY, MP2L2DEC_ARITHMETIC_ACCURATE}) {
            const Pcm want = [&] {
                ArithmeticScope a(arithmetic);
                return decode_reporting(b, fixed_chunks(b.size())).d.pcm;
            }();
            for (const FpState host : HOST_STATES) {
                SCOPED_TRACE(std::string(decode_path_name(path)) + (arithmetic ? ", accurate" : ", legacy"));
                const FpState saved = fp_state();
                FpWatch watch{host};
                MP2L2_dec_State *dec = nullptr;
                EXPECT_EQ(MP2L2_dec_init(&dec), 0);
                EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, arithmetic), 0);
                EXPECT_EQ(MP2L2_dec_SetFrameCallback(dec, check_fp_in_callback, &watch), 0);
                int32_t budget = 0;
                EXPECT_EQ(MP2L2_dec_GetSize(&dec, 4000, &budget), 0);
                std::vector<int16_t> out(size_t(budget) / 2);
                Pcm got;
                bool kept = true;
                set_fp_state(host);
                for (size_t at = 0; at < b.size(); at += 1000) {
                    const int32_t n = int32_t(std::min<size_t>(1000, b.size() - at));
                    if ((at / 1000) % 2 == 0) {
                        MP2L2_dec_Output o{};
                        o.buffer = out.data();
                        kept = MP2L2_dec(dec, b.data() + at, n, &o) == 0 && kept;
                        got.insert(got.end(), out.begin(), out.begin() + o.total_bytes / 2);
                    } else {
                        MP2L2_dec_FrameOutput o{};
                        o.buffer = out.data();
                        kept = MP2L2_dec_Frame(dec, b.data() + at, n, &o) == 0 && o.bytes_left == 0 && kept;
                        got.insert(got.end(), out.begin(), out.begin() + o.total_bytes / 2);
                    }
                    kept = kept && fp_state() == host;
                }
                MP2L2_dec_FrameOutput fo{};
                fo.buffer = out.data();
                kept = MP2L2_dec_Finish(dec, &fo) == 0 && fo.frame_count == 1 && fp_state() == host && kept;
                got.insert(got.end(), out.begin(), out.begin() + fo.total_bytes / 2);
                set_fp_state(saved);
                MP2L2_dec_deInit(dec);
                EXPECT_TRUE(kept) << "host state " << int(host == HOST_STATES[0] ? 0 : 1);
                EXPECT_TRUE(watch.callback_saw_host);
                EXPECT_GT(watch.frames, 4);
                EXPECT_EQ(got, want);
            }
        }
    }
}

}  // namespace
}  // namespace mp2l2_test
