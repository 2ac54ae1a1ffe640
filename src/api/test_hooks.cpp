// The test hooks (test_hooks.h) but the allocator, which lives with MP2L2_dec_init (lifecycle.cpp).
#include "test_hooks.h"

#include <cstring>

#include "api/lifecycle.h"
#include "instance.h"
#include "tables/shared_tables.h"

namespace mp2l2 {

int tables_built() { return shared_tables_build_count(); }

Arch instance_arch(const MP2L2_dec_State *st) { return Arch(st->settings.arch); }

bool set_instance_arch(MP2L2_dec_State *st, Arch arch) {
    // A refused path leaves the instance as it was, its kernels included.
    if (!arch_supported(arch)) return false;
    st->settings.arch = int32_t(arch);
    // The instance holds its kernels apart from settings.arch, so they must be resolved again or
    // the old path would go on decoding.
    resolve_kernels(st);
    return true;
}

// A reference into the instance itself: it shows the effects of later calls and ends with
// MP2L2_dec_deInit.
const Assembler &assembly_of(const MP2L2_dec_State *st) { return st->assembly; }

const SynthState &synthesis_of(const MP2L2_dec_State *st) { return st->synth; }

InstanceSettings settings_of(const MP2L2_dec_State *st) {
    return InstanceSettings{st->out_capacity,           st->settings.arithmetic,
                            st->settings.policy,        st->settings.frame_callback,
                            st->settings.callback_user, st->in_callback != 0};
}

std::size_t instance_bytes() { return sizeof(MP2L2_dec_State); }

std::vector<uint8_t> instance_image(const MP2L2_dec_State *st) {
    // Field by field into a zeroed record would lose the padding; the copy keeps every byte.
    std::vector<uint8_t> bytes(sizeof *st);
    std::memcpy(bytes.data(), static_cast<const void *>(st), sizeof *st);
    // Finds the field's offset in the live instance and zeroes the same range in the copy; the
    // instance stays untouched.
    auto clear = [&bytes, st](const void *field, std::size_t size) {
        std::memset(bytes.data() + (static_cast<const uint8_t *>(field) - reinterpret_cast<const uint8_t *>(st)), 0,
                    size);
    };
    // The two pointers hold addresses and the last two fields depend on the decoding path, so with
    // them cleared, images of different instances or paths can be compared byte by byte.
    clear(&st->assembly.fill_ptr, sizeof st->assembly.fill_ptr);
    clear(&st->assembly.frame_start, sizeof st->assembly.frame_start);
    clear(&st->settings.arch, sizeof st->settings.arch);
    clear(&st->kernels, sizeof st->kernels);
    return bytes;
}

}  // namespace mp2l2
