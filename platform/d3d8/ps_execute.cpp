// Runs a decoded ps.1.x program over one PixelBlock. Each register is 4 components by kLanes
// pixels. The common instructions run as steps: kernels chosen once, when the program is
// created, for the operation, the kinds of its sources and its scale, with every operand already
// resolved to a component, so that a block pays one indirect call per instruction and nothing
// per component or lane. The rest run through Execute, one decoded instruction at a time.
#include "ps_program.h"
#include "cpu_features.h"
#include "vs_ps_simd.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include <immintrin.h>
#define BWD3D_AVX2 __attribute__((target("avx2")))

namespace bwd3d::ps {

using Reg = float (*)[kLanes];

struct ExecState {
    Reg reg[kSlotCount];
    // The constants the program reads, in [-1, 1], and after them those a modifier changes
    // (Program::constOperands), as the steps' constant operands number them.
    alignas(16) float k[kConstOperandSlots][4];
    alignas(64) float pad[2][kLanes];
    PixelBlock* block;
    const TextureSampler* sampler;
    const Inst* code;
};

namespace {

using simd::F4;
using simd::Load;
using simd::Splat;
using simd::Store;

// Keeps v in [low, 1]; NaN becomes `low`, so no NaN leaves an arithmetic instruction.
inline float Clamp(float v, float low) {
    v = v > low ? v : low;
    return v < 1.0f ? v : 1.0f;
}

// The same for one value (a constant) and four lanes.
template <class T> inline T Modify(Mod m, T x) {
    switch (m) {
    case Mod::None:
        return x;
    case Mod::Neg:
        return -x;
    case Mod::Bias:
        return x - 0.5f;
    case Mod::BiasNeg:
        return 0.5f - x;
    case Mod::Bx2:
        return 2.0f * x - 1.0f;
    case Mod::Bx2Neg:
        return 1.0f - 2.0f * x;
    case Mod::Comp:
        return 1.0f - x;
    case Mod::X2:
        return 2.0f * x;
    case Mod::X2Neg:
        return -2.0f * x;
    }
    return x;
}

// The modifier is chosen outside the lane loop so that each loop is a plain vector operation.
template <Mod M> inline void ModifyLanes(const float* in, float* out) {
    for (int i = 0; i < kLanes; i += 4)
        Store(out + i, Modify(M, Load(in + i)));
}

inline void ModifyLanes(Mod m, const float* in, float* out) {
    switch (m) {
    case Mod::None:
        std::memcpy(out, in, sizeof(float) * kLanes);
        break;
    case Mod::Neg:
        ModifyLanes<Mod::Neg>(in, out);
        break;
    case Mod::Bias:
        ModifyLanes<Mod::Bias>(in, out);
        break;
    case Mod::BiasNeg:
        ModifyLanes<Mod::BiasNeg>(in, out);
        break;
    case Mod::Bx2:
        ModifyLanes<Mod::Bx2>(in, out);
        break;
    case Mod::Bx2Neg:
        ModifyLanes<Mod::Bx2Neg>(in, out);
        break;
    case Mod::Comp:
        ModifyLanes<Mod::Comp>(in, out);
        break;
    case Mod::X2:
        ModifyLanes<Mod::X2>(in, out);
        break;
    case Mod::X2Neg:
        ModifyLanes<Mod::X2Neg>(in, out);
        break;
    }
}

using State = ExecState;

// Points p[c] at the lanes of component c of the source after swizzle and modifier. A plain
// register (the common case) is four pointers into it; the others fill only what is needed.
inline void Fetch(const Src& s, const State& st, const float** p, float (*tmp)[kLanes]) {
    if (!s.constant && s.mod == Mod::None) {
        Reg r = st.reg[s.slot];
        p[0] = r[s.swizzle[0]];
        p[1] = r[s.swizzle[1]];
        p[2] = r[s.swizzle[2]];
        p[3] = r[s.swizzle[3]];
        return;
    }
    for (int c = 0; c < 4; ++c) {
        if (!(s.need & (1 << c))) continue;
        if (s.constant) {
            F4 v = Splat(Modify(s.mod, st.k[s.slot][s.swizzle[c]]));
            for (int i = 0; i < kLanes; i += 4)
                Store(tmp[c] + i, v);
        } else {
            ModifyLanes(s.mod, st.reg[s.slot][s.swizzle[c]], tmp[c]);
        }
        p[c] = tmp[c];
    }
}

// f(c, i) gives lanes i..i+3 of component c. Each group of lanes is read before it is written,
// so a destination that is also a source (same component) is fine.
inline F4 ClampResult(F4 v, F4 low) {
    return simd::Min(simd::Max(v, low), Splat(1.0f));
}

template <bool kScaled, class F> inline void EachScaled(const Inst& in, Reg d, F f) {
    const F4 scale = Splat(in.scale), low = Splat(in.low);
    for (int c = 0; c < 4; ++c) {
        if (!(in.mask & (1 << c))) continue;
        float* out = d[c];
        for (int i = 0; i < kLanes; i += 4)
            Store(out + i, ClampResult(kScaled ? f(c, i) * scale : f(c, i), low));
    }
}

// Most instructions have no _x2, _x4 or _d2; they skip the multiply.
template <class F> inline void Each(const Inst& in, Reg d, F f) {
    if (in.scale == 1.0f)
        EachScaled<false>(in, d, f);
    else
        EachScaled<true>(in, d, f);
}

inline void Replicate(const Inst& in, Reg d, const float* r) {
    const F4 scale = Splat(in.scale), low = Splat(in.low);
    for (int i = 0; i < kLanes; i += 4) {
        F4 v = ClampResult(Load(r + i) * scale, low);
        for (int c = 0; c < 4; ++c)
            if (in.mask & (1 << c)) Store(d[c] + i, v);
    }
}

// Dot product of the stage's texture coordinates (u, v, w) with the source's r, g, b.
inline void CoordDot(const PixelBlock& b, int stage, const float* const* s, float* out) {
    const float *u = b.tex[stage][0], *v = b.tex[stage][1], *w = b.tex[stage][2];
    for (int l = 0; l < kLanes; ++l)
        out[l] = u[l] * s[0][l] + v[l] * s[1][l] + w[l] * s[2][l];
}

// Reflects the eye vector e about the normal n (per lane): 2 n (n.e) / (n.n) - e. A zero
// normal reflects nothing and gives -e, so no lane divides by zero.
inline void Reflect(const float* const n[3], const float* const e[3], float* u, float* v,
                    float* w) {
    for (int l = 0; l < kLanes; ++l) {
        float nn = n[0][l] * n[0][l] + n[1][l] * n[1][l] + n[2][l] * n[2][l];
        float ne = n[0][l] * e[0][l] + n[1][l] * e[1][l] + n[2][l] * e[2][l];
        float f = nn > 0.0f ? 2.0f * ne / nn : 0.0f;
        u[l] = f * n[0][l] - e[0][l];
        v[l] = f * n[1][l] - e[1][l];
        w[l] = f * n[2][l] - e[2][l];
    }
}

void Execute(const Inst& in, State& st, PixelBlock& b, const TextureSampler& sampler) {
    // Only the components each source needs are set (no clearing: this is the hot path).
    const float* s[3][4];
    alignas(64) float tmp[3][4][kLanes];
    for (int k = 0; k < in.sources; ++k)
        Fetch(in.src[k], st, s[k], tmp[k]);
    const float *const *x = s[0], *const *y = s[1], *const *z = s[2];
    Reg d = st.reg[in.dst];
    const int stage = in.stage;
    alignas(64) float u[kLanes], v[kLanes], w[kLanes];

    switch (in.op) {
    case Op::Tex:
        sampler.Sample(stage, b.tex[stage][0], b.tex[stage][1], b.live, d);
        break;
    case Op::TexCoord:
        // The coordinates as a colour: saturated, alpha 1.
        for (int c = 0; c < 3; ++c)
            for (int l = 0; l < kLanes; ++l)
                d[c][l] = Clamp(b.tex[stage][c][l], 0.0f);
        for (int l = 0; l < kLanes; ++l)
            d[3][l] = 1.0f;
        break;
    case Op::TexKill: {
        uint32_t killed = 0;
        for (int l = 0; l < kLanes; ++l)
            if (b.tex[stage][0][l] < 0.0f || b.tex[stage][1][l] < 0.0f || b.tex[stage][2][l] < 0.0f)
                killed |= 1u << l;
        b.live &= ~killed;
        break;
    }
    case Op::TexBem:
    case Op::TexBemL: {
        float m[4], lscale = 0.0f, loffset = 0.0f;
        sampler.BumpEnv(stage, m, &lscale, &loffset);
        for (int l = 0; l < kLanes; ++l) {
            u[l] = b.tex[stage][0][l] + m[0] * x[0][l] + m[2] * x[1][l];
            v[l] = b.tex[stage][1][l] + m[1] * x[0][l] + m[3] * x[1][l];
        }
        sampler.Sample(stage, u, v, b.live, d);
        if (in.op == Op::TexBemL) {
            for (int l = 0; l < kLanes; ++l)
                w[l] = Clamp(x[2][l] * lscale + loffset, 0.0f);
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < kLanes; ++l)
                    d[c][l] *= w[l];
        }
        break;
    }
    case Op::TexReg2Ar:
        sampler.Sample(stage, x[3], x[0], b.live, d);
        break;
    case Op::TexReg2Gb:
        sampler.Sample(stage, x[1], x[2], b.live, d);
        break;
    case Op::TexReg2Rgb:
        sampler.Sample3(stage, x[0], x[1], x[2], b.live, d);
        break;
    case Op::TexM3x2Pad:
    case Op::TexM3x3Pad:
        CoordDot(b, stage, x, st.pad[in.row]);
        break;
    case Op::TexM3x2Tex:
        CoordDot(b, stage, x, v);
        sampler.Sample(stage, st.pad[0], v, b.live, d);
        break;
    case Op::TexM3x3Tex:
        // The third row gives the third coordinate, which a cube or volume map reads.
        CoordDot(b, stage, x, w);
        sampler.Sample3(stage, st.pad[0], st.pad[1], w, b.live, d);
        break;
    case Op::TexM3x3Spec:
    case Op::TexM3x3VSpec: {
        CoordDot(b, stage, x, w);
        const float* n[3] = {st.pad[0], st.pad[1], w};
        const float* e[3];
        alignas(64) float eye[3][kLanes];
        if (in.op == Op::TexM3x3Spec) {
            e[0] = y[0];
            e[1] = y[1];
            e[2] = y[2];
        } else {
            // The eye vector rides in the q coordinates of the three rows.
            for (int r = 0; r < 3; ++r) {
                std::memcpy(eye[r], b.tex[stage - 2 + r][3], sizeof eye[r]);
                e[r] = eye[r];
            }
        }
        alignas(64) float r[kLanes];
        Reflect(n, e, u, v, r);
        sampler.Sample3(stage, u, v, r, b.live, d);
        break;
    }
    case Op::TexM3x3:
        CoordDot(b, stage, x, w);
        for (int l = 0; l < kLanes; ++l) {
            d[0][l] = Clamp(st.pad[0][l], -1.0f);
            d[1][l] = Clamp(st.pad[1][l], -1.0f);
            d[2][l] = Clamp(w[l], -1.0f);
            d[3][l] = 1.0f;
        }
        break;
    case Op::TexDp3Tex:
        CoordDot(b, stage, x, u);
        for (int l = 0; l < kLanes; ++l)
            v[l] = 0.0f;
        sampler.Sample(stage, u, v, b.live, d);
        break;
    case Op::TexDp3:
        CoordDot(b, stage, x, u);
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l)
                d[c][l] = Clamp(u[l], -1.0f);
        break;

