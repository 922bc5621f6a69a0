// Runs a decoded vs.1.1 program over batches of vertices. Every register of the batch holds
// one component of kBatch vertices side by side, so each instruction is a handful of short
// loops the compiler vectorises; the per-instruction dispatch is paid once per batch.
#include "vs_program.h"
#include "vs_ps_simd.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace bwd3d::vs {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

using Lane = float[kBatch];
using simd::F4;
using simd::Load;
using simd::Select;
using simd::Splat;
using simd::Store;

// Points `p[c]` at the kBatch values of component c of the source, after swizzle and negate.
// Components the instruction does not read are left alone.
inline void Fetch(const Src& s, const Batch& b, const float (*c)[4], const float** p,
                  float (*tmp)[kBatch]) {
    if (s.kind == SrcKind::Slot && !s.negate) {
        for (int k = 0; k < 4; ++k)
            p[k] = b.reg[s.slot][s.swizzle[k]];
        return;
    }
    for (int k = 0; k < 4; ++k) {
        if (!(s.need & (1 << k))) continue;
        int comp = s.swizzle[k];
        float* t = tmp[k];
        switch (s.kind) {
        case SrcKind::Slot:
            if (!s.negate) {
                p[k] = b.reg[s.slot][comp];
                continue;
            }
            for (int l = 0; l < kBatch; ++l)
                t[l] = -b.reg[s.slot][comp][l];
            break;
        case SrcKind::Const: {
            if (b.spread && !s.negate) {
                p[k] = b.spread[s.spread][comp];
                continue;
            }
            F4 v = Splat(s.negate ? -c[s.index][comp] : c[s.index][comp]);
            for (int l = 0; l < kBatch; l += 4)
                Store(t + l, v);
            break;
        }
        case SrcKind::ConstRelative:
            for (int l = 0; l < kBatch; ++l) {
                int r = b.a0[l] + s.index;
                float v = r >= 0 && r < kConstCount ? c[r][comp] : 0.0f;
                t[l] = s.negate ? -v : v;
            }
            break;
        }
        p[k] = t;
    }
}

// floor(x) as the address register holds it; values far outside the constant file (and NaN)
// become an index that reads zeros rather than an undefined conversion.
inline int AddressOf(float x) {
    float f = std::floor(x);
    return f >= -1024.0f && f <= 1024.0f ? int(f) : -4096;
}

template <class F> inline void PerLane(float* out, F f) {
    for (int l = 0; l < kBatch; ++l)
        out[l] = f(l);
}

