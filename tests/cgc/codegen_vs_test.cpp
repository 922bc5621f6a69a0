// The vs.1.1 generator checked by running its output: a small interpreter of
// the emitted instructions against a direct evaluation of the optimised IR,
// on random inputs. Register reuse, swizzles, masks, literal packing and the
// read-port moves all have to agree for the outputs to match.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "driver.h"

namespace {

using Vec = std::array<float, 4>;

// Compiles vertex programs and checks the generated vs.1.1 text by executing it. Machine holds the
// temporaries, inputs, constants and outputs. checkAgainstIr fills the inputs and constants with
// random values, evaluate computes the values of the optimised IR directly, and run interprets the
// object text on the same machine. The outputs of both are then compared lane by lane. One further
// test compares run with results worked out by hand, which also covers the steps before the IR
// that the first comparison cannot judge.
struct Machine {
    Vec r[12] = {}, v[16] = {}, c[96] = {}, o[12] = {};
};

// Translates an output register name to the index the IR uses for the same output, so the
// interpreter's results can be matched with Output instructions. For example oT3 becomes kOutT0 +
// 3. Any name it does not know gives -1.
int outCode(const std::string& name) {
    if (name == "oPos") return cgc::kOutPos;
    if (name == "oD0") return cgc::kOutD0;
    if (name == "oD1") return cgc::kOutD1;
    if (name == "oPts") return cgc::kOutPts;
    if (name.rfind("oT", 0) == 0) return cgc::kOutT0 + (name[2] - '0');
    return -1;
}

// Returns a pointer into the machine, which source reads from and run writes through. Output names
// are handled first because they go through outCode, while the others carry a plain number of one
// or two digits, such as c12.
Vec* reg(Machine& m, const std::string& name) {
    if (name[0] == 'o') return &m.o[outCode(name)];
    int n = std::stoi(name.substr(1));
    if (name[0] == 'r') return &m.r[n];
    if (name[0] == 'v') return &m.v[n];
    return &m.c[n];
}

// The position in the string is the lane number, so x is 0 and w is 3. The character must be one
// of these four.
int lane(char ch) {
    return std::string("xyzw").find(ch);
}

// Reads one operand as a copy with its sign and swizzle applied. Without a swizzle the lanes keep
// their order.
Vec source(Machine& m, std::string s) {
    bool neg = s[0] == '-';
    if (neg) s = s.substr(1);
    size_t dot = s.find('.');
    Vec val = *reg(m, s.substr(0, dot));
    int sw[4] = {0, 1, 2, 3};
    if (dot != std::string::npos) {
        std::string w = s.substr(dot + 1);
        // A swizzle shorter than four letters repeats its last one, so c0.x reads lane 0 four
        // times and a suffix of yx reads lanes 1, 0, 0, 0.
        for (int k = 0; k < 4; ++k)
            sw[k] = lane(w[std::min<size_t>(k, w.size() - 1)]);
    }
    Vec r;
    for (int k = 0; k < 4; ++k)
        r[k] = neg ? -val[sw[k]] : val[sw[k]];
    return r;
}

// Interprets the object text and updates the machine in place. Comment lines are skipped,
// including the //const lines, so the caller has to load the literal constants beforehand.
void run(Machine& m, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0 || line == "vs.1.1") continue;
        std::string op = line.substr(0, line.find(' '));
        std::vector<std::string> args;
        // The text after the instruction name is cut at each comma followed by a space. An
        // instruction without operands would make substr throw.
        std::string rest = line.substr(op.size() + 1);
        size_t p;
        while ((p = rest.find(", ")) != std::string::npos) {
            args.push_back(rest.substr(0, p));
            rest = rest.substr(p + 2);
        }
        args.push_back(rest);
        std::string d = args[0];
        size_t dot = d.find('.');
        int mask = 0xF;
        if (dot != std::string::npos) {
            // The mask starts empty and gains one bit per letter: xyz gives 0x7 and w gives 0x8. A
            // destination without a dot keeps 0xF and writes all lanes.
            mask = 0;
            for (char ch : d.substr(dot + 1))
                mask |= 1 << lane(ch);
        }
        // All sources are copied before the destination changes. An instruction such as mad r0,
        // v0.y, c1, r0 therefore sees the old r0 in every lane.
        std::vector<Vec> s;
        for (size_t i = 1; i < args.size(); ++i)
            s.push_back(source(m, args[i]));
        Vec r{};
        for (int k = 0; k < 4; ++k) {
            // Most instructions work on each lane separately. The dot products, rcp and rsq
            // compute one scalar and repeat it in all lanes, leaving the write mask to choose
            // where it lands.
            if (op == "mov")
                r[k] = s[0][k];
            else if (op == "add")
                r[k] = s[0][k] + s[1][k];
            else if (op == "mul")
                r[k] = s[0][k] * s[1][k];
            else if (op == "mad")
                r[k] = s[0][k] * s[1][k] + s[2][k];
            else if (op == "min")
                r[k] = std::min(s[0][k], s[1][k]);
            else if (op == "max")
                r[k] = std::max(s[0][k], s[1][k]);
            else if (op == "slt")
                r[k] = s[0][k] < s[1][k] ? 1.f : 0.f;
            else if (op == "sge")
                r[k] = s[0][k] >= s[1][k] ? 1.f : 0.f;
            else if (op == "dp3")
                r[k] = s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2];
            else if (op == "dp4")
                r[k] =
                    s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2] + s[0][3] * s[1][3];
            else if (op == "rcp")
                r[k] = 1.f / s[0][0];
            else if (op == "rsq")
                r[k] = 1.f / std::sqrt(std::fabs(s[0][0]));
            else
                ADD_FAILURE() << "unknown instruction " << line;
        }
        // Just the lanes in the mask are stored, and the others keep their earlier contents. A
        // vector assembled by several masked writes depends on this.
        Vec* dst = reg(m, d.substr(0, dot));
        for (int k = 0; k < 4; ++k)
            if (mask & (1 << k)) (*dst)[k] = r[k];
    }
}

