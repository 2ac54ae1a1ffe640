/* A host's own shared library that links the decoder's static library in. */
#include "mp2l2dec.h"

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int static_host_version_char(void) {
    return MP2L2_dec_GetVersion()[0];
}
