// vs.1.1 code generation for profile dx8vs.
#include <algorithm>
#include <map>

#include "codegen.h"
#include "opt.h"

namespace cgc {

namespace {

// The register file limits of vs.1.1. allocate and scratch hand out r0 to r11, and literalFor
// stops before c96. The numbers 12 and 96 are also spelled out in the error texts, so a change
// here has to be made there too.
const int kTemps = 12;
const int kConstRegs = 96;
const int kMaxSlots = 128;

// Codes 0 to 12 index the table; any other code yields a placeholder name instead of reading past
// its end.
const char* outName(int code) {
    static const char* kNames[] = {"oPos", "oD0", "oD1", "oT0", "oT1",  "oT2", "oT3",
                                   "oT4",  "oT5", "oT6", "oT7", "oPts", "oFog"};
    return code >= 0 && code < 13 ? kNames[code] : "o?";
}

// Where the result of one IR instruction is written. A value computed in place for a compose gets
// a copy of the compose's home with its own mask, so several values can share one group or one
// output register.
struct Home {
    enum Kind { None, Temp, Out } kind = None;
    int group = -1;       // temp group
    int out = 0;          // output register code
    int mask = 0;         // lanes written, bit k for lane k
    bool shifted = false; // a one-lane value written into lane `lane` of its group
    int lane = 0;
    std::vector<int> extraOuts; // further output registers that get the same instruction
};

// One source operand as it will be printed. Sign and swizzle stay separate from the register, so
// fixPorts can swap in a temporary without touching them.
struct Operand {
    char file = 'r'; // r, v, c
    int reg = 0;
    std::string swz;
    bool neg = false;
    std::string rel; // a relative constant, c[a0.x+n], in place of file and reg
    std::string text() const {
        return std::string(neg ? "-" : "") + (rel.empty() ? file + std::to_string(reg) : rel) + swz;
    }
};

// Positions outside `care` (bit k for position k) are not read by the
// instruction; they take the last lane that is, so short swizzles stay short.
std::string swizzleText(const int in[4], int care) {
    // Unread positions keep their own index while the read ones are in identity order, so that the
    // whole swizzle can be dropped. With care 0x3, reads of lanes 0,1 give no swizzle, while reads
    // of lanes 1,0 give .yxxx.
    int lanes[4];
    int last = -1;
    for (int k = 0; k < 4; ++k) {
        if (care & (1 << k)) last = in[k];
        lanes[k] = in[k];
    }
    for (int k = 0; k < 4; ++k) {
        if (care & (1 << k)) continue;
        bool identitySoFar = true;
        for (int j = 0; j < 4; ++j)
            if ((care & (1 << j)) && in[j] != j) identitySoFar = false;
        lanes[k] = identitySoFar ? k : (last < 0 ? 0 : last);
    }
    if (lanes[0] == 0 && lanes[1] == 1 && lanes[2] == 2 && lanes[3] == 3) return "";
    // One letter stands for a replicated lane: 2,2,2,2 prints as .z.
    if (lanes[0] == lanes[1] && lanes[1] == lanes[2] && lanes[2] == lanes[3])
        return std::string(".") + "xyzw"[lanes[0]];
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
        s += "xyzw"[lanes[k]];
    return s;
}

// A full mask is left out, as the assembler takes that to mean all lanes; 0x5 prints as .xz.
std::string maskText(int mask) {
    if (mask == 0xF) return "";
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
        if (mask & (1 << k)) s += "xyzw"[k];
    return s;
}

// True for values whose own instruction can write to a chosen destination. UniformRel counts as
// one, so a caller that must keep it out tests for it separately.
bool isArith(Op op) {
    return op != Op::Const && op != Op::Input && op != Op::Uniform && op != Op::Output &&
           op != Op::Compose && op != Op::Tex;
}

// Generates the assembly in passes over the IR. run records who reads each value, planHomes
// decides which values go straight to outputs, share a compose's register or need a temporary,
// allocate maps the temporary groups to registers, and emitAll prints the instructions in IR
// order. Read-port conflicts show up only while printing, so hoistPorts runs last and may repeat
// allocation and emission. The passes depend on this order, as each uses the tables filled by the
// one before.
class VsGen {
  public:
    VsGen(IrProgram& p, AsmProgram& o, Diagnostics& d) : p_(p), out_(o), diag_(d) {}