// The optimised IR evaluated directly; returns each value's lanes.
std::vector<Vec> evaluate(const cgc::IrProgram& p, const Machine& in) {
    // One slot per instruction, indexed like the instruction list. Sources must refer to earlier
    // live instructions, because later and dead ones still hold zeros.
    std::vector<Vec> val(p.insts.size());
    for (size_t i = 0; i < p.insts.size(); ++i) {
        const cgc::Inst& n = p.insts[i];
        if (n.dead) continue;
        auto src = [&](int j, int k) {
            const cgc::Src& s = n.src[j];
            // The mask keeps the lane index between 0 and 3, and the sign is applied after the
            // lane has been picked.
            float f = val[s.v][s.swz[k] & 3];
            return s.neg ? -f : f;
        };
        Vec r{};
        for (int k = 0; k < 4; ++k) {
            switch (n.op) {
            case cgc::Op::Const:
                r[k] = n.imm[k];
                break;
            case cgc::Op::Input:
                r[k] = in.v[n.index][k];
                break;
            case cgc::Op::Uniform:
                // A uniform may span several registers, so the row is added to its first one. Row
                // 2 of a matrix that starts at c4 is read from c6.
                r[k] = in.c[p.uniforms[n.index].reg + n.row][k];
                break;
            case cgc::Op::Mov:
            case cgc::Op::Output:
                r[k] = src(0, k);
                break;
            case cgc::Op::Add:
                r[k] = src(0, k) + src(1, k);
                break;
            case cgc::Op::Mul:
                r[k] = src(0, k) * src(1, k);
                break;
            case cgc::Op::Mad:
                r[k] = src(0, k) * src(1, k) + src(2, k);
                break;
            case cgc::Op::Min:
                r[k] = std::min(src(0, k), src(1, k));
                break;
            case cgc::Op::Max:
                r[k] = std::max(src(0, k), src(1, k));
                break;
            case cgc::Op::Slt:
                r[k] = src(0, k) < src(1, k) ? 1.f : 0.f;
                break;
            case cgc::Op::Sge:
                r[k] = src(0, k) >= src(1, k) ? 1.f : 0.f;
                break;
            case cgc::Op::Dp3:
                r[k] = src(0, 0) * src(1, 0) + src(0, 1) * src(1, 1) + src(0, 2) * src(1, 2);
                break;
            case cgc::Op::Dp4:
                r[k] = src(0, 0) * src(1, 0) + src(0, 1) * src(1, 1) + src(0, 2) * src(1, 2) +
                       src(0, 3) * src(1, 3);
                break;
            case cgc::Op::Rcp:
                r[k] = 1.f / src(0, 0);
                break;
            case cgc::Op::Rsq:
                // The reciprocal square root takes the absolute value first, the same rule that
                // run uses for rsq, so negative inputs agree on both sides.
                r[k] = 1.f / std::sqrt(std::fabs(src(0, 0)));
                break;
            case cgc::Op::Compose:
                // Compose builds a vector from the first lane of each source and fills lanes
                // beyond nsrc with zero.
                r[k] = k < n.nsrc ? src(k, 0) : 0;
                break;
            default:
                ADD_FAILURE() << "unexpected op " << cgc::opName(n.op);
            }
        }
        val[i] = r;
    }
    return val;
}

