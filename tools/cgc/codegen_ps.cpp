// ps.1.1 code generation for profile dx8ps.
//
// ps.1.1 is small: four texture instructions (tex tN samples stage N at
// texture coordinates N) before at most eight arithmetic slots, temporaries
// r0 and r1, constants c0 to c7 in [-1, 1], and the result in r0. What it
// lacks in instructions it has in modifiers, so saturation, scaling by 2, 4
// or 0.5, 1-x, x-0.5 and 2x-1 are folded into the instructions around them.
#include <algorithm>
#include <cmath>

#include "codegen.h"
#include "opt.h"

namespace cgc {

namespace {

const int kMaxArith = 8;
const int kMaxTex = 4;
const int kTemps = 2;
const int kConstRegs = 8;

// Deferred: a computed alpha read only by a compose, written at the compose
// into the alpha of its register so that it co-issues with the colour.
enum class Kind { None, RegFile, Computed, Alias, ModOf, Folded, Deferred };
enum class Mod { None, Invert, Bias, Bx2 };

struct Plan {
    Kind kind = Kind::None;
    char file = 'r'; // RegFile: t, v, c
    int reg = 0;
    int base = -1; // Alias: the computed value whose register it shares; Deferred: the compose
    Src modSrc;    // ModOf: the source the modifier applies to
    Mod mod = Mod::None;
    int group = -1; // Computed: its register group
    // Computed: result modifiers of its instruction.
    float scale = 1;
    bool sat = false;
    bool scaleMov = false; // a mov that only scales
    // In place: a compose of X.rgb and Y.a built in Y's register, X written
    // there as .rgb; `base` is Y for both the compose and X.
    bool inPlace = false;
};

struct Operand {
    char file = 'r';
    int reg = 0;
    bool alpha = false;
    bool neg = false;
    Mod mod = Mod::None;
    std::string text() const {
        std::string s = neg ? "-" : "";
        if (mod == Mod::Invert) s += "1-";
        s += file + std::to_string(reg);
        if (mod == Mod::Bias) s += "_bias";
        if (mod == Mod::Bx2) s += "_bx2";
        if (alpha) s += ".a";
        return s;
    }
};

struct Emitted {
    std::string op;
    std::string dst; // register with mask
    std::vector<Operand> ops;
    int reg = 0;
    int mask = 0xF; // 0x7 rgb, 0x8 alpha
    bool coissue = false;
    int line = 0; // source line, for messages
};

class PsGen {
  public:
    PsGen(IrProgram& p, AsmProgram& o, Diagnostics& d) : p_(p), out_(o), diag_(d) {}

    bool run() {
        nextConst_ = layoutUniforms(p_);
        int n = static_cast<int>(p_.insts.size());
        plan_.assign(n, Plan());
        // Readers, each instruction counted once however many lanes it takes.
        uses_.assign(n, 0);
        for (const Inst& in : p_.insts) {
            if (in.dead) continue;
            for (int k = 0; k < in.nsrc; ++k) {
                bool seen = false;
                for (int j = 0; j < k; ++j)
                    if (in.src[j].v == in.src[k].v) seen = true;
                if (!seen) ++uses_[in.src[k].v];
            }
        }
        try {
            checkInputs();
            assignStages();
            planValues();
            allocate();
            emitAll();
        } catch (Fail&) {
            return false;
        }
        return true;
    }

  private:
    struct Fail {};
    [[noreturn]] void fail(int line, int code, const std::string& t) {
        diag_.error(line, code, t);
        throw Fail{};
    }

    const Inst& at(int v) const { return p_.insts[v]; }

    void checkInputs() {
        for (const Inst& in : p_.insts) {
            if (in.dead || in.op != Op::Input) continue;
            const std::string& why = p_.unavailable[in.row];
            if (!why.empty()) fail(in.line, kErrSemantic, why);
        }
    }

