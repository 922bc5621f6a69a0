/*
 * Settles on SSE2 or AVX2 at the first query and keeps the answer in one atomic, which
 * ForceKernelIsa can overwrite later.
 */
#include "cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace bwd3d {

VectorIsa ProcessorIsa() {
    static const VectorIsa isa =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? VectorIsa::Avx2 : VectorIsa::Sse2;
    return isa;
}

// Only the exact text "sse2" changes anything; any other value falls back to the processor's best.
static VectorIsa FromEnvironment() {
    const char* isa = std::getenv("BWD3D_ISA");
    if (isa && std::strcmp(isa, "sse2") == 0) return VectorIsa::Sse2;
    return ProcessorIsa();
}

static std::atomic<VectorIsa>& Chosen() {
    static std::atomic<VectorIsa> chosen{FromEnvironment()};
    return chosen;
}

VectorIsa KernelIsa() {
    return Chosen().load(std::memory_order_relaxed);
}

void ForceKernelIsa(VectorIsa isa) {
    Chosen().store(isa == VectorIsa::Avx2 ? ProcessorIsa() : VectorIsa::Sse2,
                   std::memory_order_relaxed);
}

} // namespace bwd3d
