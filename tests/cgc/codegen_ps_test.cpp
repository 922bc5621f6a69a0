// The ps.1.1 generator checked by running its output: a small interpreter of
// the emitted instructions and modifiers against a direct evaluation of the
// optimised IR, on random texels and colours. Modifier folding, the two
// temporaries and the co-issued pairs all have to agree.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "driver.h"

namespace {

using Vec = std::array<float, 4>;

// Compiles pixel programs and checks the generated ps.1.1 text by executing it. Machine holds the
// registers, together with the texels and coordinates that texture instructions load. For each
// trial checkAgainstIr fills one Machine with random values, lets evaluate compute the expected
// colour from the optimised IR, lets run interpret the object text, and compares r0 with that
// colour. Both sides read the same inputs and constants, so a difference points to the step from
// IR to text. An error made before the IR is final would affect both sides and pass unnoticed.
struct Machine {
    Vec t[4] = {}, v[2] = {}, c[8] = {}, r[2] = {};
    Vec texel[4] = {}, coord[4] = {};
};

// Strips the modifiers from the operand text until a plain register name is left, then applies
// them to a copy of the register. Prefixes are removed first, then the .a selector, then _bias or
// _bx2, so a selector has to stand after those suffixes to be recognised.
Vec source(Machine& m, std::string s) {
    bool neg = false, invert = false, bias = false, bx2 = false, alpha = false;
    if (s.rfind("-", 0) == 0) {
        neg = true;
        s = s.substr(1);
    }
    if (s.rfind("1-", 0) == 0) {
        invert = true;
        s = s.substr(2);
    }
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".a") == 0) {
        alpha = true;
        s = s.substr(0, s.size() - 2);
    }
    if (s.size() > 5 && s.compare(s.size() - 5, 5, "_bias") == 0) {
        bias = true;
        s = s.substr(0, s.size() - 5);
    }
    if (s.size() > 4 && s.compare(s.size() - 4, 4, "_bx2") == 0) {
        bx2 = true;
        s = s.substr(0, s.size() - 4);
    }
    // A single digit is read as the register number, which is enough for the register files in
    // Machine, the largest of which has eight entries.
    int n = s[1] - '0';
    Vec x = s[0] == 't' ? m.t[n] : s[0] == 'v' ? m.v[n] : s[0] == 'c' ? m.c[n] : m.r[n];
    Vec out;
    for (int k = 0; k < 4; ++k) {
        // With .a the alpha lane is copied to all four lanes. There is no other swizzle.
        float f = x[alpha ? 3 : k];
        // The suffix modifiers come first, then the inversion, then the sign. For t0_bx2 a stored
        // 0.75 becomes 2 * 0.75 - 1 = 0.5, and for 1-t1 a stored 0.25 becomes 0.75.
        if (bias) f -= 0.5f;
        if (bx2) f = 2 * f - 1;
        if (invert) f = 1 - f;
        if (neg) f = -f;
        out[k] = f;
    }
    return out;
}

// Executes the text line by line and changes the machine in place. Comments and the version line
// are skipped, so constants named in //const lines must already be in the machine.
void run(Machine& m, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0 || line == "ps.1.1") continue;
        // The second half of a co-issued pair is run as an ordinary instruction after the first.
        // This equals a simultaneous issue as long as it does not read what the first half has
        // just written.
        if (line[0] == '+') line = line.substr(1);
        std::string op = line.substr(0, line.find(' '));
        std::vector<std::string> args;
        // Each instruction needs a space and at least one operand, because substr throws when the
        // start lies beyond the end of the line.
        std::string rest = line.substr(op.size() + 1);
        size_t p;
        while ((p = rest.find(", ")) != std::string::npos) {
            args.push_back(rest.substr(0, p));
            rest = rest.substr(p + 2);
        }
        args.push_back(rest);
        if (op == "tex" || op == "texcoord") {
            int n = args[0][1] - '0';
            // The register number also picks the texel or coordinate. Nothing is looked up in a
            // texture, so the texel is an independent random input.
            m.t[n] = op == "tex" ? m.texel[n] : m.coord[n];
            continue;
        }
        // The base name ends at the first underscore, so mul_x2 runs as mul with a scale of 2 and
        // add_sat as add with clamping.
        std::string base = op.substr(0, op.find('_'));
        float scale = 1;
        bool sat = op.find("_sat") != std::string::npos;
        if (op.find("_x2") != std::string::npos) scale = 2;
        if (op.find("_x4") != std::string::npos) scale = 4;
        if (op.find("_d2") != std::string::npos) scale = 0.5f;
        std::string d = args[0];
        int mask = 0xF;
        // A destination such as r0 has no mask and writes all lanes. In r0.rgb the part after the
        // dot gives 0x7, which is lanes 0 to 2, and otherwise 0x8 selects alpha alone.
        if (d.size() > 2) mask = d.substr(3) == "rgb" ? 0x7 : 0x8;
        // The operands are copied before anything is written, so a register may be both source and
        // destination of one instruction.
        std::vector<Vec> s;
        for (size_t i = 1; i < args.size(); ++i)
            s.push_back(source(m, args[i]));
        Vec r{};
        for (int k = 0; k < 4; ++k) {
            float f = 0;
            if (base == "mov")
                f = s[0][k];
            else if (base == "add")
                f = s[0][k] + s[1][k];
            else if (base == "mul")
                f = s[0][k] * s[1][k];
            else if (base == "mad")
                f = s[0][k] * s[1][k] + s[2][k];
            else if (base == "lrp")
                f = s[0][k] * s[1][k] + (1 - s[0][k]) * s[2][k];
            else if (base == "dp3")
                f = s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2];
            else
                ADD_FAILURE() << "unknown instruction " << line;
            // Scaling comes before clamping: 0.75 with _x2 and _sat becomes 1.5 and then 1. The
            // other order would leave 1.5.
            f *= scale;
            if (sat) f = std::min(1.f, std::max(0.f, f));
            r[k] = f;
        }
        Vec& dst = m.r[d[1] - '0'];
        for (int k = 0; k < 4; ++k)
            if (mask & (1 << k)) dst[k] = r[k];
    }
}