    // Each sampler takes the texture unit of the coordinate set it is read with.
    void assignStages() {
        std::string stageOwner[kMaxTex];
        int stageSampler[kMaxTex] = {-1, -1, -1, -1};
        for (int i = 0; i < static_cast<int>(p_.insts.size()); ++i) {
            const Inst& in = at(i);
            if (in.dead || in.op != Op::Tex) continue;
            UniformInfo& u = p_.uniforms[in.index];
            const Src& c = in.src[0];
            const Inst& ci = at(c.v);
            if (ci.op != Op::Input || ci.index < 0 || ci.index >= kMaxTex || c.neg ||
                c.swz[0] != 0 || c.swz[1] != 1)
                fail(in.line, kErrSampler,
                     "sampler \"" + u.name +
                         "\" must be read with unchanged TEXCOORDn coordinates in profile dx8ps "
                         "(tex tN samples texture unit N at texture coordinates N)");
            int stage = ci.index;
            if (u.sampler >= 0 && u.sampler != stage)
                fail(in.line, kErrSampler,
                     "sampler \"" + u.name + "\" is bound to texture unit " +
                         std::to_string(u.sampler) + " but read with texture coordinate set " +
                         std::to_string(stage) + "; dx8ps reads unit N only with set N");
            if (u.reg >= 0 && u.reg != stage)
                fail(in.line, kErrSampler,
                     "sampler \"" + u.name + "\" is read with texture coordinate sets " +
                         std::to_string(u.reg) + " and " + std::to_string(stage) +
                         "; dx8ps reads unit N only with set N");
            if (stageSampler[stage] >= 0 && stageSampler[stage] != in.index)
                fail(in.line, kErrSampler,
                     "samplers \"" + stageOwner[stage] + "\" and \"" + u.name +
                         "\" are both read with texture coordinate set " + std::to_string(stage));
            u.reg = stage;
            stageSampler[stage] = in.index;
            stageOwner[stage] = u.name;
            stageTex_[stage] = true;
        }
    }

    static bool isScalarConst(const IrProgram& p, const Src& s, int lanes, float v) {
        if (!isConst(p, s)) return false;
        for (int k = 0; k < lanes; ++k)
            if (constLane(p, s, k) != v) return false;
        return true;
    }

    // The register-bearing value a computed value's result lives in.
    int leader(int v) const {
        while (plan_[v].kind == Kind::Alias)
            v = plan_[v].base;
        return v;
    }

    bool identitySrc(const Src& s, int lanes) const {
        if (s.neg) return false;
        for (int k = 0; k < lanes; ++k)
            if (s.swz[k] != k) return false;
        return true;
    }