    bool run() {
        firstLiteral_ = layoutUniforms(p_);
        nextLiteral_ = firstLiteral_;
        int n = static_cast<int>(p_.insts.size());
        homes_.assign(n, Home());
        readers_.assign(n, {});
        for (int i = 0; i < n; ++i) {
            const Inst& in = p_.insts[i];
            if (in.dead) continue;
            for (int k = 0; k < in.nsrc; ++k) {
                auto& r = readers_[in.src[k].v];
                // An instruction that reads a value through several sources is listed once. The
                // outer loop runs upward, so comparing with the last entry is enough and each list
                // is ascending. singleReader relies on this.
                if (r.empty() || r.back() != i) r.push_back(i);
            }
        }
        // fail has already reported the error when it unwinds to here. The output may then hold
        // partly written code.
        try {
            planHomes();
            allocate();
            emitAll();
        } catch (Fail&) {
            return false;
        }
        hoistPorts();
        // The vs.1.1 header line takes no instruction slot: 129 lines are 128 instructions, which
        // still fit.
        out_.arithmetic = static_cast<int>(out_.lines.size()) - 1;
        if (out_.arithmetic > kMaxSlots) {
            diag_.error(1, kErrLimit,
                        "the program needs " + std::to_string(out_.arithmetic) +
                            " instructions; vs.1.1 allows " + std::to_string(kMaxSlots));
            return false;
        }
        return true;
    }

  private:
    struct Fail {};
    [[noreturn]] void fail(int line, int code, const std::string& t) {
        // Silent during the second emission, where running out of registers means falling back to
        // the first code and is no error of the program.
        if (!quiet_) diag_.error(line, code, t);
        throw Fail{};
    }

    void emitAll() {
        // The second emission starts with nothing loaded in a0.x. Keeping the state of the first
        // could drop a load that the new code needs.
        a0Valid_ = false;
        out_.lines.push_back("vs.1.1");
        for (int i = 0; i < static_cast<int>(p_.insts.size()); ++i)
            if (!p_.insts[i].dead) emit(i);
    }

    // A register read through a temporary by several instructions, because
    // each already reads another of its file, is copied once and kept.
    struct Hoist {
        char file;
        int reg;
        int first, last; // instructions that read the copy
        int group = -1;
        // Set once the copy has been emitted, so later readers reuse it.
        bool moved = false;
    };

    void hoistPorts() {
        std::vector<Hoist> hoists;
        for (const PortFix& f : fixes_) {
            bool found = false;
            for (Hoist& h : hoists)
                if (h.file == f.file && h.reg == f.reg) {
                    // Fixes were recorded in emission order, so the first one met for a register
                    // gives the start of the range and later ones extend it.
                    h.last = std::max(h.last, f.inst);
                    found = true;
                }
            if (!found) hoists.push_back({f.file, f.reg, f.inst, f.inst});
        }
        std::vector<Hoist> kept;
        for (const Hoist& h : hoists) {
            int uses = 0;
            for (const PortFix& f : fixes_)
                if (f.file == h.file && f.reg == h.reg) ++uses;
            // A register moved once gains nothing from a kept copy. One moved for three
            // instructions costs three moves now and a single one when hoisted.
            if (uses > 1) kept.push_back(h);
        }
        if (kept.empty()) return;
        // Again with the copies held in temporaries of their own; when the
        // temporaries do not stretch that far, the first code stands.
        AsmProgram saved = out_;
        std::vector<Group> savedGroups = groups_;
        std::vector<int> savedFill = fill_;
        std::vector<PortFix> fixes = fixes_;
        int savedNext = nextLiteral_;
        for (Hoist& h : kept) {
            h.group = static_cast<int>(groups_.size());
            // Marked like a compose: its move comes before the first reader,
            // so it must not take a register that reader still reads.
            groups_.push_back({h.first, h.last, -1, true});
        }
        // Literals are handed out again from the same first number. Emission asks for them in the
        // same order, so each gets the register it had before, which the hoists need because they
        // name constants by register number.
        out_.lines.clear();
        out_.consts.clear();
        fill_.clear();
        nextLiteral_ = firstLiteral_;
        hoists_ = kept;
        fixesBefore_ = fixes;
        quiet_ = true;
        bool ok = true;
        try {
            // Lifetimes only grow in allocate, so running it again on the old groups is harmless.
            // Existing values may get other registers, because the copies now compete with them.
            allocate();
            emitAll();
        } catch (Fail&) {
            ok = false;
        }
        quiet_ = false;
        hoists_.clear();
        // The second code must be strictly shorter to replace the first. Otherwise lines,
        // literals, groups and fill counts go back together, since they describe one another.
        if (!ok || out_.lines.size() >= saved.lines.size()) {
            out_ = saved;
            groups_ = savedGroups;
            fill_ = savedFill;
            nextLiteral_ = savedNext;
        }
    }