void checkAgainstIr(const std::string& source) {
    cgc::CompileOptions o;
    o.profile = "dx8vs";
    cgc::CompileResult res = cgc::compileSource(source, o);
    ASSERT_TRUE(res.ok) << res.listing;
    // A fixed seed gives the same inputs in each run, so a mismatch can be reproduced.
    std::mt19937 rng(12345);
    // The range includes negative numbers, so comparisons, selects and absolute values are tried
    // on both sides of zero.
    std::uniform_real_distribution<float> dist(-2.f, 2.f);
    for (int trial = 0; trial < 20; ++trial) {
        Machine m;
        for (auto& x : m.v)
            for (float& f : x)
                f = dist(rng);
        for (auto& x : m.c)
            for (float& f : x)
                f = dist(rng);
        // Literals replace the random contents of the registers the compiler chose for them. The
        // IR evaluation takes them from its Const instructions, but the emitted text can read them
        // just from here.
        for (const auto& c : res.code.consts)
            m.c[c.first] = c.second;
        std::vector<Vec> ref = evaluate(res.ir, m);
        run(m, res.object);
        // A vertex program may have several outputs, so each live Output instruction is checked.
        // Its own index finds the expected value, and n.index finds the register that run wrote.
        for (size_t i = 0; i < res.ir.insts.size(); ++i) {
            const cgc::Inst& n = res.ir.insts[i];
            if (n.dead || n.op != cgc::Op::Output) continue;
            // Lanes past the output's width have no defined value in the source program and are
            // left out.
            for (int k = 0; k < n.width; ++k) {
                float want = ref[i][k], got = m.o[n.index][k];
                // The tolerance is absolute up to a magnitude of 1 and relative above it: a value
                // of 50 may differ by 0.005, while 0.3 may differ by 0.0001. Fused and reordered
                // arithmetic can round differently.
                EXPECT_NEAR(got, want, 1e-4f * std::max(1.f, std::fabs(want)))
                    << "output " << n.index << " lane " << k << "\n"
                    << res.object;
            }
        }
    }
}