    void planValues() {
        int n = static_cast<int>(p_.insts.size());
        // 2x-1 written as (x*2)-1: the multiply is folded into the _bx2 of its reader.
        for (int i = 0; i < n; ++i) {
            const Inst& in = at(i);
            if (in.dead || in.op != Op::Add) continue;
            for (int k = 0; k < 2; ++k) {
                const Src& m = in.src[k];
                if (!isScalarConst(p_, in.src[1 - k], in.width, -1) || m.neg) continue;
                const Inst& mi = at(m.v);
                if (mi.op != Op::Mul || uses_[m.v] != 1) continue;
                for (int j = 0; j < 2; ++j) {
                    if (!isScalarConst(p_, mi.src[1 - j], mi.width, 2)) continue;
                    plan_[m.v].kind = Kind::Folded;
                    plan_[i].kind = Kind::ModOf;
                    plan_[i].mod = Mod::Bx2;
                    Src b = mi.src[j];
                    for (int q = 0; q < 4; ++q)
                        b.swz[q] = mi.src[j].swz[m.swz[q] & 3];
                    plan_[i].modSrc = b;
                    break;
                }
                if (plan_[i].kind == Kind::ModOf) break;
            }
        }
        for (int i = 0; i < n; ++i) {
            const Inst& in = at(i);
            Plan& pl = plan_[i];
            if (in.dead || pl.kind != Kind::None) continue;
            switch (in.op) {
            case Op::Const:
                pl.kind = Kind::RegFile;
                pl.file = 'c';
                continue;
            case Op::Uniform:
                pl.kind = Kind::RegFile;
                pl.file = 'c';
                pl.reg = p_.uniforms[in.index].reg + in.row;
                continue;
            case Op::Input:
                pl.kind = Kind::RegFile;
                if (in.index >= kPsInColor0) {
                    pl.file = 'v';
                    pl.reg = in.index - kPsInColor0;
                } else {
                    pl.file = 't';
                    pl.reg = in.index;
                }
                continue;
            case Op::Tex:
                pl.kind = Kind::RegFile;
                pl.file = 't';
                pl.reg = p_.uniforms[in.index].reg;
                continue;
            case Op::Output:
            case Op::Kill:
                continue;
            default:
                break;
            }
            if (in.op == Op::Sat) {
                // Through a scale already folded too: the hardware scales
                // before it saturates, as mul_x2_sat.
                int b = in.src[0].v;
                int l = leader(b);
                if (plan_[l].kind == Kind::Computed && uses_[b] == 1 && !plan_[l].sat &&
                    identitySrc(in.src[0], in.width)) {
                    plan_[l].sat = true;
                    pl.kind = Kind::Alias;
                    pl.base = b;
                    continue;
                }
            }
            if (in.op == Op::Mul) {
                bool done = false;
                for (int k = 0; k < 2 && !done; ++k) {
                    for (float f : {2.f, 4.f, 0.5f}) {
                        if (!isScalarConst(p_, in.src[1 - k], in.width, f)) continue;
                        int b = in.src[k].v;
                        if (plan_[b].kind == Kind::Computed && uses_[b] == 1 &&
                            plan_[b].scale == 1 && !plan_[b].sat &&
                            identitySrc(in.src[k], in.width)) {
                            plan_[b].scale = f;
                            pl.kind = Kind::Alias;
                            pl.base = b;
                        } else {
                            pl.kind = Kind::Computed;
                            pl.scaleMov = true;
                            pl.scale = f;
                            pl.modSrc = in.src[k];
                        }
                        done = true;
                        break;
                    }
                }
                if (done) continue;
            }
            if (in.op == Op::Add) {
                for (int k = 0; k < 2; ++k) {
                    const Src& o = in.src[1 - k];
                    const Src& x = in.src[k];
                    if (isScalarConst(p_, o, in.width, 1) && x.neg && !isConst(p_, x)) {
                        pl.kind = Kind::ModOf;
                        pl.mod = Mod::Invert;
                        pl.modSrc = x;
                        pl.modSrc.neg = false;
                        break;
                    }
                    if (isScalarConst(p_, o, in.width, -0.5f) && !x.neg && !isConst(p_, x)) {
                        pl.kind = Kind::ModOf;
                        pl.mod = Mod::Bias;
                        pl.modSrc = x;
                        break;
                    }
                }
                if (pl.kind == Kind::ModOf) {
                    const Plan& b = plan_[pl.modSrc.v];
                    if (b.kind == Kind::ModOf || b.kind == Kind::Folded)
                        pl.kind = Kind::None;
                    else
                        continue;
                }
            }
            switch (in.op) {
            case Op::Mov:
            case Op::Add:
            case Op::Mul:
            case Op::Mad:
            case Op::Dp3:
            case Op::Lrp:
            case Op::Sat:
            case Op::Compose:
            case Op::Cnd:
                pl.kind = Kind::Computed;
                break;
            default:
                fail(in.line, kErrProfile,
                     std::string(opName(in.op)) + " is not available in profile dx8ps");
            }
        }
        for (int i = 0; i < n; ++i)
            if (!at(i).dead && at(i).op == Op::Compose && plan_[i].kind == Kind::Computed)
                if (!deferAlpha(i)) buildInPlace(i);
        checkScaledTerms();
        checkPartialSums();
    }

    // A sum stored in a register before another term is added to it is
    // clamped there; the optimiser halves the partial sums of a chain where
    // it can, and what is left cannot be computed exactly.
    void checkPartialSums() {
        int n = static_cast<int>(p_.insts.size());
        for (int j = 0; j < n; ++j) {
            const Inst& t = at(j);
            if (t.dead || (t.op != Op::Add && t.op != Op::Mad)) continue;
            if (t.op == Op::Add && t.src[0].v == t.src[1].v) continue;
            for (int k = t.op == Op::Add ? 0 : 2; k < t.nsrc; ++k) {
                int i = t.src[k].v;
                if (at(i).op != Op::Add || at(i).stored || plan_[i].kind != Kind::Computed)
                    continue;
                Src whole = t.src[k];
                whole.neg = false;
                if (pixelSumRange(p_, whole).inUnit()) continue;
                fail(t.line, kErrProfile,
                     "this expression cannot be computed exactly in profile dx8ps: a partial sum "
                     "would be clamped to [-1, 1] before a term is added to it");
            }
        }
    }

