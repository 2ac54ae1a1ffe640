// Test signal of the benchmark: music-like content (chords of harmonic tones with envelopes and
// vibrato, a bass line, filtered noise, drum-like transients), deterministic from a seed, so that
// every run and every machine encodes the same streams.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

struct Rng {
    uint64_t s;
    uint64_t next() {  // xorshift64*
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double signed_unit() { return 2.0 * uniform() - 1.0; }
};

// Sine by table with linear interpolation: the generator needs hundreds of millions of values.
class SineTable {
public:
    SineTable() {
        for (int i = 0; i <= SIZE; ++i) t_[i] = std::sin(2.0 * M_PI * i / SIZE);
    }
    double at(double phase) const {  // phase in cycles, >= 0
        const double x = (phase - std::floor(phase)) * SIZE;
        const int i = int(x);
        return t_[i] + (t_[i + 1] - t_[i]) * (x - i);
    }

private:
    static constexpr int SIZE = 4096;
    double t_[SIZE + 1];
};

// Interleaved 16-bit PCM of the given length, rate and channel count (1 or 2).
inline std::vector<int16_t> make_music(int32_t rate, int32_t channels, double seconds, uint64_t seed) {
    static const SineTable sine;
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
    const int64_t n = int64_t(seconds * rate);
    std::vector<double> left(size_t(n), 0.0), right(size_t(n), 0.0);

    // Pentatonic scale over three octaves (Hz).
    constexpr double SCALE[] = {110.0, 123.5, 138.6, 164.8, 185.0, 220.0, 246.9, 277.2,
                                329.6, 370.0, 440.0, 493.9, 554.4, 659.3, 740.0, 880.0};
    constexpr int VOICES = 4;
    for (int v = 0; v < VOICES; ++v) {
        const double pan = 0.15 + 0.7 * rng.uniform();
        double phase = 0.0, freq = SCALE[rng.next() % 16];
        int64_t note_end = 0, note_start = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (i >= note_end) {
                freq = SCALE[rng.next() % 16] * (v == 0 ? 0.5 : 1.0);
                note_start = i;
                note_end = i + int64_t((0.2 + 0.8 * rng.uniform()) * rate);
            }
            const double t = double(i - note_start) / rate;
            const double env = (1.0 - std::exp(-t * 80.0)) * std::exp(-t * 2.5);
            const double vib = 1.0 + 0.004 * sine.at(5.5 * double(i) / rate);
            phase += freq * vib / rate;
            double s = 0.0;
            for (int h = 1; h <= 6; ++h) s += sine.at(phase * h) / h;
            s *= 0.12 * env;
            left[size_t(i)] += s * (1.0 - pan);
            right[size_t(i)] += s * pan;
        }
    }

    // Drums at 120 beats per minute: a kick (falling sine) on every beat, a snare-like noise burst on
    // the off beats, hi-hat ticks of high-passed noise on the eighths, with random accents.
    const int64_t beat = rate / 2;
    double lp = 0.0, hp_prev = 0.0, hp = 0.0, kick_phase = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t in_beat = i % beat;
        const int64_t beat_no = i / beat;
        const double tb = double(in_beat) / rate;
        const double white = rng.signed_unit();
        lp += 0.05 * (white - lp);          // soft noise floor
        hp = 0.9 * (hp + white - hp_prev);  // hi-hat noise
        hp_prev = white;
        kick_phase += (50.0 + 120.0 * std::exp(-tb * 30.0)) / rate;
        double d = 0.35 * std::exp(-tb * 18.0) * sine.at(kick_phase);
        if (beat_no % 2 == 1) d += 0.25 * std::exp(-tb * 25.0) * white;
        const double t8 = double(i % (beat / 2)) / rate;
        d += 0.06 * std::exp(-t8 * 60.0) * hp;
        d += 0.02 * lp;
        const double accent = (beat_no % 7 == 3) ? 1.4 : 1.0;
        left[size_t(i)] += d * accent * 0.9;
        right[size_t(i)] += d * accent * (0.9 + 0.1 * white);
    }

    double peak = 1e-9;
    for (int64_t i = 0; i < n; ++i)
        peak = std::fmax(peak, std::fmax(std::fabs(left[size_t(i)]), std::fabs(right[size_t(i)])));
    const double gain = 0.85 * 32767.0 / peak;
    std::vector<int16_t> pcm(size_t(n * channels));
    for (int64_t i = 0; i < n; ++i) {
        if (channels == 1) {
            pcm[size_t(i)] = int16_t(std::lrint(0.5 * (left[size_t(i)] + right[size_t(i)]) * gain));
        } else {
            pcm[size_t(2 * i)] = int16_t(std::lrint(left[size_t(i)] * gain));
            pcm[size_t(2 * i + 1)] = int16_t(std::lrint(right[size_t(i)] * gain));
        }
    }
    return pcm;
}

}  // namespace bench
