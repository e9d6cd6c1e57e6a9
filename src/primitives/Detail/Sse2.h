#pragma once

// Whether the target has SSE2, which x86-64 always has: code with a vector loop for it keeps a
// scalar loop for other targets.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ZEDRA_HAS_SSE2 1
#include <emmintrin.h>
#else
#define ZEDRA_HAS_SSE2 0
#endif