    // A value scaled by 2 or 4 as a modifier is clamped as it is stored, so a
    // sum that reads it would add to the clamped value where the source adds
    // to the scaled one. The optimiser moves such scales after the sum where it
    // can; what is left cannot be computed exactly.
    void checkScaledTerms() {
        int n = static_cast<int>(p_.insts.size());
        for (int i = 0; i < n; ++i) {
            const Inst& in = at(i);
            const Plan& pl = plan_[i];
            if (in.dead || in.op != Op::Mul) continue;
            float f = 1;
            Src unscaled;
            if (pl.kind == Kind::Alias) {
                f = plan_[leader(i)].scale;
                unscaled = in.src[isScalarConst(p_, in.src[0], in.width, f) ? 1 : 0];
            } else if (pl.kind == Kind::Computed && pl.scaleMov) {
                f = pl.scale;
                unscaled = pl.modSrc;
            }
            if (f != 2 && f != 4) continue;
            Range r = pixelRange(p_, unscaled);
            if (r.lo * f >= -1 && r.hi * f <= 1) continue;
            for (int j = i + 1; j < n; ++j) {
                const Inst& t = at(j);
                if (t.dead) continue;
                // A product by a constant inside a multiply-add is a term too.
                bool term = (t.op == Op::Add && (t.src[0].v == i || t.src[1].v == i)) ||
                            (t.op == Op::Mad && t.src[2].v == i);
                for (int k = 0; k < 2 && t.op == Op::Mad; ++k)
                    if (t.src[k].v == i && isConst(p_, t.src[1 - k])) term = true;
                if (term)
                    fail(t.line, kErrProfile,
                         "this expression cannot be computed exactly in profile dx8ps: a value "
                         "scaled by " +
                             formatNumber(f) +
                             " would be clamped to [-1, 1] before a term is added to it");
            }
        }
    }

    // The alpha of a colour/alpha compose, computed for it alone by an
    // instruction the alpha pipe has, is computed at the compose.
    bool deferAlpha(int i) {
        const Inst& in = at(i);
        const Plan& pl = plan_[i];
        if (in.width != 4 || in.nsrc != 4 || pl.sat || pl.scale != 1) return false;
        const Src& a = in.src[3];
        // Through the saturate or scale folded into it.
        int v = a.v;
        for (int w = v;; w = plan_[w].base) {
            if (uses_[w] != 1) return false;
            if (plan_[w].kind != Kind::Alias) break;
        }
        v = leader(v);
        if (a.neg || plan_[v].kind != Kind::Computed) return false;
        const Inst& d = at(v);
        if (d.width != 1 && ((a.swz[0] & 3) != 3 || v != a.v)) return false;
        switch (d.op) {
        case Op::Mov:
        case Op::Add:
        case Op::Mul:
        case Op::Mad:
        case Op::Lrp:
        case Op::Sat:
            break;
        default:
            return false;
        }
        for (int k = 0; k < 3; ++k)
            if (in.src[k].v == a.v || leader(in.src[k].v) == v) return false;
        plan_[v].kind = Kind::Deferred;
        plan_[v].base = i;
        return true;
    }

    // Where an instruction runs: a deferred alpha runs at its compose.
    int position(int j) const { return plan_[j].kind == Kind::Deferred ? plan_[j].base : j; }

    // float4(X.rgb, Y.a) where Y is computed and read by nothing after X:
    // X writes the colour of Y's register and the compose costs nothing.
    void buildInPlace(int i) {
        const Inst& in = at(i);
        const Plan& pl = plan_[i];
        if (in.width != 4 || in.nsrc != 4 || pl.sat || pl.scale != 1) return;
        const Src& a = in.src[3];
        int y = a.v;
        if (a.neg || plan_[y].kind != Kind::Computed || plan_[y].inPlace) return;
        if (!replicated(y) && (at(y).width != 4 || (a.swz[0] & 3) != 3)) return;
        int x0 = in.src[0].v;
        for (int k = 0; k < 3; ++k)
            if (in.src[k].v != x0 || in.src[k].neg || in.src[k].swz[0] != k) return;
        // Through the saturate or scale folded into it.
        for (int w = x0;; w = plan_[w].base) {
            if (uses_[w] != 1) return;
            if (plan_[w].kind != Kind::Alias) break;
        }
        int x = leader(x0);
        const Inst& xd = at(x);
        if (x <= y || plan_[x].kind != Kind::Computed || xd.op == Op::Compose || xd.op == Op::Cnd ||
            xd.width < 3 || plan_[x].inPlace)
            return;
        for (int j = 0; j < static_cast<int>(p_.insts.size()); ++j) {
            const Inst& r = at(j);
            if (r.dead || j == i || position(j) <= x) continue;
            Kind k = plan_[j].kind;
            if (k == Kind::Alias || k == Kind::ModOf || k == Kind::Folded) continue;
            for (int s = 0; s < r.nsrc; ++s) {
                int v = r.src[s].v;
                if (plan_[v].kind == Kind::ModOf) v = plan_[v].modSrc.v;
                if (leader(v) == y) return;
            }
        }
        plan_[i].inPlace = true;
        plan_[i].base = y;
        plan_[x].inPlace = true;
        plan_[x].base = y;
    }