void Execute(const Inst& in, Batch& b, const float (*c)[4]) {
    const float* s[3][4]; // only the components each source needs are set
    alignas(64) float tmp[3][4][kBatch];
    for (int k = 0; k < in.sources; ++k)
        Fetch(in.src[k], b, c, s[k], tmp[k]);
    alignas(64) float res[4][kBatch];
    const uint8_t mask = in.mask;
    const float *const *a = s[0], *const *x = s[1], *const *y = s[2];

    // Component-wise operations compute only the components that are written, four vertices
    // at a time: f(k, i) gives component k of vertices i..i+3.
    auto each = [&](auto f) {
        for (int k = 0; k < 4; ++k)
            if (mask & (1 << k))
                for (int i = 0; i < kBatch; i += 4)
                    Store(res[k] + i, f(k, i));
    };
    // Operations with one result for all components compute it once into res[0].
    // Four lanes are read before they are written, and no later lanes are read after, so a
    // result that is the same for every component goes straight into the first one written,
    // whatever the sources are; the other components copy it after.
    float* direct = nullptr;
    auto replicated4 = [&](auto f) {
        const int first = __builtin_ctz(unsigned(mask) | 0x10u);
        direct = first < 4 ? b.reg[in.dst][first] : res[0];
        for (int i = 0; i < kBatch; i += 4)
            Store(direct + i, f(i));
    };
    auto replicated = [&](auto f) { PerLane(res[0], f); };
    bool replicate = false;
    auto A = [&](int k, int i) { return Load(a[k] + i); };
    auto X = [&](int k, int i) { return Load(x[k] + i); };
    auto Y = [&](int k, int i) { return Load(y[k] + i); };
    const F4 one = Splat(1.0f), zero = Splat(0.0f);

    switch (in.op) {
    case Op::Mov:
    case Op::MovAddress:
        each([&](int k, int i) { return A(k, i); });
        break;
    case Op::Add:
        each([&](int k, int i) { return A(k, i) + X(k, i); });
        break;
    case Op::Sub:
        each([&](int k, int i) { return A(k, i) - X(k, i); });
        break;
    case Op::Mad:
        each([&](int k, int i) { return A(k, i) * X(k, i) + Y(k, i); });
        break;
    case Op::Mul:
        each([&](int k, int i) { return A(k, i) * X(k, i); });
        break;
    case Op::Min:
        each([&](int k, int i) { return Select(A(k, i) < X(k, i), A(k, i), X(k, i)); });
        break;
    case Op::Max:
        each([&](int k, int i) { return Select(A(k, i) >= X(k, i), A(k, i), X(k, i)); });
        break;
    case Op::Slt:
        each([&](int k, int i) { return Select(A(k, i) < X(k, i), one, zero); });
        break;
    case Op::Sge:
        each([&](int k, int i) { return Select(A(k, i) >= X(k, i), one, zero); });
        break;
    case Op::Frc:
        for (int k = 0; k < 4; ++k)
            if (mask & (1 << k))
                PerLane(res[k], [&](int l) { return a[k][l] - std::floor(a[k][l]); });
        break;
    case Op::Dp3:
        replicate = true;
        replicated4(
            [&](int i) { return A(0, i) * X(0, i) + A(1, i) * X(1, i) + A(2, i) * X(2, i); });
        break;
    case Op::Dp4:
        replicate = true;
        replicated4([&](int i) {
            return A(0, i) * X(0, i) + A(1, i) * X(1, i) + A(2, i) * X(2, i) + A(3, i) * X(3, i);
        });
        break;
    case Op::Rcp:
        // The hardware gives +infinity for 0 (of either sign), and exactly 1 for 1.
        replicate = true;
        replicated4([&](int i) {
            F4 v = A(3, i);
            return Select(v == zero, Splat(kInf), one / v);
        });
        break;
    case Op::Rsq:
        replicate = true;
        replicated([&](int l) {
            float v = std::fabs(a[3][l]);
            return v == 0.0f ? kInf : 1.0f / std::sqrt(v);
        });
        break;
    case Op::Exp:
        replicate = true;
        replicated([&](int l) { return std::exp2(a[3][l]); });
        break;
    case Op::Log:
        replicate = true;
        replicated([&](int l) {
            float v = std::fabs(a[3][l]);
            return v == 0.0f ? -kInf : std::log2(v);
        });
        break;
    case Op::Expp:
        for (int l = 0; l < kBatch; ++l) {
            float w = a[3][l], f = std::floor(w);
            res[0][l] = std::exp2(f);
            res[1][l] = w - f;
            res[2][l] = std::exp2(w);
            res[3][l] = 1.0f;
        }
        break;
    case Op::Logp:
        for (int l = 0; l < kBatch; ++l) {
            float v = std::fabs(a[3][l]);
            if (v == 0.0f) {
                res[0][l] = res[1][l] = res[2][l] = -kInf;
            } else if (!std::isfinite(v)) {
                res[0][l] = res[1][l] = res[2][l] = v;
            } else {
                // Exponent and mantissa in [1, 2) of |x|, and log2 |x|.
                int e = 0;
                float m = std::frexp(v, &e);
                res[0][l] = float(e - 1);
                res[1][l] = m * 2.0f;
                res[2][l] = std::log2(v);
            }
            res[3][l] = 1.0f;
        }
        break;
    case Op::Lit:
        for (int l = 0; l < kBatch; ++l) {
            // The specular power is limited to what the hardware's fixed point holds.
            constexpr float kMaxPower = 127.9961f;
            float nl = a[0][l], nh = a[1][l], power = a[3][l];
            power = power < -kMaxPower ? -kMaxPower : power > kMaxPower ? kMaxPower : power;
            res[0][l] = 1.0f;
            res[1][l] = nl > 0.0f ? nl : 0.0f;
            res[2][l] = nl > 0.0f && nh > 0.0f ? std::pow(nh, power) : 0.0f;
            res[3][l] = 1.0f;
        }
        break;
    case Op::Dst:
        for (int l = 0; l < kBatch; ++l) {
            res[0][l] = 1.0f;
            res[1][l] = a[1][l] * x[1][l];
            res[2][l] = a[2][l];
            res[3][l] = x[3][l];
        }
        break;
    }

    if (in.op == Op::MovAddress) {
        for (int l = 0; l < kBatch; ++l)
            b.a0[l] = AddressOf(res[0][l]);
        return;
    }
    if (direct) {
        for (int k = 0; k < 4; ++k)
            if ((mask & (1 << k)) && b.reg[in.dst][k] != direct)
                std::memcpy(b.reg[in.dst][k], direct, sizeof(Lane));
        return;
    }
    for (int k = 0; k < 4; ++k)
        if (mask & (1 << k)) std::memcpy(b.reg[in.dst][k], res[replicate ? 0 : k], sizeof(Lane));
}