    bool singleReader(int v, int reader) const {
        // Readers are distinct instructions, so a value that fills three lanes of one compose
        // still has a single reader.
        return readers_[v].size() == 1 && readers_[v][0] == reader;
    }

    int newGroup(int start) {
        // The range starts out as the defining instruction alone. planHomes may move the start
        // back and allocate extends the end.
        groups_.push_back({start, start, -1, p_.insts[start].op == Op::Compose});
        return static_cast<int>(groups_.size()) - 1;
    }

    // A row of a uniform array read at a run-time index is read as
    // c[a0.x+n] by the instructions that use it, rather than moved into a
    // temporary first, where each of them reads no other constant; a0.x is
    // loaded again before a reader where another address came between.
    void foldRelative() {
        int n = static_cast<int>(p_.insts.size());
        folded_.assign(n, false);
        for (int v = 0; v < n; ++v) {
            const Inst& d = p_.insts[v];
            // Folding is decided for all readers together: one that cannot take the relative
            // operand sends the value to a temporary for everyone.
            if (d.dead || d.op != Op::UniformRel || readers_[v].empty()) continue;
            bool ok = true;
            for (int r : readers_[v]) {
                const Inst& in = p_.insts[r];
                // Only the general path of emit reloads a0.x for a folded source, so an output or
                // compose as reader rules folding out. Another relative read does too, as it uses
                // its source as the address for a0.x itself.
                if (!isArith(in.op) || in.op == Op::UniformRel) ok = false;
                for (int k = 0; k < in.nsrc && ok; ++k) {
                    Op o = p_.insts[in.src[k].v].op;
                    if (in.src[k].v != v &&
                        (o == Op::Const || o == Op::Uniform || o == Op::UniformRel))
                        ok = false;
                }
            }
            folded_[v] = ok;
        }
    }