    // ---- operands ---------------------------------------------------------

    int lanesRead(const Inst& in, int k) const { return usedLanes(in, k); }

    // Whether value v holds one number in all four lanes (ps.1.1 writes every
    // lane, so a one-lane result computed from replicated operands does).
    bool replicated(int v) const {
        const Inst& d = at(v);
        if (d.op == Op::Dp3) return true;
        return d.width == 1 && plan_[v].kind == Kind::Computed;
    }

    Operand operand(const Src& s0, int lanes, int line) {
        Src s = s0;
        Operand o;
        o.neg = s.neg;
        int v = s.v;
        if (plan_[v].kind == Kind::ModOf) {
            const Plan& m = plan_[v];
            Src b = m.modSrc;
            Src c;
            c.v = b.v;
            for (int k = 0; k < 4; ++k)
                c.swz[k] = b.swz[s.swz[k] & 3];
            c.neg = b.neg;
            o.mod = m.mod;
            if (c.neg)
                fail(line, kErrProfile, "this combination of modifiers cannot be written in dx8ps");
            s = c;
            v = s.v;
            if (o.mod == Mod::Invert && o.neg)
                fail(line, kErrProfile, "-(1-x) cannot be written as one dx8ps source");
        }
        v = leader(v);
        const Plan& pl = plan_[v];
        const Inst& d = at(v);
        if (pl.kind == Kind::RegFile) {
            o.file = pl.file;
            o.reg = pl.reg;
            if (d.op == Op::Const) {
                o.reg = literal(s, lanes, line);
                o.neg = false;
                o.alpha = false;
                return o;
            }
        } else if (pl.kind == Kind::Computed) {
            o.file = 'r';
            o.reg = groups_[pl.group].reg;
        } else {
            fail(line, kErrProfile, "internal: value without register in dx8ps");
        }
        if (replicated(v) ||
            (d.op == Op::Uniform && d.width == 1 && (s.swz[0] & 3) == 3 && lanes == 1)) {
            o.alpha = d.op == Op::Uniform;
            return o;
        }
        bool identity = true, alpha = true;
        for (int k = 0; k < lanes; ++k) {
            if (s.swz[k] != k) identity = false;
            if (s.swz[k] != 3) alpha = false;
        }
        // One lane read as a whole register is its first lane only where the
        // register holds one number: a single lane of a vector must be .a.
        if (identity && lanes > 1) return o;
        if (alpha) {
            o.alpha = true;
            return o;
        }
        fail(line, kErrProfile,
             "profile dx8ps can read a single lane only as alpha (.a); swizzle not supported here");
    }

    int literal(const Src& s, int lanes, int line) {
        std::array<float, 4> v;
        for (int k = 0; k < 4; ++k)
            v[k] = constLane(p_, s, std::min(k, lanes - 1));
        if (lanes == 1) v[1] = v[2] = v[3] = v[0];
        for (float f : v)
            if (f < -1 || f > 1)
                fail(line, kErrLimit,
                     "constant " + formatNumber(f) + " is outside [-1, 1], the range of dx8ps");
        for (auto& c : out_.consts)
            if (c.second == v) return c.first;
        if (nextConst_ >= kConstRegs)
            fail(line, kErrLimit, "the program needs more than the 8 constant registers of dx8ps");
        out_.consts.push_back({nextConst_, v});
        return nextConst_++;
    }

    // ---- registers --------------------------------------------------------

    struct Group {
        int start, end, reg;
    };

    void touch(int v, int when) {
        if (v < 0) return;
        if (plan_[v].kind == Kind::ModOf) v = plan_[v].modSrc.v;
        v = leader(v);
        if (plan_[v].kind == Kind::Computed) {
            Group& g = groups_[plan_[v].group];
            g.end = std::max(g.end, when);
        }
    }

