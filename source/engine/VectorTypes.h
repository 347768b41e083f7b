#pragma once

#include <cstdint>

namespace tarvex
{
/** Four floats in one SSE2 register (GCC vector extension): arithmetic works lane by lane with the
    same rounding as on a single float, so a vector loop gives the same bits as a scalar one. */
using Float4 = float __attribute__((vector_size(16)));

/** Four 32-bit integers, the same width: what comparing two Float4 gives (−1 where true, 0 where not). */
using Int4 = int32_t __attribute__((vector_size(16)));

/** Eight floats and eight integers in one AVX register, for kernels compiled for AVX (a function
    with __attribute__((target("avx"))), chosen at run time where hasAvx()). Without fused
    multiply-add they round exactly like Float4, so the wide and the narrow kernels agree bit for
    bit. Such a kernel must end with __builtin_ia32_vzeroupper(): GCC does not emit it for a
    function with its own target, and SSE2 code run while the upper halves hold data (all the rest
    of the engine) waits on them at every instruction. */
using Float8 = float __attribute__((vector_size(32)));
using Int8 = int32_t __attribute__((vector_size(32)));

// Helpers written once for both widths are always inlined into those kernels, so no Float8 crosses
// a call compiled without AVX: GCC's note that such a call would change the ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

/** True where the processor runs AVX instructions. */
inline bool hasAvx() noexcept
{
    __builtin_cpu_init(); // this may run before the library's own constructors
    return __builtin_cpu_supports("avx");
}
} // namespace tarvex
