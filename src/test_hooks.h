// The library's test hooks: the one door through which its tests, its fuzz targets and its
// benchmark reach what the public interface does not offer: a failing allocator, the shared
// tables' build count, a chosen decoding path, and read access to the parts of an instance. Not
// part of that interface (nothing here is exported from the shared library), and nothing in the
// library calls them. Where a public call shows a figure (MP2L2_dec_GetStreamState: the assembly
// state, positions, held bytes), tests use that call instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mp2l2dec.h"
#include "simd/dispatch.h"
#include "stream/assembler.h"
#include "synth/synthesis.h"

struct MP2L2_dec_State;

namespace mp2l2 {

// Replaces the allocator of MP2L2_dec_init (nullptr restores std::malloc), so that a test can make
// the allocation fail.
using AllocFn = void *(*)(std::size_t);
void set_state_allocator(AllocFn alloc);

// The number of completed builds of the shared tables: 0 before the first MP2L2_dec_init, then 1.
int tables_built();

// The instance's decoding path, and the door through which tests and the benchmark choose another
// for one instance (its kernels with it): false, and no change, when the path is not supported.
Arch instance_arch(const MP2L2_dec_State *st);
bool set_instance_arch(MP2L2_dec_State *st, Arch arch);

// The parts of an instance, read-only: its assembler (stream/assembler.h) and its synthesis state.
const Assembler &assembly_of(const MP2L2_dec_State *st);
const SynthState &synthesis_of(const MP2L2_dec_State *st);

// What an instance keeps besides its parts.
struct InstanceSettings {
    int32_t out_capacity;  // the budget of MP2L2_dec_Frame, bytes
    int32_t arithmetic;    // MP2L2DEC_ARITHMETIC_*
    uint32_t policy;       // MP2L2DEC_POLICY_*
    MP2L2_dec_FrameCallback frame_callback;
    void *callback_user;
    bool in_callback;
};
InstanceSettings settings_of(const MP2L2_dec_State *st);

// The size of the record (the library's one allocation), and its bytes with what differs between
// two instances in the same state cleared: the assembly area's pointers (into the record itself),
// the decoding path and the kernels resolved from it. A new instance's image is all zero bytes.
std::size_t instance_bytes();
std::vector<uint8_t> instance_image(const MP2L2_dec_State *st);

}  // namespace mp2l2