// Where an output slot goes in the caller's record; oFog and oPts keep their x only.
float* Field(VertexOutput& o, int slot) {
    switch (slot) {
    case kOutPos:
        return o.pos;
    case kOutColor0:
        return o.diffuse;
    case kOutColor0 + 1:
        return o.specular;
    case kOutFog:
        return &o.fog;
    case kOutPointSize:
        return &o.pointSize;
    default:
        return o.tex[slot - kOutTex0];
    }
}

} // namespace

const float (*Program::Constants(const float (*c)[4], float (*merged)[4]) const)[4] {
    // def constants replace what the caller set, for this program only.
    if (c && defs.empty()) return c;
    if (c)
        std::memcpy(merged, c, sizeof(float[kConstCount][4]));
    else
        std::memset(merged, 0, sizeof(float[kConstCount][4]));
    for (const Def& d : defs)
        std::memcpy(merged[d.reg], d.v, sizeof d.v);
    return merged;
}

void Program::SpreadConstants(const float (*consts)[4], float (*out)[4][kBatch]) const {
    for (size_t n = 0; n < spreadRegs.size(); ++n)
        for (int comp = 0; comp < 4; ++comp) {
            F4 v = Splat(consts[spreadRegs[n]][comp]);
            for (int l = 0; l < kBatch; l += 4)
                Store(out[n][comp] + l, v);
        }
}

void Program::RunBatch(const float (*consts)[4], Batch& b) const {
    // Temporaries read before they are written start at zero for every vertex, so that no
    // vertex sees another's values.
    for (uint8_t z : zeroed)
        std::memset(b.reg[z >> 2][z & 3], 0, sizeof(Lane));
    std::memset(b.a0, 0, sizeof b.a0);
    for (const Inst& inst : code)
        Execute(inst, b, consts);
}

void Program::Run(const float (*c)[4], const VertexInput* in, VertexOutput* out, int count) const {
    if (!in || !out || count <= 0) return;
    float merged[kConstCount][4];
    const float(*consts)[4] = Constants(c, merged);

    Batch b;
    for (int base = 0; base < count; base += kBatch) {
        int n = count - base < kBatch ? count - base : kBatch;
        for (int r = 0; r < D3DVS_INPUTREG_MAX_V1_1; ++r) {
            if (!(inputsRead & (1u << r))) continue;
            float(*dst)[kBatch] = b.reg[kInput0 + r];
            for (int l = 0; l < n; ++l) {
                const float* v = in[base + l].v[r];
                dst[0][l] = v[0];
                dst[1][l] = v[1];
                dst[2][l] = v[2];
                dst[3][l] = v[3];
            }
            for (int k = 0; k < 4; ++k)
                for (int l = n; l < kBatch; ++l)
                    dst[k][l] = 0.0f;
        }
        RunBatch(consts, b);

        for (const Output& o : outputs) {
            const uint8_t mask = o.mask;
            const float(*r)[kBatch] = b.reg[o.slot];
            for (int l = 0; l < n; ++l) {
                float* field = Field(out[base + l], o.slot);
                if (mask == 0xF) {
                    field[0] = r[0][l];
                    field[1] = r[1][l];
                    field[2] = r[2][l];
                    field[3] = r[3][l];
                    continue;
                }
                for (int k = 0; k < 4; ++k)
                    if (mask & (1 << k)) field[k] = r[k][l];
            }
        }
    }
}

} // namespace bwd3d::vs