    void allocate() {
        int n = static_cast<int>(p_.insts.size());
        for (int i = 0; i < n; ++i) {
            if (at(i).dead || plan_[i].kind != Kind::Computed) continue;
            if (plan_[i].inPlace) {
                plan_[i].group = plan_[plan_[i].base].group;
                continue;
            }
            plan_[i].group = static_cast<int>(groups_.size());
            groups_.push_back({i, i, -1});
        }
        int result = -1;
        for (int i = 0; i < n; ++i) {
            const Inst& in = at(i);
            if (in.dead || plan_[i].kind == Kind::Folded || plan_[i].kind == Kind::ModOf ||
                plan_[i].kind == Kind::Alias)
                continue;
            // A deferred alpha reads its operands where its compose is.
            int when = plan_[i].kind == Kind::Deferred ? plan_[i].base : i;
            if (plan_[i].scaleMov)
                touch(plan_[i].modSrc.v, when);
            else
                for (int k = 0; k < in.nsrc; ++k)
                    touch(in.src[k].v, when);
            if (in.op == Op::Output) outputAt_ = i;
        }
        if (outputAt_ < 0) fail(1, kErrSemantic, "the pixel program writes no colour");
        const Src& os = at(outputAt_).src[0];
        int ov = os.v;
        if (plan_[ov].kind != Kind::ModOf && !os.neg &&
            (identitySrc(os, 4) || replicated(leader(ov)))) {
            int l = leader(ov);
            if (plan_[l].kind == Kind::Computed) result = plan_[l].group;
        }
        // cnd reads its condition from r0.a. A condition computed for it
        // alone is computed there; any other is moved there just before it,
        // and nothing may live in r0 across that cnd.
        size_t held = groups_.size();
        auto overlap = [](const Group& a, const Group& b) {
            return a.start < b.end && b.start < a.end;
        };
        condInR0_.assign(n, false);
        for (int i = 0; i < n; ++i) {
            if (at(i).dead || at(i).op != Op::Cnd || plan_[i].kind != Kind::Computed) continue;
            const Src c = laneOf(at(i).src[0], 0);
            int l = leader(c.v);
            bool own = plan_[c.v].kind != Kind::ModOf && !c.neg &&
                       plan_[l].kind == Kind::Computed && !plan_[l].inPlace &&
                       (replicated(l) || (c.swz[0] & 3) == 3);
            if (own) {
                Group& g = groups_[plan_[l].group];
                own = g.end == i && g.reg < 0 && (result < 0 || !overlap(g, groups_[result]));
                for (const Group& o : groups_)
                    if (own && &o != &g && o.reg == 0 && overlap(o, g)) own = false;
                if (own) {
                    g.reg = 0;
                    condInR0_[i] = true;
                    continue;
                }
            }
            groups_.push_back({i - 1, i, 0});
        }
        auto clashes = [&](const Group& g) {
            for (size_t h = held; h < groups_.size(); ++h)
                if (groups_[h].start < g.end && g.start < groups_[h].end) return true;
            return false;
        };
        if (result >= 0 && clashes(groups_[result])) result = -1;
        if (result < 0) finalMov_ = true;
        // The result must end in r0: colour its group first, then the rest.
        if (result >= 0) groups_[result].reg = 0;
        for (size_t gi = 0; gi < groups_.size(); ++gi) {
            Group& g = groups_[gi];
            if (g.reg >= 0) continue;
            for (int r = 0; r < kTemps && g.reg < 0; ++r) {
                bool clash = false;
                for (const Group& o : groups_)
                    if (&o != &g && o.reg == r && o.start < g.end && g.start < o.end) clash = true;
                if (!clash) g.reg = r;
            }
            if (g.reg < 0)
                fail(at(g.start).line, kErrLimit,
                     "the program needs more than the 2 temporary registers of dx8ps");
        }
    }

    // ---- emission ---------------------------------------------------------

