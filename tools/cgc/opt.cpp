#include "opt.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

namespace cgc {

int usedLanes(const Inst& in, int k) {
    if (in.op == Op::Cnd && k == 0) return 1;
    switch (in.op) {
    case Op::Dp3:
        return 3;
    case Op::Dp4:
        return 4;
    case Op::Rcp:
    case Op::Rsq:
    case Op::Exp:
    case Op::Log:
    case Op::Frc:
    case Op::Compose:
    case Op::UniformRel:
        return 1;
    case Op::Lit:
    case Op::Dst:
        return 4;
    case Op::Tex:
        return 2;
    default:
        (void)k;
        return in.width;
    }
}

std::vector<int> useCounts(const IrProgram& p) {
    std::vector<int> n(p.insts.size(), 0);
    for (const Inst& in : p.insts) {
        if (in.dead) continue;
        for (int k = 0; k < in.nsrc; ++k)
            ++n[in.src[k].v];
    }
    return n;
}

namespace {

// Beyond any value a pixel program can hold, and finite so that a product
// of bounds is never 0 * infinity.
const float kUnbounded = 1e30f;

Range clampBounds(Range r) {
    r.lo = std::max(-kUnbounded, std::min(kUnbounded, r.lo));
    r.hi = std::max(-kUnbounded, std::min(kUnbounded, r.hi));
    return r;
}

Range product(Range a, Range b) {
    float c[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    return clampBounds({*std::min_element(c, c + 4), *std::max_element(c, c + 4)});
}

Range sum(Range a, Range b) {
    return clampBounds({a.lo + b.lo, a.hi + b.hi});
}

Range join(Range a, Range b) {
    return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

class RangeOf {
  public:
    explicit RangeOf(const IrProgram& p) : p_(p) {}

    Range of(const Src& s, int depth = 0) {
        Range r = value(s, depth);
        if (s.neg) r = {-r.hi, -r.lo};
        return r;
    }

  private:
    Range value(const Src& s, int depth) {
        const Inst& d = p_.insts[s.v];
        if (d.op == Op::Const) {
            Range r{kUnbounded, -kUnbounded};
            for (int k = 0; k < 4; ++k) {
                float v = d.imm[s.swz[k] & 3];
                r = join(r, {v, v});
            }
            return r;
        }
        auto it = memo_.find(s.v);
        if (it != memo_.end()) return it->second;
        Range r = compute(d, depth);
        memo_[s.v] = r;
        return r;
    }

    Range compute(const Inst& d, int depth) {
        const Range any{-kUnbounded, kUnbounded};
        if (depth > 32) return any;
        // An operand is read from its register, which holds [-1, 1]: what an
        // instruction of its own computes is clamped there. A sum or product
        // with a constant may be a modifier of its reader instead (1-x, x*2-1,
        // a scale), so it keeps its exact bounds.
        auto src = [&](int k) {
            Range r = of(d.src[k], depth + 1);
            const Inst& o = p_.insts[d.src[k].v];
            bool constant = false;
            for (int j = 0; j < o.nsrc; ++j)
                if (isConst(p_, o.src[j])) constant = true;
            bool stored = o.op == Op::Dp3 || o.op == Op::Lrp || o.op == Op::Mad ||
                          ((o.op == Op::Add || o.op == Op::Mul) && !constant);
            if (stored) r = {std::max(r.lo, -1.0f), std::min(r.hi, 1.0f)};
            return r;
        };
        switch (d.op) {
        case Op::Input:
        case Op::Tex:
            return {0, 1};
        case Op::Uniform:
            return {-1, 1};
        case Op::Mov:
            return src(0);
        case Op::Add:
            return sum(src(0), src(1));
        case Op::Mul:
            return product(src(0), src(1));
        case Op::Mad:
            return sum(product(src(0), src(1)), src(2));
        case Op::Dp3: {
            Range t = product(src(0), src(1));
            return sum(sum(t, t), t);
        }
        case Op::Lrp: {
            Range w = src(0), a = src(1), b = src(2);
            if (w.lo >= 0 && w.hi <= 1) return join(a, b);
            return sum(product(w, sum(a, {-b.hi, -b.lo})), b);
        }
        case Op::Sat: {
            Range x = src(0);
            return {std::min(1.0f, std::max(0.0f, x.lo)), std::min(1.0f, std::max(0.0f, x.hi))};
        }
        case Op::Cnd:
            return join(src(1), src(2));
        case Op::Compose: {
            Range r = src(0);
            for (int k = 1; k < d.nsrc; ++k)
                r = join(r, src(k));
            return r;
        }
        default:
            return any;
        }
    }

    const IrProgram& p_;
    std::unordered_map<int, Range> memo_;
};

void normalize(Src& s, int lanes) {
    for (int k = lanes; k < 4; ++k)
        s.swz[k] = s.swz[lanes - 1];
}

// Follows moves and single-source composes back to the value they copy.
Src resolve(const IrProgram& p, Src s, int lanes) {
    for (int guard = 0; guard < 64; ++guard) {
        const Inst& d = p.insts[s.v];
        if (d.op == Op::Mov) {
            const Src& t = d.src[0];
            Src r;
            r.v = t.v;
            for (int k = 0; k < 4; ++k)
                r.swz[k] = t.swz[s.swz[k] & 3];
            r.neg = s.neg != t.neg;
            s = r;
            continue;
        }
        if (d.op == Op::Compose) {
            const Src* first = nullptr;
            bool same = true;
            for (int k = 0; k < lanes; ++k) {
                int lane = std::min<int>(s.swz[k], d.nsrc - 1);
                const Src& l = d.src[lane];
                if (!first)
                    first = &l;
                else if (l.v != first->v || l.neg != first->neg)
                    same = false;
            }
            if (same && first) {
                Src r;
                r.v = first->v;
                for (int k = 0; k < 4; ++k)
                    r.swz[k] = d.src[std::min<int>(s.swz[k], d.nsrc - 1)].swz[0];
                r.neg = s.neg != first->neg;
                s = r;
                continue;
            }
        }
        break;
    }
    normalize(s, lanes);
    return s;
}

bool constEquals(const IrProgram& p, const Src& s, int lanes, float value) {
    if (!isConst(p, s)) return false;
    for (int k = 0; k < lanes; ++k)
        if (constLane(p, s, k) != value) return false;
    return true;
}

void makeMov(Inst& in, Src s) {
    in.op = Op::Mov;
    in.nsrc = 1;
    in.src[0] = s;
}

void makeConst(Inst& in, const float v[4]) {
    in.op = Op::Const;
    in.nsrc = 0;
    for (int k = 0; k < 4; ++k)
        in.imm[k] = v[k];
}

bool simplify(IrProgram& p, Inst& in) {
    int w = in.width;
    float zero[4] = {0, 0, 0, 0};
    switch (in.op) {
    case Op::Mul:
        for (int k = 0; k < 2; ++k) {
            if (constEquals(p, in.src[k], w, 1)) {
                makeMov(in, in.src[1 - k]);
                return true;
            }
            if (constEquals(p, in.src[k], w, 0)) {
                makeConst(in, zero);
                return true;
            }
        }
        break;
    case Op::Add:
        for (int k = 0; k < 2; ++k) {
            if (constEquals(p, in.src[k], w, 0)) {
                makeMov(in, in.src[1 - k]);
                return true;
            }
        }
        break;
    case Op::Mad:
        if (constEquals(p, in.src[2], w, 0)) {
            in.op = Op::Mul;
            in.nsrc = 2;
            return true;
        }
        for (int k = 0; k < 2; ++k) {
            if (constEquals(p, in.src[k], w, 0)) {
                makeMov(in, in.src[2]);
                return true;
            }
            if (constEquals(p, in.src[k], w, 1)) {
                Src other = in.src[1 - k];
                in.op = Op::Add;
                in.nsrc = 2;
                in.src[0] = other;
                in.src[1] = in.src[2];
                return true;
            }
        }
        break;
    default:
        break;
    }
    return false;
}

// The composition of a source that reads value `m` with one of m's own sources.
Src through(const Src& outer, const Src& inner) {
    Src r;
    r.v = inner.v;
    for (int k = 0; k < 4; ++k)
        r.swz[k] = inner.swz[outer.swz[k] & 3];
    r.neg = inner.neg;
    return r;
}

bool inPixelRange(const IrProgram& p, const Src& s) {
    if (!isConst(p, s)) return true;
    for (int k = 0; k < 4; ++k)
        if (std::fabs(constLane(p, s, k)) > 1) return false;
    return true;
}

// Whether the exact value of a pixel instruction can lie outside [-1, 1], so
// that the register it is stored in would clamp it.
bool mayLeaveRange(const IrProgram& p, const Src& s) {
    Src v = s;
    v.neg = false;
    return !pixelRange(p, v).inUnit();
}

// Whether a pixel value is stored as the source computes it: in range, or a
// dot product or a lerp, which the source stores before it scales them.
bool storedExactly(const IrProgram& p, const Src& x) {
    Op op = p.insts[x.v].op;
    return op == Op::Dp3 || op == Op::Lrp || !mayLeaveRange(p, x);
}

bool isScale(const IrProgram& p, const Src& s, int lanes) {
    for (float f : {0.5f, 2.0f, 4.0f})
        if (constEquals(p, s, lanes, f)) return true;
    return false;
}

// A pixel product by 2, 4 or 0.5 of a value computed for it alone, which
// the generator writes as a result modifier of that value's instruction.
bool scaleModifier(const IrProgram& p, const Inst& m, const std::vector<int>& uses) {
    if (m.op != Op::Mul) return false;
    for (int j = 0; j < 2; ++j) {
        const Inst& x = p.insts[m.src[1 - j].v];
        if (isScale(p, m.src[j], m.width) && uses[m.src[1 - j].v] == 1 && x.op != Op::Input &&
            x.op != Op::Uniform && x.op != Op::Tex && x.op != Op::Const)
            return true;
    }
    return false;
}

bool fuse(IrProgram& p, Inst& in, const std::vector<int>& uses) {
    if (in.op != Op::Add) return false;
    // In the pixel profile a product that costs nothing as a modifier is
    // fused last, so the other one is.
    int first = 0;
    if (p.pixel && scaleModifier(p, p.insts[in.src[0].v], uses)) first = 1;
    for (int n = 0; n < 2; ++n) {
        int k = (first + n) & 1;
        const Src& s = in.src[k];
        const Inst& m = p.insts[s.v];
        if (m.op != Op::Mul || uses[s.v] != 1 || m.width < in.width) continue;
        // A pixel constant beyond [-1, 1] can only be a result modifier,
        // which a multiply-add cannot carry.
        if (p.pixel && (!inPixelRange(p, m.src[0]) || !inPixelRange(p, m.src[1]))) continue;
        // Scaled by a modifier the product is computed before the clamp of
        // the instruction that makes it; as a multiply-add's operand the
        // unscaled value would be stored, and clamped, first: (a+b)*0.5+c
        // stays add_d2 then add rather than add then mad.
        if (p.pixel && ((isScale(p, m.src[0], m.width) && mayLeaveRange(p, m.src[1])) ||
                        (isScale(p, m.src[1], m.width) && mayLeaveRange(p, m.src[0]))))
            continue;
        Src a = through(s, m.src[0]);
        Src b = through(s, m.src[1]);
        a.neg = a.neg != s.neg;
        Src c = in.src[1 - k];
        in.op = Op::Mad;
        in.nsrc = 3;
        in.src[0] = a;
        in.src[1] = b;
        in.src[2] = c;
        return true;
    }
    return false;
}

// The scale constant (2, 4 or 0.5) one factor of a pixel product is, or 0.
float scaleOf(const IrProgram& p, const Inst& m, int& other) {
    if (m.op != Op::Mul) return 0;
    for (int j = 0; j < 2; ++j)
        for (float f : {0.5f, 2.0f, 4.0f})
            if (constEquals(p, m.src[j], m.width, f)) {
                other = 1 - j;
                return f;
            }
    return 0;
}

// x*s + y*s with s a scale modifier of the pixel profile becomes (x+y)*s:
// one instruction with the modifier, which also computes the sum before it
// clamps. The later product becomes the sum, so the order of definitions holds.
bool factorScale(IrProgram& p, int at, const std::vector<int>& uses) {
    Inst& in = p.insts[at];
    if (!p.pixel || in.op != Op::Add) return false;
    const Src s0 = in.src[0], s1 = in.src[1];
    if (s0.v == s1.v || uses[s0.v] != 1 || uses[s1.v] != 1) return false;
    int o0 = 0, o1 = 0;
    float f0 = scaleOf(p, p.insts[s0.v], o0), f1 = scaleOf(p, p.insts[s1.v], o1);
    if (f0 == 0 || f0 != f1) return false;
    auto covers = [&](const Src& s) {
        bool broadcast = true;
        for (int l = 1; l < in.width; ++l)
            if (s.swz[l] != s.swz[0]) broadcast = false;
        return broadcast || p.insts[s.v].width >= in.width;
    };
    if (!covers(s0) || !covers(s1)) return false;
    Src x = through(s0, p.insts[s0.v].src[o0]);
    Src y = through(s1, p.insts[s1.v].src[o1]);
    // A term the scale was folded into would be stored, and clamped, unscaled.
    if (!storedExactly(p, x) || !storedExactly(p, y)) return false;
    x.neg = x.neg != s0.neg;
    y.neg = y.neg != s1.neg;
    Src scale = p.insts[s0.v].src[1 - o0];
    scale.swz[0] = scale.swz[1] = scale.swz[2] = scale.swz[3] = scale.swz[0];
    int later = std::max(s0.v, s1.v);
    Inst& sum = p.insts[later];
    sum.op = Op::Add;
    sum.width = in.width;
    sum.nsrc = 2;
    sum.src[0] = x;
    sum.src[1] = y;
    Src r;
    r.v = later;
    in.op = Op::Mul;
    in.src[0] = r;
    in.src[1] = scale;
    return true;
}

// Whether a source reads one number in every lane it uses.
bool uniformConst(const IrProgram& p, const Src& s, int lanes) {
    if (!isConst(p, s)) return false;
    for (int k = 1; k < lanes; ++k)
        if (constLane(p, s, k) != constLane(p, s, 0)) return false;
    return true;
}

// (x * c1) * c2 becomes x * (c1 * c2): one multiply, and in the pixel profile
// one clamp less, unless x is a sum whose stored value the first factor
// scaled as a modifier and the product cannot.
bool combineFactors(IrProgram& p, Inst& in, const std::vector<int>& uses) {
    if (in.op != Op::Mul) return false;
    for (int k = 0; k < 2; ++k) {
        const Src& c2 = in.src[1 - k];
        const Src& s = in.src[k];
        if (!uniformConst(p, c2, in.width) || s.v == c2.v) continue;
        const Inst& m = p.insts[s.v];
        if (m.op != Op::Mul || uses[s.v] != 1 || m.width < in.width) continue;
        for (int j = 0; j < 2; ++j) {
            const Src& c1 = m.src[1 - j];
            if (!uniformConst(p, c1, m.width)) continue;
            float f = constLane(p, c1, 0) * constLane(p, c2, 0);
            if (!std::isfinite(f)) continue;
            Src x = through(s, m.src[j]);
            if (p.pixel) {
                // Factors that cancel leave x as its own instruction stores
                // it, which is what halving and doubling it gave: clamped once.
                bool scale = f == 0.5f || f == 2.0f || f == 4.0f;
                if (!scale && f != 1 && (mayLeaveRange(p, x) || std::fabs(f) > 1)) continue;
                // The sum left is one the source stores, not a partial sum
                // of the sums after it.
                if (f == 1 && p.insts[x.v].op == Op::Add) p.insts[x.v].stored = true;
            }
            x.neg = x.neg != s.neg;
            Inst c;
            c.op = Op::Const;
            c.width = 1;
            for (float& v : c.imm)
                v = f;
            // The constant goes where the inner product was, which comes
            // before this instruction and which nothing else reads.
            Inst& slot = p.insts[s.v];
            slot = c;
            Src cs;
            cs.v = s.v;
            cs.swz[0] = cs.swz[1] = cs.swz[2] = cs.swz[3] = 0;
            in.src[0] = x;
            in.src[1] = cs;
            return true;
        }
    }
    return false;
}

// In the pixel profile (x * s) * y becomes (x * y) * s for a scale s, and
// dot(x * s, y) becomes dot(x, y) * s: the scale rides on the last product of
// a chain, so no product before it is stored, and clamped, scaled. Only where
// x cannot leave [-1, 1], so that the inner instruction loses nothing
// unscaled: x no sum whose modifier it was, y in range. y must come before
// the inner product, whose slot takes x * y.
bool deferScale(IrProgram& p, Inst& in, const std::vector<int>& uses) {
    if (!p.pixel || (in.op != Op::Mul && in.op != Op::Dp3)) return false;
    for (int k = 0; k < 2; ++k) {
        const Src s = in.src[k];
        const Src y = in.src[1 - k];
        const Inst& m = p.insts[s.v];
        if (s.v == y.v || y.v > s.v || uses[s.v] != 1 || m.width < in.width) continue;
        int o = 0;
        float f = scaleOf(p, m, o);
        if (f == 0 || isScale(p, y, in.width) || !inPixelRange(p, y)) continue;
        Src x = through(s, m.src[o]);
        if (mayLeaveRange(p, x)) continue;
        // A halving of a value in range never clamps: it moves only to meet
        // a factor that cancels it, and otherwise stays a free modifier.
        int unused = 0;
        if (f == 0.5f && scaleOf(p, p.insts[y.v], unused) == 0) continue;
        x.neg = x.neg != s.neg;
        Src scale = m.src[1 - o];
        scale.swz[0] = scale.swz[1] = scale.swz[2] = scale.swz[3] = scale.swz[0];
        Inst& slot = p.insts[s.v];
        slot.op = in.op;
        slot.width = in.width;
        slot.src[0] = x;
        slot.src[1] = y;
        Src r;
        r.v = s.v;
        in.op = Op::Mul;
        in.src[0] = r;
        in.src[1] = scale;
        return true;
    }
    return false;
}

// Puts an instruction before `at`; every value from `at` on moves up one.
Src insertBefore(IrProgram& p, int at, const Inst& inst) {
    for (Inst& in : p.insts)
        for (int k = 0; k < in.nsrc; ++k)
            if (in.src[k].v >= at) ++in.src[k].v;
    p.insts.insert(p.insts.begin() + at, inst);
    Src s;
    s.v = at;
    return s;
}

Src broadcast(Src s) {
    s.swz[1] = s.swz[2] = s.swz[3] = s.swz[0];
    return s;
}

// A single-use operand of a pixel instruction that is a product by 2 or 4
// (or by 2 and then 4, which no modifier is), seen through the products.
struct ScaledOperand {
    Src x;   // the value scaled, with the operand's sign
    float f; // 2, 4 or 8
};

bool scaledOperand(const IrProgram& p, const Inst& in, int k, const std::vector<int>& uses,
                   ScaledOperand& out) {
    const Src s = in.src[k];
    if (in.nsrc < 2 || uses[s.v] != 1) return false;
    for (int j = 0; j < in.nsrc; ++j)
        if (j != k && in.src[j].v == s.v) return false;
    const Inst& m = p.insts[s.v];
    // A scalar scaled and read in every lane is as good as a vector.
    bool broadcast = true;
    for (int l = 1; l < in.width; ++l)
        if (s.swz[l] != s.swz[0]) broadcast = false;
    if (m.width < in.width && !broadcast) return false;
    int o = 0;
    float f = scaleOf(p, m, o);
    if (f != 2 && f != 4) return false;
    Src x = through(s, m.src[o]);
    int o2 = 0;
    float g = uses[x.v] == 1 ? scaleOf(p, p.insts[x.v], o2) : 0;
    if (g * f == 8) {
        x = through(x, p.insts[x.v].src[o2]);
        f = 8;
    }
    x.neg = x.neg != s.neg;
    out = {x, f};
    return true;
}

Inst pixelInst(Op op, int width, int line, const Src& a, const Src& b) {
    Inst in;
    in.op = op;
    in.width = width;
    in.nsrc = 2;
    in.line = line;
    in.src[0] = a;
    in.src[1] = b;
    return in;
}

Inst constInst(float v, int line) {
    Inst kc;
    kc.op = Op::Const;
    kc.width = 1;
    kc.line = line;
    for (float& f : kc.imm)
        f = v;
    return kc;
}

// In the pixel profile x*s + c becomes (x + c/s)*s for s = 2 or 4: the scale
// rides on the instruction that adds, so x*s is never stored, and clamped,
// before c is added (a*b*2 - c with a = b = 0.9, c = 0.5 is 1.12, not 0.5).
// c/s is a constant folded now or c times a constant, which stays in range
// as c does; a term scaled less than x is scaled by the quotient (a*b*2 +
// c*4 is (a*b*0.5 + c)*4). x must be stored as the source has it: in range,
// or a dot product or a lerp, whose result is stored before it is scaled. A
// sum that leaves the range is halved first and the scale doubled, and 8 is
// 4 times a doubling, ((x + c/8) + (x + c/8))*4: where such a partial value
// clamps the result is beyond the same bound by more than 1 and clamps there
// too. Not for 2x-1, which is a free source modifier and exact.
bool scaleAfterSum(IrProgram& p, int at, const std::vector<int>& uses) {
    const Inst in = p.insts[at];
    if (!p.pixel || in.op != Op::Add) return false;
    for (int k = 0; k < 2; ++k) {
        ScaledOperand so;
        if (!scaledOperand(p, in, k, uses, so)) continue;
        const Src c = in.src[1 - k];
        Src x = so.x;
        float f = so.f;
        int unused = 0;
        if (!inPixelRange(p, c) || (constEquals(p, c, in.width, -1) && f == 2)) continue;
        if (!inPixelRange(p, x) || scaleOf(p, p.insts[x.v], unused) != 0) continue;
        bool halve = false;
        if (!storedExactly(p, x)) {
            Range r = pixelRange(p, x);
            if (f == 8 || r.lo < -2 || r.hi > 2 || uses[x.v] != 1) continue;
            halve = true;
            f *= 2;
        }
        // A term scaled as much is left to factorScale, one scaled more takes x.
        float g = scaleOf(p, p.insts[c.v], unused);
        if (uses[c.v] == 1 && g >= f) continue;
        // Everything goes before the sum, which becomes the last product.
        int pos = at;
        auto put = [&](const Inst& i) { return insertBefore(p, pos++, i); };
        auto scaled = [&](const Src& v, float by) {
            return put(
                pixelInst(Op::Mul, in.width, in.line, v, broadcast(put(constInst(by, in.line)))));
        };
        // A value halved is read whole, the sign and lanes taken after, so
        // that the halving can be its instruction's modifier.
        auto halved = [&](const Src& v, float by) {
            if (isConst(p, v)) return scaled(v, by);
            Src whole;
            whole.v = v.v;
            int w = p.insts[v.v].width;
            Src kh = broadcast(put(constInst(by, in.line)));
            Src h = put(pixelInst(Op::Mul, w, in.line, whole, kh));
            h.neg = v.neg;
            for (int l = 0; l < 4; ++l)
                h.swz[l] = v.swz[l];
            return h;
        };
        if (halve) x = halved(x, 0.5f);
        // A term scaled by g is its value times g/f.
        Src t = c;
        float by = 1 / f;
        if (g != 0 && uses[c.v] == 1) {
            int o = 0;
            scaleOf(p, p.insts[c.v], o);
            Src inner = through(c, p.insts[c.v].src[o]);
            inner.neg = inner.neg != c.neg;
            // Unless its scale is what keeps it exact: a halving does.
            Range ir = pixelRange(p, inner);
            bool halved = g / f == 0.5f && uses[inner.v] == 1 && ir.lo >= -2 && ir.hi <= 2;
            if (storedExactly(p, inner) || halved) {
                t = inner;
                by = g / f;
            }
        }
        Src r = put(pixelInst(Op::Add, in.width, in.line, x, halved(t, by)));
        if (f == 8) r = put(pixelInst(Op::Add, in.width, in.line, r, r));
        Src outer = broadcast(put(constInst(f == 8 ? 4 : f, in.line)));
        p.insts[pos] = pixelInst(Op::Mul, in.width, in.line, r, outer);
        return true;
    }
    return false;
}

// In the pixel profile (a + b)*s*y becomes (a*y + b*y)*s for s = 2 or 4: the
// sum is computed, scaled, inside the multiply-add that stores the result,
// and neither (a + b) nor its scaled value is stored and clamped first. Each
// product of two values in range stays in range.
bool distributeScaledSum(IrProgram& p, int at, const std::vector<int>& uses) {
    const Inst in = p.insts[at];
    if (!p.pixel || in.op != Op::Mul) return false;
    for (int k = 0; k < 2; ++k) {
        const Src y = in.src[1 - k];
        ScaledOperand so;
        if (!scaledOperand(p, in, k, uses, so) || so.f == 8) continue;
        int unused = 0;
        if (isConst(p, y) || scaleOf(p, p.insts[y.v], unused) != 0) continue;
        Src sum = so.x;
        const Inst& add = p.insts[sum.v];
        if (add.op != Op::Add || uses[sum.v] != 1 || add.width < in.width) continue;
        Src a = through(sum, add.src[0]);
        Src b = through(sum, add.src[1]);
        a.neg = a.neg != sum.neg;
        b.neg = b.neg != sum.neg;
        if (mayLeaveRange(p, a) || mayLeaveRange(p, b)) continue;
        Src scale = broadcast(insertBefore(p, at, constInst(so.f, in.line)));
        ++at;
        Inst prod;
        prod.op = Op::Mul;
        prod.width = in.width;
        prod.nsrc = 2;
        prod.line = in.line;
        prod.src[0] = a;
        prod.src[1] = y;
        Src pa = insertBefore(p, at, prod);
        prod.src[0] = b;
        prod.src[1] = y;
        Src pb = insertBefore(p, at + 1, prod);
        Inst both = prod;
        both.op = Op::Add;
        both.src[0] = pa;
        both.src[1] = pb;
        Src r = insertBefore(p, at + 2, both);
        Inst& out = p.insts[at + 3];
        out.src[0] = r;
        out.src[1] = scale;
        return true;
    }
    return false;
}

// In the pixel profile lerp(c, d, x*s) for s = 2 or 4 becomes
// (lerp(c, d, x) - c*(s-1)/s)*s: the weight is not stored, and clamped,
// scaled, as a lerp is not linear in a weight that has lost its excess. The
// unscaled lerp lies between c and d for x in [0, 1]; where it clamps
// beyond, the exact result is beyond the same bound and clamps there too.
bool unscaleWeight(IrProgram& p, int at, const std::vector<int>& uses) {
    const Inst in = p.insts[at];
    if (!p.pixel || in.op != Op::Lrp) return false;
    const Src s = in.src[0];
    if (s.v == in.src[1].v || s.v == in.src[2].v || uses[s.v] != 1) return false;
    const Inst& m = p.insts[s.v];
    int o = 0, unused = 0;
    float f = scaleOf(p, m, o);
    if ((f != 2 && f != 4) || m.width < in.width) return false;
    if (!inPixelRange(p, in.src[1]) || !inPixelRange(p, in.src[2])) return false;
    Src x = through(s, m.src[o]);
    if (mayLeaveRange(p, x) || !inPixelRange(p, x) || scaleOf(p, p.insts[x.v], unused) != 0)
        return false;
    x.neg = x.neg != s.neg;
    // Only a weight in [0, 1] keeps the unscaled lerp between its ends.
    Range w = pixelRange(p, x);
    if (w.lo < 0 || w.hi > 1) return false;
    Src scale = broadcast(m.src[1 - o]);
    Inst lerp = in;
    lerp.src[0] = x;
    Src l = insertBefore(p, at, lerp);
    Inst kc;
    kc.op = Op::Const;
    kc.width = 1;
    kc.line = in.line;
    for (float& v : kc.imm)
        v = (f - 1) / f;
    Src ks = broadcast(insertBefore(p, at + 1, kc));
    Inst part;
    part.op = Op::Mul;
    part.width = in.width;
    part.nsrc = 2;
    part.line = in.line;
    part.src[0] = in.src[2];
    part.src[1] = ks;
    Src h = insertBefore(p, at + 2, part);
    h.neg = true;
    Inst sum = part;
    sum.op = Op::Add;
    sum.src[0] = l;
    sum.src[1] = h;
    Src r = insertBefore(p, at + 3, sum);
    Inst& out = p.insts[at + 4];
    out.op = Op::Mul;
    out.nsrc = 2;
    out.src[0] = r;
    out.src[1] = scale;
    return true;
}

// The exact range of a pixel sum: the bounds analysis has a stored sum
// clamped, which a chain of sums whose partial sums are not stored is not.
Range sumRange(const IrProgram& p, const Src& s, const std::vector<int>& uses, int depth = 0) {
    const Inst& d = p.insts[s.v];
    if (depth >= 8 || d.op != Op::Add || d.src[0].v == d.src[1].v || (depth > 0 && uses[s.v] != 1))
        return pixelRange(p, s);
    Range r{0, 0};
    for (int k = 0; k < 2; ++k) {
        Src t = through(s, d.src[k]);
        t.neg = t.neg != s.neg;
        r = sum(r, sumRange(p, t, uses, depth + 1));
    }
    return r;
}

// Whether a pixel sum is opened up into the chain that reads it: a plain sum
// that may leave [-1, 1] and that nothing else reads.
bool opensInto(const IrProgram& p, const Src& s, int width, const std::vector<int>& uses) {
    const Inst& d = p.insts[s.v];
    if (d.op != Op::Add || d.stored || uses[s.v] != 1 || d.width < width ||
        d.src[0].v == d.src[1].v)
        return false;
    Src v = s;
    v.neg = false;
    return !sumRange(p, v, uses).inUnit();
}

void sumTerms(const IrProgram& p, const Src& s, int width, const std::vector<int>& uses,
              std::vector<Src>& out, int depth) {
    if (depth < 8 && opensInto(p, s, width, uses)) {
        for (int k = 0; k < 2; ++k) {
            Src t = through(s, p.insts[s.v].src[k]);
            t.neg = t.neg != s.neg;
            sumTerms(p, t, width, uses, out, depth + 1);
        }
        return;
    }
    out.push_back(s);
}

// In the pixel profile a chain of sums whose partial sum may leave [-1, 1]
// would store that partial sum clamped (0.8 + 0.8 - 0.5 - 0.5 is 0.6, not 0).
// Halved partial sums of terms in range stay in range, and the last sum
// doubles them back before it clamps: a + b + c + d is
// ((a + b)*0.5 + (c + d)*0.5)*2, and a + b + c is ((a + b)*0.5 + c*0.5)*2,
// with c a constant where one is (pre-halved for nothing). A chain of more
// terms, or with a term out of range, is left to the generator to refuse.
bool halveSumChain(IrProgram& p, int at, const std::vector<int>& uses,
                   const std::vector<bool>& opened) {
    const Inst in = p.insts[at];
    if (!p.pixel || in.op != Op::Add || opened[at]) return false;
    if (!opensInto(p, in.src[0], in.width, uses) && !opensInto(p, in.src[1], in.width, uses))
        return false;
    std::vector<Src> terms;
    for (int k = 0; k < 2; ++k)
        sumTerms(p, in.src[k], in.width, uses, terms, 0);
    if (terms.size() < 3 || terms.size() > 4) return false;
    int unused = 0;
    for (const Src& t : terms)
        if (!inPixelRange(p, t) || !storedExactly(p, t) || scaleOf(p, p.insts[t.v], unused) != 0)
            return false;
    if (terms.size() == 3)
        for (int k = 0; k < 2; ++k)
            if (isConst(p, terms[k])) std::swap(terms[k], terms[2]);
    int pos = at;
    auto put = [&](const Inst& i) { return insertBefore(p, pos++, i); };
    auto half = [&](const Src& v) {
        return put(
            pixelInst(Op::Mul, in.width, in.line, v, broadcast(put(constInst(0.5f, in.line)))));
    };
    Src pair = put(pixelInst(Op::Add, in.width, in.line, terms[0], terms[1]));
    Src h0 = half(pair);
    Src h1;
    if (terms.size() == 4) {
        h1 = half(put(pixelInst(Op::Add, in.width, in.line, terms[2], terms[3])));
    } else if (uniformConst(p, terms[2], in.width)) {
        float v = constLane(p, terms[2], 0) * 0.5f;
        h1 = broadcast(put(constInst(v, in.line)));
    } else if (isConst(p, terms[2])) {
        h1 = half(terms[2]);
    } else {
        // Halved whole, the sign and lanes taken after, so that the halving
        // is its own instruction's modifier.
        Src whole;
        whole.v = terms[2].v;
        h1 = put(pixelInst(Op::Mul, p.insts[terms[2].v].width, in.line, whole,
                           broadcast(put(constInst(0.5f, in.line)))));
        h1.neg = terms[2].neg;
        for (int l = 0; l < 4; ++l)
            h1.swz[l] = terms[2].swz[l];
    }
    Src r = put(pixelInst(Op::Add, in.width, in.line, h0, h1));
    p.insts[pos] = pixelInst(Op::Mul, in.width, in.line, r, broadcast(put(constInst(2, in.line))));
    return true;
}

// In the pixel profile (a + b) - 0.5 becomes a + (b - 0.5) and 1 - (a + b)
// becomes (1 - a) - b: the constant turns into a source modifier of one term,
// and the sum is no longer stored, and clamped, on its own first.
bool moveConstIntoSum(IrProgram& p, Inst& in, const std::vector<int>& uses) {
    if (!p.pixel || in.op != Op::Add) return false;
    for (int k = 0; k < 2; ++k) {
        const Src& c = in.src[1 - k];
        const Src& s = in.src[k];
        bool bias = constEquals(p, c, in.width, -0.5f) && !s.neg;
        bool invert = constEquals(p, c, in.width, 1.0f) && s.neg;
        if ((!bias && !invert) || s.v == c.v) continue;
        const Inst& sum = p.insts[s.v];
        if (sum.op != Op::Add || uses[s.v] != 1 || sum.width < in.width) continue;
        for (int j = 0; j < 2; ++j) {
            Src a = through(s, sum.src[j]);     // takes the constant
            Src b = through(s, sum.src[1 - j]); // the other term
            if (a.neg || isConst(p, a) || isConst(p, b)) continue;
            Src cs = c;
            Inst& slot = p.insts[s.v];
            slot.width = in.width;
            slot.src[0] = a;
            slot.src[0].neg = invert;
            slot.src[1] = cs;
            Src r;
            r.v = s.v;
            b.neg = b.neg != invert;
            in.src[0] = r;
            in.src[1] = b;
            return true;
        }
    }
    return false;
}

// The sums a later chain of sums opens up.
std::vector<bool> openedSums(const IrProgram& p, const std::vector<int>& uses) {
    std::vector<bool> r(p.insts.size(), false);
    for (const Inst& in : p.insts) {
        if (in.dead || in.op != Op::Add) continue;
        for (int k = 0; k < 2; ++k)
            if (opensInto(p, in.src[k], in.width, uses)) r[in.src[k].v] = true;
    }
    return r;
}

using Key = std::tuple<int, int, int, int, std::vector<int>, std::vector<float>>;

Key keyOf(const Inst& in) {
    std::vector<int> s;
    for (int k = 0; k < in.nsrc; ++k) {
        const Src& r = in.src[k];
        s.push_back(r.v);
        s.push_back(r.neg);
        for (int j = 0; j < 4; ++j)
            s.push_back(r.swz[j]);
    }
    std::vector<float> imm;
    if (in.op == Op::Const) imm.assign(in.imm, in.imm + 4);
    return Key(static_cast<int>(in.op), in.width, in.index, in.row, s, imm);
}

void markLive(IrProgram& p) {
    for (Inst& in : p.insts)
        in.dead = true;
    for (size_t i = p.insts.size(); i-- > 0;) {
        Inst& in = p.insts[i];
        if (in.op == Op::Output || in.op == Op::Kill) in.dead = false;
        if (in.dead) continue;
        for (int k = 0; k < in.nsrc; ++k)
            p.insts[in.src[k].v].dead = false;
    }
}

} // namespace

Range pixelRange(const IrProgram& p, const Src& s) {
    return RangeOf(p).of(s);
}

Range pixelSumRange(const IrProgram& p, const Src& s) {
    return sumRange(p, s, useCounts(p));
}

void optimize(IrProgram& p) {
    for (int round = 0; round < 32; ++round) {
        bool changed = false;
        markLive(p);
        for (Inst& in : p.insts) {
            if (in.dead) continue;
            for (int k = 0; k < in.nsrc; ++k) {
                Src r = resolve(p, in.src[k], usedLanes(in, k));
                if (!(r == in.src[k])) {
                    in.src[k] = r;
                    changed = true;
                }
            }
            float v[4];
            if (in.op != Op::Const && in.op != Op::Output && in.op != Op::Mov &&
                foldConstant(p, in, v)) {
                makeConst(in, v);
                changed = true;
            }
            if (simplify(p, in)) changed = true;
        }
        std::vector<int> uses = useCounts(p);
        for (size_t i = 0; i < p.insts.size(); ++i)
            if (!p.insts[i].dead && factorScale(p, static_cast<int>(i), uses)) {
                changed = true;
                uses = useCounts(p);
            }
        for (Inst& in : p.insts)
            if (!in.dead && moveConstIntoSum(p, in, uses)) {
                changed = true;
                uses = useCounts(p);
            }
        for (Inst& in : p.insts)
            if (!in.dead && combineFactors(p, in, uses)) {
                changed = true;
                uses = useCounts(p);
            }
        std::vector<bool> opened(p.insts.size(), false);
        if (p.pixel) opened = openedSums(p, uses);
        for (size_t i = 0; i < p.insts.size(); ++i) {
            if (p.insts[i].dead) continue;
            int at = static_cast<int>(i);
            if (scaleAfterSum(p, at, uses) || distributeScaledSum(p, at, uses) ||
                unscaleWeight(p, at, uses) || halveSumChain(p, at, uses, opened)) {
                changed = true;
                markLive(p);
                uses = useCounts(p);
                if (p.pixel) opened = openedSums(p, uses);
                i += 3;
            }
        }
        for (Inst& in : p.insts)
            if (!in.dead && deferScale(p, in, uses)) {
                changed = true;
                uses = useCounts(p);
            }
        for (Inst& in : p.insts)
            if (!in.dead && fuse(p, in, uses)) changed = true;
        std::map<Key, int> seen;
        for (size_t i = 0; i < p.insts.size(); ++i) {
            Inst& in = p.insts[i];
            if (in.dead || in.op == Op::Output || in.op == Op::Mov) continue;
            auto [it, fresh] = seen.emplace(keyOf(in), static_cast<int>(i));
            if (!fresh && p.insts[it->second].width >= in.width) {
                Src s;
                s.v = it->second;
                makeMov(in, s);
                changed = true;
            }
        }
        if (!changed) break;
    }
    for (Inst& in : p.insts)
        for (int k = 0; k < in.nsrc; ++k)
            in.src[k] = resolve(p, in.src[k], usedLanes(in, k));
    markLive(p);
}

} // namespace cgc
