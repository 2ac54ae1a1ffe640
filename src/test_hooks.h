// The library's test hooks: the internal doors through which its tests, its fuzz targets and its
// benchmark reach what the public interface does not offer. Not part of that interface (nothing
// here is exported from the shared library), and nothing in the library calls them.
#pragma once

#include "simd/dispatch.h"

struct MP2L2_dec_State;

namespace mp2l2 {

// The instance's decoding path, and the door through which tests and the benchmark choose another
// for one instance (its kernels with it): false, and no change, when the path is not supported.
Arch instance_arch(const MP2L2_dec_State *st);
bool set_instance_arch(MP2L2_dec_State *st, Arch arch);

}  // namespace mp2l2