    void planHomes() {
        int n = static_cast<int>(p_.insts.size());
        // Must come first, because folded values get no home below.
        foldRelative();
        // Outputs first: a value read only by outputs is computed straight
        // into the output register (outputs cannot be read back); with several
        // outputs its instruction is repeated, which is cheaper than a
        // temporary and a move per output.
        auto directOutput = [&](int i, int v) {
            const Inst& in = p_.insts[i];
            if (in.dead || in.op != Op::Output) return false;
            const Src& s = in.src[0];
            if (s.v != v || s.neg || p_.insts[v].width != in.width) return false;
            for (int k = 0; k < in.width; ++k)
                if (s.swz[k] != k) return false;
            return true;
        };
        for (int i = 0; i < n; ++i) {
            const Inst& in = p_.insts[i];
            if (in.dead || in.op != Op::Output) continue;
            int v = in.src[0].v;
            const Inst& d = p_.insts[v];
            // expp leaves the fraction in lane y, which no output wants.
            if (!(isArith(d.op) || d.op == Op::Compose) || d.op == Op::Frc ||
                homes_[v].kind != Home::None)
                continue;
            bool all = true;
            for (int r : readers_[v])
                if (!directOutput(r, v)) all = false;
            // A compose may need several moves, and emit does not repeat those for further
            // outputs, so it goes direct for a single reader only.
            if (!all || (d.op == Op::Compose && readers_[v].size() != 1)) continue;
            homes_[v].kind = Home::Out;
            homes_[v].out = in.index;
            homes_[v].mask = (1 << in.width) - 1;
            // The output met first becomes the main destination and the others are repeats. All of
            // them are noted in outDirect_, so that emit prints no move for them.
            for (int r : readers_[v]) {
                outDirect_.push_back(r);
                if (r != i) homes_[v].extraOuts.push_back(p_.insts[r].index);
            }
        }
        // Composes, last to first, so that each knows its own home before its parts.
        for (int i = n; i-- > 0;) {
            const Inst& in = p_.insts[i];
            if (in.dead) continue;
            if (homes_[i].kind == Home::None && !folded_[i] &&
                (isArith(in.op) || in.op == Op::Compose)) {
                homes_[i].kind = Home::Temp;
                homes_[i].group = newGroup(i);
                homes_[i].mask = (1 << in.width) - 1;
                // expp puts the fraction in lane y. The home records that lane, and readers then
                // get .y whatever lane they ask for.
                if (in.op == Op::Frc) {
                    homes_[i].mask = 0x2;
                    homes_[i].shifted = true;
                    homes_[i].lane = 1;
                }
            }
            if (in.op != Op::Compose) continue;
            for (int k = 0; k < in.nsrc; ++k) {
                int v = in.src[k].v;
                const Inst& d = p_.insts[v];
                // A value can be computed inside the compose's register only if nothing else reads
                // it and its lane can be chosen, which expp does not allow. A value already placed
                // through an earlier lane is skipped here too.
                if (!isArith(d.op) || d.op == Op::Frc || !singleReader(v, i) ||
                    homes_[v].kind != Home::None)
                    continue;
                int lanes = 0;
                bool ok = true;
                for (int j = 0; j < in.nsrc; ++j) {
                    const Src& l = in.src[j];
                    if (l.v != v) continue;
                    if (l.neg) ok = false;
                    // A scalar may land in any one lane, but a vector is written through a mask
                    // with no swizzle on the result, so its lane j has to feed lane j of the
                    // compose.
                    if (d.width == 1) {
                        if (l.swz[0] != 0) ok = false;
                    } else if (l.swz[0] != j) {
                        ok = false;
                    }
                    lanes |= 1 << j;
                }
                // lanes & (lanes - 1) is nonzero when more than one bit is set: 0x6 & 0x5 leaves
                // 0x4. A scalar wanted in two lanes therefore keeps a register of its own and is
                // moved.
                if (!ok || (d.width == 1 && (lanes & (lanes - 1)) != 0)) continue;
                // The part takes over the compose's register with only its own lanes. A scalar
                // feeding lane 2 gets mask 0x4 and lane 2, and is written as .z.
                Home h = homes_[i];
                h.mask = lanes;
                if (d.width == 1) {
                    h.shifted = true;
                    for (int j = 0; j < 4; ++j)
                        if (lanes & (1 << j)) h.lane = j;
                }
                homes_[v] = h;
                composed_.push_back(v);
                if (h.kind == Home::Temp) {
                    Group& g = groups_[h.group];
                    // The register is occupied from the first partial write. For a compose at 9
                    // with parts at 4 and 7 the group starts at 4.
                    g.start = std::min(g.start, v);
                }
            }
        }
    }

    // The values that share one temporary register. start and end are instruction indices, both
    // inclusive, and reg is -1 until allocate sets it.
    struct Group {
        int start, end, reg;
        // A compose writes its register lane by lane, so it must not take over
        // the register of a value that its own moves still read.
        bool compose;
    };

    void allocate() {
        int n = static_cast<int>(p_.insts.size());
        for (int i = 0; i < n; ++i) {
            if (p_.insts[i].dead || homes_[i].kind != Home::Temp) continue;
            Group& g = groups_[homes_[i].group];
            for (int r : readers_[i]) {
                // The register is held up to the last instruction that reads any value of the
                // group.
                g.end = std::max(g.end, r);
                // An address lives as long as a0.x may have to be loaded from it.
                if (p_.insts[r].op == Op::UniformRel && folded_[r])
                    for (int rr : readers_[r])
                        g.end = std::max(g.end, rr);
            }
        }
        std::vector<int> order(groups_.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        // A linear scan: groups are placed in order of their start, each in the lowest register
        // whose previous holder has ended.
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return groups_[a].start < groups_[b].start; });
        std::vector<int> busyUntil(kTemps, -1);
        for (int gi : order) {
            Group& g = groups_[gi];
            int pick = -1;
            // An instruction reads its sources before it writes, so a value last read at 7 can
            // give its register to the result of 7. A compose needs a holder that ended earlier.
            for (int r = 0; r < kTemps && pick < 0; ++r)
                if (busyUntil[r] < g.start || (busyUntil[r] == g.start && !g.compose)) pick = r;
            if (pick < 0)
                fail(p_.insts[g.start].line, kErrLimit,
                     "the program needs more than the 12 temporary registers of vs.1.1");
            g.reg = pick;
            // Reaching at least start + 1 keeps groups that begin at the same instruction apart,
            // such as a hoisted copy and the result of its first reader.
            busyUntil[pick] = std::max(g.end, g.start + 1);
        }
    }

