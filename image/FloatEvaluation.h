// The painting gives the same bytes on every machine only if every float and double
// operation is rounded to its own type as it happens. On 32-bit x86 that holds only
// with SSE2 doing the arithmetic (-msse2 -mfpmath=sse); the x87 unit keeps wider
// intermediates and paints other pixels. Refuse such a build rather than ship it.
#pragma once

#include <cfloat>

#if !defined(__FLT_EVAL_METHOD__) || __FLT_EVAL_METHOD__ != 0
#error "float arithmetic must be evaluated in its own precision: build with -msse2 -mfpmath=sse"
#endif
#if (defined(__i386__) || defined(__x86_64__)) && !defined(__SSE2__)
#error "the painting needs SSE2: build with -msse2 -mfpmath=sse"
#endif
#if defined(__FAST_MATH__)
#error "no fast-math: the painting must round every step as written"
#endif
