// Random expression shapes compiled for ps.1.1 and run on the device's engine
// against the same math in C++. Every ps.1.1 instruction clamps what it
// writes to [-1, 1], so the compiler may rewrite an expression only where no
// value is clamped that the source does not clamp itself.
//
// The math: the result of each operation the source writes (a sum, a
// difference, a product, a dot, a lerp) and every value read as a factor or an
// operand of a dot or a lerp is a stored value, which may hold its exact
// value or be clamped to [-1, 1] (or to [-2, 2] ... [-8, 8] where it is stored
// scaled down and scaled up after), one way for the whole program, whichever
// the compiler chose. A scale by 0.5, 2 or 4 that a sum or the result reads is exact: it is
// a modifier of the instruction that computes the value it scales, applied
// before that instruction clamps, and no later term may read the scaled value
// clamped. A dot product or a lerp is stored before it is scaled. A saturate clamps to
// [0, 1], the result to [-1, 1]. Anything else is a miscompile; a program that
// cannot be computed so within ps.1.1 must be refused by name.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "execution.h"

namespace {

using cgcexec::ExecProgram;
using cgcexec::kPixels;
using cgcexec::PixelIn;
using cgcexec::Vec4;

enum class Kind { Leaf, Add, Sub, Mul, Scale, Dot, Lerp, Sat };

struct Node {
    Kind kind = Kind::Leaf;
    int leaf = 0;    // Leaf: which input
    float scale = 1; // Scale: the constant
    int stored = -1; // the stored value's number, or -1 where the value is exact
    bool scalar = false;
    std::vector<std::unique_ptr<Node>> kids;
};

// Inputs: four texels, a colour, a uniform in [0, 1], and signed forms of them.
const char* const kLeaves[] = {
    "a", "b", "c", "d", "IN.c0", "k0", "(a * 2 - 1)", "(1 - b)", "(IN.c1 * 2 - 1)", "-c"};

Vec4 leafValue(int leaf, const PixelIn& p, const Vec4& k0) {
    Vec4 r{};
    for (int k = 0; k < 4; ++k) {
        float v = 0;
        switch (leaf) {
        case 0:
        case 1:
        case 2:
        case 3:
            v = p.texel[leaf][k];
            break;
        case 4:
            v = p.color[0][k];
            break;
        case 5:
            v = k0[k];
            break;
        case 6:
            v = p.texel[0][k] * 2 - 1;
            break;
        case 7:
            v = 1 - p.texel[1][k];
            break;
        case 8:
            v = p.color[1][k] * 2 - 1;
            break;
        default:
            v = -p.texel[2][k];
            break;
        }
        r[k] = v;
    }
    return r;
}

class Shapes {
  public:
    explicit Shapes(unsigned seed) : rng_(seed) {}

    std::unique_ptr<Node> make(int depth) {
        auto n = std::make_unique<Node>();
        std::uniform_int_distribution<int> pick(0, 9);
        int choice = depth == 0 ? 0 : pick(rng_);
        if (choice <= 1) {
            std::uniform_int_distribution<int> leaf(0, static_cast<int>(std::size(kLeaves)) - 1);
            n->leaf = leaf(rng_);
            return n;
        }
        static const Kind kOps[] = {Kind::Add,   Kind::Sub, Kind::Mul,  Kind::Scale,
                                    Kind::Scale, Kind::Dot, Kind::Lerp, Kind::Sat};
        n->kind = kOps[choice - 2];
        int arity = n->kind == Kind::Scale || n->kind == Kind::Sat ? 1
                    : n->kind == Kind::Lerp                        ? 3
                                                                   : 2;
        for (int i = 0; i < arity; ++i)
            n->kids.push_back(make(depth - 1));
        if (n->kind == Kind::Scale) {
            static const float kScales[] = {0.5f, 2, 4};
            std::uniform_int_distribution<int> s(0, 2);
            n->scale = kScales[s(rng_)];
        }
        return n;
    }