    // A temporary register free over instruction i, for read-port fix-ups.
    int scratch(int i, const std::vector<int>& taken) {
        for (int r = 0; r < kTemps; ++r) {
            bool busy = std::find(taken.begin(), taken.end(), r) != taken.end();
            // Both ends of the range count as busy, so the move can overwrite neither a source nor
            // the destination of instruction i.
            for (const Group& g : groups_)
                if (g.reg == r && g.start <= i && g.end >= i) busy = true;
            if (!busy) return r;
        }
        fail(p_.insts[i].line, kErrLimit, "no temporary register is left for a constant");
    }

    // Literal registers are pools of up to four numbers, read through
    // swizzles. All numbers one instruction needs go to one register when they
    // fit, since an instruction can read only one constant register.
    int literalFor(const std::vector<float>& values) {
        // Compares only the numbers placed so far; the zeros that pad a new register are not
        // literals yet.
        auto has = [&](size_t r, float v) {
            for (int k = 0; k < fill_[r]; ++k)
                if (out_.consts[r].second[k] == v) return true;
            return false;
        };
        auto missing = [&](size_t r) {
            std::vector<float> m;
            for (float v : values)
                if (!has(r, v) && std::find(m.begin(), m.end(), v) == m.end()) m.push_back(v);
            return m;
        };
        // preferred_ is an index into out_.consts, while the result is a register number.
        if (preferred_ >= 0 && missing(preferred_).empty()) return out_.consts[preferred_].first;
        // Registers that already hold everything are tried before any is extended. Otherwise a
        // number present in a later register would be stored again in an earlier one.
        for (size_t r = 0; r < out_.consts.size(); ++r)
            if (missing(r).empty()) return out_.consts[r].first;
        for (size_t r = 0; r < out_.consts.size(); ++r) {
            std::vector<float> m = missing(r);
            if (fill_[r] + static_cast<int>(m.size()) <= 4) {
                // Numbers are appended and existing lanes stay put, so swizzles already printed
                // remain right. With 1 and 0.5 held and 0.5 and 2 wanted, only 2 is added, in lane
                // z.
                for (float v : m)
                    out_.consts[r].second[fill_[r]++] = v;
                return out_.consts[r].first;
            }
        }
        if (nextLiteral_ >= kConstRegs)
            fail(1, kErrLimit, "the program needs more than the 96 constant registers of vs.1.1");
        out_.consts.push_back({nextLiteral_, {0, 0, 0, 0}});
        fill_.push_back(0);
        size_t r = out_.consts.size() - 1;
        for (float v : missing(r))
            out_.consts[r].second[fill_[r]++] = v;
        return nextLiteral_++;
    }

    // Called right after literalFor returned reg for this number, so the search finds it.
    int laneHolding(int reg, float v) {
        for (size_t r = 0; r < out_.consts.size(); ++r)
            if (out_.consts[r].first == reg)
                for (int k = 0; k < fill_[r]; ++k)
                    if (out_.consts[r].second[k] == v) return k;
        return 0;
    }

    std::vector<float> constValues(const Src& s, const int lanesAt[4], int care) {
        std::vector<float> v;
        const Inst& d = p_.insts[s.v];
        // The sign is folded into the number, so -0.5 is pooled as a literal of its own and the
        // operand carries no minus.
        for (int k = 0; k < 4; ++k)
            if (care & (1 << k)) v.push_back(d.imm[s.swz[lanesAt[k]] & 3] * (s.neg ? -1.f : 1.f));
        return v;
    }

