// Layer II bit-allocation tables: ISO/IEC 11172-3 Annex B tables B.2a to B.2d (tables 0 to 3) and
// the ISO/IEC 13818-3 table for the lower sampling frequencies (table 4). The standard's numbers of
// steps are replaced by quantisation classes (see QUANT_STEPS).
#include "layer2/alloc_tables.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace mp2l2 {

namespace {

// Subbands that share one record: how many, and the record (nbal, then the classes of allocation
// values 1 .. 2^nbal - 1).
struct RecordRun {
    int count;
    std::initializer_list<uint8_t> record;
};

// Lays the runs out one record per subband; fails to compile unless they fill exactly N bytes.
template <std::size_t N>
consteval std::array<uint8_t, N> make_table(std::initializer_list<RecordRun> runs) {
    std::array<uint8_t, N> table{};
    std::size_t at = 0;
    for (const RecordRun &run : runs) {
        if (run.record.size() != (std::size_t(1) << *run.record.begin())) throw "record length is not 2^nbal";
        for (int i = 0; i < run.count; ++i)
            for (uint8_t b : run.record) table[at++] = b;
    }
    if (at != N) throw "table size does not match its records";
    return table;
}

constexpr std::initializer_list<uint8_t> REC_4A = {4, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::initializer_list<uint8_t> REC_4B = {4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
constexpr std::initializer_list<uint8_t> REC_3A = {3, 0, 1, 2, 3, 4, 5, 16};
constexpr std::initializer_list<uint8_t> REC_2A = {2, 0, 1, 16};
constexpr std::initializer_list<uint8_t> REC_4C = {4, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::initializer_list<uint8_t> REC_3B = {3, 0, 1, 3, 4, 5, 6, 7};
constexpr std::initializer_list<uint8_t> REC_4D = {4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr std::initializer_list<uint8_t> REC_2B = {2, 0, 1, 3};

// B.2a: subbands 0-2, 3-10, 11-22, 23-26.
constexpr auto TABLE_0 = make_table<288>({{3, REC_4A}, {8, REC_4B}, {12, REC_3A}, {4, REC_2A}});
// B.2b: as B.2a, and subbands 27-29 with nbal 2.
constexpr auto TABLE_1 = make_table<300>({{3, REC_4A}, {8, REC_4B}, {12, REC_3A}, {7, REC_2A}});
// B.2c: subbands 0-1, 2-7.
constexpr auto TABLE_2 = make_table<80>({{2, REC_4C}, {6, REC_3B}});
// B.2d: subbands 0-1, 2-11.
constexpr auto TABLE_3 = make_table<112>({{2, REC_4C}, {10, REC_3B}});
// ISO/IEC 13818-3, lower sampling frequencies: subbands 0-3, 4-10, 11-29.
constexpr auto TABLE_4 = make_table<196>({{4, REC_4D}, {7, REC_3B}, {19, REC_2B}});

}  // namespace

const uint8_t *const ALLOC_TABLES[5] = {TABLE_0.data(), TABLE_1.data(), TABLE_2.data(), TABLE_3.data(), TABLE_4.data()};

int select_alloc_table(const FrameHeader &h) {
    if (h.lsf != 0) return 4;
    const int32_t r = (h.bit_rate / 1000) / h.channels;  // kbit/s per channel, truncated twice
    if ((h.sample_rate == 48000 && r >= 56) || (r >= 56 && r <= 80)) return 0;
    if (h.sample_rate != 48000 && r >= 96) return 1;
    if (h.sample_rate == 32000 || r > 48) return 3;
    return 2;
}

}  // namespace mp2l2
