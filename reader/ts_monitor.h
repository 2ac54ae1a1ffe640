// What a transport stream lost on its way (ISO/IEC 13818-1 2.4.3): packets missing by their
// continuity counters, PES packets whose announced length disagrees with what arrived, packets
// marked as damaged, and presentation timestamps that jump further than the audio between them
// lasts. libavformat demuxes the stream without saying what it dropped; the monitor watches the
// same bytes as they pass to it, for mp2dec --check.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "mp2l2dec_reader.hpp"

namespace mp2l2dec::reading {

class TsMonitor {
public:
    // first_packet: input offset of a packet's sync byte; packet_bytes: 188, 192 or 204.
    TsMonitor(uint64_t first_packet, size_t packet_bytes) : next_(first_packet), packet_bytes_(packet_bytes) {}

    // Container bytes from input offset `at` on, as they are read. Only bytes right after those
    // seen are examined (a read elsewhere, a demuxer looking at the end, is passed over; the same
    // bytes again are seen once).
    void bytes(uint64_t at, const uint8_t *b, size_t n);
    // The packet identifier whose losses count (the track decoded).
    void watch(int pid) { watched_ = pid; }
    // The end of the stream: a PES packet still short.
    void finish();
    // The losses of the watched PID found since the last call.
    std::vector<ContainerLoss> take();

private:
    struct Pid {
        int last_cc = -1;
        bool in_pes = false;          // a PES packet is being gathered
        uint64_t pes_expected = 0;    // bytes the PES packet being gathered announces (0: unbounded)
        uint64_t pes_collected = 0;   // and has
        uint64_t pes_at = 0;          // input offset of its first packet
        int64_t last_pts = -1;        // of the previous PES packet, 90 kHz
        uint64_t es_since_pts = 0;    // elementary-stream bytes since it
        double bytes_per_second = 0;  // of the audio, from its first frame header
        uint64_t es_bytes = 0;        // elementary-stream bytes in all
    };

    void packet(uint64_t at, const uint8_t *p);
    void pes_start(uint64_t at, Pid &s, int pid, const uint8_t *payload, size_t n);
    void end_pes(Pid &s, int pid);
    void lose(int pid, const Pid &s, uint64_t at, double seconds, std::string what);

    uint64_t next_;  // input offset of the next byte to examine
    size_t packet_bytes_;
    std::vector<uint8_t> partial_;  // a packet begun in the bytes seen
    std::map<int, Pid> pids_;
    int watched_ = -1;
    struct Found {
        int pid;
        ContainerLoss loss;
    };
    std::vector<Found> found_;
};

}  // namespace mp2l2dec::reading
