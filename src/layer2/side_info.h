// Side information of one Layer II frame (ISO/IEC 11172-3 2.4.1.6): bit allocation, scale-factor
// selection information and scale factors, read in the syntax's order. The plain and the SIMD
// decoders share it; each passes its own bit reader.
#pragma once

#include <cstdint>

#include "bitstream/header.h"
#include "layer2/alloc_tables.h"

namespace mp2l2 {

inline constexpr int32_t SUBBANDS = 32;

struct SideInfo {
    const uint8_t *table;  // allocation table in record form
    int32_t sblimit;
    int32_t bound;                        // first jointly coded subband (sblimit when none is)
    uint8_t allocation[2][SUBBANDS];      // 0 where nothing is transmitted
    uint8_t scale_index[2][SUBBANDS][3];  // set where the allocation is non-zero
    int32_t record_at[SUBBANDS];          // offset of each subband's record in the table
};

// Bit allocation and scale-factor selection information: the part of the side information that
// the frame's CRC word protects. read(n) delivers the next n bits of the frame, most significant
// first.
template <class ReadBits>
inline void read_allocation(const FrameHeader &h, ReadBits read, SideInfo *si, uint8_t (&scfsi)[2][SUBBANDS]) {
    const int32_t table_index = select_alloc_table(h);
    const uint8_t *const table = ALLOC_TABLES[table_index];
    const int32_t sblimit = SBLIMIT_BY_TABLE[table_index];
    const int32_t channels = h.channels;
    int32_t bound = sblimit;
    if (h.mode == 1) {
        bound = 4 * h.mode_ext + 4;
        if (bound > sblimit) bound = sblimit;
    }
    // Only the allocations are cleared: the scale-factor indices are written and read only where
    // an allocation is non-zero.
    for (auto &channel : si->allocation)
        for (uint8_t &a : channel) a = 0;
    si->table = table;
    si->sblimit = sblimit;
    si->bound = bound;

    uint8_t(&allocation)[2][SUBBANDS] = si->allocation;
    int32_t offset = 0;
    for (int32_t sb = 0; sb < bound; ++sb) {
        const int32_t nbal = table[offset];
        for (int32_t ch = 0; ch < channels; ++ch) allocation[ch][sb] = uint8_t(read(nbal));
        si->record_at[sb] = offset;
        offset += 1 << nbal;
    }
    for (int32_t sb = bound; sb < sblimit; ++sb) {
        const int32_t nbal = table[offset];
        const uint8_t shared = uint8_t(read(nbal));
        allocation[0][sb] = shared;
        allocation[1][sb] = shared;
        si->record_at[sb] = offset;
        offset += 1 << nbal;
    }

    for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t ch = 0; ch < channels; ++ch) scfsi[ch][sb] = allocation[ch][sb] ? uint8_t(read(2)) : 0;
}

// The whole side information: allocation, selection and the scale factors, in the syntax's order.
// A reader may read each subband's scale factors itself: read.scale_factors(scfsi, x) sets x[0..2]
// as the switch below does.
template <class ReadBits>
inline void read_side_info(const FrameHeader &h, ReadBits read, SideInfo *si) {
    uint8_t scfsi[2][SUBBANDS];
    read_allocation(h, read, si, scfsi);
    const int32_t sblimit = si->sblimit;
    const int32_t channels = h.channels;
    const uint8_t(&allocation)[2][SUBBANDS] = si->allocation;

    for (int32_t sb = 0; sb < sblimit; ++sb) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            if (!allocation[ch][sb]) continue;
            uint8_t *x = si->scale_index[ch][sb];
            if constexpr (requires { read.scale_factors(uint32_t{}, x); }) {
                read.scale_factors(scfsi[ch][sb], x);  // a reader's own form of the switch below
                continue;
            }
            switch (scfsi[ch][sb]) {
                case 0:
                    x[0] = uint8_t(read(6));
                    x[1] = uint8_t(read(6));
                    x[2] = uint8_t(read(6));
                    break;
                case 1:
                    x[0] = x[1] = uint8_t(read(6));
                    x[2] = uint8_t(read(6));
                    break;
                case 2: x[0] = x[1] = x[2] = uint8_t(read(6)); break;
                default:
                    x[0] = uint8_t(read(6));
                    x[1] = x[2] = uint8_t(read(6));
                    break;
            }
        }
    }
}

}  // namespace mp2l2