// Walks the instructions in order and keeps each result under its instruction's index. A source
// must therefore refer to an earlier live instruction, since a dead one is skipped and its slot
// stays zero. The last Output gives the result and sets width.
Vec evaluate(const cgc::IrProgram& p, const Machine& in, int& width) {
    std::vector<Vec> val(p.insts.size());
    Vec result{};
    for (size_t i = 0; i < p.insts.size(); ++i) {
        const cgc::Inst& n = p.insts[i];
        if (n.dead) continue;
        auto src = [&](int j, int k) {
            const cgc::Src& s = n.src[j];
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
                // Input indices from kPsInColor0 upwards are colours, and those below it are
                // texture coordinate sets.
                r[k] = n.index >= cgc::kPsInColor0 ? in.v[n.index - cgc::kPsInColor0][k]
                                                   : in.coord[n.index][k];
                break;
            case cgc::Op::Uniform:
                r[k] = in.c[p.uniforms[n.index].reg + n.row][k];
                break;
            case cgc::Op::Tex:
                // The sampler's register selects the texel, matching the tex instruction in run.
                // The coordinate operand is not evaluated here.
                r[k] = in.texel[p.uniforms[n.index].reg][k];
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
            case cgc::Op::Lrp:
                r[k] = src(0, k) * src(1, k) + (1 - src(0, k)) * src(2, k);
                break;
            case cgc::Op::Sat:
                r[k] = std::min(1.f, std::max(0.f, src(0, k)));
                break;
            case cgc::Op::Dp3:
                r[k] = src(0, 0) * src(1, 0) + src(0, 1) * src(1, 1) + src(0, 2) * src(1, 2);
                break;
            case cgc::Op::Compose:
                // Each lane comes from the first lane of its own source, and lanes without a
                // source become zero.
                r[k] = k < n.nsrc ? src(k, 0) : 0;
                break;
            default:
                ADD_FAILURE() << "unexpected op " << cgc::opName(n.op);
            }
        }
        val[i] = r;
        if (n.op == cgc::Op::Output) {
            result = r;
            width = n.width;
        }
    }
    return result;
}

void checkAgainstIr(const std::string& source) {
    cgc::CompileOptions o;
    o.profile = "dx8ps";
    cgc::CompileResult res = cgc::compileSource(source, o);
    ASSERT_TRUE(res.ok) << res.listing;
    // The fixed seed makes each run use the same values, so a failure can be repeated.
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> dist(0.f, 1.f);
    for (int trial = 0; trial < 20; ++trial) {
        Machine m;
        for (Vec* set : {m.texel, m.coord})
            for (int i = 0; i < 4; ++i)
                for (float& f : set[i])
                    f = dist(rng);
        for (auto& x : m.v)
            for (float& f : x)
                f = dist(rng);
        for (auto& x : m.c)
            for (float& f : x)
                f = dist(rng);
        // Literals overwrite the random values in the registers the compiler gave them. The IR
        // carries them inside its Const instructions, but the object text reads them from these
        // registers.
        for (const auto& c : res.code.consts)
            m.c[c.first] = c.second;
        int width = 4;
        Vec want = evaluate(res.ir, m, width);
        run(m, res.object);
        // The result of a ps.1.1 program is whatever is left in r0. Lanes beyond the output's
        // width are not compared.
        for (int k = 0; k < width; ++k)
            EXPECT_NEAR(m.r[0][k], want[k], 1e-5f) << "lane " << k << "\n" << res.object;
    }
}

// A file that cannot be opened gives an empty string, which the caller turns into a failure.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(CgcPsExecution, ThePixelProgramsOfTheEffect) {
    for (const char* f : {"ps", "BurnP"}) {
        SCOPED_TRACE(f);
        std::string src = readFile(std::string(BW_DATA_DIR) + "/" + f + ".cg");
        ASSERT_FALSE(src.empty());
        checkAgainstIr(src);
    }
}

TEST(CgcPsExecution, ModifiersAndBothTemporaries) {
    // The head leaves the function open after sampling three textures, and each body below
    // finishes it with its own return and closing brace.
    const char* head = "uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2;"
                       " uniform float4 k; uniform float g;\n"
                       "float4 main(float2 a : TEXCOORD0, float2 b : TEXCOORD1, float2 d : "
                       "TEXCOORD2, float4 c : COLOR0, float4 e : COLOR1) : COLOR {\n"
                       " float4 x = tex2D(s0, a), y = tex2D(s1, b), z = tex2D(s2, d);\n";
    // The bodies mix inversion, bias, scaling, clamping and separate colour and alpha results. In
    // the third, p and q are both needed by the final product, which puts pressure on the two
    // temporaries.
    const char* bodies[] = {
        "return saturate(x * (1 - y) * 2 + (z - 0.5) * c.a); }",
        "float3 n = x.rgb * 2 - 1; float l = saturate(dot(n, y.rgb * 2 - 1));"
        " return float4(z.rgb * l * 0.5, e.a * g); }",
        "float4 p = lerp(x, y, z.a); float4 q = c * k + e; return p * q * 4 * (1 - e.a) + x; }",
        "return float4(saturate(x.rgb + y.rgb), 1 - z.a); }",
    };
    for (const char* b : bodies) {
        SCOPED_TRACE(b);
        checkAgainstIr(std::string(head) + b);
    }
}

} // namespace
