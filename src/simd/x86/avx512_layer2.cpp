// The Layer II kernel on AVX-512: decode_layer2_lanes with eight double lanes per vector and the
// conversion that rounds toward minus infinity itself. Runs only where the CPU test (simd/x86/cpu.h) has found
// AVX-512 (F, BW, DQ, VL) on the CPU.
#include "common/isa.h"

#if MP2L2_ISA_AVX512

MP2L2_QUIET_AVX512_INTRINSICS

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "bitstream/bitreader.h"
#include "layer2/alloc_tables.h"
#include "layer2/decode_layer2.h"
#include "layer2/dequant.h"
#include "layer2/dequant_lanes.h"
// layer2/side_info.h (templates only) comes with decode_layer2_lanes.h, so that its reading
// functions are compiled for this file's instruction set with the reads inlined.

MP2L2_TARGET_BEGIN(MP2L2_TARGET_AVX512)

namespace mp2l2 {
namespace {

struct Avx512Doubles {
    static void dequant_row(const int32_t *codes, const int32_t *keep, const double *m, const double *a, int32_t *out) {
        for (int32_t i = 0; i < 32; i += 8) {
            const __m256i c = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i *>(codes + i)),
                                               _mm256_load_si256(reinterpret_cast<const __m256i *>(keep + i)));
            const __m512d x = _mm512_fmadd_pd(_mm512_cvtepi32_pd(c), _mm512_load_pd(m + i), _mm512_load_pd(a + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                                _mm512_cvt_roundpd_epi32(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        }
    }
};
static_assert(lanes::DequantLanes<Avx512Doubles>);

}  // namespace
}  // namespace mp2l2

#include "layer2/decode_layer2_lanes.h"
#include "simd/paths.h"

namespace mp2l2::kernels::avx512 {

int decode_layer2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return decode_layer2_lanes<Avx512Doubles>(reader, header, out);
}

int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return decode_layer2_lanes<Avx512Doubles, AccurateSamples>(reader, header, out);
}

}  // namespace mp2l2::kernels::avx512

MP2L2_TARGET_END

#endif