    // Operand for source s of a reader that reads lanes given by `positions`:
    // positions[k] is the lane of s read at swizzle position k.
    Operand operand(const Src& s, const int lanesAt[4], int line, int care = 0xF) {
        Operand o;
        o.neg = s.neg;
        const Inst& d = p_.insts[s.v];
        // First the lanes of the value itself. The cases below turn them into lanes of the
        // register that holds it.
        int phys[4];
        for (int k = 0; k < 4; ++k)
            phys[k] = s.swz[lanesAt[k]] & 3;
        switch (d.op) {
        case Op::Input:
            o.file = 'v';
            o.reg = d.index;
            break;
        case Op::Uniform:
            o.file = 'c';
            o.reg = p_.uniforms[d.index].reg + d.row;
            break;
        case Op::Const: {
            o.file = 'c';
            o.neg = false;
            std::vector<float> vals = constValues(s, lanesAt, care);
            o.reg = literalFor(vals);
            // The right-hand side still sees the lane of the immediate before it is replaced by
            // the lane in the pool. Unread positions are left alone, since their numbers were not
            // requested.
            for (int k = 0; k < 4; ++k)
                if (care & (1 << k))
                    phys[k] = laneHolding(o.reg, d.imm[phys[k]] * (s.neg ? -1.f : 1.f));
            break;
        }
        case Op::UniformRel:
            if (folded_[s.v]) {
                o.file = 'c';
                // A relative operand has no register number to compare in fixPorts. foldRelative
                // has made sure that the instruction reads no other constant.
                o.reg = -1;
                o.rel = "c[a0.x+" + std::to_string(p_.uniforms[d.index].reg + d.row) + "]";
                break;
            }
            [[fallthrough]];
        default: {
            const Home& h = homes_[s.v];
            // Values living in an output register must not be read here; planHomes arranges homes
            // so that no emitted instruction asks for them.
            if (h.kind != Home::Temp) fail(line, kErrLimit, "internal: value without register");
            o.file = 'r';
            o.reg = groups_[h.group].reg;
            // A shifted value sits in one lane, so every position reads that lane.
            if (h.shifted)
                for (int k = 0; k < 4; ++k)
                    phys[k] = h.lane;
            break;
        }
        }
        o.swz = swizzleText(phys, care);
        return o;
    }

    std::string dest(int v) {
        const Home& h = homes_[v];
        if (h.kind == Home::Out) return std::string(outName(h.out)) + maskText(h.mask);
        return "r" + std::to_string(groups_[h.group].reg) + maskText(h.mask);
    }

    // vs.1.1 reads at most one constant and one input register per
    // instruction; further distinct ones go through a free temporary first.
    void fixPorts(int i, std::vector<Operand>& ops) {
        // Temporaries given out for this instruction, so that two moves before it do not share
        // one. Hoisted copies need no entry, as their group already covers the instruction.
        std::vector<int> taken;
        for (Hoist& h : hoists_) {
            if (i < h.first || i > h.last) continue;
            bool fixedHere = false;
            // The copy replaces the operand only where the first emission needed a move. Other
            // instructions in the range keep reading the register directly.
            for (const PortFix& f : fixesBefore_)
                if (f.inst == i && f.file == h.file && f.reg == h.reg) fixedHere = true;
            if (!fixedHere) continue;
            int t = groups_[h.group].reg;
            if (!h.moved) {
                out_.lines.push_back("mov r" + std::to_string(t) + ", " + std::string(1, h.file) +
                                     std::to_string(h.reg));
                h.moved = true;
            }
            for (Operand& o : ops)
                if (o.file == h.file && o.reg == h.reg) {
                    o.file = 'r';
                    o.reg = t;
                }
        }
        for (char file : {'c', 'v'}) {
            int first = -1;
            for (Operand& o : ops) {
                if (o.file != file) continue;
                // The first register of a file stays in place, as do repeats of it. add r0, c3, c7
                // becomes mov r5, c7 and add r0, c3, r5 when r5 is free.
                if (first < 0 || first == o.reg) {
                    first = o.reg;
                    continue;
                }
                int t = scratch(i, taken);
                taken.push_back(t);
                fixes_.push_back({i, file, o.reg});
                out_.lines.push_back("mov r" + std::to_string(t) + ", " + std::string(1, file) +
                                     std::to_string(o.reg));
                o.file = 'r';
                o.reg = t;
            }
        }
    }

    void instr(int i, const char* op, const std::string& dst, std::vector<Operand> ops) {
        // Works on a copy of the operands. The scratch registers hold for this instruction only,
        // and a repeat for another output must start from the original ones.
        fixPorts(i, ops);
        std::string line = std::string(op) + " " + dst;
        for (const Operand& o : ops)
            line += ", " + o.text();
        out_.lines.push_back(line);
    }

