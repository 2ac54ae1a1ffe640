/*
 * Cuts the container bytes handed to bytes() into transport packets, keeps one record per PID, and
 * turns what does not add up into ContainerLoss entries. bytes() feeds packet(), which checks the
 * continuity counter and either opens a PES packet through pes_start() or adds to the one being
 * gathered. A PES packet's length is judged when the next one starts on its PID or when finish()
 * runs, so finish() must come before the last take(). Findings gather in found_ until take() hands
 * them over.
 */
#include "ts_monitor.h"

#include <cstdio>

#include "frame_header.h"

namespace mp2l2dec::reading {

namespace {

constexpr size_t TS_PACKET = 188;
constexpr int NULL_PID = 0x1FFF;
// A timestamp jump this much longer than the audio between the two timestamps is a loss: more than
// half a frame at the lowest frame duration (MPEG-1 at 48 kHz: 24 ms).
constexpr double MOST_TIMESTAMP_SLACK = 0.012;

std::string text(const char *f, long long a, long long b = 0, long long c = 0) {
    char t[160];
    std::snprintf(t, sizeof t, f, a, b, c);
    return t;
}

// The 33 bits lie in five bytes as 3, 15 and 15 bits, each group followed by a marker bit that the
// masks and the last shift drop.
int64_t pts_at(const uint8_t *p) {
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) | (int64_t(p[3]) << 7) |
           (int64_t(p[4]) >> 1);
}

// Bytes per second of MPEG audio whose frame header lies in the first bytes given, or 0.
double audio_bytes_per_second(const uint8_t *b, size_t n) {
    // Tries the first 16 offsets at most. A valid header with bitrate index 0 names no rate, so it
    // gives 0 and the search ends there.
    for (size_t i = 0; i + 4 <= n && i < 16; ++i) {
        const uint32_t h = word_at(b + i);
        if (!header_valid(h)) continue;
        const HeaderFields f = header_fields(h);
        if (f.bitrate_index == 0) return 0;
        return double(kbps(f)) * 1000.0 / 8.0;
    }
    return 0;
}

}  // namespace

void TsMonitor::bytes(uint64_t at, const uint8_t *b, size_t n) {
    if (at > next_ || at + n <= next_) return;
    // Drops what was already examined: with next_ at 1000, 300 bytes from offset 900 lose their
    // first 100 and the other 200 are read.
    const size_t skip = size_t(next_ - at);
    b += skip;
    n -= skip;
    while (n > 0) {
        if (partial_.empty() && b[0] != 0x47) {  // sync lost: on to the next sync byte
            ++b;
            --n;
            ++next_;
            continue;
        }
        const size_t take = std::min(packet_bytes_ - partial_.size(), n);
        partial_.insert(partial_.end(), b, b + take);
        b += take;
        n -= take;
        next_ += take;
        // In 192- and 204-byte packets the bytes after the first 188 are gathered to keep the
        // stride, but packet() does not read them.
        if (partial_.size() == packet_bytes_) {
            packet(next_ - packet_bytes_, partial_.data());
            partial_.clear();
        }
    }
}

void TsMonitor::lose(int pid, const Pid &s, uint64_t at, double seconds, std::string what) {
    // Before watch() is called, losses of every PID are recorded; take() therefore filters again
    // by the PID watched by then.
    if (watched_ >= 0 && pid != watched_) return;
    found_.push_back({pid, ContainerLoss{at, s.es_bytes, seconds, std::move(what)}});
}

void TsMonitor::end_pes(Pid &s, int pid) {
    if (s.pes_expected != 0 && s.pes_collected != s.pes_expected)
        lose(pid, s, s.pes_at, 0,
             text("a PES packet announces %lld bytes, %lld arrived", (long long)s.pes_expected,
                  (long long)s.pes_collected));
    // Clearing both counts keeps a second call, such as finish() after the last packet, from
    // reporting the same shortage again.
    s.pes_expected = 0;
    s.pes_collected = 0;
}

