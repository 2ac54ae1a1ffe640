// The Layer II kernel on AVX2: decode_layer2_lanes with four double lanes per vector, the fused
// multiply-add and BMI2's shifts. Runs only where the CPU test (simd/x86/cpu.h) has found AVX2, FMA and BMI2.
#include "common/isa.h"

#if MP2L2_ISA_AVX2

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

MP2L2_TARGET_BEGIN(MP2L2_TARGET_AVX2)

namespace mp2l2 {
namespace {

struct Avx2Doubles {
    static void dequant_row(const int32_t *codes, const int32_t *keep, const double *m, const double *a, int32_t *out) {
        for (int32_t i = 0; i < 32; i += 4) {
            const __m128i c = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(codes + i)),
                                            _mm_load_si128(reinterpret_cast<const __m128i *>(keep + i)));
            const __m256d x = _mm256_fmadd_pd(_mm256_cvtepi32_pd(c), _mm256_load_pd(m + i), _mm256_load_pd(a + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_cvttpd_epi32(_mm256_floor_pd(x)));
        }
    }
};
static_assert(lanes::DequantLanes<Avx2Doubles>);

}  // namespace
}  // namespace mp2l2

#include "layer2/decode_layer2_lanes.h"
#include "simd/paths.h"

namespace mp2l2::kernels::avx2 {

int decode_layer2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return decode_layer2_lanes<Avx2Doubles>(reader, header, out);
}

int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return decode_layer2_lanes<Avx2Doubles, AccurateSamples>(reader, header, out);
}

}  // namespace mp2l2::kernels::avx2

MP2L2_TARGET_END

#endif
