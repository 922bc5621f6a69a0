// The one place that decides which vector extension the device's kernels use. Every kernel with
// an eight-lane AVX2 form and a four-lane SSE2 form asks UseAvx2(); both forms give the same
// bytes. The choice is the processor's best, unless the environment variable BWD3D_ISA is
// "sse2" when it is first asked, or a test forces it.
#pragma once

#include <cstdint>

namespace bwd3d {

enum class VectorIsa : uint8_t { Sse2, Avx2 };

// What the processor runs.
VectorIsa ProcessorIsa();

// What the kernels use now.
VectorIsa KernelIsa();

inline bool UseAvx2() {
    return KernelIsa() == VectorIsa::Avx2;
}

// Makes the kernels use `isa` from now on (AVX2 only where the processor has it). Choices made
// when a shader was created or a draw recorded stay as they were made.
void ForceKernelIsa(VectorIsa isa);

} // namespace bwd3d