    case Op::Mov:
        Each(in, d, [&](int c, int i) { return Load(x[c] + i); });
        break;
    case Op::Add:
        Each(in, d, [&](int c, int i) { return Load(x[c] + i) + Load(y[c] + i); });
        break;
    case Op::Sub:
        Each(in, d, [&](int c, int i) { return Load(x[c] + i) - Load(y[c] + i); });
        break;
    case Op::Mad:
        Each(in, d, [&](int c, int i) { return Load(x[c] + i) * Load(y[c] + i) + Load(z[c] + i); });
        break;
    case Op::Mul:
        Each(in, d, [&](int c, int i) { return Load(x[c] + i) * Load(y[c] + i); });
        break;
    case Op::Lrp:
        Each(in, d, [&](int c, int i) {
            F4 b = Load(z[c] + i);
            return Load(x[c] + i) * (Load(y[c] + i) - b) + b;
        });
        break;
    case Op::Cnd:
        Each(in, d, [&](int c, int i) {
            return simd::Select(Load(x[c] + i) > Splat(0.5f), Load(y[c] + i), Load(z[c] + i));
        });
        break;
    case Op::Cmp:
        Each(in, d, [&](int c, int i) {
            return simd::Select(Load(x[c] + i) >= Splat(0.0f), Load(y[c] + i), Load(z[c] + i));
        });
        break;
    case Op::Dp3:
        for (int l = 0; l < kLanes; ++l)
            u[l] = x[0][l] * y[0][l] + x[1][l] * y[1][l] + x[2][l] * y[2][l];
        Replicate(in, d, u);
        break;
    case Op::Dp4:
        for (int l = 0; l < kLanes; ++l)
            u[l] = x[0][l] * y[0][l] + x[1][l] * y[1][l] + x[2][l] * y[2][l] + x[3][l] * y[3][l];
        Replicate(in, d, u);
        break;
    case Op::Copy:
        for (int c = 0; c < 4; ++c)
            if (in.mask & (1 << c)) std::memcpy(d[c], x[c], sizeof(float) * kLanes);
        break;
    }
}

