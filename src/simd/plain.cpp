// The plain path's kernels, under the registry's names: the reference implementations, which
// every other path reproduces bit for bit.
#include "layer2/decode_layer2.h"
#include "simd/paths.h"
#include "synth/synth_accurate.h"
#include "synth/synthesis.h"

namespace mp2l2::kernels::plain {

int decode_layer2(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return mp2l2::decode_layer2(reader, header, out);
}

int decode_layer2_accurate(BitReader *reader, const FrameHeader &header, SubbandBlocks &out) {
    return mp2l2::decode_layer2_accurate(reader, header, out);
}

void synthesise(const SynthJob &job) { synthesise_plain(job); }

void synthesise_accurate(const SynthJob &job) { synthesise_accurate_plain(job); }

}  // namespace mp2l2::kernels::plain
