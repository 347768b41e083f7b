#pragma once

#include <cstdint>

namespace tarvex
{
/** Four floats in one SSE2 register (GCC vector extension): arithmetic works lane by lane with the
    same rounding as on a single float, so a vector loop gives the same bits as a scalar one. */
using Float4 = float __attribute__((vector_size(16)));

/** Four 32-bit integers, the same width: what comparing two Float4 gives (−1 where true, 0 where not). */
using Int4 = int32_t __attribute__((vector_size(16)));
} // namespace tarvex