    void emitAll() {
        std::vector<std::string> texLines;
        int n = static_cast<int>(p_.insts.size());
        bool coordRead[kMaxTex] = {false, false, false, false};
        int coordLine[kMaxTex] = {1, 1, 1, 1};
        for (int i = 0; i < n; ++i) {
            const Inst& in = at(i);
            if (in.dead || in.op != Op::Input || in.index < 0 || in.index >= kMaxTex) continue;
            coordLine[in.index] = in.line;
            // An input read other than as tex2D coordinates becomes texcoord tN.
            for (int j = 0; j < n; ++j) {
                const Inst& r = at(j);
                if (r.dead || r.op == Op::Tex || r.op == Op::Kill) continue;
                for (int k = 0; k < r.nsrc; ++k)
                    if (r.src[k].v == i) coordRead[in.index] = true;
                if (plan_[j].kind == Kind::ModOf && plan_[j].modSrc.v == i)
                    coordRead[in.index] = true;
            }
        }
        for (int s = 0; s < kMaxTex; ++s) {
            if (stageTex_[s] && coordRead[s])
                fail(coordLine[s], kErrSampler,
                     "texture coordinate set " + std::to_string(s) +
                         " is both sampled and read as a value; dx8ps cannot do both");
            if (stageTex_[s])
                texLines.push_back("tex t" + std::to_string(s));
            else if (coordRead[s])
                texLines.push_back("texcoord t" + std::to_string(s));
        }
        // clip(): texkill tN tests the coordinates of set N, whatever tN holds.
        bool killed[kMaxTex] = {false, false, false, false};
        for (int i = 0; i < n; ++i) {
            const Inst& in = at(i);
            if (in.dead || in.op != Op::Kill) continue;
            int set = at(in.src[0].v).index;
            if (killed[set]) continue;
            killed[set] = true;
            texLines.push_back("texkill t" + std::to_string(set));
            if (texLines.size() > static_cast<size_t>(kMaxTex))
                fail(in.line, kErrLimit,
                     "the program needs more than the " + std::to_string(kMaxTex) +
                         " texture instructions of ps.1.1");
        }
        out_.texture = static_cast<int>(texLines.size());
        std::vector<Emitted> code;
        for (int i = 0; i < n; ++i) {
            const Inst& in = at(i);
            const Plan& pl = plan_[i];
            if (in.dead || pl.kind != Kind::Computed) continue;
            if (in.op == Op::Compose && pl.inPlace) continue;
            if (in.op == Op::Compose && !pl.scaleMov) {
                compose(i, code);
                continue;
            }
            if (in.op == Op::Cnd && !condInR0_[i]) {
                // cnd decides on r0.a; the allocator kept r0 free across it.
                Emitted m;
                m.op = "mov";
                m.reg = 0;
                m.dst = "r0.a";
                m.mask = 0x8;
                m.ops.push_back(operand(laneOf(in.src[0], 0), 4, in.line));
                m.line = in.line;
                code.push_back(m);
            }
            Emitted e = build(i, groups_[pl.group].reg);
            if (pl.inPlace) {
                e.dst += ".rgb";
                e.mask = 0x7;
            }
            code.push_back(e);
        }
        if (finalMov_) {
            const Inst& o = at(outputAt_);
            Emitted e;
            e.op = "mov";
            e.dst = "r0";
            e.ops.push_back(operand(o.src[0], o.width, o.line));
            code.push_back(e);
        }
        finish(texLines, code);
    }

    // The instruction of computed value i, written to register `reg`.
    Emitted build(int i, int reg) {
        const Inst& in = at(i);
        const Plan& pl = plan_[i];
        std::string base;
        std::vector<Operand> ops;
        {
            if (pl.scaleMov) {
                base = "mov";
                ops.push_back(operand(pl.modSrc, in.width, in.line));
            } else {
                switch (in.op) {
                case Op::Mov:
                    base = "mov";
                    break;
                case Op::Add:
                    base = "add";
                    break;
                case Op::Mul:
                    base = "mul";
                    break;
                case Op::Mad:
                    base = "mad";
                    break;
                case Op::Dp3:
                    base = "dp3";
                    break;
                case Op::Lrp:
                    base = "lrp";
                    break;
                case Op::Sat:
                    base = "mov";
                    break;
                case Op::Cnd:
                    base = "cnd";
                    break;
                default:
                    fail(in.line, kErrProfile,
                         std::string(opName(in.op)) + " is not available in profile dx8ps");
                }
                for (int k = 0; k < in.nsrc; ++k) {
                    if (in.op == Op::Cnd && k == 0) {
                        // Moved into r0.a just before; see emitAll.
                        Operand c;
                        c.file = 'r';
                        c.reg = 0;
                        c.alpha = true;
                        ops.push_back(c);
                        continue;
                    }
                    ops.push_back(operand(in.src[k], lanesRead(in, k), in.line));
                }
            }
            Emitted e;
            e.op = base + modifiers(pl, in.op == Op::Sat);
            e.reg = reg;
            e.dst = "r" + std::to_string(e.reg);
            e.ops = ops;
            e.line = in.line;
            return e;
        }
    }

    void finish(const std::vector<std::string>& texLines, const std::vector<Emitted>& code) {
        int slots = 0;
        int line = at(outputAt_).line;
        for (const Emitted& e : code) {
            if (e.coissue) continue;
            // The message points at the source of the first instruction over the limit.
            if (++slots == kMaxArith + 1 && e.line > 0) line = e.line;
        }
        out_.arithmetic = slots;
        if (out_.texture > kMaxTex)
            fail(line, kErrLimit,
                 "the program needs " + std::to_string(out_.texture) +
                     " texture instructions; dx8ps allows 4");
        if (slots > kMaxArith)
            fail(line, kErrLimit,
                 "the program needs " + std::to_string(slots) +
                     " arithmetic instructions; profile dx8ps allows 8");
        out_.lines.push_back("ps.1.1");
        for (const std::string& t : texLines)
            out_.lines.push_back(t);
        for (const Emitted& e : code) {
            std::string l = (e.coissue ? "+" : "") + e.op + " " + e.dst;
            for (const Operand& o : e.ops)
                l += ", " + o.text();
            out_.lines.push_back(l);
        }
    }