// A missing file yields an empty string, so callers must check for that before compiling.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(CgcVsExecution, TheVertexProgramsOfTheEffect) {
    // These are the real shader sources from the data directory. The trace adds the file's name to
    // a mismatch.
    for (const char* f : {"vs", "CollisionV", "BurnV", "BlackV"}) {
        SCOPED_TRACE(f);
        std::string src = readFile(std::string(BW_DATA_DIR) + "/" + f + ".cg");
        ASSERT_FALSE(src.empty());
        checkAgainstIr(src);
    }
}

TEST(CgcVsExecution, RegisterPressureAndPacking) {
    const char* sources[] = {
        // Many values live at once, reused registers, composes from several values.
        "uniform float4 a; uniform float4 b; uniform float4x4 m;\n"
        "struct O { float4 p : POSITION; float4 t0 : TEXCOORD0; float4 t1 : TEXCOORD1;"
        " float4 c : COLOR0; };\n"
        "O main(float4 p : POSITION, float4 n : NORMAL, float2 uv : TEXCOORD0) {\n"
        "  O o; float4 x = p * a + b; float4 y = n.wzyx - a; float4 z = x * y;\n"
        "  float3 w = normalize(cross(n.xyz, p.xyz));\n"
        "  o.p = mul(m, float4(z.xyz, 1));\n"
        "  o.t0 = float4(uv, w.x, dot(x, y));\n"
        "  o.t1 = float4(w, length(z.xy)) / (abs(a.x) + 0.5);\n"
        "  o.c = x.x < y.y ? saturate(z) : lerp(x, y, 0.3);\n"
        "  return o; }",
        // Row-vector products, min/max, constants in every lane pattern.
        "uniform float4x4 m; uniform float3x4 k;\n"
        "float4 main(float4 p : POSITION, out float3 t : TEXCOORD2) : POSITION {\n"
        "  t = mul(k, p) * float3(0.25, -2, 7) + float3(1, 2, 3);\n"
        "  float4 q = mul(p, m); return max(min(q, 3), float4(-1, -0.5, 0, 0.5)); }",
    };
    for (const char* s : sources)
        checkAgainstIr(s);
}

TEST(CgcVsExecution, EarlyReturnsGiveTheValuesTheTextMeans) {
    // Both kinds of early return are covered: one in an inlined function that must also stop the
    // later doubling of v, and two in main that choose different results. The compiler has to turn
    // them into selects whose conditions combine correctly.
    const char* src =
        "void clip(inout float4 v, out float hit) { hit = 0; if (v.w < 0) { hit = 1; return; }"
        " v = v * 2; }\n"
        "float4 main(float4 p : POSITION, out float4 t : TEXCOORD0) : POSITION {\n"
        " float hit; clip(p, hit); t = hit.xxxx;\n"
        " if (p.x < 0) return -p;\n if (p.y < 0) return p.yxzw;\n return p; }";
    cgc::CompileOptions o;
    cgc::CompileResult res = cgc::compileSource(src, o);
    ASSERT_TRUE(res.ok) << res.listing;
    // In the first case w is 4, so p is doubled to (-2, 4, 6, 8) and then negated because x is
    // below 0. In the second w is -1, so hit becomes 1 and p stays unscaled, and the negative y
    // swaps its first two lanes. The third is doubled and returned as it is.
    struct {
        Vec in, pos;
        float hit;
    } cases[] = {
        {{-1, 2, 3, 4}, {2, -4, -6, -8}, 0},
        {{1, -2, 3, -1}, {-2, 1, 3, -1}, 1},
        {{1, 2, 3, 4}, {2, 4, 6, 8}, 0},
    };
    for (const auto& c : cases) {
        Machine m;
        // POSITION arrives in v0. All other registers start at zero except the literals loaded
        // next.
        m.v[0] = c.in;
        for (const auto& k : res.code.consts)
            m.c[k.first] = k.second;
        run(m, res.object);
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(m.o[cgc::kOutPos][k], c.pos[k]) << k << "\n" << res.object;
            EXPECT_FLOAT_EQ(m.o[cgc::kOutT0][k], c.hit) << k;
        }
    }
}

} // namespace
