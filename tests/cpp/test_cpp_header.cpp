// The C++ header over the C interface: each of its ways of decoding gives exactly the PCM and the
// frame reports of a C host (MP2L2_dec per chunk, MP2L2_dec_Finish at the end) on clean, damaged
// and hostile streams cut anywhere, with the frame callable muting frames in place; moves carry
// the instance and its callable; errors come back as statuses with nothing touched; a buffer of
// exactly the computed room takes hostile input and one sample less is refused; an exception from
// the callable comes back out of the call that decoded the frame; the arithmetic is chosen before
// the first byte. Built as C++17 and as C++20 (the calls then go through std::span).
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "host_loops.h"
#include "mp2l2dec.hpp"
#include "stream_corpus.h"
#include "test_files.h"
#include "test_hooks.h"

namespace mp2l2_test {
namespace {

namespace fs = std::filesystem;
using mp2l2dec::Status;

// A guard zone behind every buffer handed to the header must stay untouched.
constexpr int16_t GUARD = 0x5A5A;
constexpr size_t GUARD_SAMPLES = 4608;

bool guard_intact(const Pcm &buffer, size_t capacity) {
    return std::all_of(buffer.begin() + long(capacity), buffer.end(), [](int16_t s) { return s == GUARD; });
}

// A buffer of the computed room kept from call to call (rooms reach megabytes), the guard zone
// laid right behind the capacity of each call.
struct RoomBuffer {
    Pcm samples;
    size_t capacity = 0;
    int16_t *give(size_t n) {
        capacity = n;
        if (samples.size() < n + GUARD_SAMPLES) samples.resize(n + GUARD_SAMPLES);
        std::fill_n(samples.begin() + long(n), GUARD_SAMPLES, GUARD);
        return samples.data();
    }
    bool intact() const {
        const auto zone = samples.begin() + long(capacity);
        return std::all_of(zone, zone + long(GUARD_SAMPLES), [](int16_t s) { return s == GUARD; });
    }
};

// A frame as the host saw it in its callback.
struct Seen {
    MP2L2_dec_FrameReport report;  // pcm_offset set to 0: where the PCM went is `index`
    size_t index;                  // of its first sample in the whole stream's PCM
    uint64_t digest;               // of its samples as the callback found them (after muting)
};

// What a host gets from a whole stream, and the figures of each decoding call (those of the
// finish calls last, as one).
struct Host {
    Pcm pcm;
    std::vector<Seen> frames;
    struct Figures {
        size_t samples, frames;
        int32_t sample_rate, channels;
        bool operator==(const Figures &o) const {
            return samples == o.samples && frames == o.frames && sample_rate == o.sample_rate && channels == o.channels;
        }
    };
    std::vector<Figures> calls;
    RoomBuffer room;  // for decode(chunk, buffer)
};

uint64_t digest(const int16_t *p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ uint16_t(p[i])) * 1099511628211ull;
    return h;
}

// The host's use of reports: the PCM of a frame that is not Layer II is noise, so it is muted.
void mute_if_not_layer2(const MP2L2_dec_FrameReport &r, int16_t *pcm) {
    if (r.layer != 2) std::fill_n(pcm, size_t(r.pcm_bytes) / 2, int16_t(0));
}

Seen seen(const MP2L2_dec_FrameReport &r, size_t index, const int16_t *pcm) {
    Seen s{r, index, digest(pcm, size_t(r.pcm_bytes) / 2)};
    s.report.pcm_offset = 0;
    return s;
}

// Figures of several calls as one: the totals, the format of the last frame.
void add_figures(Host::Figures &f, size_t samples, size_t frames, int32_t sample_rate, int32_t channels) {
    f.samples += samples;
    f.frames += frames;
    if (frames > 0) {
        f.sample_rate = sample_rate;
        f.channels = channels;
    }
}

// The C host: MP2L2_dec per chunk into the room the C header documents, then MP2L2_dec_Finish;
// in the accurate arithmetic when asked.
Host c_host(const Bytes &b, size_t chunk, bool accurate = false) {
    struct Context {
        Host *host;
        int16_t *buffer;  // of the running call
        size_t base;      // stream samples before it
    };
    Host host;
    Context ctx{&host, nullptr, 0};
    MP2L2_dec_State *dec = nullptr;
    EXPECT_EQ(MP2L2_dec_init(&dec), MP2L2DEC_OK);
    auto report = [](void *user, const MP2L2_dec_FrameReport *r) {
        Context &c = *static_cast<Context *>(user);
        int16_t *pcm = c.buffer + r->pcm_offset / 2;
        mute_if_not_layer2(*r, pcm);
        c.host->frames.push_back(seen(*r, c.base + size_t(r->pcm_offset) / 2, pcm));
    };
    EXPECT_EQ(MP2L2_dec_SetFrameCallback(dec, report, &ctx), MP2L2DEC_OK);
    if (accurate) {
        EXPECT_EQ(MP2L2_dec_SetArithmetic(dec, MP2L2DEC_ARITHMETIC_ACCURATE), MP2L2DEC_OK);
    }
    std::vector<int16_t> out;
    for (size_t pos = 0; pos < b.size(); pos += chunk) {
        const Bytes piece = slice(b, pos, chunk);
        MP2L2_dec_StreamState st{};
        st.struct_size = sizeof st;
        EXPECT_EQ(MP2L2_dec_GetStreamState(dec, &st), MP2L2DEC_OK);
        out.resize(std::max(out.size(), size_t(MP2L2DEC_ROOM_BYTES(piece.size())) / 2));
        MP2L2_dec_Output o{};
        o.buffer = ctx.buffer = out.data();
        ctx.base = host.pcm.size();
        const size_t frames_before = host.frames.size();
        EXPECT_EQ(MP2L2_dec(dec, piece.data(), int32_t(piece.size()), &o), MP2L2DEC_OK);
        host.pcm.insert(host.pcm.end(), out.begin(), out.begin() + o.total_bytes / 2);
        host.calls.push_back(
            {size_t(o.total_bytes) / 2, host.frames.size() - frames_before, o.sample_rate_hz, o.num_channels});
    }
    int32_t room = 0;
    EXPECT_EQ(MP2L2_dec_GetSize(&dec, 4096, &room), MP2L2DEC_OK);
    out.resize(std::max(out.size(), size_t(room) / 2));
    MP2L2_dec_FrameOutput fo{};
    Host::Figures finish{0, 0, 0, 0};
    do {
        fo.buffer = ctx.buffer = out.data();
        ctx.base = host.pcm.size();
        EXPECT_EQ(MP2L2_dec_Finish(dec, &fo), MP2L2DEC_OK);
        host.pcm.insert(host.pcm.end(), out.begin(), out.begin() + fo.total_samples);
        add_figures(finish, size_t(fo.total_samples), size_t(fo.frame_count), fo.sample_rate_hz, fo.num_channels);
    } while (fo.frame_count > 0);
    host.calls.push_back(finish);
    MP2L2_dec_deInit(dec);
    return host;
}

// The header's calls, through std::span when the build has it.
mp2l2dec::Decoded decode_into(mp2l2dec::Decoder &dec, const Bytes &chunk, Pcm &pcm) {
#if defined(__cpp_lib_span)
    return dec.decode(std::span<const uint8_t>(chunk), pcm);
#else
    return dec.decode(chunk.data(), chunk.size(), pcm);
#endif
}

mp2l2dec::Decoded decode_into(mp2l2dec::Decoder &dec, const uint8_t *chunk, size_t n, int16_t *pcm, size_t capacity) {
#if defined(__cpp_lib_span)
    return dec.decode(std::span<const uint8_t>(chunk, n), std::span<int16_t>(pcm, capacity));
#else
    return dec.decode(chunk, n, pcm, capacity);
#endif
}

mp2l2dec::Decoded decode_some(mp2l2dec::Decoder &dec, const uint8_t *chunk, size_t n, int16_t *pcm, size_t capacity) {
#if defined(__cpp_lib_span)
    return dec.decode_some(std::span<const uint8_t>(chunk, n), std::span<int16_t>(pcm, capacity));
#else
    return dec.decode_some(chunk, n, pcm, capacity);
#endif
}

mp2l2dec::Decoded finish_into(mp2l2dec::Decoder &dec, int16_t *pcm, size_t capacity) {
#if defined(__cpp_lib_span)
    return dec.finish(std::span<int16_t>(pcm, capacity));
#else
    return dec.finish(pcm, capacity);
#endif
}

// The ways the header decodes a chunk.
enum class Way {
    vector,
    buffer,
    some
};
const char *name(Way w) { return w == Way::vector ? "vector" : w == Way::buffer ? "buffer" : "some"; }
constexpr Way WAYS[] = {Way::vector, Way::buffer, Way::some};

// One decoding call of the given way over a chunk, its PCM appended to host.pcm. `call_first` is
// set to the stream index of the call's first sample, for the callable. decode_some may take
// several calls; their figures are not comparable to one MP2L2_dec call, so none are recorded.
void cpp_call(mp2l2dec::Decoder &dec, Way way, const Bytes &chunk, Host &host, size_t &call_first) {
    call_first = host.pcm.size();
    if (way == Way::vector) {
        const mp2l2dec::Decoded d = decode_into(dec, chunk, host.pcm);
        EXPECT_EQ(d.status, Status::ok);
        EXPECT_EQ(d.consumed, chunk.size());
        EXPECT_EQ(d.samples, host.pcm.size() - call_first);
        host.calls.push_back({d.samples, d.frames, d.sample_rate, d.channels});
    } else if (way == Way::buffer) {
        const size_t room = dec.room_samples(chunk.size());
        int16_t *const buffer = host.room.give(room);
        const mp2l2dec::Decoded d = decode_into(dec, chunk.data(), chunk.size(), buffer, room);
        EXPECT_EQ(d.status, Status::ok);
        EXPECT_EQ(d.consumed, chunk.size());
        EXPECT_TRUE(host.room.intact());
        host.pcm.insert(host.pcm.end(), buffer, buffer + d.samples);
        host.calls.push_back({d.samples, d.frames, d.sample_rate, d.channels});
    } else {
        // The smallest buffer the call takes: the most re-feeding.
        Pcm buffer(mp2l2dec::min_buffer_samples + GUARD_SAMPLES, GUARD);
        for (size_t pos = 0; pos < chunk.size();) {
            call_first = host.pcm.size();
            const mp2l2dec::Decoded d =
                decode_some(dec, chunk.data() + pos, chunk.size() - pos, buffer.data(), mp2l2dec::min_buffer_samples);
            ASSERT_EQ(d.status, Status::ok);
            ASSERT_TRUE(d.consumed > 0 || d.frames > 0) << "no progress at " << pos;
            EXPECT_TRUE(guard_intact(buffer, mp2l2dec::min_buffer_samples));
            host.pcm.insert(host.pcm.end(), buffer.begin(), buffer.begin() + long(d.samples));
            pos += d.consumed;
        }
    }
}

void cpp_finish(mp2l2dec::Decoder &dec, Way way, Host &host, size_t &call_first) {
    call_first = host.pcm.size();
    if (way == Way::vector) {
        const mp2l2dec::Decoded d = dec.finish(host.pcm);
        EXPECT_EQ(d.status, Status::ok);
        host.calls.push_back({d.samples, d.frames, d.sample_rate, d.channels});
        return;
    }
    Pcm buffer(mp2l2dec::min_buffer_samples + GUARD_SAMPLES, GUARD);
    Host::Figures finish{0, 0, 0, 0};
    for (;;) {
        call_first = host.pcm.size();
        const mp2l2dec::Decoded d = finish_into(dec, buffer.data(), mp2l2dec::min_buffer_samples);
        ASSERT_EQ(d.status, Status::ok);
        EXPECT_TRUE(guard_intact(buffer, mp2l2dec::min_buffer_samples));
        host.pcm.insert(host.pcm.end(), buffer.begin(), buffer.begin() + long(d.samples));
        add_figures(finish, d.samples, d.frames, d.sample_rate, d.channels);
        if (d.frames == 0) break;
    }
    host.calls.push_back(finish);
}

// The callable of a header host: mutes as the C host does and records what it saw. pcm_offset
// must count from the first sample of the call, pcm_index give the same place in the call's output.
mp2l2dec::FrameCallback recorder(Way way, Host &host, const size_t &call_first) {
    return [way, &host, &call_first](const mp2l2dec::Frame &f) {
        mute_if_not_layer2(f.report, f.pcm);
        const size_t at = size_t(f.report.pcm_offset) / 2;
        EXPECT_EQ(f.pcm_index, way == Way::vector ? call_first + at : at);
        host.frames.push_back(seen(f.report, call_first + at, f.pcm));
    };
}

Host cpp_host(const Bytes &b, size_t chunk, Way way) {
    Host host;
    size_t call_first = 0;
    mp2l2dec::Decoder dec;
    EXPECT_TRUE(dec);
    EXPECT_EQ(dec.set_frame_callback(recorder(way, host, call_first)), Status::ok);
    for (size_t pos = 0; pos < b.size(); pos += chunk) cpp_call(dec, way, slice(b, pos, chunk), host, call_first);
    cpp_finish(dec, way, host, call_first);
    return host;
}

void expect_same_host(const Host &got, const Host &want, bool per_call, const std::string &what) {
    EXPECT_TRUE(got.pcm == want.pcm) << what << ": " << got.pcm.size() << " samples, want " << want.pcm.size();
    ASSERT_EQ(got.frames.size(), want.frames.size()) << what;
    for (size_t i = 0; i < want.frames.size(); ++i) {
        const Seen &g = got.frames[i], &w = want.frames[i];
        EXPECT_TRUE(std::memcmp(&g.report, &w.report, sizeof g.report) == 0) << what << ", report " << i;
        EXPECT_EQ(g.index, w.index) << what << ", frame " << i;
        EXPECT_EQ(g.digest, w.digest) << what << ", frame " << i;
    }
    if (per_call) {
        EXPECT_TRUE(got.calls == want.calls) << what << ": the figures of the calls differ";
    }
}

Bytes fixture(const char *name) { return read_file(fs::path(MP2L2DEC_SOURCE_DIR) / "tests" / "fixtures" / name); }

// Streams on which one header makes frames out of very few bytes.
std::vector<std::pair<std::string, Bytes>> hostile_streams() {
    std::vector<std::pair<std::string, Bytes>> cases;
    {  // a 3-byte free-format frame, then its successor's 4-byte header completes a frame every 4 bytes
        Bytes b = {0xFF, 0xFD, 0x02};
        for (int i = 0; i < 1500; ++i) append(b, {0xFF, 0xFD, 0x00, 0x00});
        cases.push_back({"four-byte frames", b});
    }
    {  // a given-up measurement whose 1791 held bytes are four-byte frames of another rate
        Bytes b = {0xFF, 0xFD, 0x04, 0x00, 0xFF, 0xFD, 0x02};
        while (b.size() < 1900) append(b, {0xFF, 0xFD, 0x00, 0x00});
        cases.push_back({"four-byte frames held for re-examination", b});
    }
    Rng rng(test_seed(41));
    static constexpr uint8_t ALPHABET[] = {0xFF, 0xFD, 0xFC, 0x00, 0x02, 0x04, 0xFF, 0xF3};
    Bytes soup(6000);
    for (uint8_t &x : soup) x = ALPHABET[rng.range(0, 7)];
    cases.push_back({"header-byte soup", soup});
    return cases;
}

TEST(CppHeader, EveryWayGivesTheCHostsPcmAndReports) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const std::string &n : corpus_names())
        if (std::optional<CorpusStream> s = corpus_stream(n)) streams.push_back({n, s->bytes});
    for (const char *f : {"layer1_layer3_headers.mp2", "mixed_mono_stereo.mp2", "free_format_given_up.mp2"})
        streams.push_back({f, fixture(f)});
    for (auto &h : hostile_streams()) streams.push_back(std::move(h));
    // Streams with a given-up free-format measurement: their held bytes complete more frames than
    // a call's room, and the vector call's pieces of 1024 bytes each have a room of their own, so
    // its calls match one MP2L2_dec call each only where the chunk is one piece.
    auto gives_up = [](const std::string &what) {
        return what.find("given_up") != std::string::npos || what.find("gave_up") != std::string::npos ||
               what.find("re-examination") != std::string::npos;
    };
    for (const auto &[what, bytes] : streams) {
        ASSERT_FALSE(bytes.empty()) << what;
        for (const size_t chunk : {size_t(1), size_t(333), size_t(4096), bytes.size()}) {
            const Host want = c_host(bytes, chunk);
            for (const Way way : WAYS) {
                const bool per_call = way == Way::buffer || (way == Way::vector && (chunk <= 1024 || !gives_up(what)));
                expect_same_host(cpp_host(bytes, chunk, way), want, per_call,
                                 what + ", chunks of " + std::to_string(chunk) + ", " + name(way));
            }
        }
    }
}