    static std::string modifiers(const Plan& pl, bool forceSat) {
        std::string m;
        if (pl.scale == 2) m += "_x2";
        if (pl.scale == 4) m += "_x4";
        if (pl.scale == 0.5f) m += "_d2";
        if (pl.sat || forceSat) m += "_sat";
        return m;
    }

    // Only the colour/alpha split can be built: .rgb from one value and .a
    // from another, as a co-issued pair.
    void compose(int i, std::vector<Emitted>& code) {
        const Inst& in = at(i);
        const Plan& pl = plan_[i];
        bool ok = in.width == 4;
        for (int k = 1; k < 3 && ok; ++k)
            if (in.src[k].v != in.src[0].v || in.src[k].neg != in.src[0].neg) ok = false;
        Src rgb = in.src[0];
        for (int k = 0; k < 3 && ok; ++k)
            rgb.swz[k] = in.src[k].swz[0];
        rgb.swz[3] = rgb.swz[2];
        if (ok && !(rgb.swz[0] == 0 && rgb.swz[1] == 1 && rgb.swz[2] == 2)) ok = false;
        if (!ok)
            fail(in.line, kErrProfile,
                 "profile dx8ps can build a vector only from .rgb of one value and .a of another");
        Src rgbFull = rgb;
        rgbFull.swz[3] = 3;
        Src a = laneOf(in.src[3], 0);
        // When the colour part already sits in the result register only the
        // alpha is written, co-issued with the instruction that computed the
        // colour when that was the last one.
        int reg = groups_[pl.group].reg;
        Operand rgbOp = operand(rgbFull, 3, in.line);
        Emitted alpha;
        bool deferred = plan_[leader(a.v)].kind == Kind::Deferred;
        if (deferred) {
            alpha = build(leader(a.v), reg);
        } else {
            alpha.op = "mov";
            alpha.ops.push_back(operand(a, 1, in.line));
        }
        alpha.reg = reg;
        alpha.dst = "r" + std::to_string(reg) + ".a";
        alpha.line = in.line;
        if (rgbOp.file == 'r' && rgbOp.reg == reg && rgbOp.mod == Mod::None && !rgbOp.neg &&
            !rgbOp.alpha && !pl.sat && pl.scale == 1) {
            Emitted e2 = alpha;
            // Co-issued, the colour instruction no longer writes the alpha
            // of its register, so the alpha must not read it.
            bool readsPrev = false;
            for (const Operand& o : e2.ops)
                if (o.file == 'r' && o.reg == reg) readsPrev = true;
            if (!code.empty() && code.back().reg == reg && code.back().mask == 0xF &&
                !code.back().coissue && !readsPrev &&
                code.back().dst == "r" + std::to_string(reg)) {
                code.back().dst += ".rgb";
                code.back().mask = 0x7;
                e2.coissue = true;
            }
            code.push_back(e2);
            return;
        }
        Emitted e1;
        e1.op = "mov" + modifiers(pl, false);
        e1.reg = groups_[pl.group].reg;
        e1.dst = "r" + std::to_string(e1.reg) + ".rgb";
        e1.ops.push_back(operand(rgbFull, 3, in.line));
        Emitted e2 = alpha;
        if (!deferred) e2.op = e1.op;
        e2.coissue = true;
        code.push_back(e1);
        code.push_back(e2);
    }

    IrProgram& p_;
    AsmProgram& out_;
    Diagnostics& diag_;
    std::vector<Plan> plan_;
    std::vector<int> uses_;
    std::vector<Group> groups_;
    std::vector<bool> condInR0_; // a cnd whose condition is computed in r0
    bool stageTex_[kMaxTex] = {false, false, false, false};
    int nextConst_ = 0;
    int outputAt_ = -1;
    bool finalMov_ = false;
};

} // namespace

bool generatePs(IrProgram& prog, AsmProgram& out, Diagnostics& diag) {
    PsGen g(prog, out, diag);
    return g.run();
}

} // namespace cgc