// ---- Steps ------------------------------------------------------------------------------

template <Op O> inline F4 Combine(F4 x, F4 y, F4 z) {
    if constexpr (O == Op::Mov) return x;
    if constexpr (O == Op::Add) return x + y;
    if constexpr (O == Op::Sub) return x - y;
    if constexpr (O == Op::Mul) return x * y;
    if constexpr (O == Op::Mad) return x * y + z;
    if constexpr (O == Op::Lrp) return x * (y - z) + z;
    if constexpr (O == Op::Cnd) return simd::Select(x > Splat(0.5f), y, z);
    if constexpr (O == Op::Cmp) return simd::Select(x >= Splat(0.0f), y, z);
    return x;
}

// Source Q of a step for its j-th component; bit Q of K: a constant, held in a register for the
// whole component instead of loaded per group of lanes.
template <unsigned K, int Q> struct Operand4 {
    const float* p = nullptr;
    F4 k;
    Operand4(const Step& s, const ExecState& e, int j) {
        const uint8_t o = s.src[Q][j];
        if constexpr ((K >> Q) & 1)
            k = Splat(e.k[o >> 2][o & 3]);
        else
            p = e.reg[o >> 2][o & 3];
    }
    F4 operator()(int i) const {
        if constexpr ((K >> Q) & 1)
            return k;
        else
            return Load(p + i);
    }
};