TEST(CppHeader, MovesCarryTheInstanceTheStreamAndTheCallable) {
    static_assert(std::is_nothrow_move_constructible_v<mp2l2dec::Decoder>);
    static_assert(std::is_nothrow_move_assignable_v<mp2l2dec::Decoder>);
    static_assert(!std::is_copy_constructible_v<mp2l2dec::Decoder>);
    static_assert(!std::is_copy_assignable_v<mp2l2dec::Decoder>);
    const Bytes b = corpus_stream("free_gave_up")->bytes;  // bytes held across the calls
    const Host want = c_host(b, 500);

    // The target of the move assignment has an instance, a stream and a callable of its own.
    size_t strays = 0;
    mp2l2dec::Decoder target;
    ASSERT_EQ(target.set_frame_callback([&](const mp2l2dec::Frame &) { ++strays; }), Status::ok);
    Host other;
    size_t other_first = 0;
    cpp_call(target, Way::vector, slice(b, 0, 800), other, other_first);
    const size_t strays_before = strays;

    // A moved-from Decoder holds nothing, and every call says so; it is destroyed right away, so
    // that nothing of it may still be in use.
    auto expect_gone = [&](mp2l2dec::Decoder &gone) {
        EXPECT_FALSE(gone);
        EXPECT_EQ(gone.status(), Status::null_argument);
        EXPECT_EQ(gone.handle(), nullptr);
        EXPECT_FALSE(gone.stream_state());
        EXPECT_EQ(gone.room_samples(100), 0u);
        Pcm v, buffer(mp2l2dec::min_buffer_samples);
        EXPECT_EQ(gone.decode(b.data(), 100, v).status, Status::null_argument);
        EXPECT_EQ(gone.decode(b.data(), 100, buffer.data(), buffer.size()).status, Status::null_argument);
        EXPECT_EQ(gone.decode_some(b.data(), 100, buffer.data(), buffer.size()).status, Status::null_argument);
        EXPECT_EQ(gone.finish(v).status, Status::null_argument);
        EXPECT_EQ(gone.finish(buffer.data(), buffer.size()).status, Status::null_argument);
        EXPECT_EQ(gone.reset(), Status::null_argument);
        EXPECT_EQ(gone.flush(), Status::null_argument);
        EXPECT_EQ(gone.set_frame_callback([](const mp2l2dec::Frame &) {}), Status::null_argument);
        EXPECT_TRUE(v.empty());
    };

    Host host;
    size_t call_first = 0;
    std::optional<mp2l2dec::Decoder> a(std::in_place), c;
    ASSERT_EQ(a->set_frame_callback(recorder(Way::vector, host, call_first)), Status::ok);
    cpp_call(*a, Way::vector, slice(b, 0, 500), host, call_first);
    c.emplace(std::move(*a));
    expect_gone(*a);
    a.reset();
    cpp_call(*c, Way::vector, slice(b, 500, 500), host, call_first);
    target = std::move(*c);
    expect_gone(*c);
    c.reset();
    for (size_t pos = 1000; pos < b.size(); pos += 500)
        cpp_call(target, Way::vector, slice(b, pos, 500), host, call_first);
    cpp_finish(target, Way::vector, host, call_first);
    expect_same_host(host, want, true, "decoded across moves");
    EXPECT_EQ(strays, strays_before);

    // A frame decoded by a C call made on the handle reaches the callable too, without samples.
    mp2l2dec::Decoder dec;
    std::vector<mp2l2dec::Frame> direct;
    ASSERT_EQ(dec.set_frame_callback([&](const mp2l2dec::Frame &f) { direct.push_back(f); }), Status::ok);
    const Bytes stream = corpus_stream("joint48")->bytes;
    Pcm out(4 * 2304 * 30);
    MP2L2_dec_Output o{};
    o.buffer = out.data();
    ASSERT_EQ(MP2L2_dec(dec.handle(), stream.data(), int32_t(stream.size()), &o), MP2L2DEC_OK);
    ASSERT_EQ(direct.size(), 30u);
    for (const mp2l2dec::Frame &f : direct) {
        EXPECT_EQ(f.pcm, nullptr);
        EXPECT_EQ(f.pcm_index, size_t(f.report.pcm_offset) / 2);
    }
}