  private:
    std::mt19937 rng_;
};

// Numbers the stored values and works out which values are scalars. A factor
// of a product and an operand of a dot or a lerp are read from a register, so
// stored; a value scaled by 0.5, 2 or 4 is scaled before it is stored (the
// scale is a result modifier of its instruction), except a dot product or a
// lerp, which are stored as they are.
void mark(Node& n, int& stored, Kind parent) {
    for (auto& k : n.kids)
        mark(*k, stored, n.kind);
    bool read =
        parent == Kind::Mul || parent == Kind::Dot || parent == Kind::Lerp || parent == Kind::Sat;
    bool single = n.kind == Kind::Dot || n.kind == Kind::Lerp;
    bool exact = n.kind == Kind::Scale || (parent == Kind::Scale && !single);
    if (n.kind != Kind::Leaf && (read || !exact)) n.stored = stored++;
    if (n.kind == Kind::Dot)
        n.scalar = true;
    else if (n.kind == Kind::Leaf)
        n.scalar = false;
    else {
        n.scalar = true;
        for (auto& k : n.kids)
            n.scalar = n.scalar && k->scalar;
    }
}

std::string number(float f) {
    return f == 0.5f ? "0.5" : f == 2 ? "2" : "4";
}

std::string source(const Node& n) {
    auto vec = [](const Node& k) {
        std::string s = source(k);
        return k.scalar ? "(" + s + ").xxxx" : s;
    };
    switch (n.kind) {
    case Kind::Leaf:
        return kLeaves[n.leaf];
    case Kind::Add:
        return "(" + source(*n.kids[0]) + " + " + source(*n.kids[1]) + ")";
    case Kind::Sub:
        return "(" + source(*n.kids[0]) + " - " + source(*n.kids[1]) + ")";
    case Kind::Mul:
        return "(" + source(*n.kids[0]) + " * " + source(*n.kids[1]) + ")";
    case Kind::Scale:
        return "(" + source(*n.kids[0]) + " * " + number(n.scale) + ")";
    case Kind::Sat:
        return "saturate(" + source(*n.kids[0]) + ")";
    case Kind::Dot: {
        auto rgb = [](const Node& k) {
            std::string s = source(k);
            return k.scalar ? "(" + s + ").xxx" : "(" + s + ").rgb";
        };
        return "dot(" + rgb(*n.kids[0]) + ", " + rgb(*n.kids[1]) + ")";
    }
    case Kind::Lerp:
        return "lerp(" + vec(*n.kids[0]) + ", " + vec(*n.kids[1]) + ", " + vec(*n.kids[2]) + ")";
    }
    return "";
}

float clampUnit(float f) {
    return std::min(1.0f, std::max(-1.0f, f));
}

// How each stored value is held, a base-5 digit each: 0 exact, 1 to 4
// clamped to [-1, 1], [-2, 2], [-4, 4] or [-8, 8] (stored halved, or stored
// before a scale moved out of it is applied).
const int kHolds = 5;

int digit(unsigned choice, int at) {
    for (int i = 0; i < at; ++i)
        choice /= kHolds;
    return static_cast<int>(choice % kHolds);
}

// The value of n with the stored values held as `clamped` chooses.
// `peak` gets the largest size each stored value reaches.
Vec4 eval(const Node& n, const PixelIn& p, const Vec4& k0, unsigned clamped,
          std::vector<float>* peak = nullptr) {
    Vec4 k[3] = {};
    for (size_t i = 0; i < n.kids.size(); ++i)
        k[i] = eval(*n.kids[i], p, k0, clamped, peak);
    Vec4 r{};
    for (int l = 0; l < 4; ++l) {
        switch (n.kind) {
        case Kind::Leaf:
            r = leafValue(n.leaf, p, k0);
            l = 4;
            break;
        case Kind::Add:
            r[l] = k[0][l] + k[1][l];
            break;
        case Kind::Sub:
            r[l] = k[0][l] - k[1][l];
            break;
        case Kind::Mul:
            r[l] = k[0][l] * k[1][l];
            break;
        case Kind::Scale:
            r[l] = k[0][l] * n.scale;
            break;
        case Kind::Sat:
            r[l] = std::min(1.0f, std::max(0.0f, k[0][l]));
            break;
        case Kind::Dot:
            r[l] = k[0][0] * k[1][0] + k[0][1] * k[1][1] + k[0][2] * k[1][2];
            break;
        case Kind::Lerp:
            r[l] = k[0][l] + (k[1][l] - k[0][l]) * k[2][l];
            break;
        }
    }
    if (peak && n.stored >= 0)
        for (float f : r)
            (*peak)[n.stored] = std::max((*peak)[n.stored], std::fabs(f));
    int how = n.stored >= 0 ? digit(clamped, n.stored) : 0;
    if (how != 0)
        for (float& f : r)
            f = static_cast<float>(1 << (how - 1)) *
                clampUnit(f / static_cast<float>(1 << (how - 1)));
    return r;
}

// What ps.1.1 cannot do, refused by name.
bool refusedByName(const std::string& listing) {
    for (const char* m :
         {"arithmetic instructions; profile dx8ps allows 8", "temporary registers of dx8ps",
          "constant registers of dx8ps", "the range of dx8ps",
          "can read a single lane only as alpha", "cannot be computed exactly in profile dx8ps",
          "this combination of modifiers cannot be written in dx8ps",
          "cannot be written as one dx8ps source"})
        if (listing.find(m) != std::string::npos) return true;
    return false;
}

TEST(CgcPsShapes, RandomShapesComputeTheMathOrAreRefusedByName) {
    Shapes shapes(20261221);
    for (int i = 0; i < 1200; ++i) {
        std::unique_ptr<Node> tree = shapes.make(3);
        int stored = 0;
        mark(*tree, stored, Kind::Leaf);
        if (stored > 6) continue;
        if (tree->kind == Kind::Leaf) continue;
        std::string expr = source(*tree);
        if (tree->scalar) expr = "(" + expr + ").xxxx";
        std::string src = "uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2;\n"
                          "uniform sampler2D s3; uniform float4 k0;\n"
                          "struct In { float2 uv0 : TEXCOORD0; float2 uv1 : TEXCOORD1;\n"
                          " float2 uv2 : TEXCOORD2; float2 uv3 : TEXCOORD3; float4 c0 : COLOR0;\n"
                          " float4 c1 : COLOR1; };\n"
                          "float4 main(In IN) : COLOR {\n"
                          " float4 a = tex2D(s0, IN.uv0), b = tex2D(s1, IN.uv1),\n"
                          "  c = tex2D(s2, IN.uv2), d = tex2D(s3, IN.uv3);\n"
                          " return " +
                          expr + ";\n}\n";
        SCOPED_TRACE(expr);
        ExecProgram p(src, "dx8ps");
        if (!p.ok()) {
            EXPECT_TRUE(refusedByName(p.result().listing)) << p.error();
            continue;
        }
        std::mt19937 rng(7 + i);
        std::vector<PixelIn> ins;
        std::vector<Vec4> k0s, outs;
        for (int block = 0; block < 16; ++block) {
            Vec4 k0 = cgcexec::randomVec(rng, 0, 1);
            p.setUniform("k0", k0);
            PixelIn in[kPixels];
            cgcexec::randomPixels(rng, in);
            Vec4 out[kPixels];
            p.runPixels(in, out);
            for (int l = 0; l < kPixels; ++l) {
                ins.push_back(in[l]);
                k0s.push_back(k0);
                outs.push_back(out[l]);
            }
        }
        // A clamp to a bound no stored value reaches is the exact value:
        // only the bounds reached are choices.
        std::vector<float> peak(static_cast<size_t>(stored), 0.0f);
        unsigned allClamped = 0;
        for (int k = 0; k < stored; ++k)
            allClamped = allClamped * kHolds + 1;
        for (size_t j = 0; j < ins.size(); ++j) {
            eval(*tree, ins[j], k0s[j], 0, &peak);
            eval(*tree, ins[j], k0s[j], allClamped, &peak);
        }
        std::vector<unsigned> fits = {0};
        unsigned place = 1;
        for (int k = 0; k < stored; ++k, place *= kHolds) {
            std::vector<unsigned> more;
            for (unsigned m : fits)
                for (int h = 0; h < kHolds; ++h)
                    if (h == 0 || static_cast<float>(1 << (h - 1)) < peak[static_cast<size_t>(k)])
                        more.push_back(m + static_cast<unsigned>(h) * place);
            fits = more;
        }
        float worst = 0;
        Vec4 got{}, want{};
        for (size_t j = 0; j < ins.size() && !fits.empty(); ++j) {
            std::vector<unsigned> left;
            for (unsigned m : fits) {
                Vec4 w = eval(*tree, ins[j], k0s[j], m);
                bool same = true;
                for (int k = 0; k < 4; ++k) {
                    float e = std::fabs(outs[j][k] - clampUnit(w[k]));
                    if (e > 1e-4f) same = false;
                    if (m == 0 && e > worst) {
                        worst = e;
                        got = outs[j];
                        want = w;
                    }
                }
                if (same) left.push_back(m);
            }
            fits = left;
        }
        EXPECT_FALSE(fits.empty()) << "the engine's result is no choice of stored values; worst "
                                   << "against the exact math: got (" << got[0] << ", " << got[1]
                                   << ", " << got[2] << ", " << got[3] << "), want (" << want[0]
                                   << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")\n"
                                   << p.object();
    }
}

} // namespace