// The place of a source the operation does not have.
struct NoOperand4 {
    NoOperand4(const Step&, const ExecState&, int) {}
    F4 operator()(int) const { return Splat(0.0f); }
};

// Operation O over N sources, K as for Operand4.
template <Op O, int N, unsigned K, bool Scaled> void ArithStep(const Step& s, ExecState& e) {
    const F4 scale = Splat(s.scale), low = Splat(s.low), one = Splat(1.0f);
    for (int j = 0; j < s.count; ++j) {
        float* d = e.reg[s.dst][s.comp[j]];
        const Operand4<K, 0> x(s, e, j);
        const std::conditional_t<(N > 1), Operand4<K, 1>, NoOperand4> y(s, e, j);
        const std::conditional_t<(N > 2), Operand4<K, 2>, NoOperand4> z(s, e, j);
        for (int i = 0; i < kLanes; i += 4) {
            const F4 a = x(i);
            const F4 b = N > 1 ? y(i) : a;
            const F4 c = N > 2 ? z(i) : a;
            F4 r = Combine<O>(a, b, c);
            if constexpr (Scaled) r = r * scale;
            Store(d + i, simd::Min(simd::Max(r, low), one));
        }
    }
}

// dp3 / dp4: the sum is scaled, clamped and written to every component of the mask.
template <int N, unsigned K> void DotStep(const Step& s, ExecState& e) {
    const F4 scale = Splat(s.scale), low = Splat(s.low), one = Splat(1.0f);
    const float* p[2][4] = {};
    F4 k[2][4] = {};
    for (int q = 0; q < 2; ++q)
        for (int c = 0; c < N; ++c) {
            const uint8_t o = s.src[q][c];
            if ((K >> q) & 1)
                k[q][c] = Splat(e.k[o >> 2][o & 3]);
            else
                p[q][c] = e.reg[o >> 2][o & 3];
        }
    float* d[4];
    for (int j = 0; j < s.count; ++j)
        d[j] = e.reg[s.dst][s.comp[j]];
    auto x = [&](int c, int i) { return (K & 1) ? k[0][c] : Load(p[0][c] + i); };
    auto y = [&](int c, int i) { return (K & 2) ? k[1][c] : Load(p[1][c] + i); };
    for (int i = 0; i < kLanes; i += 4) {
        F4 u = x(0, i) * y(0, i) + x(1, i) * y(1, i) + x(2, i) * y(2, i);
        if constexpr (N == 4) u = u + x(3, i) * y(3, i);
        const F4 v = simd::Min(simd::Max(u * scale, low), one);
        for (int j = 0; j < s.count; ++j)
            Store(d[j] + i, v);
    }
}

// A register source with a modifier, into kModified0 + q, read by the step that follows.
template <Mod M> void ModifyStep(const Step& s, ExecState& e) {
    for (int j = 0; j < s.count; ++j) {
        const uint8_t o = s.src[0][j];
        const float* in = e.reg[o >> 2][o & 3];
        float* out = e.reg[s.dst][s.comp[j]];
        for (int i = 0; i < kLanes; i += 4)
            Store(out + i, Modify(M, Load(in + i)));
    }
}

void TexStep(const Step& s, ExecState& e) {
    PixelBlock& b = *e.block;
    e.sampler->Sample(s.stage, b.tex[s.stage][0], b.tex[s.stage][1], b.live, e.reg[s.dst]);
}

void CopyStep(const Step& s, ExecState& e) {
    for (int j = 0; j < s.count; ++j) {
        const uint8_t o = s.src[0][j];
        std::memcpy(e.reg[s.dst][s.comp[j]], e.reg[o >> 2][o & 3], sizeof(float) * kLanes);
    }
}

void GeneralStep(const Step& s, ExecState& e) {
    Execute(e.code[s.inst], e, *e.block, *e.sampler);
}

// A family of per-component kernels: Family::template fn<O, N, K, S> runs operation O over N
// sources, K marking the constant ones and S the scaled result. A family's table for O holds
// one kernel for each set of constant sources.
template <class Family, Op O, int N, bool S, size_t... K>
constexpr std::array<StepFn, sizeof...(K)> KernelRow(std::index_sequence<K...>) {
    return {Family::template fn<O, N, unsigned(K), S>...};
}

template <class Family, Op O, int N> StepFn PickKernel(unsigned constants, bool scaled) {
    static constexpr auto plain =
        KernelRow<Family, O, N, false>(std::make_index_sequence<1u << N>{});
    static constexpr auto withScale =
        KernelRow<Family, O, N, true>(std::make_index_sequence<1u << N>{});
    return (scaled ? withScale : plain)[constants];
}