TEST(CppHeader, ErrorsComeBackAsStatusesWithNothingTouched) {
    const Bytes b = corpus_stream("joint48")->bytes;  // 384-byte frames
    mp2l2dec::Decoder dec;
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec.status(), Status::ok);
    Pcm held_pcm;
    ASSERT_TRUE(dec.decode(b.data(), 500, held_pcm));  // a frame decoded, part of the next held
    const MP2L2_dec_StreamState before = *dec.stream_state();
    ASSERT_GT(before.held_bytes, 0u);
    const size_t room = dec.room_samples(384);
    EXPECT_EQ(room, size_t(MP2L2DEC_ROOM_BYTES(384)) / 2);  // whatever the instance holds

    using Call = std::function<mp2l2dec::Decoded(mp2l2dec::Decoder &, Pcm & vector, Pcm & buffer)>;
    const uint8_t *chunk = b.data() + 500;
    const uint8_t *no_chunk = nullptr;
    const size_t least = mp2l2dec::min_buffer_samples;
    struct Case {
        const char *what;
        Call call;
        Status want;
    };
    const Case cases[] = {
        {"empty chunk, vector", [&](auto &d, Pcm &v, Pcm &) { return d.decode(chunk, 0, v); }, Status::bad_length},
        {"empty chunk, buffer", [&](auto &d, Pcm &, Pcm &x) { return d.decode(chunk, 0, x.data(), room); },
         Status::bad_length},
        {"empty chunk, some", [&](auto &d, Pcm &, Pcm &x) { return d.decode_some(chunk, 0, x.data(), least); },
         Status::bad_length},
        {"null chunk, vector", [&](auto &d, Pcm &v, Pcm &) { return d.decode(no_chunk, 384, v); },
         Status::null_argument},
        {"null chunk, some", [&](auto &d, Pcm &, Pcm &x) { return d.decode_some(no_chunk, 384, x.data(), least); },
         Status::null_argument},
        {"null buffer", [&](auto &d, Pcm &, Pcm &) { return d.decode(chunk, 384, nullptr, room); },
         Status::null_argument},
        {"buffer one sample short of the room",
         [&](auto &d, Pcm &, Pcm &x) { return d.decode(chunk, 384, x.data(), room - 1); }, Status::buffer_too_small},
        {"buffer below the smallest budget, some",
         [&](auto &d, Pcm &, Pcm &x) { return d.decode_some(chunk, 384, x.data(), least - 1); },
         Status::buffer_too_small},
        {"buffer below the smallest budget, finish",
         [&](auto &d, Pcm &, Pcm &x) { return d.finish(x.data(), least - 1); }, Status::buffer_too_small},
    };
    for (const Case &c : cases) {
        Pcm vector(3, 7), buffer(std::max(room, least) + GUARD_SAMPLES, GUARD);
        const mp2l2dec::Decoded d = c.call(dec, vector, buffer);
        EXPECT_EQ(d.status, c.want) << c.what;
        EXPECT_FALSE(d) << c.what;
        EXPECT_EQ(d.samples + d.frames + d.consumed, 0u) << c.what;
        EXPECT_EQ(vector, Pcm(3, 7)) << c.what;
        EXPECT_TRUE(guard_intact(buffer, 0)) << c.what;
        const MP2L2_dec_StreamState after = *dec.stream_state();
        EXPECT_TRUE(std::memcmp(&after, &before, sizeof after) == 0) << c.what << ": the stream moved";
    }

    // A failed creation: no instance, and every call says so.
    mp2l2::set_state_allocator([](std::size_t) -> void * { return nullptr; });
    mp2l2dec::Decoder none;
    mp2l2::set_state_allocator(nullptr);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.status(), Status::no_memory);
    Pcm v;
    EXPECT_EQ(none.decode(b.data(), 384, v).status, Status::null_argument);
}