void TsMonitor::pes_start(uint64_t at, Pid &s, int pid, const uint8_t *payload, size_t n) {
    end_pes(s, pid);
    s.in_pes = n >= 9 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
    if (!s.in_pes) return;
    const uint32_t length = (uint32_t(payload[4]) << 8) | payload[5];
    s.pes_at = at;
    // The length field does not count the six bytes up to its own end, while pes_collected does: a
    // field of 1000 means 1006 bytes.
    s.pes_expected = length != 0 ? length + 6 : 0;
    s.pes_collected = n;
    size_t es = 6;
    int64_t pts = -1;
    if ((payload[6] & 0xC0) == 0x80) {  // the header of ISO/IEC 13818-1 2.4.3.7
        es = 9 + size_t(payload[8]);
        if ((payload[7] & 0x80) != 0 && n >= 14) pts = pts_at(payload + 9);
    }
    if (es > n) es = n;
    if (pts >= 0) {
        if (s.last_pts >= 0 && s.bytes_per_second > 0) {
            const double lasted = double(s.es_since_pts) / s.bytes_per_second;
            // The mask takes the difference modulo 2^33, so a timestamp that wraps still gives a
            // short jump: from 2^33 - 900 to 900 is 1800 ticks, 0.02 s. A small step backwards
            // becomes about 95443 s, which the 3600 s limit below leaves out.
            const double jump = double((pts - s.last_pts) & ((int64_t(1) << 33) - 1)) / 90000.0;
            if (jump - lasted > MOST_TIMESTAMP_SLACK && jump < 3600) {
                char t[160];
                std::snprintf(t, sizeof t, "timestamps jump %.3f s where the audio between them lasts %.3f s", jump,
                              lasted);
                lose(pid, s, at, jump - lasted, t);
            }
        }
        s.last_pts = pts;
        s.es_since_pts = 0;
    }
    if (s.bytes_per_second == 0) s.bytes_per_second = audio_bytes_per_second(payload + es, n - es);
    // Added after the comparison and the reset above, so this payload counts towards the interval
    // that ends at the next timestamp.
    s.es_since_pts += n - es;
    s.es_bytes += n - es;
}

void TsMonitor::packet(uint64_t at, const uint8_t *p) {
    const bool damaged = (p[1] & 0x80) != 0, unit_start = (p[1] & 0x40) != 0;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const int control = (p[3] >> 4) & 3, cc = p[3] & 15;
    if (pid == NULL_PID) return;
    Pid &s = pids_[pid];
    size_t start = 4;
    bool discontinuity = false;
    if (control & 2) {
        const size_t length = p[4];
        // The length byte sits at offset 4, so at most 183 bytes can follow it; 183 leaves no
        // payload.
        if (length > TS_PACKET - 5) return;  // no packet of this standard
        discontinuity = length > 0 && (p[5] & 0x80) != 0;
        start = 5 + length;
    }
    if (damaged) lose(pid, s, at, 0, "a packet marked as damaged (transport error indicator)");
    if (control & 1) {  // the counter counts packets with payload
        if (s.last_cc >= 0 && !discontinuity) {
            if (cc == s.last_cc) return;  // a duplicate packet
            // Modulo 16, so the counter's wrap is no loss: from 14 to 1 gives 2, the packets
            // numbered 15 and 0.
            const int lost = (cc - s.last_cc - 1) & 15;
            if (lost != 0)
                lose(pid, s, at, 0,
                     text("continuity counter jumps from %lld to %lld: %lld packets lost", s.last_cc, cc, lost));
        }
        s.last_cc = cc;
    }
    if (!(control & 1) || start >= TS_PACKET) return;
    const uint8_t *payload = p + start;
    const size_t n = TS_PACKET - start;
    if (unit_start) {
        pes_start(at, s, pid, payload, n);
    } else if (s.in_pes) {
        s.pes_collected += n;
        s.es_since_pts += n;
        s.es_bytes += n;
    }
}

void TsMonitor::finish() {
    for (auto &[pid, s] : pids_) end_pes(s, pid);
}

std::vector<ContainerLoss> TsMonitor::take() {
    std::vector<ContainerLoss> out;
    for (Found &f : found_)
        if (watched_ < 0 || f.pid == watched_) out.push_back(std::move(f.loss));
    // Entries of other PIDs are discarded here too, not kept for a later watch().
    found_.clear();
    return out;
}

}  // namespace mp2l2dec::reading