// The family's kernel for a per-component operation; null for any other.
template <class Family> StepFn PickPerComponent(Op op, unsigned constants, bool scaled) {
    switch (op) {
    case Op::Mov:
        return PickKernel<Family, Op::Mov, 1>(constants, scaled);
    case Op::Add:
        return PickKernel<Family, Op::Add, 2>(constants, scaled);
    case Op::Sub:
        return PickKernel<Family, Op::Sub, 2>(constants, scaled);
    case Op::Mul:
        return PickKernel<Family, Op::Mul, 2>(constants, scaled);
    case Op::Mad:
        return PickKernel<Family, Op::Mad, 3>(constants, scaled);
    case Op::Lrp:
        return PickKernel<Family, Op::Lrp, 3>(constants, scaled);
    case Op::Cnd:
        return PickKernel<Family, Op::Cnd, 3>(constants, scaled);
    case Op::Cmp:
        return PickKernel<Family, Op::Cmp, 3>(constants, scaled);
    default:
        return nullptr;
    }
}

struct ArithKernels {
    template <Op O, int N, unsigned K, bool S> static constexpr StepFn fn = &ArithStep<O, N, K, S>;
};

// The same kernels over eight lanes a step. Every lane depends only on the same lane of its
// sources, so the grouping changes nothing; vmaxps / vminps keep the four-lane rule that a NaN
// takes the bound.
template <Op O> BWD3D_AVX2 inline __m256 Combine8(__m256 x, __m256 y, __m256 z) {
    if constexpr (O == Op::Add) return _mm256_add_ps(x, y);
    if constexpr (O == Op::Sub) return _mm256_sub_ps(x, y);
    if constexpr (O == Op::Mul) return _mm256_mul_ps(x, y);
    if constexpr (O == Op::Mad) return _mm256_add_ps(_mm256_mul_ps(x, y), z);
    if constexpr (O == Op::Lrp) return _mm256_add_ps(_mm256_mul_ps(x, _mm256_sub_ps(y, z)), z);
    if constexpr (O == Op::Cnd)
        return _mm256_blendv_ps(z, y, _mm256_cmp_ps(x, _mm256_set1_ps(0.5f), _CMP_GT_OQ));
    if constexpr (O == Op::Cmp)
        return _mm256_blendv_ps(z, y, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OQ));
    return x;
}

// Source Q of a step for its j-th component: a register's lanes, or a constant held whole.
template <unsigned K, int Q> struct Operand8 {
    const float* p = nullptr;
    __m256 k;
    BWD3D_AVX2 Operand8(const Step& s, const ExecState& e, int j) {
        const uint8_t o = s.src[Q][j];
        if constexpr ((K >> Q) & 1)
            k = _mm256_set1_ps(e.k[o >> 2][o & 3]);
        else
            p = e.reg[o >> 2][o & 3];
    }
    BWD3D_AVX2 __m256 operator()(int i) const {
        if constexpr ((K >> Q) & 1)
            return k;
        else
            return _mm256_loadu_ps(p + i);
    }
};

// The place of a source the operation does not have.
struct NoOperand8 {
    BWD3D_AVX2 NoOperand8(const Step&, const ExecState&, int) {}
    BWD3D_AVX2 __m256 operator()(int) const { return _mm256_setzero_ps(); }
};

template <Op O, int N, unsigned K, bool Scaled>
BWD3D_AVX2 void ArithStep8(const Step& s, ExecState& e) {
    const __m256 scale = _mm256_set1_ps(s.scale), low = _mm256_set1_ps(s.low),
                 one = _mm256_set1_ps(1.0f);
    for (int j = 0; j < s.count; ++j) {
        float* d = e.reg[s.dst][s.comp[j]];
        const Operand8<K, 0> x(s, e, j);
        const std::conditional_t<(N > 1), Operand8<K, 1>, NoOperand8> y(s, e, j);
        const std::conditional_t<(N > 2), Operand8<K, 2>, NoOperand8> z(s, e, j);
        for (int i = 0; i < kLanes; i += 8) {
            const __m256 a = x(i);
            const __m256 b = N > 1 ? y(i) : a;
            const __m256 c = N > 2 ? z(i) : a;
            __m256 r = Combine8<O>(a, b, c);
            if constexpr (Scaled) r = _mm256_mul_ps(r, scale);
            _mm256_storeu_ps(d + i, _mm256_min_ps(_mm256_max_ps(r, low), one));
        }
    }
}

// Source Q of a step that writes all four components from the same four of each source in
// order: a register's four components follow each other, so one pointer serves them all.
template <unsigned K, int Q> struct WholeOperand8 {
    const float* p = nullptr;
    const Step& s;
    const ExecState& e;
    BWD3D_AVX2 WholeOperand8(const Step& step, const ExecState& state) : s(step), e(state) {
        if constexpr (!((K >> Q) & 1)) p = e.reg[s.src[Q][0] >> 2][0];
    }
    BWD3D_AVX2 __m256 operator()(int j, int i) const {
        if constexpr ((K >> Q) & 1) {
            const uint8_t o = s.src[Q][j];
            return _mm256_set1_ps(e.k[o >> 2][o & 3]);
        } else {
            return _mm256_loadu_ps(p + j * kLanes + i);
        }
    }
};