// The accurate arithmetic through the header gives the C host's accurate PCM; the choice is refused
// once bytes were taken, opens again after a reset, and moves with the Decoder.
TEST(CppHeader, TheArithmeticIsChosenBeforeTheFirstByte) {
    const Bytes b = corpus_stream("joint48")->bytes;
    const Host want = c_host(b, 1000, true);
    ASSERT_NE(want.pcm, c_host(b, 1000).pcm);
    mp2l2dec::Decoder dec;
    EXPECT_EQ(dec.set_arithmetic(mp2l2dec::Arithmetic(5)), Status::bad_argument);
    EXPECT_EQ(dec.set_arithmetic(mp2l2dec::Arithmetic::accurate), Status::ok);
    mp2l2dec::Decoder moved = std::move(dec);
    EXPECT_EQ(dec.set_arithmetic(mp2l2dec::Arithmetic::legacy), Status::null_argument);
    Pcm pcm;
    for (size_t pos = 0; pos < b.size(); pos += 1000) {
        const Bytes piece = slice(b, pos, 1000);
        ASSERT_TRUE(moved.decode(piece.data(), piece.size(), pcm));
        EXPECT_EQ(moved.set_arithmetic(mp2l2dec::Arithmetic::legacy), Status::too_late);
    }
    ASSERT_TRUE(moved.finish(pcm));
    EXPECT_EQ(pcm, want.pcm);
    EXPECT_STREQ(mp2l2dec::describe(Status::too_late), "too late: the decoder has taken stream bytes");
    ASSERT_EQ(moved.reset(), Status::ok);
    EXPECT_EQ(moved.set_arithmetic(mp2l2dec::Arithmetic::legacy), Status::ok);
}

