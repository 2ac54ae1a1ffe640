// Figures that compare decoded PCM with a reference: SNR, peak and RMS difference, mean, gain,
// and the difference at a lag.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "test_files.h"

namespace mp2l2_test {

struct Diff {
    double snr_db = 0;
    int32_t max_abs = 0;
    double mean = 0;  // mean of (decoded - reference)
    double rms = 0;
    double rms_ac = 0;  // RMS after removing the mean
    double gain = 0;    // least-squares g in decoded = g x reference
    size_t count = 0;
};

inline Diff compare_pcm(const int16_t *got, const int16_t *ref, size_t n) {
    Diff d;
    d.count = n;
    double sum = 0, sum2 = 0, sig = 0, cross = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = double(got[i]) - double(ref[i]);
        sum += e;
        sum2 += e * e;
        sig += double(ref[i]) * double(ref[i]);
        cross += double(got[i]) * double(ref[i]);
        d.max_abs = std::max(d.max_abs, int32_t(std::abs(int32_t(got[i]) - int32_t(ref[i]))));
    }
    if (n == 0) return d;
    d.mean = sum / double(n);
    d.rms = std::sqrt(sum2 / double(n));
    d.rms_ac = std::sqrt(std::max(0.0, sum2 / double(n) - d.mean * d.mean));
    d.snr_db = sum2 > 0 ? 10.0 * std::log10(sig / sum2) : 999.0;
    d.gain = sig > 0 ? cross / sig : 0.0;
    return d;
}

// Mean squared difference with the decoded signal delayed by `lag` interleaved positions.
inline double mse_at_lag(const Pcm &got, const Pcm &ref, long lag, size_t n) {
    double s = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const long j = long(i) + lag;
        if (j < 0 || size_t(j) >= n) continue;
        const double e = double(got[size_t(j)]) - double(ref[i]);
        s += e * e;
        ++count;
    }
    return count ? s / double(count) : 1e300;
}

}  // namespace mp2l2_test