struct NoWholeOperand8 {
    BWD3D_AVX2 NoWholeOperand8(const Step&, const ExecState&) {}
    BWD3D_AVX2 __m256 operator()(int, int) const { return _mm256_setzero_ps(); }
};

// ArithStep8 for such a step. Component j of the result reads only component j of each
// source, before it is written, so a destination that is also a source is fine here too.
template <Op O, int N, unsigned K, bool Scaled>
BWD3D_AVX2 void WholeArithStep8(const Step& s, ExecState& e) {
    const __m256 scale = _mm256_set1_ps(s.scale), low = _mm256_set1_ps(s.low),
                 one = _mm256_set1_ps(1.0f);
    float* d = e.reg[s.dst][0];
    const WholeOperand8<K, 0> x(s, e);
    const std::conditional_t<(N > 1), WholeOperand8<K, 1>, NoWholeOperand8> y(s, e);
    const std::conditional_t<(N > 2), WholeOperand8<K, 2>, NoWholeOperand8> z(s, e);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < kLanes; i += 8) {
            const __m256 a = x(j, i);
            const __m256 b = N > 1 ? y(j, i) : a;
            const __m256 c = N > 2 ? z(j, i) : a;
            __m256 r = Combine8<O>(a, b, c);
            if constexpr (Scaled) r = _mm256_mul_ps(r, scale);
            _mm256_storeu_ps(d + j * kLanes + i, _mm256_min_ps(_mm256_max_ps(r, low), one));
        }
}

template <int N, unsigned K> BWD3D_AVX2 void DotStep8(const Step& s, ExecState& e) {
    const __m256 scale = _mm256_set1_ps(s.scale), low = _mm256_set1_ps(s.low),
                 one = _mm256_set1_ps(1.0f);
    const float* p[2][4] = {};
    __m256 k[2][4] = {};
    for (int q = 0; q < 2; ++q)
        for (int c = 0; c < N; ++c) {
            const uint8_t o = s.src[q][c];
            if ((K >> q) & 1)
                k[q][c] = _mm256_set1_ps(e.k[o >> 2][o & 3]);
            else
                p[q][c] = e.reg[o >> 2][o & 3];
        }
    float* d[4];
    for (int j = 0; j < s.count; ++j)
        d[j] = e.reg[s.dst][s.comp[j]];
    for (int i = 0; i < kLanes; i += 8) {
        __m256 x[4], y[4];
        for (int c = 0; c < N; ++c) {
            x[c] = (K & 1) ? k[0][c] : _mm256_loadu_ps(p[0][c] + i);
            y[c] = (K & 2) ? k[1][c] : _mm256_loadu_ps(p[1][c] + i);
        }
        __m256 u =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x[0], y[0]), _mm256_mul_ps(x[1], y[1])),
                          _mm256_mul_ps(x[2], y[2]));
        if constexpr (N == 4) u = _mm256_add_ps(u, _mm256_mul_ps(x[3], y[3]));
        const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(u, scale), low), one);
        for (int j = 0; j < s.count; ++j)
            _mm256_storeu_ps(d[j] + i, v);
    }
}

struct Arith8Kernels {
    template <Op O, int N, unsigned K, bool S> static constexpr StepFn fn = &ArithStep8<O, N, K, S>;
};

struct Whole8Kernels {
    template <Op O, int N, unsigned K, bool S>
    static constexpr StepFn fn = &WholeArithStep8<O, N, K, S>;
};

// The kernel of a step that writes r g b a from r g b a of each register source.
StepFn PickWholeStep8(Op op, unsigned constants, bool scaled) {
    return PickPerComponent<Whole8Kernels>(op, constants, scaled);
}

StepFn PickStep8(Op op, unsigned constants, bool scaled) {
    switch (op) {
    case Op::Dp3: {
        static constexpr StepFn dp3[4] = {&DotStep8<3, 0>, &DotStep8<3, 1>, &DotStep8<3, 2>,
                                          &DotStep8<3, 3>};
        return dp3[constants];
    }
    case Op::Dp4: {
        static constexpr StepFn dp4[4] = {&DotStep8<4, 0>, &DotStep8<4, 1>, &DotStep8<4, 2>,
                                          &DotStep8<4, 3>};
        return dp4[constants];
    }
    default:
        return PickPerComponent<Arith8Kernels>(op, constants, scaled);
    }
}

