/*
 * Names the operations of the instruction list, evaluates those whose operands are all constant,
 * and prints the list as text. foldConstant reads operands through constLane, which applies the
 * swizzle and sign a source carries. It leaves the program untouched, so replacing the folded
 * instruction is up to the caller. Sources refer to instructions by their index in insts, and dump
 * prints those same indices.
 */
#include "ir.h"

#include <cmath>
#include <cstdio>

namespace cgc {

const char* opName(Op op) {
    switch (op) {
    case Op::Const:
        return "const";
    case Op::Input:
        return "input";
    case Op::Uniform:
        return "uniform";
    case Op::Tex:
        return "tex";
    case Op::Mov:
        return "mov";
    case Op::Add:
        return "add";
    case Op::Mul:
        return "mul";
    case Op::Mad:
        return "mad";
    case Op::Dp3:
        return "dp3";
    case Op::Dp4:
        return "dp4";
    case Op::Min:
        return "min";
    case Op::Max:
        return "max";
    case Op::Slt:
        return "slt";
    case Op::Sge:
        return "sge";
    case Op::Rcp:
        return "rcp";
    case Op::Rsq:
        return "rsq";
    case Op::Frc:
        return "frc";
    case Op::Lrp:
        return "lrp";
    case Op::Cnd:
        return "cnd";
    case Op::Sat:
        return "sat";
    case Op::Compose:
        return "compose";
    case Op::Output:
        return "output";
    case Op::Exp:
        return "exp";
    case Op::Log:
        return "log";
    case Op::Lit:
        return "lit";
    case Op::Dst:
        return "dst";
    case Op::UniformRel:
        return "uniformrel";
    case Op::Kill:
        return "kill";
    }
    // Reached only by a value outside the cases above; with no default label, compilers that check
    // enum switches can point out a missing operation.
    return "?";
}

// A negative index names no instruction, so it is rejected before insts is read.
bool isConst(const IrProgram& prog, const Src& s) {
    return s.v >= 0 && prog.insts[s.v].op == Op::Const;
}

// The source must already have passed isConst, since the index is not checked here. The swizzle
// picks the lane first, then the sign applies: lane 0 of -(1 2 3 4).wzyx is -4.
float constLane(const IrProgram& prog, const Src& s, int k) {
    float v = prog.insts[s.v].imm[s.swz[k] & 3];
    return s.neg ? -v : v;
}

// Computes the result lane by lane. Use out only after a true return, because a failure in a later
// lane leaves the earlier ones already written.
bool foldConstant(const IrProgram& prog, const Inst& in, float out[4]) {
    for (int i = 0; i < in.nsrc; ++i)
        if (!isConst(prog, in.src[i])) return false;
    // These read a source only when called, so a one-source operation never touches the second or
    // third slot.
    auto a = [&](int k) { return constLane(prog, in.src[0], k); };
    auto b = [&](int k) { return constLane(prog, in.src[1], k); };
    auto c = [&](int k) { return constLane(prog, in.src[2], k); };
    for (int k = 0; k < 4; ++k) {
        float r = 0;
        switch (in.op) {
        case Op::Mov:
            r = a(k);
            break;
        case Op::Add:
            r = a(k) + b(k);
            break;
        case Op::Mul:
            r = a(k) * b(k);
            break;
        case Op::Mad:
            r = a(k) * b(k) + c(k);
            break;
        case Op::Dp3:
            // The sum does not depend on k, so every lane receives the same dot product.
            r = a(0) * b(0) + a(1) * b(1) + a(2) * b(2);
            break;
        case Op::Dp4:
            r = a(0) * b(0) + a(1) * b(1) + a(2) * b(2) + a(3) * b(3);
            break;
        case Op::Min:
            r = a(k) < b(k) ? a(k) : b(k);
            break;
        case Op::Max:
            r = a(k) >= b(k) ? a(k) : b(k);
            break;
        case Op::Slt:
            r = a(k) < b(k) ? 1.0f : 0.0f;
            break;
        case Op::Sge:
            r = a(k) >= b(k) ? 1.0f : 0.0f;
            break;
        // The hardware's reciprocals of 0 are infinite; a folded one would
        // print as a number the assembler cannot read, so it is left alone.
        case Op::Rcp:
            if (a(0) == 0) return false;
            r = 1.0f / a(0);
            break;
        case Op::Rsq:
            // Written as a negated comparison so that NaN is refused along with zero. The sign is
            // dropped: -4 gives 0.5.
            if (!(std::fabs(a(0)) > 0)) return false;
            r = 1.0f / std::sqrt(std::fabs(a(0)));
            break;
        case Op::Frc:
            // Subtracting the floor keeps the result from going negative: -0.25 gives 0.75.
            r = a(0) - std::floor(a(0));
            break;
        case Op::Lrp:
            // The first source is the weight of the second: weight 0.25 between 8 and 4 gives 2 +
            // 3 = 5.
            r = a(k) * b(k) + (1 - a(k)) * c(k);
            break;
        case Op::Cnd:
            // Lane 0 alone chooses for all four lanes, and exactly 0.5 picks the third source.
            r = a(0) > 0.5f ? b(k) : c(k);
            break;
        case Op::Sat:
            r = a(k) < 0 ? 0 : (a(k) > 1 ? 1 : a(k));
            break;
        case Op::Compose:
            // Lane k comes from the first lane of source k, and lanes without a source become 0:
            // sources 3 and 5 give (3 5 0 0).
            r = k < in.nsrc ? constLane(prog, in.src[k], 0) : 0;
            break;
        case Op::Exp:
            r = std::exp2(a(0));
            break;
        case Op::Log:
            if (!(std::fabs(a(0)) > 0)) return false;
            r = std::log2(std::fabs(a(0)));
            break;
        case Op::Lit: {
            // Lane 3 holds the exponent, clamped to this range before use. Input (0.5 0.5 0 2)
            // gives (1 0.5 0.25 1); the power is taken only when both leading lanes are positive,
            // otherwise that lane is 0.
            float nl = a(0), nh = a(1), power = std::fmax(-127.9961f, std::fmin(127.9961f, a(3)));
            r = k == 1   ? std::fmax(nl, 0.f)
                : k == 2 ? (nl > 0 && nh > 0 ? std::pow(nh, power) : 0.f)
                         : 1.f;
            break;
        }
        case Op::Dst:
            r = k == 0 ? 1.f : k == 1 ? a(1) * b(1) : k == 2 ? a(2) : b(3);
            break;
        default:
            return false;
        }
        // Overflow, as in exp2 of 200, also refuses the fold, so no infinity or NaN becomes a
        // literal.
        if (!std::isfinite(r)) return false;
        out[k] = r;
    }
    return true;
}

// Prints one line per live instruction, for example "%7:3 = add %4.xyzw -%5.xxxx", where 3 is the
// width.
std::string IrProgram::dump() const {
    std::string s;
    char buf[128];
    for (size_t i = 0; i < insts.size(); ++i) {
        const Inst& in = insts[i];
        // Dead instructions are skipped but not renumbered, so the printed numbers still match
        // what the sources refer to.
        if (in.dead) continue;
        std::snprintf(buf, sizeof buf, "%%%zu:%d = %s", i, in.width, opName(in.op));
        s += buf;
        if (in.op == Op::Const) {
            std::snprintf(buf, sizeof buf, " (%g %g %g %g)", in.imm[0], in.imm[1], in.imm[2],
                          in.imm[3]);
            s += buf;
        }
        if (in.op == Op::Input || in.op == Op::Uniform || in.op == Op::Tex || in.op == Op::Output) {
            std::snprintf(buf, sizeof buf, " #%d.%d", in.index, in.row);
            s += buf;
        }
        for (int k = 0; k < in.nsrc; ++k) {
            const Src& r = in.src[k];
            std::snprintf(buf, sizeof buf, " %s%%%d.%c%c%c%c", r.neg ? "-" : "", r.v,
                          "xyzw"[r.swz[0] & 3], "xyzw"[r.swz[1] & 3], "xyzw"[r.swz[2] & 3],
                          "xyzw"[r.swz[3] & 3]);
            s += buf;
        }
        s += "\n";
    }
    return s;
}

} // namespace cgc
