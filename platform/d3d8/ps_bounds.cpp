#include "ps_bounds.h"

#include <algorithm>
#include <cmath>

namespace bwd3d::ps {
namespace {

// Every bound is widened by this much (relative, and at least as an absolute amount) after
// each operation, so that a different order of rounding in the executor (a fused multiply-add,
// say) can never reach outside it.
constexpr float kSlack = 1.0f / (1 << 20);

Interval Widen(Interval v) {
    const float a = std::max(std::fabs(v.lo), std::fabs(v.hi)) * kSlack + kSlack * kSlack;
    return {v.lo - a, v.hi + a};
}

Interval Point(float v) {
    return {v, v};
}

Interval Add(Interval a, Interval b) {
    return Widen({a.lo + b.lo, a.hi + b.hi});
}

Interval Sub(Interval a, Interval b) {
    return Widen({a.lo - b.hi, a.hi - b.lo});
}

Interval Mul(Interval a, Interval b) {
    const float p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    return Widen({*std::min_element(p, p + 4), *std::max_element(p, p + 4)});
}

Interval Union(Interval a, Interval b) {
    return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

Interval Modify(Mod m, Interval x) {
    switch (m) {
    case Mod::None:
        return x;
    case Mod::Neg:
        return {-x.hi, -x.lo};
    case Mod::Bias:
        return Widen({x.lo - 0.5f, x.hi - 0.5f});
    case Mod::BiasNeg:
        return Widen({0.5f - x.hi, 0.5f - x.lo});
    case Mod::Bx2:
        return Widen({2.0f * x.lo - 1.0f, 2.0f * x.hi - 1.0f});
    case Mod::Bx2Neg:
        return Widen({1.0f - 2.0f * x.hi, 1.0f - 2.0f * x.lo});
    case Mod::Comp:
        return Widen({1.0f - x.hi, 1.0f - x.lo});
    case Mod::X2:
        return {2.0f * x.lo, 2.0f * x.hi};
    case Mod::X2Neg:
        return {-2.0f * x.hi, -2.0f * x.lo};
    }
    return x;
}

// The result register's scale and its hold in [low, 1].
Interval Finish(const Inst& in, Interval v) {
    if (in.scale != 1.0f) v = Widen({v.lo * in.scale, v.hi * in.scale});
    auto hold = [&](float x) { return std::min(std::max(x, in.low), 1.0f); };
    return {hold(v.lo), hold(v.hi)};
}

} // namespace

bool ResultBounds(const Program& program, const float (*c)[4], const ProgramInputs& in,
                  Interval out[4]) {
    // Registers hold [-1, 1] after any arithmetic; the inputs and the zeroed components are
    // set below, and the decoder has checked that nothing else is read before it is written.
    Interval reg[kSlotCount][4];
    for (auto& r : reg)
        for (Interval& v : r)
            v = {-1.0f, 1.0f};
    for (int k = 0; k < 4; ++k) {
        reg[kV0][k] = in.color[0][k];
        reg[kV1][k] = in.color[1][k];
    }
    for (uint8_t z : program.zeroed)
        reg[z >> 2][z & 3] = Point(0.0f);
    // Only the constants the program reads are looked at, as the executor does.
    Interval konst[kConstCount][4] = {};
    for (unsigned read = program.constantsRead; read; read &= read - 1) {
        const int i = __builtin_ctz(read);
        for (int k = 0; k < 4; ++k) {
            const float v = (program.defined & (1u << i)) ? program.defs[i][k] : c ? c[i][k] : 0.f;
            konst[i][k] = Point(std::min(std::max(v, -1.0f), 1.0f));
        }
    }
    for (const Inst& inst : program.code) {
        Interval(&d)[4] = reg[inst.dst];
        if (inst.op == Op::Tex) {
            if (inst.stage >= kTextureRegs) return false;
            for (int k = 0; k < 4; ++k)
                d[k] = in.stage[inst.stage][k];
            continue;
        }
        if (inst.op < Op::Mov) return false; // other texture addressing
        Interval s[3][4] = {};
        for (int j = 0; j < inst.sources && j < 3; ++j) {
            const Src& src = inst.src[j];
            for (int k = 0; k < 4; ++k) {
                const int from = src.swizzle[k];
                const Interval v = src.constant ? konst[src.slot][from] : reg[src.slot][from];
                s[j][k] = Modify(src.mod, v);
            }
        }
        Interval r[4];
        if (inst.op == Op::Dp3 || inst.op == Op::Dp4) {
            const int n = inst.op == Op::Dp3 ? 3 : 4;
            Interval sum = Mul(s[0][0], s[1][0]);
            for (int k = 1; k < n; ++k)
                sum = Add(sum, Mul(s[0][k], s[1][k]));
            for (Interval& v : r)
                v = sum;
        } else {
            for (int k = 0; k < 4; ++k) {
                const Interval x = s[0][k], y = s[1][k], z = s[2][k];
                switch (inst.op) {
                case Op::Mov:
                case Op::Copy:
                    r[k] = x;
                    break;
                case Op::Add:
                    r[k] = Add(x, y);
                    break;
                case Op::Sub:
                    r[k] = Sub(x, y);
                    break;
                case Op::Mul:
                    r[k] = Mul(x, y);
                    break;
                case Op::Mad:
                    r[k] = Add(Mul(x, y), z);
                    break;
                case Op::Lrp:
                    r[k] = Add(Mul(x, Sub(y, z)), z);
                    break;
                case Op::Cnd:
                    r[k] = x.lo > 0.5f ? y : x.hi <= 0.5f ? z : Union(y, z);
                    break;
                case Op::Cmp:
                    r[k] = x.lo >= 0.0f ? y : x.hi < 0.0f ? z : Union(y, z);
                    break;
                default:
                    return false;
                }
            }
        }
        for (int k = 0; k < 4; ++k)
            if (inst.mask & (1 << k)) d[k] = inst.op == Op::Copy ? r[k] : Finish(inst, r[k]);
    }
    for (int k = 0; k < 4; ++k)
        out[k] = reg[kR0][k];
    return true;
}

bool SameChannel(Interval v) {
    // Steps of 1/255 with a margin of a thousandth of a step around each rounding boundary.
    auto steps = [](float x) { return std::min(std::max(double(x), 0.0), 1.0) * 255.0; };
    return std::floor(steps(v.lo) + 0.5 - 1e-3) == std::floor(steps(v.hi) + 0.5 + 1e-3);
}

} // namespace bwd3d::ps