StepFn PickStep(Op op, unsigned constants, bool scaled) {
    switch (op) {
    case Op::Dp3: {
        static constexpr StepFn dp3[4] = {&DotStep<3, 0>, &DotStep<3, 1>, &DotStep<3, 2>,
                                          &DotStep<3, 3>};
        return dp3[constants];
    }
    case Op::Dp4: {
        static constexpr StepFn dp4[4] = {&DotStep<4, 0>, &DotStep<4, 1>, &DotStep<4, 2>,
                                          &DotStep<4, 3>};
        return dp4[constants];
    }
    default:
        return PickPerComponent<ArithKernels>(op, constants, scaled);
    }
}

StepFn PickModify(Mod m) {
    switch (m) {
    case Mod::None:
        return nullptr;
    case Mod::Neg:
        return &ModifyStep<Mod::Neg>;
    case Mod::Bias:
        return &ModifyStep<Mod::Bias>;
    case Mod::BiasNeg:
        return &ModifyStep<Mod::BiasNeg>;
    case Mod::Bx2:
        return &ModifyStep<Mod::Bx2>;
    case Mod::Bx2Neg:
        return &ModifyStep<Mod::Bx2Neg>;
    case Mod::Comp:
        return &ModifyStep<Mod::Comp>;
    case Mod::X2:
        return &ModifyStep<Mod::X2>;
    case Mod::X2Neg:
        return &ModifyStep<Mod::X2Neg>;
    }
    return nullptr;
}

// Points st at the registers of `block` and at the executor's own, in `local`.
void PointAt(PixelBlock& block, float (*local)[4][kLanes], State& st) {
    for (int r = 0; r < kSlotCount; ++r)
        st.reg[r] = local[r];
    st.reg[kR0] = block.out;
    st.reg[kV0] = block.color[0];
    st.reg[kV1] = block.color[1];
    st.block = &block;
}

// The constants the program reads, those its steps read through a modifier, and the registers
// that start at zero.
[[gnu::noinline]] void PrepareValues(const Program& p, const float (*c)[4], State& st) {
    // Constants hold [-1, 1] in these versions, whatever was set; def values replace the
    // caller's. Only those the program reads are prepared.
    for (unsigned read = p.constantsRead; read; read &= read - 1) {
        int i = __builtin_ctz(read);
        const float* v = (p.defined & (1u << i)) ? p.defs[i] : c ? c[i] : nullptr;
        F4 x = v ? Load(v) : Splat(0.0f);
        Store(st.k[i], simd::Min(simd::Max(x, Splat(-1.0f)), Splat(1.0f)));
    }

    for (uint8_t z : p.zeroed)
        std::memset(st.reg[z >> 2][z & 3], 0, sizeof(float) * kLanes);
    for (size_t i = 0; i < p.constOperands.size(); ++i)
        for (int k = 0; k < 4; ++k)
            st.k[kConstCount + i][k] =
                Modify(p.constOperands[i].mod, st.k[p.constOperands[i].slot][k]);
}

inline void Prepare(const Program& p, const float (*c)[4], const TextureSampler& sampler,
                    State& st) {
    st.sampler = &sampler;
    st.code = p.code.data();
    if (p.preparesValues) PrepareValues(p, c, st);
}

// A thread's state for Run. Every component a program reads is written first or zeroed by
// Prepare, so nothing left in it by one run shows in the next; and its register pointers
// change only when the caller passes another block, which callers seldom do.
struct RunScratch {
    alignas(64) float local[kSlotCount][4][kLanes];
    State st;
    const PixelBlock* block = nullptr;
};
thread_local RunScratch t_run;

} // namespace

bool Program::WideKernelsAvailable() {
    return UseAvx2();
}

