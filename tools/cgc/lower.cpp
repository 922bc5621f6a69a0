/*
 * Turns the syntax tree of a shader into the register IR by running the entry function
 * symbolically: each variable maps to a Val made of IR sources, so an assignment rebinds a name
 * and changes no instruction already emitted. Calls are inlined, loops are unrolled, and an if on
 * a run-time condition is lowered on both sides and merged with selects. Constant folding in emit
 * is what keeps loop counters, array indexes and conditions known along the way. Control runs from
 * lower through run to lowerEntry, which binds globals and parameters, lowers the body, then
 * writes the outputs. An error is recorded in the diagnostics and unwinds to run as a LowerError.
 */
#include "lower.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <unordered_map>

#include "check.h"
#include "codegen.h"

namespace cgc {

namespace {

// Unrolling stops here: a loop this long is almost surely not meant to end.
const int kMaxIterations = 1024;
// An unrolled or inlined program larger than this is refused.
const size_t kMaxInsts = 20000;
// Expressions evaluated while unrolling and inlining; folded constant work
// adds no instructions, so it has a budget of its own.
const long kMaxWork = 2000000;
// Lowering walks statements and expressions recursively, and inlining goes
// on into each callee; these bound the recursion so that it stays within the
// default stack whatever the source.
const int kMaxNesting = 600;
// Compared with the size of the stack before the callee is pushed. The entry function holds one
// place there, so 64 calls can be nested under it and the 65th is refused.
const size_t kMaxCallDepth = 64;

// Thrown by fail after the message has gone to the diagnostics, so it carries nothing; run catches
// it and turns it into a false result.
struct LowerError {};

std::string upper(std::string s) {
    // Going through unsigned char keeps toupper defined for bytes that are negative as a plain
    // char.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "TEXCOORD3" -> 3 with prefix "TEXCOORD"; a bare prefix is number 0.
int semanticNumber(const std::string& sem, const char* prefix) {
    std::string p = prefix;
    // A word that does not start with the prefix gives -1, as does anything but digits after it,
    // so callers can try one prefix after another on the same word.
    if (sem.compare(0, p.size(), p) != 0) return -1;
    std::string rest = sem.substr(p.size());
    if (rest.empty()) return 0;
    // With two digits at most, stoi cannot overflow. The number is not held to a range here:
    // "TEXCOORD12" gives 12, and the caller has to reject it.
    if (rest.size() > 2) return -1;
    for (char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stoi(rest);
}

} // namespace

// Takes the semantic in either case and tries TEXCOORDn, then ATTRn, then the word table; -1 means
// no register. "texcoord3" gives 8 + 3 = 11 and "ATTR9" gives 9. Some registers have more than one
// name: TEXCOORD6 and TANGENT are both 14, TEXCOORD7 and BINORMAL both 15.
int vertexInputRegister(const std::string& semantic) {
    // The input registers the runtime's vertex input table gives each word.
    static const struct {
        const char* word;
        int reg;
    } kWords[] = {{"POSITION", 0},     {"BLENDWEIGHT", 1}, {"NORMAL", 2},     {"DIFFUSE", 3},
                  {"COLOR", 3},        {"SPECULAR", 4},    {"TESSFACTOR", 5}, {"PSIZE", 6},
                  {"BLENDINDICES", 7}, {"TANGENT", 14},    {"BINORMAL", 15}};
    std::string s = upper(semantic);
    int t = semanticNumber(s, "TEXCOORD");
    if (t >= 0 && t <= 7) return 8 + t;
    int a = semanticNumber(s, "ATTR");
    // The length test keeps out a bare "ATTR", which semanticNumber would read as number 0.
    if (a >= 0 && a <= 15 && s.size() > 4) return a;
    for (const auto& w : kWords) {
        int n = semanticNumber(s, w.word);
        // A word matches bare or with a 0 after it, so NORMAL and NORMAL0 are the same input. The
        // one higher number accepted is COLOR1, which shares register 4 with SPECULAR.
        if (n == 0) return w.reg;
        if (n == 1 && std::string(w.word) == "COLOR") return 4;
    }
    return -1;
}

namespace {

// What a variable or expression holds during lowering. Numbers live in parts, while structs and
// arrays live in members, one Val each, nested as deep as the type. A numeric Val without parts is
// declared but not yet assigned. Copying a Val copies references to IR values, never code, so an
// old copy stays valid after the variable is reassigned.
struct Val {
    Type type;
    std::vector<Src> parts;   // one for a scalar or vector, one per row for a matrix
    std::vector<Val> members; // struct members
    int sampler = -1;         // uniform id of a sampler
    int uniformArray = -1;    // uniform id, while the array is still that uniform unchanged
    bool defined() const {
        // Structs and arrays count as defined as a whole; whether their contents were assigned is
        // asked of each leaf when it is read.
        if (type.base == Base::Struct || type.isArray()) return true;
        if (type.base == Base::Sampler) return sampler >= 0;
        return !parts.empty();
    }
};

// Compares which IR values are referred to, with their swizzles and signs, not what they compute:
// two instructions with equal results still differ. A true result lets selectVal skip the select,
// as both branches left the variable alone.
bool sameVal(const Val& a, const Val& b) {
    if (a.parts.size() != b.parts.size() || a.members.size() != b.members.size() ||
        a.sampler != b.sampler)
        return false;
    for (size_t i = 0; i < a.parts.size(); ++i)
        if (!(a.parts[i] == b.parts[i])) return false;
    for (size_t i = 0; i < a.members.size(); ++i)
        if (!sameVal(a.members[i], b.members[i])) return false;
    return true;
}

using VarMap = std::unordered_map<const Symbol*, Val>;

// A return taken on one side of a run-time condition. The other side goes on
// with the statements after the condition; when it returns too, both results
// (and the variables, for out parameters) are merged by selects.
struct PendingReturn {
    Src cond;
    bool whenTrue = true; // the return is taken when cond holds
    // The value returned on that side, already converted to the return type.
    Val ret;
    // The variables as they stood at that return. Out parameters are read after the function ends,
    // so statements lowered later for the other side must not show through in this case.
    VarMap vars;
    int line = 0;
};

// How control leaves a statement. The three flags hold facts known at compile time; a return that
// depends on a run-time condition goes to pending and leaves returned false, so that the
// statements after it are still lowered. Each call, loop iteration and run-time branch gets a Flow
// of its own, which keeps its exits from stopping the code around it.
struct Flow {
    bool returned = false;
    bool broke = false;     // a break was taken: the loop ends
    bool continued = false; // a continue was taken: the iteration ends
    bool stopped() const { return returned || broke || continued; }
    Val ret;
    std::vector<PendingReturn> pending;
};

// Holds the state of one lowering: the variable map, the stack of functions being inlined and the
// IR under construction. It keeps references to the program, options, IR and diagnostics, which
// must outlive it, and its counters are not reset, so one object serves one run.
class Lowerer {
  public:
    Lowerer(const Program& p, const LowerOptions& o, IrProgram& ir, Diagnostics& d)
        : prog_(p), opt_(o), ir_(ir), diag_(d) {}

    bool run() {
        ir_.pixel = opt_.pixel;
        ir_.entry = opt_.entry;
        const FuncDecl* entry = nullptr;
        // There is no break, so of several functions with this name and a body the last one wins.
        // Declarations without a body are passed over.
        for (auto& f : prog_.funcs)
            if (f->name == opt_.entry && f->body) entry = f.get();
        if (!entry) {
            diag_.error(1, kErrNoEntry, "entry function \"" + opt_.entry + "\" not found");
            return false;
        }
        try {
            lowerEntry(*entry);
        } catch (LowerError&) {
            return false;
        }
        return true;
    }

  private:
    // Does not return, so callers need no fallback value after it. Since it ends the whole
    // lowering, at most one error is reported per run, while warnings may come before it.
    [[noreturn]] void fail(int line, int code, const std::string& text) {
        diag_.error(line, code, text);
        throw LowerError{};
    }

    // Counts recursion for as long as it lives; rvalue, assign and stmt each open one. When the
    // constructor throws, the destructor does not run and the count stays up, but fail has then
    // ended the lowering anyway.
    struct Nest {
        Lowerer& l;
        Nest(Lowerer& lowerer, int line) : l(lowerer) {
            if (++l.nesting_ > kMaxNesting)
                l.fail(line, kErrLimit, "the program nests too deeply to inline");
        }
        ~Nest() { --l.nesting_; }
    };

    // ---- emitting -------------------------------------------------------

    Src emit(Op op, int width, std::initializer_list<Src> srcs, int line) {
        // Appends one instruction with up to four sources, the size of the src array, and returns
        // a source reading its lanes in order.
        Inst in;
        in.op = op;
        in.width = width;
        in.line = line;
        for (const Src& s : srcs)
            in.src[in.nsrc++] = s;
        // Folding comes before the size check and turns the result into a Const, which isConst
        // recognises later. Without it a counter such as i + 1 would stop being known after one
        // iteration and no loop could be unrolled. Output is left out because it writes a register
        // and has no value to fold.
        float v[4];
        if (op != Op::Output && foldConstant(ir_, in, v)) return constant(v, width);
        if (ir_.insts.size() > kMaxInsts) fail(line, kErrLimit, "the program is too large");
        return ir_.add(in);
    }

    // Fills all four lanes whatever the width, since sources read through the identity swizzle or
    // constLane may look at lanes past it.
    Src constant(const float v[4], int width) {
        Inst in;
        in.op = Op::Const;
        in.width = width;
        for (int k = 0; k < 4; ++k)
            in.imm[k] = v[k];
        return ir_.add(in);
    }
    // The number sits in all four lanes although the width is 1, so it can be used directly as an
    // operand of a wider instruction without laneOf.
    Src scalar(float f) {
        float v[4] = {f, f, f, f};
        return constant(v, 1);
    }

    // Gathers one to four one-lane sources, each read through its swz[0], into one vector. When
    // all lanes come from the same value with the same sign, a swizzle does the job and no
    // instruction is added: lanes v.y and v.x give v with the swizzle {1, 0, 0, 0}, the last lane
    // being repeated as filler.
    Src compose(const std::vector<Src>& lanes, int line) {
        bool same = true;
        for (const Src& l : lanes)
            if (l.v != lanes[0].v || l.neg != lanes[0].neg) same = false;
        if (same) {
            Src s = lanes[0];
            for (size_t k = 0; k < 4; ++k)
                s.swz[k] = lanes[std::min(k, lanes.size() - 1)].swz[0];
            return s;
        }
        // Lanes of different values, or of different signs, need a real Compose, because a source
        // names one value and has one sign for all its lanes.
        Inst in;
        in.op = Op::Compose;
        in.width = static_cast<int>(lanes.size());
        in.line = line;
        for (const Src& l : lanes)
            in.src[in.nsrc++] = l;
        float v[4];
        if (foldConstant(ir_, in, v)) return constant(v, in.width);
        return ir_.add(in);
    }

    // ---- values ---------------------------------------------------------

    Val undefined(const Type& t) {
        // Builds the full tree of members even though nothing is assigned, so that members can be
        // indexed at once and each leaf can be tested by itself. A numeric leaf is left without
        // parts, a sampler leaf with the id -1.
        Val v;
        v.type = t;
        if (t.isArray()) {
            for (int i = 0; i < t.arraySize; ++i)
                v.members.push_back(undefined(t.element()));
        } else if (t.base == Base::Struct)
            for (const Member& m : t.st->members)
                v.members.push_back(undefined(m.type));
        return v;
    }

    // Follows the same shape as undefined but gives each numeric row a constant 0. A sampler has
    // no zero and stays undefined.
    Val zero(const Type& t) {
        Val v;
        v.type = t;
        if (t.isArray()) {
            for (int i = 0; i < t.arraySize; ++i)
                v.members.push_back(zero(t.element()));
        } else if (t.base == Base::Struct) {
            for (const Member& m : t.st->members)
                v.members.push_back(zero(m.type));
        } else if (t.isNumeric()) {
            for (int r = 0; r < (t.isMatrix ? t.rows : 1); ++r)
                v.parts.push_back(scalar(0));
        }
        return v;
    }

    Val vec(const Type& t, Src s) {
        Val v;
        v.type = t;
        v.parts.push_back(s);
        return v;
    }

    // The source of a scalar or vector value, widened to `width` lanes.
    Src widen(const Val& v, int width) {
        // A one-column value is read through lane 0 in each lane, so in float3 * float the float
        // is repeated. A wider value passes unchanged even when fewer lanes are wanted, because
        // the reader takes only its first lanes. The value must have at least one part.
        Src s = v.parts.at(0);
        if (v.type.cols == 1 && width > 1) s = laneOf(s, 0);
        return s;
    }

    // Toward zero, lane by lane: x - frac(x), plus 1 where x is negative
    // and not whole.
    Src truncate(Src x, int w, int line) {
        // A constant is truncated directly, all four lanes at once. This is also the one case the
        // pixel profile can take.
        if (isConst(ir_, x)) {
            float v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = std::trunc(constLane(ir_, x, k));
            return constant(v, 4);
        }
        if (opt_.pixel)
            fail(line, kErrProfile,
                 "int arithmetic on values computed at run time is not available in profile "
                 "dx8ps (it has no fraction)");
        // Example with x = -2.25: the fraction is 0.75, down is -3, both tests give 1, and 1 * 1 +
        // -3 = -2. With x = -2 the fraction is 0, so broken is 0 and down stays at -2; with x =
        // 2.5 negative is 0 and down is already 2.
        std::vector<Src> lanes;
        for (int k = 0; k < w; ++k)
            lanes.push_back(laneOf(emit(Op::Frc, 1, {laneOf(x, k)}, line), 0));
        Src f = compose(lanes, line);
        Src fn = f;
        fn.neg = true;
        Src down = emit(Op::Add, w, {x, fn}, line);
        Src negative = emit(Op::Slt, w, {x, scalar(0)}, line);
        Src broken = emit(Op::Slt, w, {scalar(0), f}, line);
        return emit(Op::Mad, w, {negative, broken, down}, line);
    }

    // A value given a new element type: int drops the fraction, bool keeps
    // whether it is zero.
    Src retype(Src s, Base from, Base to, int w, int line) {
        // The remaining conversions need no code: a bool is held as 0 or 1 and an int as a whole
        // float, so both can be read as a float as they are.
        if (to == Base::Int && from == Base::Float) return truncate(s, w, line);
        if (to == Base::Bool && from != Base::Bool) return truth(s, w, line);
        return s;
    }

    Val convert(const Val& v, const Type& to, int line) {
        // Values that are not plain numbers only get the new type name; their contents are carried
        // over untouched.
        if (to.base == Base::Struct || to.base == Base::Sampler || !v.type.isNumeric()) {
            Val r = v;
            r.type = to;
            return r;
        }
        // Relabelled without adding parts, so that an unassigned value passed on through a
        // conversion is still seen as unassigned.
        if (!v.defined()) {
            Val r = v;
            r.type = to;
            return r;
        }
        Val r;
        r.type = to;
        if (to.isMatrix) {
            if (v.type.isMatrix) {
                // A cast to a smaller matrix keeps the upper left; the shorter
                // rows read only their first lanes.
                r.parts = v.parts;
                if (r.parts.size() > static_cast<size_t>(to.rows))
                    r.parts.resize(static_cast<size_t>(to.rows));
            } else {
                // Each row reads the same source, so a scalar fills the whole matrix.
                for (int i = 0; i < to.rows; ++i)
                    r.parts.push_back(widen(v, to.cols));
            }
            for (Src& p : r.parts)
                p = retype(p, v.type.base, to.base, to.cols, line);
            return r;
        }
        // A 1x1 matrix is the one matrix that may stand for a scalar or vector; it is rewrapped as
        // a scalar and widened. A larger one is refused below.
        if (v.type.isMatrix && v.type.rows == 1 && v.type.cols == 1 && !v.parts.empty()) {
            Val one{Type::scalar(v.type.base), {v.parts[0]}, {}, -1};
            r.parts.push_back(retype(widen(one, to.cols), v.type.base, to.base, to.cols, line));
            return r;
        }
        if (v.type.isMatrix) fail(line, kErrType, "cannot use a matrix as a vector");
        r.parts.push_back(retype(widen(v, to.cols), v.type.base, to.base, to.cols, line));
        return r;
    }

    // Flips the sign on the sources, which adds no instruction. Applied to a source that is
    // already negated, it restores the plain value.
    Val negate(Val v) {
        for (Src& s : v.parts)
            s.neg = !s.neg;
        return v;
    }

    // ---- expressions ----------------------------------------------------

    Val binaryOp(Tok op, const Val& a, const Val& b, const Type& rt, int line) {
        // A matrix operation is lowered row by row through this same method. An operand that is
        // not a matrix is handed whole to each row, so matrix * scalar scales every row by the
        // same value.
        if (rt.isMatrix) {
            Val r;
            r.type = rt;
            Type row = Type::vec(rt.base, rt.cols);
            for (int i = 0; i < rt.rows; ++i) {
                Val ra = a.type.isMatrix ? vec(row, a.parts[i]) : a;
                Val rb = b.type.isMatrix ? vec(row, b.parts[i]) : b;
                r.parts.push_back(binaryOp(op, ra, rb, row, line).parts[0]);
            }
            return r;
        }
        int w = rt.cols;
        // Both operands are brought to the width of the result type first, so the cases below need
        // not care which side was a scalar.
        Src x = widen(a, w), y = widen(b, w);
        Src r;
        auto neg = [](Src s) {
            s.neg = !s.neg;
            return s;
        };
        switch (op) {
        case Tok::Plus:
            r = emit(Op::Add, w, {x, y}, line);
            break;
        case Tok::Minus:
            r = emit(Op::Add, w, {x, neg(y)}, line);
            break;
        case Tok::Star:
            r = emit(Op::Mul, w, {x, y}, line);
            break;
        case Tok::Slash:
            // Two constants are divided in one step and then truncated, without the rounding of a
            // reciprocal: 7 / 2 gives 3 and -7 / 2 gives -3. A zero divisor is an error only where
            // it is known here.
            if (rt.base == Base::Int && isConst(ir_, x) && isConst(ir_, y)) {
                float v[4];
                for (int k = 0; k < 4; ++k) {
                    float d = constLane(ir_, y, k);
                    if (d == 0) fail(line, kErrType, "integer division by zero");
                    v[k] = std::trunc(constLane(ir_, x, k) / d);
                }
                r = constant(v, 4);
            } else if (rt.base == Base::Int) {
                // a * (1 / b) can fall an ulp short of a whole quotient; a
                // reciprocal a few ulps larger keeps it whole without reaching
                // the next whole number, for dividends below 2^21.
                Src ry = emit(Op::Mul, w, {reciprocal(y, w, line), scalar(1.0f + 1.0f / (1 << 21))},
                              line);
                // For 6 / 3 the product is about 2.000001 and truncates to 2, where a plain
                // reciprocal might have left it just under 2. For 5 / 3 it is about 1.666667 and
                // truncates to 1.
                r = truncate(emit(Op::Mul, w, {x, ry}, line), w, line);
            } else {
                r = emit(Op::Mul, w, {x, reciprocal(y, w, line)}, line);
            }
            break;
        case Tok::Percent:
            r = fmodOf(x, y, w, line);
            break;
        case Tok::Less:
            r = cmp(Op::Slt, x, y, w, line);
            break;
        // The IR has just the two tests Slt and Sge, so the other two orders swap their operands:
        // a > b is lowered as b < a, and a <= b as b >= a.
        case Tok::Greater:
            r = cmp(Op::Slt, y, x, w, line);
            break;
        case Tok::LessEq:
            r = cmp(Op::Sge, y, x, w, line);
            break;
        case Tok::GreaterEq:
            r = cmp(Op::Sge, x, y, w, line);
            break;
        // Equality is a >= b and b >= a together: for 3 and 3 that is 1 * 1, for 2 and 3 it is 0 *
        // 1. Inequality below is the larger of a < b and b < a.
        case Tok::EqEq:
            r = emit(Op::Mul, w, {cmp(Op::Sge, x, y, w, line), cmp(Op::Sge, y, x, w, line)}, line);
            break;
        case Tok::NotEq:
            r = emit(Op::Max, w, {cmp(Op::Slt, x, y, w, line), cmp(Op::Slt, y, x, w, line)}, line);
            break;
        // Both operands were lowered before binaryOp was called, so && and || do not
        // short-circuit: an assignment in the right operand takes effect whatever the left one is.
        case Tok::AndAnd:
            r = emit(Op::Mul, w, {truth(x, w, line), truth(y, w, line)}, line);
            break;
        case Tok::OrOr: {
            Src tx = truth(x, w, line), ty = truth(y, w, line);
            // The pixel profile has no max; for 0 and 1, x + (1 - x) * y is the same.
            r = opt_.pixel ? emit(Op::Lrp, w, {tx, scalar(1), ty}, line)
                           : emit(Op::Max, w, {tx, ty}, line);
            break;
        }
        default:
            fail(line, kErrUnsupported, std::string("operator ") + tokName(op));
        }
        return vec(rt, r);
    }

    // Whether every lane of s is known to be 0 or 1: a comparison, or logic
    // over comparisons and such constants. Looks a few definitions deep, and
    // remembers what it found, so a long chain of && stays known.
    bool isTruth(const Src& s, int depth = 0) {
        // The answer is remembered per value, which works because an instruction does not change
        // during lowering and a known truth holds for each lane, whatever the swizzle. Constants
        // are judged afresh because their lanes may differ, and negated reads because -1 is not a
        // truth. Only a true answer is stored, as a false one may just mean that the depth limit
        // was reached.
        const Inst& d = ir_.insts[s.v];
        if (d.op != Op::Const && !s.neg && s.v < static_cast<int>(truths_.size()) && truths_[s.v])
            return true;
        bool r = isTruthOnce(s, depth);
        if (r && d.op != Op::Const && !s.neg) {
            if (truths_.size() <= static_cast<size_t>(s.v)) truths_.resize(s.v + 1, false);
            truths_[s.v] = true;
        }
        return r;
    }

    bool isTruthOnce(const Src& s, int depth) {
        const Inst& d = ir_.insts[s.v];
        // All four lanes must be 0 or 1 as this source reads them, with its swizzle and sign
        // applied.
        if (d.op == Op::Const) {
            for (int k = 0; k < 4; ++k) {
                float f = constLane(ir_, s, k);
                if (f != 0 && f != 1) return false;
            }
            return true;
        }
        // Giving up at this depth only means "not known": truth then adds a test, or refuses the
        // value in the pixel profile.
        if (s.neg || depth > 6) return false;
        auto all = [&](int from) {
            for (int k = from; k < d.nsrc; ++k)
                if (!isTruth(d.src[k], depth + 1)) return false;
            return true;
        };
        switch (d.op) {
        case Op::Slt:
        case Op::Sge:
            return true;
        // Only the two values picked from matter; the number that src0 tests may be anything.
        case Op::Cnd:
            return all(1);
        // With operands that are all 0 or 1, these operations can give nothing but 0 or 1, so the
        // question passes on to the sources.
        case Op::Mul:
        case Op::Min:
        case Op::Max:
        case Op::Lrp:
        case Op::Compose:
        case Op::Mov:
            return all(0);
        // This is the form in which notOf writes a negated condition, so !(a < b) stays a known
        // truth.
        case Op::Add: {
            // 1 - t
            for (int k = 0; k < 2; ++k) {
                const Src& o = d.src[1 - k];
                Src t = d.src[k];
                if (!t.neg || !isConst(ir_, o)) continue;
                bool one = true;
                for (int j = 0; j < 4; ++j)
                    if (constLane(ir_, o, j) != 1) one = false;
                t.neg = false;
                if (one && isTruth(t, depth + 1)) return true;
            }
            return false;
        }
        default:
            return false;
        }
    }

    // A value used as a condition or by a logical operator, as 0 or 1 in
    // each lane: true wherever it is not zero.
    Src truth(Src x, int w, int line) {
        // The order matters. A value known to be 0 or 1 is returned without new code, a constant
        // is settled now, and only the rest needs a test, which the pixel profile does not have.
        if (isTruth(x)) return x;
        if (isConst(ir_, x)) {
            float v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = constLane(ir_, x, k) != 0 ? 1.f : 0.f;
            return constant(v, 4);
        }
        if (opt_.pixel)
            fail(line, kErrProfile,
                 "a condition on a value other than a comparison is not available in profile "
                 "dx8ps (it has no test for zero)");
        // Tests 0 < max(x, -x), that is |x| > 0: x = -3 gives max 3 and so 1, while x = 0 gives 0
        // < 0 and so 0.
        Src xn = x;
        xn.neg = !xn.neg;
        return emit(Op::Slt, w, {scalar(0), emit(Op::Max, w, {x, xn}, line)}, line);
    }

    // !x: 1 where x is zero.
    Src notOf(Src x, int w, int line) {
        // For a known truth or a constant the negation is 1 - t. Otherwise the test is 0 >= |x|,
        // which holds only for zero.
        if (isTruth(x) || isConst(ir_, x)) {
            Src t = truth(x, w, line);
            t.neg = !t.neg;
            return emit(Op::Add, w, {scalar(1), t}, line);
        }
        if (opt_.pixel) truth(x, w, line); // refuses
        Src xn = x;
        xn.neg = !xn.neg;
        return emit(Op::Sge, w, {scalar(0), emit(Op::Max, w, {x, xn}, line)}, line);
    }

    Src cmp(Op op, Src a, Src b, int w, int line) {
        // In the pixel profile the constant 0.5 has to be the first operand. x > 0.5 arrives here
        // as Slt(0.5, x) and x <= 0.5 as Sge(0.5, x), while x < 0.5 arrives as Slt(x, 0.5) and is
        // refused. Comparisons of two constants skip all this and go to emit below.
        if (opt_.pixel && !(isConst(ir_, a) && isConst(ir_, b))) {
            // ps.1.1's one test is cnd's r0.a > 0.5: x > 0.5 and x <= 0.5,
            // for one number, are exactly that and its opposite.
            bool half = isConst(ir_, a) && constLane(ir_, a, 0) == 0.5f;
            // The instruction tests a single number, so the value compared must read the same lane
            // in each lane of the result.
            for (int k = 1; k < w; ++k)
                if (b.swz[k] != b.swz[0]) half = false;
            if (!half || (op != Op::Slt && op != Op::Sge))
                fail(line, kErrProfile,
                     "profile dx8ps compares only a single value with 0.5 (x > 0.5 or x <= 0.5)");
            // The two forms share one test and differ in which constant comes first: with x = 0.7,
            // Slt gives 1 and Sge gives 0.
            Src one = scalar(1), zero = scalar(0);
            return op == Op::Slt ? emit(Op::Cnd, w, {laneOf(b, 0), one, zero}, line)
                                 : emit(Op::Cnd, w, {laneOf(b, 0), zero, one}, line);
        }
        return emit(op, w, {a, b}, line);
    }

    // Per-lane reciprocal: the hardware's rcp and rsq read one lane.
    Src perLane(Op op, Src s, int w, int line) {
        // Emits one instruction per lane and gathers the one-lane results. When they all fold,
        // compose folds them again into a single constant where it can.
        std::vector<Src> lanes;
        for (int k = 0; k < w; ++k)
            lanes.push_back(emit(op, 1, {laneOf(s, k)}, line));
        return compose(lanes, line);
    }
    Src reciprocal(Src s, int w, int line) {
        // A constant divisor is let through in pixel programs, so x / 4 is lowered as x times the
        // reciprocal of 4.
        if (opt_.pixel && !isConst(ir_, s))
            fail(line, kErrProfile, "division is not available in profile dx8ps");
        return perLane(Op::Rcp, s, w, line);
    }

    // Whether a value is computed through an instruction that gives an
    // infinity for a finite operand.
    bool mayBeInfinite(const Src& s) {
        // Walks back through the operands with a list of its own instead of recursion, visiting
        // each value once. The walk is cut off after 4096 steps; if work is left then, the answer
        // is yes, which costs select a few more instructions but never a NaN.
        std::vector<int> todo = {s.v};
        std::vector<bool> seen(ir_.insts.size(), false);
        for (size_t n = 0; !todo.empty() && n < 4096; ++n) {
            int v = todo.back();
            todo.pop_back();
            if (seen[static_cast<size_t>(v)]) continue;
            seen[static_cast<size_t>(v)] = true;
            const Inst& in = ir_.insts[static_cast<size_t>(v)];
            if (in.op == Op::Rcp || in.op == Op::Rsq || in.op == Op::Log || in.op == Op::Exp)
                return true;
            for (int k = 0; k < in.nsrc; ++k)
                todo.push_back(in.src[k].v);
        }
        return !todo.empty();
    }

    Src select(Src c, Src a, Src b, int w, int line) {
        // The condition is read from lane 0 and is expected to be 0 or 1. A constant one, or two
        // identical sides, needs no code.
        if (isConst(ir_, c)) return constLane(ir_, c, 0) != 0 ? a : b;
        if (a == b) return a;
        c = laneOf(c, 0);
        if (opt_.pixel) {
            // A comparison's cnd picks between the two sides themselves.
            const Inst& ci = ir_.insts[c.v];
            // When the condition is itself a cnd choosing between the constants 1 and 0, its test
            // is reused to pick a or b directly. Swapped constants, as cmp emits for x <= 0.5,
            // swap the sides.
            if (ci.op == Op::Cnd && !c.neg && isConst(ir_, ci.src[1]) && isConst(ir_, ci.src[2])) {
                Src x = ci.src[0];
                float t = constLane(ir_, ci.src[1], 0), f = constLane(ir_, ci.src[2], 0);
                if (t == 1 && f == 0) return emit(Op::Cnd, w, {x, a, b}, line);
                if (t == 0 && f == 1) return emit(Op::Cnd, w, {x, b, a}, line);
            }
            // Conditions built from logic, such as a && b, are not a single test. As they are 0 or
            // 1, the blend c * a + (1 - c) * b gives exactly one of the sides.
            return emit(Op::Lrp, w, {c, a, b}, line);
        }
        // A side that may be infinite (a reciprocal of 0, a logarithm of 0)
        // must not be multiplied by the 0 that leaves it out: 0 * inf is NaN.
        // Then the select is max(min(a, h), min(b, -h)) with h = +inf where c
        // holds and -inf where it does not, which no side is multiplied into.
        if (mayBeInfinite(a) || mayBeInfinite(b)) {
            // With c = 1 this is 1e30 - 5e29 = 5e29, with c = 0 it is -5e29. Multiplied by 1e30 it
            // overflows a float to +inf or -inf, which is how h comes about without an infinite
            // literal.
            Src half = emit(Op::Mad, 1, {c, scalar(1e30f), scalar(-5e29f)}, line);
            Src h = laneOf(emit(Op::Mul, 1, {half, scalar(1e30f)}, line), 0);
            // With c = 1, ha is min(a, +inf) = a and hb is min(b, -inf) = -inf, so the larger is
            // a. With c = 0 the roles are exchanged.
            Src ha = emit(Op::Min, w, {a, h}, line);
            Src hb = emit(Op::Min, w, {b, negated(h)}, line);
            return emit(Op::Max, w, {ha, hb}, line);
        }
        // c * a + (1 - c) * b gives a or b exactly; c * (a - b) + b would
        // round away a small a next to a large b.
        Src nc = c;
        const Inst& ci = ir_.insts[c.v];
        if ((ci.op == Op::Slt || ci.op == Op::Sge) && !c.neg) {
            // The opposite comparison needs no literal 1.
            Inst in = ci;
            // The comparison was copied out of the list before this emit, because appending can
            // move the vector and leave ci dangling. Its lane c.swz[0] is kept, since the original
            // may be a vector comparison with a different result in each lane.
            Op op = ci.op == Op::Slt ? Op::Sge : Op::Slt;
            nc = laneOf(emit(op, in.width, {in.src[0], in.src[1]}, line), c.swz[0]);
        } else {
            nc.neg = !nc.neg;
            nc = laneOf(emit(Op::Add, 1, {scalar(1), nc}, line), 0);
        }
        return emit(Op::Mad, w, {c, a, emit(Op::Mul, w, {nc, b}, line)}, line);
    }

    Val selectVal(Src c, const Val& a, const Val& b, int line) {
        // If only one branch assigned the variable, that value is taken without a select, so the
        // result counts as assigned from here on.
        if (!a.defined()) return b;
        if (!b.defined()) return a;
        if (sameVal(a, b)) return a;
        Val r = a;
        // Once elements of two versions are mixed, the array no longer matches its constant
        // registers, so a later run-time index must not read them directly.
        r.uniformArray = -1;
        // Members are merged one by one, so a struct with a single changed field costs one select
        // and the others are kept as they are.
        if (a.type.base == Base::Struct || a.type.isArray()) {
            for (size_t i = 0; i < a.members.size(); ++i)
                r.members[i] = selectVal(c, a.members[i], b.members[i], line);
            return r;
        }
        if (a.type.base == Base::Sampler) {
            // A sampler is a number fixed at compile time, not an IR value, so there is nothing a
            // select could work on.
            if (isConst(ir_, c)) return constLane(ir_, c, 0) != 0 ? a : b;
            fail(line, kErrUnsupported, "a sampler cannot be chosen at run time");
        }
        for (size_t i = 0; i < a.parts.size(); ++i)
            r.parts[i] = select(c, a.parts[i], b.parts[i], a.type.cols, line);
        return r;
    }

    Val& varSlot(const Symbol* s, int line) {
        // Every name lowering reads was resolved by the checker; one that was
        // not is a fault of the compiler, reported rather than followed.
        if (!s) fail(line, kErrInternal, "internal compiler error (a name was not resolved)");
        // A missing entry means that no declaration or parameter binding for the symbol has been
        // lowered. A declared but unassigned variable does have an entry and is dealt with by use.
        auto it = vars_.find(s);
        if (it == vars_.end()) fail(line, kErrUndefined, "\"" + s->name + "\" has no value here");
        return it->second;
    }

    Val use(Val v, int line, const std::string& what) {
        // Reading an unassigned value is a warning, and lowering goes on with 0. The zero is not
        // stored in the variable, so each further read warns again. Struct values pass through,
        // and their fields are checked when they are read.
        if (v.type.base != Base::Struct && !v.defined()) {
            diag_.warning(line, kWarnUnused, "\"" + what + "\" is used before it is assigned");
            return zero(v.type);
        }
        return v;
    }

    Src scalarOf(const Expr& e) {
        Val v = rvalue(e);
        return v.parts.at(0);
    }

    // For places where the number shapes the generated code and so must be known now. The cast
    // drops a fraction, so 1.9 gives 1; the range is left for the caller to check.
    int constInt(const Expr& e, const char* what) {
        Src s = scalarOf(e);
        if (!isConst(ir_, s))
            fail(e.line, kErrUnsupported, std::string(what) + " must be a constant");
        return static_cast<int>(constLane(ir_, s, 0));
    }

    // Lowers an expression to its value, applying its side effects to vars_ on the way. With quiet
    // set, an unassigned value is returned as it is, without a warning: assign and member access
    // read a whole container this way just to replace or pick a part of it.
    Val rvalue(const Expr& e, bool quiet = false) {
        Nest nest(*this, e.line);
        // Counted over the whole run. It stops nested loops whose bodies fold to constants, where
        // the instruction limit would be a poor measure of the time spent.
        if (++work_ > kMaxWork)
            fail(e.line, kErrLimit, "the program is too large to unroll and inline");
        switch (e.kind) {
        case ExprKind::Number:
        case ExprKind::Bool:
            return vec(e.type, scalar(static_cast<float>(e.number)));
        case ExprKind::Name: {
            Val v = varSlot(e.sym, e.line);
            return quiet ? v : use(v, e.line, e.name);
        }
        case ExprKind::Unary: {
            const Expr& a = *e.args[0];
            if (e.op == Tok::Minus) return negate(rvalue(a));
            if (e.op == Tok::Plus) return rvalue(a);
            if (e.op == Tok::Not) {
                Val v = rvalue(a);
                return vec(e.type, notOf(v.parts[0], e.type.cols, e.line));
            }
            // The old value needs no saving: it names an IR value that the assignment does not
            // touch, so a postfix operator can simply return it.
            Val old = rvalue(a);
            Val one = vec(Type::scalar(Base::Float), scalar(e.op == Tok::PlusPlus ? 1.f : -1.f));
            Val nv = binaryOp(Tok::Plus, old, one, a.type, e.line);
            assign(a, nv);
            return e.postfix ? old : nv;
        }
        case ExprKind::Binary:
            return binaryOp(e.op, rvalue(*e.args[0]), rvalue(*e.args[1]), e.type, e.line);
        case ExprKind::Assign: {
            const Expr& l = *e.args[0];
            // The right side is lowered first, so for a compound assignment the left side is read
            // after any side effects of the right.
            Val r = rvalue(*e.args[1]);
            if (e.op != Tok::Assign) {
                Tok op = e.op == Tok::PlusAssign    ? Tok::Plus
                         : e.op == Tok::MinusAssign ? Tok::Minus
                         : e.op == Tok::StarAssign  ? Tok::Star
                                                    : Tok::Slash;
                Val lv = rvalue(l);
                Type rt = lv.type;
                // A scalar combined with a vector is computed at the width of the vector; the
                // convert below then keeps lane 0 for the scalar target.
                if (lv.type.isScalar() && !r.type.isScalar()) rt = r.type;
                r = binaryOp(op, lv, r, rt, e.line);
            }
            Val c = convert(r, l.type, e.line);
            assign(l, c);
            return c;
        }
        case ExprKind::Ternary: {
            // With a known condition only the chosen side is lowered, so an error or assignment in
            // the other side has no effect. With a run-time condition both sides are lowered, and
            // so are the side effects of both.
            Src c = scalarOf(*e.args[0]);
            if (!isConst(ir_, c)) c = truth(laneOf(c, 0), 1, e.line);
            if (isConst(ir_, c))
                return convert(rvalue(*e.args[constLane(ir_, c, 0) != 0 ? 1 : 2]), e.type, e.line);
            Val a = convert(rvalue(*e.args[1]), e.type, e.line);
            Val b = convert(rvalue(*e.args[2]), e.type, e.line);
            return selectVal(c, a, b, e.line);
        }
        case ExprKind::Construct:
            return construct(e);
        case ExprKind::Member: {
            const Expr& b = *e.args[0];
            // A member number of 0 or more is a struct field; otherwise the name is a swizzle on a
            // vector or scalar.
            if (e.member >= 0) {
                Val base = rvalue(b, true);
                Val m = base.members.at(e.member);
                return quiet ? m : use(m, e.line, e.name);
            }
            Val base = rvalue(b, quiet);
            if (!base.defined()) return Val{e.type, {}, {}, -1};
            Src s = base.parts[0];
            Src r = s;
            // Swizzles are combined instead of emitted. If s reads lanes {2, 1, 0, 0}, then s.yx
            // becomes {1, 2, 2, 2}, with the last letter repeated as filler. A scalar has one
            // lane, so f.xxx reads that lane each time.
            for (int k = 0; k < 4; ++k) {
                int from = e.swizzle[std::min(k, e.swizzleLen - 1)];
                r.swz[k] = b.type.cols == 1 ? s.swz[0] : s.swz[from];
            }
            return vec(e.type, r);
        }
        case ExprKind::Index: {
            if (e.args[0]->type.isArray()) return element(e, quiet);
            // For a matrix the index picks a row, for a vector a lane. Both need a constant index,
            // unlike arrays, which element handles.
            Val base = rvalue(*e.args[0], quiet);
            int i = constInt(*e.args[1], "an index");
            const Type& bt = e.args[0]->type;
            int n = bt.isMatrix ? bt.rows : bt.cols;
            if (i < 0 || i >= n)
                fail(e.line, kErrType, "index " + std::to_string(i) + " is out of range");
            if (!base.defined()) return Val{e.type, {}, {}, -1};
            if (bt.isMatrix) return vec(e.type, base.parts[i]);
            return vec(e.type, laneOf(base.parts[0], i));
        }
        case ExprKind::Call:
            // A call the source defines is inlined at this spot; one without a function is a
            // built-in.
            return e.func ? callUser(e) : intrinsic(e);
        case ExprKind::InitList:
            return initVal(e, e.type);
        }
        fail(e.line, kErrUnsupported, "expression");
    }

    // The index of an array element known at compile time, checked.
    int arrayIndex(Src ix, int n, int line) {
        // Written as a negated condition so that a NaN is rejected too. The fraction is dropped
        // after the test: with 4 elements, 3.9 is accepted and reads element 3.
        float f = constLane(ir_, ix, 0);
        if (!(f >= 0 && f < static_cast<float>(n)))
            fail(line, kErrType,
                 "index " + formatNumber(f) + " is out of range for an array of " +
                     std::to_string(n));
        return static_cast<int>(f);
    }

    Val element(const Expr& e, bool quiet) {
        const Type& bt = e.args[0]->type;
        // The array is read quietly because just one element is wanted; that element is checked
        // below, so the others may be unassigned.
        Val base = rvalue(*e.args[0], true);
        Src ix = laneOf(scalarOf(*e.args[1]), 0);
        int n = bt.arraySize;
        if (isConst(ir_, ix)) {
            Val m = base.members.at(static_cast<size_t>(arrayIndex(ix, n, e.line)));
            return quiet ? m : use(m, e.line, "an element of the array");
        }
        if (opt_.pixel)
            fail(e.line, kErrProfile,
                 "arrays indexed at run time are not supported by dx8ps (only constant indexes "
                 "and loop counters)");
        Type et = bt.element();
        if (base.uniformArray >= 0) {
            // c[a0.x + n]: the address register takes the whole part of the
            // index, times the rows of one element.
            Src neg = emit(Op::Frc, 1, {ix}, e.line);
            // at is the whole part of the index times the registers of one element: an index of
            // 2.5 into an array of 4-row matrices gives (2.5 - 0.5) * 4 = 8. The row inside the
            // element is not added here but stored in each UniformRel instruction.
            neg.neg = true;
            Src at = emit(Op::Add, 1, {ix, neg}, e.line);
            int rows = et.isMatrix ? et.rows : 1;
            if (rows > 1) at = emit(Op::Mul, 1, {at, scalar(static_cast<float>(rows))}, e.line);
            Val v;
            v.type = et;
            for (int r = 0; r < rows; ++r) {
                Inst in;
                in.op = Op::UniformRel;
                in.width = et.cols;
                in.index = base.uniformArray;
                in.row = r;
                in.line = e.line;
                in.nsrc = 1;
                in.src[0] = at;
                if (ir_.insts.size() > kMaxInsts)
                    fail(e.line, kErrLimit, "the program is too large");
                Src s = ir_.add(in);
                // Run-time indexes exist only in the vertex profile, where a scalar constant sits
                // in the first lane.
                if (et.cols == 1 && !et.isMatrix) s = laneOf(s, 0);
                v.parts.push_back(s);
            }
            return v;
        }
        // A local array read at a run-time index: the element whose number
        // the index reaches last, by comparisons.
        for (const Val& m : base.members)
            if (!m.defined() || m.type.base == Base::Sampler)
                fail(e.line, kErrUnsupported,
                     "an array read at a run-time index must have all its elements assigned");
        // Starts from element 0 and replaces it at each i that the index reaches. With 4 elements
        // and an index of 2.5, the tests for 1 and 2 hold and the one for 3 does not, so element 2
        // remains. An index below 1 therefore reads element 0, and one past the end the last
        // element. The cost is a test and a select per further element.
        Val r = base.members[0];
        for (int i = 1; i < n; ++i) {
            Src c = emit(Op::Sge, 1, {ix, scalar(static_cast<float>(i))}, e.line);
            r = selectVal(c, base.members[static_cast<size_t>(i)], r, e.line);
        }
        return r;
    }

    // Flattens nested braces in source order, so {{1, 2}, {3, 4}} and {1, 2, 3, 4} give a matrix
    // the same components.
    static void leavesOf(const Expr& e, std::vector<const Expr*>& out) {
        if (e.kind != ExprKind::InitList) {
            out.push_back(&e);
            return;
        }
        for (auto& a : e.args)
            leavesOf(*a, out);
    }

    // The value a brace list (or a plain initialiser) gives a variable of type t.
    Val initVal(const Expr& e, const Type& t) {
        // Array and struct lists are matched entry by entry and must already have the right number
        // of entries. Only the components of a numeric list are counted here, after vectors in it
        // have been split into lanes.
        if (e.kind != ExprKind::InitList) return convert(rvalue(e), t, e.line);
        Val v;
        v.type = t;
        if (t.isArray()) {
            for (auto& a : e.args)
                v.members.push_back(initVal(*a, t.element()));
            return v;
        }
        if (t.base == Base::Struct) {
            for (size_t i = 0; i < e.args.size(); ++i)
                v.members.push_back(initVal(*e.args[i], t.st->members[i].type));
            return v;
        }
        std::vector<const Expr*> leaves;
        leavesOf(e, leaves);
        std::vector<Src> lanes;
        for (const Expr* l : leaves)
            lanesOf(rvalue(*l), lanes);
        int rows = t.isMatrix ? t.rows : 1;
        if (lanes.size() != static_cast<size_t>(rows * t.cols))
            fail(e.line, kErrType, "wrong number of components in the initialiser");
        // The lanes are dealt out row by row: for a 2x2 matrix row 0 takes lanes 0 and 1, row 1
        // takes lanes 2 and 3.
        for (int i = 0; i < rows; ++i) {
            std::vector<Src> row(lanes.begin() + i * t.cols, lanes.begin() + (i + 1) * t.cols);
            v.parts.push_back(compose(row, e.line));
        }
        return v;
    }

    // Appends the components of a value in reading order, a matrix row by row. The value must be
    // assigned, as its parts are read without a check.
    void lanesOf(const Val& v, std::vector<Src>& out) {
        if (v.type.isMatrix) {
            for (const Src& row : v.parts)
                for (int k = 0; k < v.type.cols; ++k)
                    out.push_back(laneOf(row, k));
        } else {
            for (int k = 0; k < v.type.cols; ++k)
                out.push_back(laneOf(v.parts[0], k));
        }
    }

    Val construct(const Expr& e) {
        const Type& t = e.ctype;
        std::vector<Val> args;
        for (auto& a : e.args)
            args.push_back(rvalue(*a));
        // A cast takes one argument and may drop lanes or repeat a scalar, while a constructor
        // below collects its components from all of its arguments.
        if (e.name == "cast") {
            const Val& a = args[0];
            if (a.type.isMatrix || t.isMatrix) return convert(a, t, e.line);
            Src s = widen(a, t.cols);
            return vec(t, retype(s, a.type.base, t.base, t.cols, e.line));
        }
        // A single scalar fills every component, so float4(1) is (1, 1, 1, 1); the code below
        // would find just one lane.
        if (args.size() == 1 && args[0].type.isScalar()) return convert(args[0], t, e.line);
        std::vector<Src> lanes;
        for (const Val& a : args) {
            Val x = a;
            // Each argument gets the new element type before it is split, so int2(1.7, x)
            // truncates 1.7 to 1 and does not pass the fraction on.
            if (a.type.base != t.base && a.type.isNumeric() && !a.type.isMatrix) {
                Type lt = a.type;
                lt.base = t.base;
                x = convert(a, lt, e.line);
            }
            lanesOf(x, lanes);
        }
        Val r;
        r.type = t;
        int rows = t.isMatrix ? t.rows : 1;
        for (int i = 0; i < rows; ++i) {
            std::vector<Src> row(lanes.begin() + i * t.cols, lanes.begin() + (i + 1) * t.cols);
            r.parts.push_back(compose(row, e.line));
        }
        return r;
    }

    // Stores a converted value into the place an lvalue expression names.
    void assign(const Expr& l, const Val& v) {
        // Storing into a part rebuilds the whole: the container is read, the part replaced, and
        // the result assigned to the container's own expression, until a name is reached. For
        // s.v.x = 1 a new v is composed, put into a copy of s, and s is rebound. Values read
        // earlier are not affected.
        Nest nest(*this, l.line);
        switch (l.kind) {
        case ExprKind::Name:
            varSlot(l.sym, l.line) = v;
            return;
        case ExprKind::Member: {
            const Expr& b = *l.args[0];
            Val base = rvalue(b, true);
            if (l.member >= 0) {
                base.members.at(l.member) = v;
                assign(b, base);
                return;
            }
            int w = b.type.cols;
            // Lanes that were never assigned become 0, so after a write to v.xy alone the whole of
            // v counts as assigned.
            std::vector<Src> lanes(w);
            for (int k = 0; k < w; ++k)
                lanes[k] = base.defined() ? laneOf(base.parts[0], k) : scalar(0);
            // The swizzle names the targets: v.yx = float2(1, 2) puts 1 into lane 1 and 2 into
            // lane 0. A scalar goes to each lane named.
            for (int j = 0; j < l.swizzleLen; ++j)
                lanes[l.swizzle[j]] = laneOf(v.parts[0], v.type.cols == 1 ? 0 : j);
            assign(b, vec(b.type, compose(lanes, l.line)));
            return;
        }
        case ExprKind::Index: {
            const Expr& b = *l.args[0];
            Val base = rvalue(b, true);
            if (b.type.isArray()) {
                Src ix = laneOf(scalarOf(*l.args[1]), 0);
                if (!isConst(ir_, ix))
                    fail(l.line, kErrUnsupported,
                         "an array element can be assigned only at an index known at compile "
                         "time (a constant or a loop counter)");
                base.members.at(static_cast<size_t>(arrayIndex(ix, b.type.arraySize, l.line))) = v;
                // The array now differs from the uniform it came from. If the mark stayed, a later
                // run-time index would read the constant registers and miss the value just stored.
                base.uniformArray = -1;
                assign(b, base);
                return;
            }
            int i = constInt(*l.args[1], "an index");
            const Type& bt = b.type;
            if (i < 0 || i >= (bt.isMatrix ? bt.rows : bt.cols))
                fail(l.line, kErrType, "index " + std::to_string(i) + " is out of range");
            if (bt.isMatrix) {
                // A matrix needs all its rows before one can be replaced, so the rows not yet
                // written start as 0.
                if (!base.defined()) base = zero(bt);
                base.parts[i] = v.parts[0];
                assign(b, base);
                return;
            }
            std::vector<Src> lanes(bt.cols);
            for (int k = 0; k < bt.cols; ++k)
                lanes[k] = base.defined() ? laneOf(base.parts[0], k) : scalar(0);
            lanes[i] = laneOf(v.parts[0], 0);
            assign(b, vec(bt, compose(lanes, l.line)));
            return;
        }
        default:
            fail(l.line, kErrType, "this expression cannot be assigned to");
        }
    }

    Src dot(Src a, Src b, int n, int line) {
        // Two or fewer lanes have no dot instruction and are summed with one multiply and a
        // multiply-add per further lane.
        if (n == 4) return emit(Op::Dp4, 1, {a, b}, line);
        if (n == 3) return emit(Op::Dp3, 1, {a, b}, line);
        Src r = emit(Op::Mul, 1, {laneOf(a, 0), laneOf(b, 0)}, line);
        for (int k = 1; k < n; ++k)
            r = emit(Op::Mad, 1, {laneOf(a, k), laneOf(b, k), r}, line);
        return r;
    }

    Src minmax(Op op, Src a, Src b, int w, int line) {
        if (opt_.pixel)
            fail(line, kErrProfile, std::string(opName(op)) + " is not available in profile dx8ps");
        return emit(op, w, {a, b}, line);
    }

    Src saturate(Src x, int w, int line) {
        if (opt_.pixel) return emit(Op::Sat, w, {x}, line);
        // The vertex profile has no clamp of its own: -0.5 becomes 0 in the max, and 1.5 becomes 1
        // in the min.
        return emit(Op::Min, w, {emit(Op::Max, w, {x, scalar(0)}, line), scalar(1)}, line);
    }

    // An operation only vs.1.1 has; dx8ps takes it only when it folds.
    Src vsOp(Op op, int w, std::initializer_list<Src> srcs, const std::string& what, int line) {
        // Emitted first and checked afterwards, because only the result shows whether the
        // operation folded. The extra instruction left by a refusal does not matter, as fail ends
        // the lowering.
        Src r = emit(op, w, srcs, line);
        if (opt_.pixel && !isConst(ir_, r))
            fail(line, kErrProfile, what + " is not available in profile dx8ps");
        return r;
    }
    static Src negated(Src s) {
        s.neg = !s.neg;
        return s;
    }
    // frc lane by lane: the hardware's expp gives the fraction of one lane.
    Src fracOf(Src x, int w, const std::string& what, int line) {
        std::vector<Src> lanes;
        for (int k = 0; k < w; ++k)
            lanes.push_back(laneOf(vsOp(Op::Frc, 1, {laneOf(x, k)}, what, line), 0));
        return compose(lanes, line);
    }
    // Subtracting the fraction rounds down for negative numbers as well: for -1.25 the fraction is
    // 0.75 and the result is -2.
    Src floorOf(Src x, int w, const std::string& what, int line) {
        return emit(Op::Add, w, {x, negated(fracOf(x, w, what, line))}, line);
    }
    // exp2 and log2 lane by lane: the hardware's exp and log read one lane.
    Src perLaneVs(Op op, Src x, int w, const std::string& what, int line) {
        std::vector<Src> lanes;
        for (int k = 0; k < w; ++k)
            lanes.push_back(vsOp(op, 1, {laneOf(x, k)}, what, line));
        return compose(lanes, line);
    }
    Src scaled(Src x, float k, int w, int line) { return emit(Op::Mul, w, {x, scalar(k)}, line); }
    // sin(x + phase): the argument is brought into [-pi, pi) with frc, and
    // the odd series to the 13th power (error below 3e-5) is summed there.
    Src sine(Src x, float phase, int w, const std::string& what, int line) {
        // t counts whole turns, shifted by half a turn so that the range is centred on 0. For x =
        // 3 pi / 2 and no phase, t is 0.75 + 0.5 = 1.25, its fraction 0.25, and y = 0.25 * 2 pi -
        // pi = -pi / 2, whose sine is -1 as wanted. Cosine passes a phase of pi / 2.
        const float kTwoPi = 6.28318530717958647692f;
        Src t = emit(Op::Mad, w, {x, scalar(1 / kTwoPi), scalar(0.5f + phase / kTwoPi)}, line);
        t = fracOf(t, w, what, line);
        Src y = emit(Op::Mad, w, {t, scalar(kTwoPi), scalar(-kTwoPi / 2)}, line);
        Src y2 = emit(Op::Mul, w, {y, y}, line);
        // sin(y) = y (1 - y2/3! + y2^2/5! - ...), and y is x + phase less whole turns.
        static const float kCoef[] = {1.f / 6227020800.f,
                                      -1.f / 39916800.f,
                                      1.f / 362880.f,
                                      -1.f / 5040.f,
                                      1.f / 120.f,
                                      -1.f / 6.f,
                                      1.f};
        // Sums the series from the highest power down: each step multiplies by y2 and adds the
        // next coefficient. The factor y, common to all terms, comes last. The order of the table
        // is therefore part of the method.
        Src p = scalar(kCoef[0]);
        for (size_t i = 1; i < sizeof kCoef / sizeof kCoef[0]; ++i)
            p = emit(Op::Mad, w, {p, y2, scalar(kCoef[i])}, line);
        return emit(Op::Mul, w, {p, y}, line);
    }
    // x - y * trunc(x / y): the result takes the sign of x, as fmod and % do.
    Src fmodOf(Src x, Src y, int w, int line) {
        // Example with -7 and 3: q is about -2.33, its floor -3, and up adds 1 because q is
        // negative and not whole, so t = -2. The result is -3 * -2 + -7 = -1, with the sign of x.
        Src q = emit(Op::Mul, w, {x, reciprocal(y, w, line)}, line);
        Src f = fracOf(q, w, "fmod", line);
        Src fl = emit(Op::Add, w, {q, negated(f)}, line);
        Src up =
            emit(Op::Mul, w,
                 {cmp(Op::Slt, q, scalar(0), w, line), cmp(Op::Slt, scalar(0), f, w, line)}, line);
        Src t = emit(Op::Add, w, {fl, up}, line);
        return emit(Op::Mad, w, {negated(y), t, x}, line);
    }

    // 1 where a lane is not zero, else 0.
    Src nonZero(Src x, int w, int line) {
        // In the pixel profile this works only on constants, because cmp refuses its tests against
        // 0.
        return emit(Op::Max, w,
                    {cmp(Op::Slt, x, scalar(0), w, line), cmp(Op::Slt, scalar(0), x, w, line)},
                    line);
    }

    // `what` is the intrinsic the source wrote, which the message names.
    Src rsqrtOf(Src s, int w, int line, const std::string& what = "rsqrt") {
        if (opt_.pixel) fail(line, kErrProfile, what + " is not available in profile dx8ps");
        return perLane(Op::Rsq, s, w, line);
    }

    Val intrinsic(const Expr& e) {
        std::vector<Val> a;
        // sincos writes its last two arguments and reads only the first.
        size_t reads = e.intrinsic == kSincos ? 1 : e.args.size();
        for (size_t i = 0; i < reads; ++i)
            a.push_back(rvalue(*e.args[i]));
        const Type& rt = e.type;
        // The width of the result. Most cases widen their arguments to it, which lets a scalar be
        // mixed with vectors, as in max(v, 0).
        int w = rt.cols;
        int line = e.line;
        switch (e.intrinsic) {
        case kMul: {
            const Val &x = a[0], &y = a[1];
            if (x.type.isMatrix && y.type.isMatrix) {
                // Row i of the product is row i of x times y.
                Val r;
                // Built as row i = x[i][0] * y row 0 + x[i][1] * y row 1 and so on, which needs no
                // columns of y.
                r.type = rt;
                for (const Src& row : x.parts) {
                    Src acc = emit(Op::Mul, w, {laneOf(row, 0), y.parts[0]}, line);
                    for (int k = 1; k < x.type.cols; ++k)
                        acc = emit(Op::Mad, w,
                                   {laneOf(row, k), y.parts[static_cast<size_t>(k)], acc}, line);
                    r.parts.push_back(acc);
                }
                return r;
            }
            if (x.type.isMatrix && !y.type.isMatrix) {
                // The vector is taken as a column, so each result lane is the dot product of one
                // matrix row with it.
                std::vector<Src> rows;
                for (const Src& row : x.parts)
                    rows.push_back(dot(row, y.parts[0], x.type.cols, line));
                return vec(rt, compose(rows, line));
            }
            if (y.type.isMatrix && !x.type.isMatrix) {
                // The vector is taken as a row: the result is the sum of the matrix rows, each
                // scaled by one lane of the vector. No transpose is needed.
                Src r = emit(Op::Mul, w, {laneOf(x.parts[0], 0), y.parts[0]}, line);
                for (int i = 1; i < y.type.rows; ++i)
                    r = emit(Op::Mad, w, {laneOf(x.parts[0], i), y.parts[i], r}, line);
                return vec(rt, r);
            }
            return binaryOp(Tok::Star, x, y, rt, line);
        }
        case kDot:
            return vec(rt, dot(a[0].parts[0], a[1].parts[0], a[0].type.cols, line));
        case kLength:
        case kDistance: {
            Val d = a[0];
            if (e.intrinsic == kDistance) d = binaryOp(Tok::Minus, a[0], a[1], a[0].type, line);
            int n = d.type.cols;
            Src dd = dot(d.parts[0], d.parts[0], n, line);
            // For a single number the length is its absolute value, max(s, -s), which avoids the
            // square root.
            if (n == 1) {
                Src s = d.parts[0];
                return vec(rt, minmax(Op::Max, s,
                                      Src{s.v, {s.swz[0], s.swz[1], s.swz[2], s.swz[3]}, !s.neg}, 1,
                                      line));
            }
            // The hardware has a reciprocal square root but no plain one, so the root is the
            // reciprocal of rsqrt. kSqrt below does the same for each lane.
            return vec(rt, emit(Op::Rcp, 1, {rsqrtOf(dd, 1, line, e.name)}, line));
        }
        case kNormalize: {
            int n = a[0].type.cols;
            Src v = a[0].parts[0];
            Src inv = rsqrtOf(dot(v, v, n, line), 1, line, e.name);
            return vec(rt, emit(Op::Mul, w, {v, laneOf(inv, 0)}, line));
        }
        case kCross: {
            Src x = a[0].parts[0], y = a[1].parts[0];
            auto sw = [](Src s, int i, int j, int k) {
                Src r = s;
                r.swz[0] = s.swz[i];
                r.swz[1] = s.swz[j];
                r.swz[2] = s.swz[k];
                r.swz[3] = s.swz[k];
                return r;
            };
            // Computes x.yzx * y.zxy and then subtracts x.zxy * y.yzx. Lane 2 for (1, 0, 0) and
            // (0, 1, 0) is 1 * 1 - 0 * 0 = 1. The fourth swizzle entry is just filler, as the
            // width is 3.
            Src m = emit(Op::Mul, 3, {sw(x, 1, 2, 0), sw(y, 2, 0, 1)}, line);
            Src xn = sw(x, 2, 0, 1);
            xn.neg = !xn.neg;
            return vec(rt, emit(Op::Mad, 3, {xn, sw(y, 1, 2, 0), m}, line));
        }
        case kLerp: {
            Src x = widen(a[0], w), y = widen(a[1], w), t = widen(a[2], w);
            // Lrp takes the value for t = 1 first, hence y before x. The vertex form is t * (y -
            // x) + x: between 2 and 6 with t = 0.25 both give 3.
            if (opt_.pixel) return vec(rt, emit(Op::Lrp, w, {t, y, x}, line));
            Src xn = x;
            xn.neg = !xn.neg;
            return vec(rt, emit(Op::Mad, w, {t, emit(Op::Add, w, {y, xn}, line), x}, line));
        }
        case kSaturate:
            return vec(rt, saturate(widen(a[0], w), w, line));
        case kMin:
            return vec(rt, minmax(Op::Min, widen(a[0], w), widen(a[1], w), w, line));
        case kMax:
            return vec(rt, minmax(Op::Max, widen(a[0], w), widen(a[1], w), w, line));
        case kClamp: {
            // The lower bound is applied first, so if the bounds are crossed the upper one wins.
            Src lo = minmax(Op::Max, widen(a[0], w), widen(a[1], w), w, line);
            return vec(rt, minmax(Op::Min, lo, widen(a[2], w), w, line));
        }
        case kAbs: {
            Src x = widen(a[0], w);
            Src xn = x;
            xn.neg = !xn.neg;
            return vec(rt, minmax(Op::Max, x, xn, w, line));
        }
        case kRsqrt:
            return vec(rt, rsqrtOf(widen(a[0], w), w, line));
        case kSqrt: {
            Src r = rsqrtOf(widen(a[0], w), w, line, e.name);
            return vec(rt, perLane(Op::Rcp, r, w, line));
        }
        case kStep:
            return vec(rt, cmp(Op::Sge, widen(a[1], w), widen(a[0], w), w, line));
        case kFrac:
            return vec(rt, fracOf(widen(a[0], w), w, "frac", line));
        case kFloor:
            return vec(rt, floorOf(widen(a[0], w), w, "floor", line));
        case kCeil: // -floor(-x)
            return vec(rt, negated(floorOf(negated(widen(a[0], w)), w, "ceil", line)));
        case kRound:
            // Floor of x + 0.5, so halves go up: 2.5 gives 3 and -2.5 gives -2.
            return vec(rt, floorOf(emit(Op::Add, w, {widen(a[0], w), scalar(0.5f)}, line), w,
                                   "round", line));
        case kTrunc: {
            // floor, plus one where x is negative with a fractional part.
            Src x = widen(a[0], w);
            Src f = fracOf(x, w, "trunc", line);
            Src fl = emit(Op::Add, w, {x, negated(f)}, line);
            Src up = emit(
                Op::Mul, w,
                {cmp(Op::Slt, x, scalar(0), w, line), cmp(Op::Slt, scalar(0), f, w, line)}, line);
            return vec(rt, emit(Op::Add, w, {fl, up}, line));
        }
        case kExp2:
            return vec(rt, perLaneVs(Op::Exp, widen(a[0], w), w, "exp2", line));
        case kExp:
            // e^x is computed as 2^(x * log2 e). The log and log10 cases go the other way and
            // scale log2 x by ln 2 and by log10 2.
            return vec(rt, perLaneVs(Op::Exp, scaled(widen(a[0], w), 1.44269504088896341f, w, line),
                                     w, "exp", line));
        case kLog2:
            return vec(rt, perLaneVs(Op::Log, widen(a[0], w), w, "log2", line));
        case kLog:
            return vec(rt, scaled(perLaneVs(Op::Log, widen(a[0], w), w, "log", line),
                                  0.693147180559945309f, w, line));
        case kLog10:
            return vec(rt, scaled(perLaneVs(Op::Log, widen(a[0], w), w, "log10", line),
                                  0.301029995663981195f, w, line));
        case kPow: {
            // Uses x^y = 2^(y * log2 x). The Log operation works on |x|, so the sign of the base
            // is lost: pow(-2, 3) gives 8.
            Src l = perLaneVs(Op::Log, widen(a[0], w), w, "pow", line);
            Src m = emit(Op::Mul, w, {widen(a[1], w), l}, line);
            return vec(rt, perLaneVs(Op::Exp, m, w, "pow", line));
        }
        case kSin:
            return vec(rt, sine(widen(a[0], w), 0, w, "sin", line));
        case kCos:
            return vec(rt, sine(widen(a[0], w), 1.57079632679489662f, w, "cos", line));
        case kTan: {
            Src sn = sine(widen(a[0], w), 0, w, "tan", line);
            Src cs = sine(widen(a[0], w), 1.57079632679489662f, w, "tan", line);
            return vec(rt, emit(Op::Mul, w, {sn, reciprocal(cs, w, line)}, line));
        }
        case kFmod:
            return vec(rt, fmodOf(widen(a[0], w), widen(a[1], w), w, line));
        case kTranspose: {
            const Val& m = a[0];
            Val r;
            r.type = rt;
            // Row j of the result collects lane j of each source row.
            for (int j = 0; j < rt.rows; ++j) {
                std::vector<Src> lanes;
                for (const Src& row : m.parts)
                    lanes.push_back(laneOf(row, j));
                r.parts.push_back(compose(lanes, line));
            }
            return r;
        }
        case kSincos: {
            int n = a[0].type.cols;
            // x names the value read before either assignment, so sincos(x, x, c) still takes the
            // cosine of the old x.
            Src x = a[0].parts[0];
            Type t = Type::vec(Base::Float, n);
            assign(*e.args[1],
                   convert(vec(t, sine(x, 0, n, "sincos", line)), e.args[1]->type, line));
            assign(*e.args[2], convert(vec(t, sine(x, 1.57079632679489662f, n, "sincos", line)),
                                       e.args[2]->type, line));
            Val v;
            v.type = rt;
            return v;
        }
        case kSign: {
            Src x = widen(a[0], w);
            // (0 < x) - (x < 0): 1 for a positive lane, -1 for a negative one and 0 for zero.
            return vec(rt, emit(Op::Add, w,
                                {cmp(Op::Slt, scalar(0), x, w, line),
                                 negated(cmp(Op::Slt, x, scalar(0), w, line))},
                                line));
        }
        case kRadians:
            return vec(rt, scaled(widen(a[0], w), 0.0174532925199432958f, w, line));
        case kDegrees:
            return vec(rt, scaled(widen(a[0], w), 57.2957795130823209f, w, line));
        case kLit: {
            // Lays the three arguments out the way Op::Lit reads them, with a 0 in the unused
            // third lane.
            Src in = compose({laneOf(a[0].parts[0], 0), laneOf(a[1].parts[0], 0), scalar(0),
                              laneOf(a[2].parts[0], 0)},
                             line);
            return vec(rt, vsOp(Op::Lit, 4, {in}, "lit", line));
        }
        case kDst:
            return vec(rt, vsOp(Op::Dst, 4, {a[0].parts[0], a[1].parts[0]}, "dst", line));
        case kReflect: {
            // i - 2 dot(n, i) n
            int n = a[0].type.cols;
            Src i = a[0].parts[0], nn = a[1].parts[0];
            // Twice the dot product, negated at its reader: ps.1.1 folds the
            // doubling into a _x2 and has no literal -2.
            Src d = scaled(dot(nn, i, n, line), 2, 1, line);
            return vec(rt, emit(Op::Mad, w, {negated(laneOf(d, 0)), nn, i}, line));
        }
        case kAny:
        case kAll: {
            int n = a[0].type.cols;
            // Each lane becomes 0 or 1 first; the largest of them then answers any, the smallest
            // all.
            Src nz = nonZero(a[0].parts[0], n, line);
            Src r = laneOf(nz, 0);
            for (int k = 1; k < n; ++k)
                r = emit(e.intrinsic == kAny ? Op::Max : Op::Min, 1, {r, laneOf(nz, k)}, line);
            return vec(rt, r);
        }
        case kSmoothstep: {
            // t = saturate((x - a) / (b - a)); t t (3 - 2 t)
            Src lo = widen(a[0], w), hi = widen(a[1], w), x = widen(a[2], w);
            // Example with the edges 0 and 4 and x = 1: t is 0.25, k is 3 - 0.5 = 2.5, and the
            // result is 0.0625 * 2.5 = 0.15625.
            Src range = emit(Op::Add, w, {hi, negated(lo)}, line);
            Src t =
                emit(Op::Mul, w,
                     {emit(Op::Add, w, {x, negated(lo)}, line), reciprocal(range, w, line)}, line);
            t = saturate(t, w, line);
            Src k = emit(Op::Mad, w, {t, scalar(-2), scalar(3)}, line);
            return vec(rt, emit(Op::Mul, w, {emit(Op::Mul, w, {t, t}, line), k}, line));
        }
        case kTex2Dproj:
            fail(line, kErrProfile,
                 std::string("tex2Dproj is not available in profile ") +
                     (opt_.pixel ? "dx8ps (ps.1.1 has no projected lookup)" : "dx8vs"));
        case kClip: {
            if (!opt_.pixel) fail(line, kErrProfile, "clip is not available in profile dx8vs");
            Src s = a[0].parts[0];
            // Looks at the instruction behind the argument: it must be the input itself, from sets
            // 0 to 3, read unnegated as x, y, z in order. A computed or reordered value fails,
            // since the test works on the coordinate set and not on a register.
            const Inst& d = ir_.insts[static_cast<size_t>(s.v)];
            bool plain = !s.neg && s.swz[0] == 0 && s.swz[1] == 1 && s.swz[2] == 2;
            if (d.op != Op::Input || d.index < 0 || d.index >= 4 || !plain || a[0].type.cols != 3)
                fail(line, kErrProfile,
                     "clip in profile dx8ps takes only the x, y, z of a TEXCOORDn input "
                     "(texkill tests a texture coordinate set)");
            // Added directly because a Kill gives no value that could fold. The Val returned has
            // no parts, so nothing can read it.
            Inst in;
            in.op = Op::Kill;
            in.width = 3;
            in.line = line;
            in.nsrc = 1;
            in.src[0] = s;
            ir_.add(in);
            Val v;
            v.type = rt;
            return v;
        }
        case kTexCUBE:
        case kTex2D: {
            if (!opt_.pixel) fail(line, kErrProfile, e.name + " is not available in profile dx8vs");
            Inst in;
            in.op = Op::Tex;
            in.width = 4;
            in.line = line;
            // A sampler is passed along as a uniform id in the Val, even through function
            // parameters, so by now the lookup knows which uniform it uses.
            in.index = a[0].sampler;
            in.nsrc = 1;
            in.src[0] = a[1].parts[0];
            if (in.index < 0) fail(line, kErrType, e.name + " needs a sampler parameter");
            return vec(rt, ir_.add(in));
        }
        }
        fail(line, kErrUnsupported, "intrinsic " + e.name);
    }

    Val callUser(const Expr& e) {
        const FuncDecl* f = e.func;
        if (!f->body)
            fail(e.line, kErrUndefined, "function \"" + f->name + "\" is declared but not defined");
        // A function already on the stack would be inlined without end, so it is refused even if
        // the call sits under a condition that would stop it at run time.
        if (std::find(stack_.begin(), stack_.end(), f) != stack_.end())
            fail(e.line, kErrUnsupported,
                 "recursive call of \"" + f->name + "\" cannot be inlined");
        if (stack_.size() > kMaxCallDepth)
            fail(e.line, kErrLimit,
                 "calls nested more than " + std::to_string(kMaxCallDepth) +
                     " deep cannot be inlined");
        // All arguments are evaluated before any parameter is bound. A function has one set of
        // parameter symbols, so in f(1, f(2, 3)) the inner call overwrites them, and binding the
        // outer 1 early would lose it.
        std::vector<Val> args;
        for (size_t i = 0; i < f->params.size(); ++i) {
            const Symbol& p = *f->params[i];
            if (p.isIn)
                args.push_back(convert(rvalue(*e.args[i]), p.type, e.line));
            else
                args.push_back(undefined(p.type));
        }
        for (size_t i = 0; i < f->params.size(); ++i)
            vars_[f->params[i].get()] = args[i];
        stack_.push_back(f);
        // The callee has its own Flow, so its return ends the callee's body and not the statements
        // of the caller.
        Flow fl;
        stmt(*f->body, fl);
        // Falling off the end of a void function is its last return.
        if (f->ret.base == Base::Void) fl.returned = true;
        // Must run before the out parameters are copied back, because it also merges the variables
        // of the early returns. It needs returned to be set, or it would refuse a void function
        // that returns early.
        settle(fl);
        stack_.pop_back();
        if (f->ret.base != Base::Void && !fl.returned)
            fail(f->line, kErrType, "function \"" + f->name + "\" does not return a value");
        // Parameters are passed by copying in and out: the caller's variable changes here and not
        // during the call, in parameter order, so the last one wins if two name the same variable.
        for (size_t i = 0; i < f->params.size(); ++i) {
            const Symbol& p = *f->params[i];
            if (p.isOut) assign(*e.args[i], convert(vars_[&p], e.args[i]->type, e.line));
        }
        return fl.ret;
    }

    // ---- statements -----------------------------------------------------

    // Merges the returns taken under run-time conditions into the final one.
    void settle(Flow& fl) {
        if (fl.pending.empty()) return;
        // Without a final return there is no value for the case in which no condition holds.
        if (!fl.returned)
            fail(fl.pending.back().line, kErrUnsupported,
                 "a return in only one branch of a run-time condition must be followed by a "
                 "return in the same block");
        // Goes from the last return to the first, so that the earliest ends up outermost. For "if
        // (a) return 1; if (b) return 2; return 3;" the first step gives b ? 2 : 3 and the second
        // a ? 1 : that, so a wins when both hold.
        for (auto it = fl.pending.rbegin(); it != fl.pending.rend(); ++it) {
            PendingReturn& p = *it;
            fl.ret = p.whenTrue ? selectVal(p.cond, p.ret, fl.ret, p.line)
                                : selectVal(p.cond, fl.ret, p.ret, p.line);
            for (auto& [sym, v] : vars_) {
                // Variables declared after the early return are not in its snapshot and keep their
                // present value.
                auto o = p.vars.find(sym);
                if (o == p.vars.end()) continue;
                v = p.whenTrue ? selectVal(p.cond, o->second, v, p.line)
                               : selectVal(p.cond, v, o->second, p.line);
            }
        }
        fl.pending.clear();
    }

    void stmt(const Stmt& s, Flow& fl) {
        Nest nest(*this, s.line);
        // Nothing after a certain return, break or continue is lowered, so it cannot add code or
        // raise errors.
        if (fl.stopped()) return;
        switch (s.kind) {
        case StmtKind::Block:
            for (auto& b : s.body) {
                if (fl.stopped()) break;
                stmt(*b, fl);
            }
            return;
        case StmtKind::VarDecl:
            // In a loop this runs again on each iteration, so a variable without an initialiser is
            // unassigned again and does not keep its value from the previous one.
            vars_[s.var.get()] = s.expr ? initVal(*s.expr, s.var->type) : undefined(s.var->type);
            return;
        case StmtKind::Expr:
            rvalue(*s.expr);
            return;
        case StmtKind::Return:
            fl.returned = true;
            // The return type is that of the function on top of the stack, which is why lowerEntry
            // pushes the entry function as well.
            if (s.expr) fl.ret = convert(rvalue(*s.expr), stack_.back()->ret, s.line);
            return;
        case StmtKind::If: {
            Src c = scalarOf(*s.expr);
            if (!isConst(ir_, c)) c = truth(laneOf(c, 0), 1, s.line);
            // With a known condition only one branch is lowered, straight into the caller's Flow,
            // so its exits are certain. This is what makes "if (i == 3) break;" work in an
            // unrolled loop.
            if (isConst(ir_, c)) {
                if (constLane(ir_, c, 0) != 0)
                    stmt(*s.then, fl);
                else if (s.els)
                    stmt(*s.els, fl);
                return;
            }
            // Both branches start from this copy of the variables; otherwise the else side would
            // see what the then side assigned.
            auto before = vars_;
            Flow f1, f2;
            stmt(*s.then, f1);
            // Returns pending inside a branch are resolved against the variables of that branch,
            // so this has to happen before they are moved away.
            settle(f1);
            VarMap afterThen = std::move(vars_);
            vars_ = before;
            if (s.els) stmt(*s.els, f2);
            settle(f2);
            // Loops are unrolled, so which iteration leaves must be known.
            if (f1.broke || f2.broke || f1.continued || f2.continued)
                fail(s.line, kErrUnsupported,
                     "break and continue are supported only under conditions known at compile "
                     "time (loops are unrolled)");
            // Only one side returned. Its result and variables are set aside as pending, and
            // lowering goes on with the variables of the other side, as the statements that follow
            // run only there. When the else side returned, the two maps are exchanged to get
            // there.
            if (f1.returned != f2.returned) {
                PendingReturn p;
                p.cond = c;
                p.whenTrue = f1.returned;
                p.ret = f1.returned ? f1.ret : f2.ret;
                p.line = s.line;
                if (f1.returned) {
                    p.vars = std::move(afterThen);
                } else {
                    p.vars = std::move(vars_);
                    vars_ = std::move(afterThen);
                }
                fl.pending.push_back(std::move(p));
                return;
            }
            // Here both sides fell through or both returned. Variables missing from the copy taken
            // before were declared inside a branch and are out of scope, so only the older ones
            // are merged.
            for (auto& [sym, v] : vars_) {
                if (!before.count(sym)) continue;
                auto t = afterThen.find(sym);
                if (t != afterThen.end()) v = selectVal(c, t->second, v, s.line);
            }
            if (f1.returned) {
                fl.returned = true;
                fl.ret = selectVal(c, f1.ret, f2.ret, s.line);
            }
            return;
        }
        case StmtKind::For:
        case StmtKind::While: {
            Flow dummy;
            if (s.init) stmt(*s.init, dummy);
            // n counts finished iterations. The condition is tested before the limit, so a loop of
            // exactly 1024 iterations still passes. A loop without a condition can end only
            // through a break.
            for (int n = 0;; ++n) {
                if (s.expr) {
                    Src c = scalarOf(*s.expr);
                    if (!isConst(ir_, c))
                        fail(s.line, kErrUnsupported,
                             "the loop condition must be a constant at compile time");
                    if (constLane(ir_, c, 0) == 0) break;
                }
                if (n >= kMaxIterations)
                    fail(s.line, kErrLimit,
                         "the loop does not end within " + std::to_string(kMaxIterations) +
                             " iterations");
                // A new Flow for each iteration lets continue end this body only, after which the
                // step still runs. A break leaves before the step.
                Flow body;
                stmt(*s.then, body);
                if (!body.pending.empty())
                    fail(s.line, kErrUnsupported, "return inside a loop is not supported");
                if (body.returned)
                    fail(s.line, kErrUnsupported, "return inside a loop is not supported");
                if (body.broke) break;
                if (s.step) rvalue(*s.step);
            }
            return;
        }
        case StmtKind::Empty:
            return;
        case StmtKind::Break:
            // Only sets a flag: the enclosing blocks stop on it, and the loop reads it once its
            // body is done.
            fl.broke = true;
            return;
        case StmtKind::Continue:
            fl.continued = true;
            return;
        case StmtKind::Discard:
            fail(s.line, kErrProfile,
                 opt_.pixel ? "discard is not available in profile dx8ps: texkill tests a texture "
                              "coordinate set, so write clip(t) with the x, y, z of a TEXCOORDn "
                              "input"
                            : "discard is not available in profile dx8vs");
        }
    }

    // ---- entry ----------------------------------------------------------

    void uniform(const Symbol& s) {
        vars_[&s] = uniformVal(s.name, s.type, s.semantic, s.reg, s.line);
    }

    // The register number of a register(xN) binding with letter `kind`.
    int boundRegister(const std::string& reg, char kind, const std::string& name, int line) {
        // Accepts one letter in either case and one to three digits, so "c12" gives 12 and stoi
        // cannot overflow. The upper limit depends on the kind of register and is checked by the
        // caller.
        bool ok = reg.size() >= 2 && reg.size() <= 4 &&
                  std::tolower(static_cast<unsigned char>(reg[0])) == kind;
        for (size_t i = 1; ok && i < reg.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(reg[i]))) ok = false;
        if (!ok)
            fail(line, kErrSemantic,
                 "register(" + reg + ") cannot bind \"" + name + "\" (" +
                     (kind == 's' ? "a sampler takes sN" : "a numeric uniform takes cN") + ")");
        return std::stoi(reg.substr(1));
    }

    // Registers a uniform and returns the Val through which the program reads it. Structs, and
    // arrays of structs, are taken apart recursively into uniforms with dotted names. A struct as
    // a whole takes no binding, while its members may each have one.
    Val uniformVal(const std::string& name, const Type& t, const std::string& semantic,
                   const std::string& reg, int line) {
        if (t.isArray() && t.element().base == Base::Struct) {
            // Each element's members are uniforms of their own, named lights[i].member.
            if (!semantic.empty() || !reg.empty())
                fail(line, kErrSemantic, "uniform array \"" + name + "\" cannot have a semantic");
            Val v;
            v.type = t;
            for (int i = 0; i < t.arraySize; ++i)
                v.members.push_back(
                    uniformVal(name + "[" + std::to_string(i) + "]", t.element(), "", "", line));
            return v;
        }
        if (t.base == Base::Struct) {
            if (!semantic.empty() || !reg.empty())
                fail(line, kErrSemantic, "uniform struct \"" + name + "\" cannot have a semantic");
            Val v;
            v.type = t;
            for (const Member& m : t.st->members)
                v.members.push_back(
                    uniformVal(name + "." + m.name, m.type, m.semantic, m.reg, m.line));
            return v;
        }
        if (t.isArray() && !t.element().isNumeric())
            fail(line, kErrUnsupported,
                 "uniform \"" + name + "\": arrays of " + t.element().name() +
                     " are not supported");
        UniformInfo u;
        u.name = name;
        u.type = t;
        u.line = line;
        // The id is the place the entry will take when it is pushed at the end, so nothing in
        // between may add another uniform. The recursive cases above have returned by this point.
        int id = static_cast<int>(ir_.uniforms.size());
        Val v;
        v.type = t;
        std::string sem = upper(semantic);
        if (t.base == Base::Sampler) {
            if (!sem.empty()) {
                int n = semanticNumber(sem, "TEXUNIT");
                // The length test refuses a bare "TEXUNIT", which semanticNumber reads as unit 0.
                if (n < 0 || n > 7 || sem.size() == 7)
                    fail(line, kErrSemantic,
                         "sampler semantic \"" + semantic + "\" is not a TEXUNITn");
                u.sampler = n;
            }
            if (!reg.empty()) {
                int n = boundRegister(reg, 's', name, line);
                if (n > 7)
                    fail(line, kErrSemantic,
                         "register(" + reg + ") is not a texture unit (s0 to s7)");
                // A sampler may have both a semantic and a register as long as they name the same
                // unit.
                if (u.sampler >= 0 && u.sampler != n)
                    fail(line, kErrSemantic,
                         "sampler \"" + name + "\" is bound to two texture units");
                u.sampler = n;
            }
            v.sampler = id;
        } else if (t.isNumeric() || (t.isArray() && t.element().isNumeric())) {
            if (!sem.empty())
                fail(line, kErrSemantic, "uniform \"" + name + "\" cannot have a semantic");
            int rows = t.registerRows();
            if (!reg.empty()) {
                int n = boundRegister(reg, 'c', name, line);
                int count = opt_.pixel ? 8 : 96;
                // The whole range of registers must fit: in dx8vs a value of one register may sit
                // at c95, but one of four at c93 would need c96 and is refused.
                if (n + rows > count)
                    fail(line, kErrSemantic,
                         "register(" + reg + ") puts \"" + name + "\" outside c0 to c" +
                             std::to_string(count - 1) + " of profile " +
                             (opt_.pixel ? "dx8ps" : "dx8vs"));
                // Two ranges overlap when each starts before the other ends: four registers from
                // c4 cover c4 to c7, so they clash with c7 but not with c8. Uniforms without a
                // fixed register are skipped here.
                for (const UniformInfo& o : ir_.uniforms) {
                    int orows = o.type.registerRows();
                    if (o.fixedReg >= 0 && o.fixedReg < n + rows && n < o.fixedReg + orows)
                        fail(line, kErrSemantic,
                             "uniforms \"" + o.name + "\" and \"" + name +
                                 "\" are bound to the same constant register");
                }
                u.fixedReg = n;
            }
            // An array is one uniform whose elements take consecutive registers.
            Type et = t.element();
            int erows = et.isMatrix ? et.rows : 1;
            // Emits a read of each row of each element at once, used or not. Rows are numbered
            // through the whole array: row 1 of element 2 in an array of 3-row matrices is 2 * 3 +
            // 1 = 7.
            for (int i = 0; i < (t.isArray() ? t.arraySize : 1); ++i) {
                Val ev;
                ev.type = et;
                for (int r = 0; r < erows; ++r) {
                    Inst in;
                    in.op = Op::Uniform;
                    in.width = t.cols;
                    in.index = id;
                    in.row = i * erows + r;
                    in.line = line;
                    Src src = ir_.add(in);
                    // A scalar pixel constant arrives in the fourth lane (the
                    // binding layer uploads it as (0, 0, 0, v)); a vertex one in the first.
                    if (t.cols == 1 && !t.isMatrix) src = laneOf(src, opt_.pixel ? 3 : 0);
                    ev.parts.push_back(src);
                }
                if (!t.isArray()) {
                    v.parts = ev.parts;
                    break;
                }
                v.members.push_back(ev);
            }
            // Marks the array as identical to its registers, which is what allows element to use
            // relative addressing.
            if (t.isArray()) v.uniformArray = id;
        } else {
            fail(line, kErrUnsupported,
                 "uniform \"" + name + "\" of type " + t.name() + " is not supported");
        }
        ir_.uniforms.push_back(u);
        return v;
    }

    // Gives the input code of a semantic. An unknown one is an error at once, but in pixel
    // programs one that is known and merely unreadable gives -1 and a reason in unavailable. A
    // structure shared with the vertex program can thus declare a POSITION that the pixel program
    // does not read.
    int inputCode(const std::string& semantic, int line, std::string& unavailable) {
        std::string s = upper(semantic);
        if (!opt_.pixel) {
            int r = vertexInputRegister(s);
            if (r < 0)
                fail(line, kErrSemantic, "\"" + semantic + "\" is not a vertex input semantic");
            return r;
        }
        int t = semanticNumber(s, "TEXCOORD");
        if (t >= 0 && t <= 3) return t;
        int c = semanticNumber(s, "COLOR");
        if (c >= 0 && c <= 1) return kPsInColor0 + c;
        if (t >= 0 && t <= 7) {
            unavailable = "profile dx8ps has texture coordinate sets 0 to 3 only";
            return -1;
        }
        if (s == "POSITION" || s == "HPOS" || s == "FOG" || s == "PSIZE") {
            unavailable = "\"" + semantic + "\" cannot be read in profile dx8ps";
            return -1;
        }
        fail(line, kErrSemantic, "\"" + semantic + "\" is not a pixel input semantic");
    }

    Val inputVal(const Type& t, const std::string& semantic, const std::string& name, int line) {
        if (semantic.empty())
            fail(line, kErrSemantic, "varying input \"" + name + "\" needs a semantic");
        if (!t.isVector())
            fail(line, kErrUnsupported,
                 "varying input \"" + name + "\" must be a scalar or vector");
        std::string why;
        VaryingInfo vi;
        vi.name = name;
        vi.type = t;
        vi.semantic = upper(semantic);
        vi.input = true;
        vi.code = inputCode(semantic, line, why);
        vi.line = line;
        // The place in the varyings list, stored in row so that the instruction can be traced back
        // to its entry. The reason is pushed together with the entry, empty when there is none,
        // which keeps the two lists in step.
        int index = static_cast<int>(ir_.varyings.size());
        ir_.varyings.push_back(vi);
        unavailable_.push_back(why);
        Inst in;
        in.op = Op::Input;
        in.width = t.cols;
        in.index = vi.code;
        in.row = index;
        in.line = line;
        return vec(t, ir_.add(in));
    }

    Val input(const Symbol& s) {
        if (s.type.isArray())
            fail(s.line, kErrUnsupported,
                 "varying input \"" + s.name + "\": arrays are not supported");
        if (s.type.base == Base::Struct) {
            Val v;
            v.type = s.type;
            // Members are taken one level deep: one that is itself a struct reaches inputVal and
            // is refused there. Members marked uniform become uniforms under the same dotted name.
            for (const Member& m : s.type.st->members) {
                std::string name = s.name + "." + m.name;
                v.members.push_back(m.isUniform
                                        ? uniformVal(name, m.type, m.semantic, m.reg, m.line)
                                        : inputVal(m.type, m.semantic, name, m.line));
            }
            return v;
        }
        return inputVal(s.type, s.semantic, s.name, s.line);
    }

    int outputCode(const std::string& semantic, int line) {
        std::string s = upper(semantic);
        if (opt_.pixel) {
            // This code has the value 0, the same as kOutPos, so tests for the position elsewhere
            // must check the profile as well.
            if (s == "COLOR" || s == "COLOR0" || s == "COL0") return kOutColor;
            fail(line, kErrSemantic,
                 "\"" + semantic + "\" is not an output of profile dx8ps (only COLOR)");
        }
        if (s == "POSITION" || s == "HPOS") return kOutPos;
        if (s == "PSIZE" || s == "PSIZ") return kOutPts;
        if (s == "FOG" || s == "FOGC" || s == "FOG0") return kOutFog;
        int c = semanticNumber(s, "COLOR");
        // The codes of the colours and of the texture coordinates are consecutive, so the number
        // is simply added: TEXCOORD2 gives 3 + 2 = 5.
        if (c == 0 || c == 1) return kOutD0 + c;
        int t = semanticNumber(s, "TEXCOORD");
        if (t >= 0 && t <= 7) return kOutT0 + t;
        fail(line, kErrSemantic, "\"" + semantic + "\" is not an output of profile dx8vs");
    }

    void output(const Val& v, const std::string& semantic, const std::string& name, int line) {
        if (v.type.isArray())
            fail(line, kErrUnsupported, "output \"" + name + "\": arrays are not supported");
        if (v.type.base == Base::Struct) {
            // Struct results are written member by member, each under its own semantic; a semantic
            // on the struct itself is not used.
            for (size_t i = 0; i < v.members.size(); ++i) {
                const Member& m = v.type.st->members[i];
                if (m.isUniform) continue; // a parameter the program reads, not a result
                output(v.members[i], m.semantic, name + "." + m.name, m.line);
            }
            return;
        }
        if (semantic.empty()) fail(line, kErrSemantic, "output \"" + name + "\" needs a semantic");
        if (!v.type.isVector())
            fail(line, kErrUnsupported, "output \"" + name + "\" must be a scalar or vector");
        VaryingInfo vi;
        vi.name = name;
        vi.type = v.type;
        vi.semantic = upper(semantic);
        vi.input = false;
        vi.code = outputCode(semantic, line);
        vi.line = line;
        // Records whether anything was assigned; lowerEntry uses this to decide whether the
        // required output was written.
        vi.used = v.defined();
        // Covers the return value and the out parameters together, since both pass through this
        // list. It compares codes, so two spellings of one register, such as POSITION and HPOS,
        // clash too.
        for (const VaryingInfo& o : ir_.varyings)
            if (!o.input && o.code == vi.code)
                fail(line, kErrSemantic, "output semantic \"" + semantic + "\" is used twice");
        // oFog and oPts take one number.
        if ((vi.code == kOutFog || vi.code == kOutPts) && !opt_.pixel && v.type.cols != 1)
            fail(line, kErrType, "the " + vi.semantic + " output must be a float");
        if (vi.code == kOutPos && !opt_.pixel && v.type.cols != 4)
            fail(line, kErrType, "the POSITION output must be a float4");
        ir_.varyings.push_back(vi);
        unavailable_.push_back("");
        // An output that was never assigned keeps its entry but gets no instruction. It is only a
        // warning here; a missing required output becomes an error in lowerEntry.
        if (!v.defined()) {
            diag_.warning(line, kWarnUnused, "output \"" + name + "\" is never written");
            return;
        }
        Inst in;
        in.op = Op::Output;
        in.width = v.type.cols;
        in.index = vi.code;
        in.row = static_cast<int>(ir_.varyings.size()) - 1;
        in.line = line;
        in.nsrc = 1;
        in.src[0] = widen(v, v.type.cols);
        ir_.add(in);
    }

    void lowerEntry(const FuncDecl& f) {
        // Globals come first and in source order, so an initialiser can read those declared before
        // it, and functions find them all bound.
        for (auto& g : prog_.globals) {
            if (g->isUniform && !g->isConst) {
                uniform(*g);
            } else if (g->init) {
                // The entry function stands on the stack while an initialiser runs, so an
                // initialiser that calls it is refused as recursive.
                stack_.push_back(&f);
                vars_[g.get()] = initVal(*g->init, g->type);
                stack_.pop_back();
            } else {
                // A global without an initialiser starts as 0 and reads without a warning, unlike
                // a local variable.
                vars_[g.get()] = zero(g->type);
            }
        }
        std::vector<const Symbol*> outs;
        for (auto& p : f.params) {
            // Samplers and register-bound parameters can only be uniform.
            if (p->isUniform || p->type.base == Base::Sampler || !p->reg.empty())
                uniform(*p);
            else if (p->isIn)
                vars_[p.get()] = input(*p);
            else
                vars_[p.get()] = undefined(p->type);
            // Collected now and written after the body, when the variables have their final
            // values.
            if (p->isOut) outs.push_back(p.get());
        }
        stack_.push_back(&f);
        Flow fl;
        stmt(*f.body, fl);
        if (f.ret.base == Base::Void) fl.returned = true;
        // As in callUser, the early returns have to be merged before the return value and the out
        // parameters are read.
        settle(fl);
        if (f.ret.base != Base::Void) {
            if (!fl.returned) fail(f.line, kErrType, "the entry function does not return a value");
            output(fl.ret, f.semantic, f.name, f.line);
        }
        for (const Symbol* p : outs)
            output(vars_[p], p->semantic, p->name, p->line);
        if (!opt_.pixel) {
            bool pos = false;
            for (const VaryingInfo& v : ir_.varyings)
                if (!v.input && v.code == kOutPos && v.used) pos = true;
            if (!pos)
                fail(f.line, kErrSemantic, "the vertex program does not write a POSITION output");
        } else {
            bool col = false;
            // Any written output will do, because outputCode accepts nothing but the colour in
            // this profile.
            for (const VaryingInfo& v : ir_.varyings)
                if (!v.input && v.used) col = true;
            if (!col) fail(f.line, kErrSemantic, "the pixel program does not write a COLOR output");
        }
        // Reached only when no error was raised.
        unavailableOut_ = unavailable_;
    }

  public:
    std::vector<std::string> unavailableOut_;

  private:
    const Program& prog_;
    const LowerOptions& opt_;
    IrProgram& ir_;
    Diagnostics& diag_;
    // Keyed by the address of the symbol, so variables of the same name in different scopes stay
    // apart. Entries are not removed when a scope ends; settle and the merge after an if work out
    // which ones matter.
    std::unordered_map<const Symbol*, Val> vars_;
    // The functions being lowered, innermost last, with the entry function at the bottom.
    std::vector<const FuncDecl*> stack_;
    // One text per entry of the varyings list, in the same order.
    std::vector<std::string> unavailable_;
    std::vector<bool> truths_; // values known to be 0 or 1 in every lane
    // Only grows, over the whole run, while nesting_ below falls again as calls return.
    long work_ = 0;
    int nesting_ = 0;
};

} // namespace

// On failure the reason is in the diagnostics and out may hold a half-built program, so the caller
// must not use it. The list of unavailable inputs is filled in only on success.
bool lower(const Program& prog, const LowerOptions& opt, IrProgram& out, Diagnostics& diag) {
    Lowerer l(prog, opt, out, diag);
    if (!l.run()) return false;
    out.unavailable = l.unavailableOut_;
    return true;
}

} // namespace cgc
