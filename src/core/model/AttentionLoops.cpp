/*
 * Instantiates the shared attention loops for the plain build and picks between builds by the
 * level loopLevel() reports.
 */
#include "model/AttentionLoops.h"

#include "model/Kernels.h"

const AttentionLoops::Loops AttentionLoops::plain = loopsOf<Plain>();

const AttentionLoops::Loops& AttentionLoops::inUse()
{
    switch (loopLevel()) {
#if defined(__x86_64__)
    case KernelLevel::avx2:
    case KernelLevel::avx512:
        return avx2;
#endif
    default:
        return plain;
    }
}
