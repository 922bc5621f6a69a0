// Four lanes at a time through the compiler's vector extensions (GCC and Clang), for the
// shader engines' lane loops. Written out, not entrusted to the auto-vectoriser: the
// selects that clamp values are branches to it, and it leaves such loops scalar.
#pragma once

#include <cstdint>
#include <cstring>

namespace bwd3d::simd {

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline F4 Load(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store(float* p, F4 v) {
    std::memcpy(p, &v, sizeof v);
}
inline F4 Splat(float x) {
    return F4{x, x, x, x};
}
// a where m is set, else b.
inline F4 Select(I4 m, F4 a, F4 b) {
    return (F4)(((I4)a & m) | ((I4)b & ~m));
}
// Both give b where a is NaN, so a NaN never survives a clamp. maxps and minps do exactly that
// in one instruction; the compilers turn their intrinsics into a compare and three logic
// operations to keep the NaN rule, hence the assembly.
inline F4 Max(F4 a, F4 b) {
    __asm__("maxps %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline F4 Min(F4 a, F4 b) {
    __asm__("minps %1, %0" : "+x"(a) : "x"(b));
    return a;
}

} // namespace bwd3d::simd