    void emit(int i) {
        const Inst& in = p_.insts[i];
        const Home& h = homes_[i];
        int line = in.line;
        static const int kIdentity[4] = {0, 1, 2, 3};
        static const int kFirst[4] = {0, 0, 0, 0};
        switch (in.op) {
        case Op::Const:
        case Op::Input:
        case Op::Uniform:
            return;
        case Op::Output: {
            // The instruction that computes the value has already written this output.
            if (std::find(outDirect_.begin(), outDirect_.end(), i) != outDirect_.end()) return;
            std::string dst = std::string(outName(in.index)) + maskText((1 << in.width) - 1);
            instr(i, "mov", dst, {operand(in.src[0], kIdentity, line, (1 << in.width) - 1)});
            return;
        }
        case Op::Compose: {
            int done = 0;
            // Lanes whose values were computed in place need no move.
            for (int v : composed_)
                if (homes_[v].group == h.group && homes_[v].kind == h.kind &&
                    (h.kind == Home::Temp || homes_[v].out == h.out))
                    for (int k = 0; k < in.nsrc; ++k)
                        if (in.src[k].v == v) done |= 1 << k;
            for (int k = 0; k < in.nsrc; ++k) {
                if (done & (1 << k)) continue;
                // One move for all lanes that come from the same value.
                int mask = 0;
                int at[4] = {0, 0, 0, 0};
                for (int j = k; j < in.nsrc; ++j) {
                    if (done & (1 << j)) continue;
                    if (in.src[j].v != in.src[k].v || in.src[j].neg != in.src[k].neg) continue;
                    mask |= 1 << j;
                }
                // Each source of a compose is one lane, kept in swz[0]; here they are joined into
                // one swizzle. Lanes 0 and 2 taken from lanes 1 and 3 of an unshifted value give
                // mask .xz and swizzle .ywww.
                Src s = in.src[k];
                int lastLane = 0;
                for (int j = 0; j < 4; ++j) {
                    if (mask & (1 << j)) lastLane = in.src[j].swz[0];
                    at[j] = (mask & (1 << j)) ? in.src[j].swz[0] : lastLane;
                }
                for (int j = 0; j < 4; ++j)
                    s.swz[j] = at[j];
                done |= mask;
                std::string dst = h.kind == Home::Out
                                      ? std::string(outName(h.out)) + maskText(mask)
                                      : "r" + std::to_string(groups_[h.group].reg) + maskText(mask);
                instr(i, "mov", dst, {operand(s, kIdentity, line, mask)});
            }
            return;
        }
        case Op::UniformRel: {
            // a0.x keeps the last address, so the rows of one element share one load.
            if (folded_[i]) return;
            const Src& a = in.src[0];
            // An IR value does not change once computed, so an equal source means that a0.x still
            // holds the right address.
            if (!(a0Valid_ && a0Src_ == a)) {
                out_.lines.push_back("mov a0.x, " + operand(a, kFirst, line, 0x1).text());
                a0Src_ = a;
                a0Valid_ = true;
            }
            std::string from = "c[a0.x+" + std::to_string(p_.uniforms[in.index].reg + in.row) + "]";
            out_.lines.push_back("mov " + dest(i) + ", " + from);
            // Each further output reads the constant again, because the output just written cannot
            // be read back.
            for (int o : h.extraOuts)
                out_.lines.push_back("mov " + std::string(outName(o)) + maskText(h.mask) + ", " +
                                     from);
            return;
        }
        default:
            break;
        }
        const char* name = nullptr;
        switch (in.op) {
        case Op::Mov:
            name = "mov";
            break;
        case Op::Add:
            name = "add";
            break;
        case Op::Mul:
            name = "mul";
            break;
        case Op::Mad:
            name = "mad";
            break;
        case Op::Dp3:
            name = "dp3";
            break;
        case Op::Dp4:
            name = "dp4";
            break;
        case Op::Min:
            name = "min";
            break;
        case Op::Max:
            name = "max";
            break;
        case Op::Slt:
            name = "slt";
            break;
        case Op::Sge:
            name = "sge";
            break;
        case Op::Rcp:
            name = "rcp";
            break;
        case Op::Rsq:
            name = "rsq";
            break;
        case Op::Frc:
            name = "expp";
            break;
        case Op::Exp:
            name = "exp";
            break;
        case Op::Log:
            name = "log";
            break;
        case Op::Lit:
            name = "lit";
            break;
        case Op::Dst:
            name = "dst";
            break;
        default:
            fail(line, kErrProfile,
                 std::string(opName(in.op)) + " is not available in profile dx8vs");
        }
        // The address has to be in a0.x before the instruction is printed. One load is enough,
        // since foldRelative allows no second relative value in the same instruction.
        for (int k = 0; k < in.nsrc; ++k) {
            const Src& r = in.src[k];
            if (p_.insts[r.v].op != Op::UniformRel || !folded_[r.v]) continue;
            const Src& a = p_.insts[r.v].src[0];
            if (!(a0Valid_ && a0Src_ == a)) {
                out_.lines.push_back("mov a0.x, " + operand(a, kFirst, line, 0x1).text());
                a0Src_ = a;
                a0Valid_ = true;
            }
        }
        std::vector<Operand> ops;
        bool dot = in.op == Op::Dp3 || in.op == Op::Dp4;
        // A one-lane result reads lane 0 of its sources wherever it is written.
        const int* at = (in.width == 1 && !dot) ? kFirst : kIdentity;
        // lit and dst read lanes apart from the ones they write.
        bool whole = dot || in.op == Op::Lit || in.op == Op::Dst;
        // Lane-by-lane instructions read just the positions they write, so the home's mask tells
        // which source lanes matter.
        int care = in.op == Op::Dp3 ? 0x7 : whole ? 0xF : homes_[i].mask;
        // With all positions read, a scalar source always gets an explicit lane. With care 0x1,
        // lane 0 would count as identity and print no swizzle.
        if (in.width == 1 && !dot) care = 0xF;
        std::vector<float> all;
        for (int k = 0; k < in.nsrc; ++k)
            if (p_.insts[in.src[k].v].op == Op::Const) {
                std::vector<float> v = constValues(in.src[k], at, care);
                for (float f : v)
                    if (std::find(all.begin(), all.end(), f) == all.end()) all.push_back(f);
            }
        preferred_ = -1;
        // Gathers the literals of all operands in one register beforehand. With 2 and -1 in one
        // mad, separate lookups could find them in two registers and cost an extra move. More than
        // four cannot share one, and are left to fixPorts.
        if (all.size() > 1 && all.size() <= 4) {
            int reg = literalFor(all);
            for (size_t r = 0; r < out_.consts.size(); ++r)
                if (out_.consts[r].first == reg) preferred_ = static_cast<int>(r);
        }
        for (int k = 0; k < in.nsrc; ++k)
            ops.push_back(operand(in.src[k], at, line, care));
        // Cleared so that address loads and later instructions search the pool from the start.
        preferred_ = -1;
        instr(i, name, dest(i), ops);
        for (int o : h.extraOuts)
            instr(i, name, std::string(outName(o)) + maskText(h.mask), ops);
    }

