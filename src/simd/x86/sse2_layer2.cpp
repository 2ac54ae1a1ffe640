// The Layer II kernel on SSE2: decode_layer2_lanes with two double lanes per vector. Without a
// floor instruction, the floor is the truncation less one where the truncation lies above.
#include "common/isa.h"

#if MP2L2_ISA_SSE2

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "bitstream/bitreader.h"
#include "layer2/alloc_tables.h"
#include "layer2/decode_layer2.h"
#include "layer2/dequant.h"
#include "layer2/dequant_lanes.h"
// layer2/side_info.h (templates only) comes with decode_layer2_lanes.h, so that its reading
// functions are compiled for this file's instruction set with the reads inlined.

namespace mp2l2 {
namespace {

struct Sse2Doubles {
    static void dequant_row(const int32_t *codes, const int32_t *keep, const double *m, const double *a, int32_t *out) {
        for (int32_t i = 0; i < 32; i += 4) {
            const __m128i c = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(codes + i)),
                                            _mm_load_si128(reinterpret_cast<const __m128i *>(keep + i)));
            const __m128d x0 = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(c), _mm_load_pd(m + i)), _mm_load_pd(a + i));
            const __m128d x1 = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(c, 8)), _mm_load_pd(m + i + 2)),
                                          _mm_load_pd(a + i + 2));
            // Truncations toward zero, and -1 in the 64-bit lanes where they lie above the value.
            const __m128i t0 = _mm_cvttpd_epi32(x0), t1 = _mm_cvttpd_epi32(x1);
            const __m128i above0 = _mm_castpd_si128(_mm_cmplt_pd(x0, _mm_cvtepi32_pd(t0)));
            const __m128i above1 = _mm_castpd_si128(_mm_cmplt_pd(x1, _mm_cvtepi32_pd(t1)));
            const __m128i t = _mm_unpacklo_epi64(t0, t1);
            const __m128i above = _mm_castps_si128(
                _mm_shuffle_ps(_mm_castsi128_ps(above0), _mm_castsi128_ps(above1), _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_add_epi32(t, above));
        }
    }
};
static_assert(lanes::DequantLanes<Sse2Doubles>);

}  // namespace
}  // namespace mp2l2

#include "layer2/decode_layer2_lanes.h"
#include "simd/paths.h"

namespace mp2l2::kernels::sse2 {

int decode_layer2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return decode_layer2_lanes<Sse2Doubles>(reader, header, out);
}

int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return decode_layer2_lanes<Sse2Doubles, AccurateSamples>(reader, header, out);
}

}  // namespace mp2l2::kernels::sse2

#endif