void Program::Compile(bool wide) {
    steps.clear();
    constOperands.clear();
    // A plain constant is its register; one with a modifier gets an operand of its own, so that
    // no kernel applies one.
    bool tooMany = false;
    auto constOperand = [&](const Src& src) {
        if (src.mod == Mod::None) return src.slot;
        size_t i = 0;
        while (i < constOperands.size() &&
               !(constOperands[i].slot == src.slot && constOperands[i].mod == src.mod))
            ++i;
        if (i == constOperands.size()) constOperands.push_back({src.slot, src.mod});
        if (kConstCount + i >= size_t(kConstOperandSlots)) tooMany = true;
        return uint8_t((kConstCount + i) % kConstOperandSlots);
    };
    // The components of each result that a later instruction reads, or that are r0's: an
    // arithmetic step computes only those. Walking back, a register's components are live from
    // where they are read up to where they are written.
    std::vector<uint8_t> used(code.size());
    auto perComponent = [](Op op) {
        return (op >= Op::Mov && op <= Op::Cmp && op != Op::Dp3 && op != Op::Dp4) || op == Op::Copy;
    };
    auto sourceNeed = [&](const Inst& in, const Src& src, uint8_t usedMask) {
        if (perComponent(in.op)) return uint8_t(src.need & usedMask);
        if (in.op == Op::Dp3 || in.op == Op::Dp4) return usedMask ? src.need : uint8_t(0);
        return src.need;
    };
    {
        uint8_t live[kSlotCount] = {};
        live[kR0] = 0xF;
        for (size_t n = code.size(); n-- > 0;) {
            const Inst& in = code[n];
            const bool arithmetic = perComponent(in.op) || in.op == Op::Dp3 || in.op == Op::Dp4;
            used[n] = arithmetic ? uint8_t(in.mask & live[in.dst]) : in.mask;
            live[in.dst] &= uint8_t(~in.mask);
            for (int k = 0; k < in.sources; ++k) {
                const Src& src = in.src[k];
                if (src.constant) continue;
                const uint8_t need = sourceNeed(in, src, used[n]);
                for (int c = 0; c < 4; ++c)
                    if (need & (1 << c)) live[src.slot] |= uint8_t(1u << src.swizzle[c]);
            }
        }
    }
    for (size_t n = 0; n < code.size(); ++n) {
        const Inst& in = code[n];
        const bool dot = in.op == Op::Dp3 || in.op == Op::Dp4;
        const bool arithmetic = perComponent(in.op) || dot;
        if (arithmetic && !used[n]) continue; // nothing reads what it writes
        Step s;
        s.inst = uint16_t(n);
        s.dst = in.dst;
        s.stage = in.stage;
        s.scale = in.scale;
        s.low = in.low;
        for (int c = 0; c < 4; ++c)
            if (used[n] & (1 << c)) s.comp[s.count++] = uint8_t(c);
        if (in.op == Op::Tex) {
            s.run = &TexStep;
        } else if (in.op == Op::Copy) {
            for (int j = 0; j < s.count; ++j)
                s.src[0][j] = uint8_t(in.src[0].slot * 4 + in.src[0].swizzle[s.comp[j]]);
            s.run = &CopyStep;
        } else if (PickStep(in.op, 0, false)) {
            unsigned constants = 0;
            for (int q = 0; q < in.sources; ++q) {
                const Src& src = in.src[q];
                // The components of this source the kernel reads: the vectors' for a dot
                // product, else those written.
                const int reads = dot ? (in.op == Op::Dp4 ? 4 : 3) : s.count;
                for (int j = 0; j < reads; ++j) {
                    const int c = dot ? j : s.comp[j];
                    if (src.constant) {
                        s.src[q][j] = uint8_t(constOperand(src) * 4 + src.swizzle[c]);
                    } else if (src.mod == Mod::None) {
                        s.src[q][j] = uint8_t(src.slot * 4 + src.swizzle[c]);
                    } else {
                        s.src[q][j] = uint8_t((kModified0 + q) * 4 + c);
                    }
                }
                if (src.constant) {
                    constants |= 1u << q;
                } else if (src.mod != Mod::None) {
                    Step m;
                    m.run = PickModify(src.mod);
                    m.inst = uint16_t(n);
                    m.dst = uint8_t(kModified0 + q);
                    const uint8_t need = sourceNeed(in, src, used[n]);
                    for (int c = 0; c < 4; ++c)
                        if (need & (1 << c)) {
                            m.src[0][m.count] = uint8_t(src.slot * 4 + src.swizzle[c]);
                            m.comp[m.count++] = uint8_t(c);
                        }
                    steps.push_back(m);
                }
            }
            s.run = PickStep(in.op, constants, in.scale != 1.0f);
            if (wide) s.run = PickStep8(in.op, constants, in.scale != 1.0f);
            // All four components, each from the same component of every register source.
            bool whole = wide && !dot && s.count == 4;
            for (int q = 0; q < in.sources && whole; ++q) {
                if (in.src[q].constant) continue;
                whole = s.src[q][0] % 4 == 0;
                for (int j = 1; j < 4; ++j)
                    whole = whole && s.src[q][j] == s.src[q][0] + j;
            }
            if (whole) s.run = PickWholeStep8(in.op, constants, in.scale != 1.0f);
        } else {
            s.run = &GeneralStep;
        }
        steps.push_back(s);
    }
    // At most 16 instructions of 3 sources each: the operands always fit, but never wrap.
    if (tooMany) {
        steps.clear();
        for (size_t n = 0; n < code.size(); ++n) {
            Step s;
            s.inst = uint16_t(n);
            s.run = &GeneralStep;
            steps.push_back(s);
        }
        constOperands.clear();
    }
    preparesValues = constantsRead || !zeroed.empty() || !constOperands.empty();
}

void Program::Run(const float (*c)[4], PixelBlock& block, const TextureSampler& sampler) const {
    RunScratch& run = t_run;
    State& st = run.st;
    if (run.block != &block) {
        PointAt(block, run.local, st);
        run.block = &block;
    }
    Prepare(*this, c, sampler, st);
    for (const Step& s : steps)
        s.run(s, st);
}

void Program::RunGeneral(const float (*c)[4], PixelBlock& block,
                         const TextureSampler& sampler) const {
    alignas(64) float local[kSlotCount][4][kLanes];
    State st;
    PointAt(block, local, st);
    Prepare(*this, c, sampler, st);
    for (const Inst& inst : code)
        Execute(inst, st, block, sampler);
}

} // namespace bwd3d::ps