    IrProgram& p_;
    AsmProgram& out_;
    Diagnostics& diag_;
    std::vector<Home> homes_;
    // For each value, the live instructions that read it, without repeats.
    std::vector<std::vector<int>> readers_;
    std::vector<Group> groups_;
    // Indices of Output instructions that print nothing themselves.
    std::vector<int> outDirect_;
    // Values written straight into the register of the compose that reads them.
    std::vector<int> composed_;
    // Runs parallel to out_.consts, so both must grow, shrink and be restored together.
    std::vector<int> fill_; // numbers used in each literal register
    struct PortFix {
        int inst;
        char file;
        int reg;
    };
    std::vector<PortFix> fixes_;       // registers moved into a temporary, as emitted
    std::vector<PortFix> fixesBefore_; // those of the first emission, while hoisting
    std::vector<Hoist> hoists_;
    bool quiet_ = false;
    // Set only while the operands of one instruction are being built; -1 otherwise.
    int preferred_ = -1;
    // Meaningful only while a0Valid_ is true.
    Src a0Src_;
    bool a0Valid_ = false;
    std::vector<bool> folded_; // relative reads read in place by their readers
    int firstLiteral_ = 0;
    int nextLiteral_ = 0;
};

} // namespace

bool generateVs(IrProgram& prog, AsmProgram& out, Diagnostics& diag) {
    // A generator serves one run, as groups, fixes and home lists are not cleared at its start.
    // The constants of out must be empty on entry, because the fill counts start empty and are
    // indexed alongside them.
    VsGen g(prog, out, diag);
    return g.run();
}

} // namespace cgc