TEST(CppHeader, ABufferOfTheComputedRoomTakesHostileInput) {
    for (const auto &[what, bytes] : hostile_streams()) {
        for (const size_t chunk : {size_t(1), size_t(5), size_t(4096)}) {
            mp2l2dec::Decoder dec;
            RoomBuffer buffer;
            for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
                const Bytes piece = slice(bytes, pos, chunk);
                const size_t room = dec.room_samples(piece.size());
                ASSERT_EQ(room, size_t(MP2L2DEC_ROOM_BYTES(piece.size())) / 2);
                ASSERT_EQ(dec.decode(piece.data(), piece.size(), buffer.give(room), room - 1).status,
                          Status::buffer_too_small);
                const mp2l2dec::Decoded d = dec.decode(piece.data(), piece.size(), buffer.give(room), room);
                ASSERT_EQ(d.status, Status::ok);
                ASSERT_TRUE(buffer.intact()) << what << ", chunks of " << chunk << ", at " << pos;
            }
        }
    }
    EXPECT_EQ(mp2l2dec::room_samples(SIZE_MAX), SIZE_MAX);
    EXPECT_EQ(mp2l2dec::room_samples(SIZE_MAX / 2), SIZE_MAX);
}

TEST(CppHeader, AnExceptionFromTheCallableLeavesTheCallThatDecodedTheFrame) {
    // 30 two-channel frames, then a two-channel free-format frame that only finish decodes.
    Bytes b = corpus_stream("joint48")->bytes;
    append(b, slice(corpus_stream("free_writer")->bytes, 0, 420));
    constexpr size_t FRAMES = 31;
    const Host want = c_host(b, 1000);
    ASSERT_EQ(want.frames.size(), FRAMES);
    for (const size_t throwing : {size_t(3), FRAMES}) {
        for (const Way way : WAYS) {
            const std::string what = std::string(name(way)) + ", frame " + std::to_string(throwing) + " throws";
            mp2l2dec::Decoder dec;
            size_t reports = 0, throws = 0, frames_at_throw = 0;
            ASSERT_EQ(dec.set_frame_callback([&](const mp2l2dec::Frame &) {
                if (++reports == throwing) throw std::runtime_error("frame");
            }),
                      Status::ok);
            Pcm pcm, buffer(mp2l2dec::room_samples(1000));  // whatever the instance holds
            const size_t capacity = way == Way::some ? mp2l2dec::min_buffer_samples : buffer.size();
            // A call of the way; after a throw its result is lost, but the stream position and the
            // PCM (in the buffer, two channels per frame) are there.
            auto call = [&](const std::function<mp2l2dec::Decoded()> &f) {
                const size_t frames_before = size_t(dec.stream_state()->frames_decoded);
                try {
                    const mp2l2dec::Decoded d = f();
                    EXPECT_TRUE(d) << what;
                    if (way != Way::vector) pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + long(d.samples));
                    return d.frames;
                } catch (const std::runtime_error &e) {
                    ++throws;
                    EXPECT_STREQ(e.what(), "frame");
                    frames_at_throw = size_t(dec.stream_state()->frames_decoded);
                    EXPECT_GE(frames_at_throw, throwing) << what;
                    const size_t frames = frames_at_throw - frames_before;
                    if (way != Way::vector) pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + long(frames * 2304));
                    return frames;
                }
            };
            for (size_t pos = 0; pos < b.size(); pos = size_t(dec.stream_state()->bytes_consumed)) {
                const size_t n = std::min<size_t>(1000, b.size() - pos);
                call([&] {
                    return way == Way::vector   ? dec.decode(b.data() + pos, n, pcm)
                           : way == Way::buffer ? dec.decode(b.data() + pos, n, buffer.data(), capacity)
                                                : dec.decode_some(b.data() + pos, n, buffer.data(), capacity);
                });
            }
            while (call([&] { return way == Way::vector ? dec.finish(pcm) : dec.finish(buffer.data(), capacity); }) >
                   0) {}
            EXPECT_EQ(throws, 1u) << what;
            EXPECT_TRUE(pcm == want.pcm) << what;
            // No report after the throw in that call; every frame of the later calls reported.
            EXPECT_EQ(reports, throwing + (FRAMES - frames_at_throw)) << what;
        }
    }
}

}  // namespace
}  // namespace mp2l2_test
