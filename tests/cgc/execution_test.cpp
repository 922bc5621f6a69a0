// Programs compiled by cgc, assembled and run on the device's ps.1.1 and
// vs.1.1 engines, against the same math written in C++ over random inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "execution.h"

namespace {

using cgcexec::ExecProgram;
using cgcexec::kPixels;
using cgcexec::near;
using cgcexec::PixelIn;
using cgcexec::Vec4;
using cgcexec::VertexIn;
using cgcexec::VertexOut;

// ---- pixel programs ---------------------------------------------------------------------

// Uniforms every pixel case may read, random in [0, 1] per block.
struct PsUniforms {
    // Both are four lanes wide and reach the program unchanged. Being in [0, 1], a product of one
    // of them with a texel never leaves the range a register holds, but a sum can.
    Vec4 k0, k1;
    // Drawn as the first lane of a random vector and uploaded with zeros in the other three lanes.
    float s;
};

using PsMath = std::function<Vec4(const PixelIn&, const PsUniforms&)>;

// The text leaves the brace of main open, so a body appended to it must end in "}". The locals a,
// b, c and d are the samples of stages 0 to 3, which the expected math reads as p.texel[0] to
// p.texel[3]. IN.c0 and IN.c1 are p.color[0] and p.color[1].
const char* const kPsHead =
    "uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2; uniform sampler2D s3;\n"
    "uniform float4 k0; uniform float4 k1; uniform float s;\n"
    "struct In { float2 uv0 : TEXCOORD0; float2 uv1 : TEXCOORD1; float2 uv2 : TEXCOORD2;\n"
    "            float2 uv3 : TEXCOORD3; float4 c0 : COLOR0; float4 c1 : COLOR1; };\n"
    "float4 main(In IN) : COLOR {\n"
    " float4 a = tex2D(s0, IN.uv0), b = tex2D(s1, IN.uv1), c = tex2D(s2, IN.uv2),\n"
    "        d = tex2D(s3, IN.uv3);\n";

// Builds a vector lane by lane. The callback gets the lane's value and its index, so it can fetch
// the same lane of other operands or treat lane 3, alpha, differently from the colour lanes.
Vec4 map(const Vec4& x, const std::function<float(float, int)>& f) {
    return {f(x[0], 0), f(x[1], 1), f(x[2], 2), f(x[3], 3)};
}
// Models saturate, which cuts to [0, 1], unlike the [-1, 1] of a register: -0.3 becomes 0 here,
// while clampUnit leaves it alone.
float sat(float f) {
    return std::min(1.0f, std::max(0.0f, f));
}
// Lane 3 is ignored, so whole vectors can be passed whatever their alpha holds. The result is not
// clamped: two texels can give up to 3, and a caller that models a stored dot product must clamp
// it.
float dot3(const Vec4& x, const Vec4& y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

// Runs `body` (statements after kPsHead, ending in "}") over random inputs and
// compares r0 with `math`, clamped to the [-1, 1] r0 holds. Returns the slots used.
int checkPixelProgram(const std::string& body, const PsMath& math, float tol = 2e-5f) {
    // Construction compiles the program, and ok() tells whether that worked. The checks here are
    // EXPECT rather than ASSERT because ASSERT macros return without a value and so cannot be used
    // in a function returning int. The 1000 returned on failure is above the slot budgets in the
    // tables, so a caller that compares it fails too.
    ExecProgram p(std::string(kPsHead) + body, "dx8ps");
    EXPECT_TRUE(p.ok()) << p.error();
    if (!p.ok()) return 1000;
    // A fixed seed gives the same inputs on every run and for every program, so a failure can be
    // repeated.
    std::mt19937 rng(4242);
    // Counts the wrong lanes so that only the first three are reported. One bad instruction would
    // otherwise print the program listing for thousands of lanes.
    int wrong = 0;
    // Uniforms are constant across the kPixels lanes of one run, so new ones need a new block.
    for (int block = 0; block < 24; ++block) {
        // The members are filled from a braced list, which C++ evaluates left to right, so the
        // generator is consumed in a fixed order: k0, k1, then s.
        PsUniforms u{cgcexec::randomVec(rng, 0, 1), cgcexec::randomVec(rng, 0, 1),
                     cgcexec::randomVec(rng, 0, 1)[0]};
        p.setUniform("k0", u.k0);
        p.setUniform("k1", u.k1);
        p.setUniform("s", {u.s, 0, 0, 0});
        PixelIn in[kPixels];
        cgcexec::randomPixels(rng, in);
        Vec4 out[kPixels];
        p.runPixels(in, out);
        for (int l = 0; l < kPixels; ++l) {
            // The math returns the exact value, and the last clamp is applied at the comparison
            // below. A case may thus return 1.44 and be compared as 1, but a clamp in the middle
            // of a computation must be written into the math itself. The failure text prints the
            // value before clamping.
            Vec4 want = math(in[l], u);
            for (int k = 0; k < 4; ++k)
                if (!near(out[l][k], cgcexec::clampUnit(want[k]), tol) && ++wrong <= 3)
                    ADD_FAILURE() << "lane " << k << ": got " << out[l][k] << ", want " << want[k]
                                  << "\n"
                                  << p.object();
        }
    }
    // Returned whether or not the lanes matched, so callers can check the cost separately from the
    // result.
    return p.arithmeticSlots();
}

// One table row, a body to append to kPsHead, its expected math and a slot budget.
// checkPixelProgram uses the body and the math, and the calling test compares the slots it returns
// with the budget.
struct PsCase {
    const char* name;
    const char* body;
    // Must clamp wherever the source itself stores a value that leaves [-1, 1], except at the end,
    // where checkPixelProgram does it.
    PsMath math;
    int slots; // the fewest arithmetic slots we could write it in by hand
};

// Ten everyday ps.1.1 idioms, each with the slot count of a hand-written version.
const PsCase kIdioms[] = {
    {"detail map", "return a * b * 2; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The doubling is a modifier on the multiply, so it costs no slot. With 0.8 and 0.9 the
         // product is 1.44 and the comparison expects 1.
         return map(p.texel[0], [&](float f, int k) { return f * p.texel[1][k] * 2; });
     },
     1},
    {"decal over base", "return lerp(a, b, b.a); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The weight is the alpha of b for all four lanes, the alpha lane included, so one lerp
         // instruction covers the whole vector.
         float t = p.texel[1][3];
         return map(p.texel[0], [&](float f, int k) { return f + (p.texel[1][k] - f) * t; });
     },
     1},
    {"glow added", "return a + b * k0; }",
     [](const PixelIn& p, const PsUniforms& u) {
         return map(p.texel[0], [&](float f, int k) { return f + p.texel[1][k] * u.k0[k]; });
     },
     1},
    {"dot3 bump", "float l = saturate(dot(a.rgb * 2 - 1, IN.c0.rgb * 2 - 1)); return b * l; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Expanding a value by * 2 - 1 is a source modifier in ps.1.1, so 0.75 is read as 0.5 at
         // no cost. That leaves a saturated dot product and a multiply, two slots.
         Vec4 n = map(p.texel[0], [](float f, int) { return f * 2 - 1; });
         Vec4 l = map(p.color[0], [](float f, int) { return f * 2 - 1; });
         float d = sat(dot3(n, l));
         return map(p.texel[1], [&](float f, int) { return f * d; });
     },
     2},
    {"lightmap with ambient", "return float4(a.rgb * saturate(b.rgb + k0.rgb), a.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         // The sum is saturated before the multiply: 0.7 + 0.6 must count as 1, not 1.3. Alpha
         // passes through unchanged, and the budget of two has no room for a slot of its own to
         // carry it.
         return map(p.texel[0],
                    [&](float f, int k) { return k == 3 ? f : f * sat(p.texel[1][k] + u.k0[k]); });
     },
     2},
    {"four-tap blur", "return ((a + b) * 0.5 + (c + d) * 0.5) * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The source halves at each step, which equals a quarter of the plain sum. The halved
         // sums of texels stay in [0, 1], so the math needs no clamp in between.
         return map(p.texel[0], [&](float f, int k) {
             return (f + p.texel[1][k] + p.texel[2][k] + p.texel[3][k]) * 0.25f;
         });
     },
     3},
    {"colour grade", "return float4(saturate(a.rgb * k0.rgb + k1.rgb), a.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         // Product, sum and saturation fit one multiply-add, with alpha passed through in the same
         // slot.
         return map(p.texel[0],
                    [&](float f, int k) { return k == 3 ? f : sat(f * u.k0[k] + u.k1[k]); });
     },
     1},
    {"desaturate",
     "float g = dot(a.rgb, float3(0.3, 0.59, 0.11));"
     " return float4(lerp(float3(g, g, g), a.rgb, s), a.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         // The three weights add up to 1, so g stays in [0, 1] for texels in that range and can be
         // stored without being clamped.
         float g = p.texel[0][0] * 0.3f + p.texel[0][1] * 0.59f + p.texel[0][2] * 0.11f;
         return map(p.texel[0], [&](float f, int k) { return k == 3 ? f : g + (f - g) * u.s; });
     },
     2},
    {"alpha computed apart",
     "float3 rgb = a.rgb * b.rgb; float al = b.a * IN.c0.a;"
     " return float4(rgb, al); }",
     [](const PixelIn& p, const PsUniforms&) {
         // Colour and alpha are different products. They fit the budget of one only when paired,
         // one instruction writing the colour lanes and another the alpha in the same slot.
         return map(p.texel[0], [&](float f, int k) {
             return k == 3 ? p.texel[1][3] * p.color[0][3] : f * p.texel[1][k];
         });
     },
     1},
    {"overbright modulate, saturated", "return saturate(a * IN.c0 * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) { return sat(f * p.color[0][k] * 2); });
     },
     1},
    {"specular added to lit texture", "return a * IN.c0 + IN.c1; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) { return f * p.color[0][k] + p.color[1][k]; });
     },
     1},
    {"glow over a lit base, the base's alpha kept",
     "float4 base = a * IN.c0; return float4(base.rgb + b.rgb * k0.a, base.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         // The glow is scaled by the alpha of k0 in all colour lanes, while the alpha lane returns
         // the lit base before the glow is added.
         return map(p.texel[0], [&](float f, int k) {
             float base = f * p.color[0][k];
             return k == 3 ? base : base + p.texel[1][k] * u.k0[3];
         });
     },
     2},
    {"diffuse term in colour and in alpha",
     "float l = dot(a.rgb, k0.rgb); return float4(b.rgb * l, l); }",
     [](const PixelIn& p, const PsUniforms& u) {
         // l is stored, so it holds at most 1.
         float l = cgcexec::clampUnit(dot3(p.texel[0], u.k0));
         // The clamped l goes both into the product and into alpha. For a dot product of 1.6 and a
         // texel of 0.5 the colour is 0.5, not 0.8.
         return map(p.texel[1], [&](float f, int k) { return k == 3 ? l : f * l; });
     },
     2},
    {"two-tap average modulated", "return (a * 0.5 + b * 0.5) * IN.c0; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The average is at most 1, so it can be stored before the multiply. The two source
         // halvings have to become one modifier on the sum to meet two slots.
         return map(p.texel[0], [&](float f, int k) {
             return (f * 0.5f + p.texel[1][k] * 0.5f) * p.color[0][k];
         });
     },
     2},
    {"lit base plus a masked glow, doubled and saturated",
     "float4 base = a * IN.c0; float3 g = (base.rgb + (1 - (b.rgb + c.rgb)) * k0.a) * 4 * 0.5;"
     " return float4(saturate(g), base.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         // The factors 4 and 0.5 act together as 2. The inner sum b + c may reach 2, but its
         // complement stays in [-1, 1]: for 0.8 and 0.8 it is -0.6, whereas storing the sum first
         // would clamp 1.6 to 1 and give 0.
         return map(p.texel[0], [&](float f, int k) {
             float base = f * p.color[0][k];
             if (k == 3) return base;
             return sat((base + (1 - (p.texel[1][k] + p.texel[2][k])) * u.k0[3]) * 2);
         });
     },
     3},
    {"halved difference, an edge filter", "return a * 0.5 - b * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The result lies in [-0.5, 0.5] and its sign must survive, since r0 keeps negative
         // values. One subtraction with a halving modifier does it.
         return map(p.texel[0], [&](float f, int k) { return f * 0.5f - p.texel[1][k] * 0.5f; });
     },
     1},
};

// Checks results and cost together. The budget is an upper bound, so a compiler that finds a
// shorter program still passes, while one that gets longer fails even with right results.
TEST(CgcExecutionPs, CommonIdiomsRunRightInTheFewestSlots) {
    for (const PsCase& c : kIdioms) {
        SCOPED_TRACE(c.name);
        int slots = checkPixelProgram(c.body, c.math);
        EXPECT_LE(slots, c.slots);
    }
}

// Each register of ps.1.1 holds [-1, 1]: every instruction clamps what it
// writes. A rewrite of the optimiser or the generator must not store a value
// the source never asked for and so clamp it. Texels are drawn in [0, 1], so
// about half the sums below leave the range. Where the source itself stores a
// value that leaves it, the math clamps there too (clampUnit).
const PsCase kClampCases[] = {
    {"average then add: add_d2 then add, never add then mad", "return (a + b) * 0.5 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // For a = b = 0.8 and c = 0.1 the answer is 0.9. Had the sum been stored before halving,
         // 1.6 would become 1 and the answer 0.6.
         return map(p.texel[0],
                    [&](float f, int k) { return (f + p.texel[1][k]) * 0.5f + p.texel[2][k]; });
     },
     2},
    {"average then multiply-add", "return (a + b) * 0.5 + c * d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Halving belongs to the first sum alone. Delaying it to a later instruction would store
         // a + b unhalved and would also scale the product c * d.
         return map(p.texel[0], [&](float f, int k) {
             return (f + p.texel[1][k]) * 0.5f + p.texel[2][k] * p.texel[3][k];
         });
     },
     2},
    {"average subtracted", "return c - (a + b) * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return p.texel[2][k] - (f + p.texel[1][k]) * 0.5f; });
     },
     2},
    {"halved multiply-add then add", "return (a * b + c) * 0.5 + d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The multiply-add can reach 2, and its halving modifier is applied before the register
         // clamps, so the stored value is at most 1.
         return map(p.texel[0], [&](float f, int k) {
             return (f * p.texel[1][k] + p.texel[2][k]) * 0.5f + p.texel[3][k];
         });
     },
     2},
    {"halved dot product then add", "return dot(a.rgb, b.rgb) * 0.5 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The halved dot product can still reach 1.5, yet needs no clamp in the math: c is never
         // negative, so a stored 1 plus c ends at 1 just as the exact sum does.
         float d = dot3(p.texel[0], p.texel[1]) * 0.5f;
         return map(p.texel[2], [&](float f, int) { return d + f; });
     },
     2},
    {"halved lerp of sums", "return lerp(a, b, c) * 0.5 + d * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // A lerp between values in [0, 1] by a weight in [0, 1] stays in [0, 1], so it may be
         // stored before the halved sum with d.
         return map(p.texel[0], [&](float f, int k) {
             float t = p.texel[2][k];
             return (f + (p.texel[1][k] - f) * t) * 0.5f + p.texel[3][k] * 0.5f;
         });
     },
     2},
    {"quartered average, in two halvings", "return (a + b) * 0.5 * 0.5 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The two halvings together are a quarter, which ps.1.1 has no modifier for. They must be
         // spread over the two instructions of the budget, with the first sum halved before it is
         // stored.
         return map(p.texel[0],
                    [&](float f, int k) { return (f + p.texel[1][k]) * 0.25f + p.texel[2][k]; });
     },
     2},
    {"doubled difference then a term", "return (a - b) * 2 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The difference fits a register, its double does not. For a - b = -0.8 and c = 0.9 the
         // answer is -0.7, but storing the double first would give -1 + 0.9 = -0.1. The doubling
         // therefore has to come with the last addition.
         return map(p.texel[0],
                    [&](float f, int k) { return (f - p.texel[1][k]) * 2 + p.texel[2][k]; });
     },
     2},
    {"saturate after a doubling folds into one instruction", "return saturate((a - b) * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) { return sat((f - p.texel[1][k]) * 2); });
     },
     1},
    {"halving after a saturate is not folded under it", "return saturate(a + b) * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The order of saturation and scale matters. For a = b = 0.8 the saturated sum is 1 and
         // its half 0.5, while halving inside the saturated instruction would give 0.8.
         return map(p.texel[0], [&](float f, int k) { return sat(f + p.texel[1][k]) * 0.5f; });
     },
     2},
    {"signed dot of expanded normals", "return dot(a.rgb * 2 - 1, b.rgb * 2 - 1) * 0.5 + 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         Vec4 n = map(p.texel[0], [](float f, int) { return f * 2 - 1; });
         Vec4 l = map(p.texel[1], [](float f, int) { return f * 2 - 1; });
         // The expanded normals are signed, so the dot product can go well below -1. At -1.5 the
         // answer is -0.25; storing it clamped to -1 before halving would give 0. The halving has
         // to be a modifier of the dot product itself.
         float d = dot3(n, l);
         return Vec4{d * 0.5f + 0.5f, d * 0.5f + 0.5f, d * 0.5f + 0.5f, d * 0.5f + 0.5f};
     },
     2},
    {"inverted factor of a multiply-add", "return (1 - a) * b * 0.5 + c * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             return (1 - f) * p.texel[1][k] * 0.5f + p.texel[2][k] * 0.5f;
         });
     },
     2},
    {"halved sum in colour, alpha apart",
     "return float4((a.rgb + b.rgb) * 0.5, saturate(a.a + b.a)); }",
     [](const PixelIn& p, const PsUniforms&) {
         // Colour is halved and alpha saturated, two different modifiers in one slot. That works
         // only because a paired colour and alpha instruction each carry their own.
         return map(p.texel[0], [&](float f, int k) {
             return k == 3 ? sat(f + p.texel[1][3]) : (f + p.texel[1][k]) * 0.5f;
         });
     },
     1},
    {"two averages summed: the shared halving is not factored out of stored sums",
     "return (a + b) * 0.5 + (c + d) * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // With a = b = 0.8 and c = d = 0 the answer is 0.8. Factoring the halving out as ((a + b)
         // + (c + d)) * 0.5 would store 1.6 as 1 and give 0.5.
         return map(p.texel[0], [&](float f, int k) {
             return (f + p.texel[1][k]) * 0.5f + (p.texel[2][k] + p.texel[3][k]) * 0.5f;
         });
     },
     3},
    // A chain of sums is not stored, and clamped, partial sum by partial sum:
    // 0.8 + 0.8 - 0.5 - 0.5 is 0.6, not 0. Halved partial sums stay in range.
    {"a chain of four terms whose partial sums leave the range", "return a + b - c - d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Worked with the numbers above, the halved sums are 0.8 and 0.5, their difference 0.3
         // fits a register, and the last instruction doubles it to 0.6. That is three slots.
         return map(p.texel[0], [&](float f, int k) {
             return f + p.texel[1][k] - p.texel[2][k] - p.texel[3][k];
         });
     },
     3},
    {"a sum less a sum", "return (a + b) - (c + d); }",
     [](const PixelIn& p, const PsUniforms&) {
         // Both sums can leave the range. With 0.9 + 0.9 and 0.7 + 0.7 the answer is 0.4, but two
         // stored sums would both be 1 and cancel to 0.
         return map(p.texel[0], [&](float f, int k) {
             return (f + p.texel[1][k]) - (p.texel[2][k] + p.texel[3][k]);
         });
     },
     3},
    {"a sum less a texel: the texel is halved on its own", "return a + b - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // For 0.9 + 0.9 - 0.9 the answer is 0.9, where a clamped sum would give 0.1. Once the sum
         // is halved the texel must be halved as well, and that takes the third slot.
         return map(p.texel[0], [&](float f, int k) { return f + p.texel[1][k] - p.texel[2][k]; });
     },
     3},
    {"a sum less a constant: the constant is halved for nothing", "return a + b - 0.75; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The constant can be halved while compiling, to 0.375, so no slot is spent on it. For a
         // = b = 0.8 the steps are 0.8, then 0.8 - 0.375 = 0.425, doubled to 0.85.
         return map(p.texel[0], [&](float f, int k) { return f + p.texel[1][k] - 0.75f; });
     },
     2},
    {"a sum less a uniform and a colour", "return a + b - k0 - IN.c0; }",
     [](const PixelIn& p, const PsUniforms& u) {
         // Two subtracted terms after a sum that may reach 2. For 0.9 + 0.9 - 0.6 - 0.6 the answer
         // is 0.6, while clamping after each step would end at -0.2.
         return map(p.texel[0],
                    [&](float f, int k) { return f + p.texel[1][k] - u.k0[k] - p.color[0][k]; });
     },
     3},
    {"a product in a chain of sums", "return a * b + c + d - IN.c0; }",
     [](const PixelIn& p, const PsUniforms&) {
         // For a product of 0.5 and the terms 0.9, 0.2 and 0.8 the answer is 0.8. Summed left to
         // right with clamping it would be 1, 1 and then 0.2.
         return map(p.texel[0], [&](float f, int k) {
             return f * p.texel[1][k] + p.texel[2][k] + p.texel[3][k] - p.color[0][k];
         });
     },
     3},
    // A scale in a chain of products goes on its last instruction: stored
    // scaled earlier, a product would clamp before the rest is applied.
    {"quadrupled product then a factor: the product is not stored scaled",
     "return a * b * 4 * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // With a = b = 0.8 and c = 0.2 the answer is 0.512. If the first multiply carried the
         // scale, 2.56 would be stored as 1 and the answer would be 0.2.
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 4 * p.texel[2][k]; });
     },
     2},
    {"doubled product then a colour", "return a * b * 2 * IN.c0; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 2 * p.color[0][k]; });
     },
     2},
    {"a colour times a doubled product", "return IN.c0 * (a * b * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The scaled product stands in the second operand here. The parentheses of the source do
         // not make it a stored value, so the scale still has to move to the outer multiply.
         return map(p.texel[0],
                    [&](float f, int k) { return p.color[0][k] * (f * p.texel[1][k] * 2); });
     },
     2},
    {"a texel times a quadrupled product", "return c * (a * b * 4); }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return p.texel[2][k] * (f * p.texel[1][k] * 4); });
     },
     2},
    {"halved product then a factor", "return a * b * 0.5 * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // A halving can sit on either multiply, since it only makes a product smaller and nothing
         // gets clamped.
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 0.5f * p.texel[2][k]; });
     },
     2},
    {"a doubling first in a chain of three products", "return 2 * a * b * c * d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The doubling is written first but must be applied last. For a = b = 0.9 and c = d = 0.5
         // the answer is 0.405, against 0.25 if the doubled product of a and b were stored.
         return map(p.texel[0], [&](float f, int k) {
             return 2 * f * p.texel[1][k] * p.texel[2][k] * p.texel[3][k];
         });
     },
     3},
    {"a product by a scaled uniform", "return a * b * 4 * k0; }",
     [](const PixelIn& p, const PsUniforms& u) {
         return map(p.texel[0], [&](float f, int k) { return f * p.texel[1][k] * 4 * u.k0[k]; });
     },
     2},
    {"doubled product, saturated after a factor", "return saturate(a * b * 2 * c); }",
     [](const PixelIn& p, const PsUniforms&) {
         // Saturation and doubling both belong to the last multiply. The unscaled product of a and
         // b is what may be stored.
         return map(p.texel[0],
                    [&](float f, int k) { return sat(f * p.texel[1][k] * 2 * p.texel[2][k]); });
     },
     2},
    // A scaled sum times a factor is the sum of the scaled products: the sum
    // is never stored, and clamped, before the factor.
    {"doubled sum then a factor", "return (a + b) * 2 * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Computed as a * c + b * c, doubled by the second instruction. For a = b = 0.6 and c =
         // 0.3 that is 0.18 + 0.18, doubled to 0.72, whereas a stored doubled sum would be 1 and
         // give 0.3.
         return map(p.texel[0],
                    [&](float f, int k) { return (f + p.texel[1][k]) * 2 * p.texel[2][k]; });
     },
     2},
    {"a factor times a quadrupled sum", "return c * ((a + b) * 4); }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return p.texel[2][k] * ((f + p.texel[1][k]) * 4); });
     },
     2},
    {"doubled difference then a factor", "return (a - b) * 2 * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // A difference can break the range at the lower end too. For 0.1 - 0.9 and c = 0.4 the
         // answer is -0.64, while storing -1.6 as -1 would give -0.4.
         return map(p.texel[0],
                    [&](float f, int k) { return (f - p.texel[1][k]) * 2 * p.texel[2][k]; });
     },
     2},
    {"doubled sum with a signed colour, then a factor", "return (a + (IN.c0 * 2 - 1)) * 2 * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The expanded colour lies in [-1, 1], so the sum spans [-1, 2] before it is doubled and
         // must be spread over the factor like the plain sums.
         return map(p.texel[0], [&](float f, int k) {
             return (f + (p.color[0][k] * 2 - 1)) * 2 * p.texel[2][k];
         });
     },
     2},
    {"a constant plus a texel, doubled, then a factor", "return (0.5 + a) * 2 * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The doubled sum is 1 + 2a, which is never below 1. Stored before the factor it would be
         // 1 whatever the texel holds, and the result would be plain c.
         return map(p.texel[0], [&](float f, int k) { return (0.5f + f) * 2 * p.texel[2][k]; });
     },
     2},
    {"doubled sum then two factors", "return (a + b) * 2 * c * d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The factor c is spread over the sum and d multiplies afterwards. The doubling has to
         // wait for an instruction after which nothing more is multiplied in.
         return map(p.texel[0], [&](float f, int k) {
             return (f + p.texel[1][k]) * 2 * p.texel[2][k] * p.texel[3][k];
         });
     },
     4},
    // A scaled product and a term go into one multiply-add with the scale as
    // its modifier and the term divided by it: the scaled product is never
    // stored, and clamped, before the term is added.
    {"doubled product less a texel", "return a * b * 2 - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // For a = b = 0.9 and c = 0.8 the answer is 0.82, computed as (0.81 - 0.4) * 2. Storing
         // the doubled product first would give 1 - 0.8 = 0.2.
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 2 - p.texel[2][k]; });
     },
     2},
    {"doubled product plus a difference", "return a * b * 2 + (c - d); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The added term is itself a difference that fits a register. One slot prepares it
         // halved, the next adds the product and doubles the lot.
         return map(p.texel[0], [&](float f, int k) {
             return f * p.texel[1][k] * 2 + (p.texel[2][k] - p.texel[3][k]);
         });
     },
     2},
    {"a texel less a doubled product", "return c - 2 * a * b; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The scaled product is subtracted, so the lower bound is at stake: for a = b = c = 0.9
         // the answer is -0.72, and a clamped product would give -0.1.
         return map(p.texel[0],
                    [&](float f, int k) { return p.texel[2][k] - 2 * f * p.texel[1][k]; });
     },
     2},
    {"doubled product plus a signed colour", "return a * b * 2 + (IN.c0 * 2 - 1); }",
     [](const PixelIn& p, const PsUniforms&) {
         // Half of the expanded colour is the colour less 0.5, which lies in [-0.5, 0.5] and can
         // be added to the undoubled product without losing anything.
         return map(p.texel[0], [&](float f, int k) {
             return f * p.texel[1][k] * 2 + (p.color[0][k] * 2 - 1);
         });
     },
     2},
    {"doubled product less a constant", "return a * b * 2 - 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The 0.5 becomes 0.25 while compiling, which leaves a single doubled multiply-add. The
         // same expression with a uniform gets two slots, because its value is not known until the
         // program runs.
         return map(p.texel[0], [&](float f, int k) { return f * p.texel[1][k] * 2 - 0.5f; });
     },
     1},
    {"doubled product less a uniform", "return a * b * 2 - k0; }",
     [](const PixelIn& p, const PsUniforms& u) {
         return map(p.texel[0], [&](float f, int k) { return f * p.texel[1][k] * 2 - u.k0[k]; });
     },
     2},
    {"doubled product less a halved texel", "return a * b * 2 - c * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Dividing by the outer scale turns the 0.5 on c into 0.25: (a * b - c * 0.25) * 2.
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 2 - p.texel[2][k] * 0.5f; });
     },
     2},
    {"doubled product and a factor, less a texel", "return a * b * 2 * c - d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The multiply-add that carries the scale is the one with c, so a * b is stored plain and
         // d is halved, three slots in all.
         return map(p.texel[0], [&](float f, int k) {
             return f * p.texel[1][k] * 2 * p.texel[2][k] - p.texel[3][k];
         });
     },
     3},
    {"quadrupled product less a texel", "return a * b * 4 - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The term is divided by 4. For a = b = 0.6 and c = 0.9 that is (0.36 - 0.225) * 4 =
         // 0.54, against 0.1 from a stored product.
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 4 - p.texel[2][k]; });
     },
     2},
    {"doubled texel less a product", "return a * 2 - c * d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The scale is on the texel rather than on the product, so it is the product that gets
         // halved. For a = 0.8 and c = d = 0.9 the answer is 0.79, while storing the doubled texel
         // as 1 would give 0.19.
         return map(p.texel[0],
                    [&](float f, int k) { return f * 2 - p.texel[2][k] * p.texel[3][k]; });
     },
     2},
    {"a halved factor of a multiply-add", "return a * 0.5 * b + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return f * 0.5f * p.texel[1][k] + p.texel[2][k]; });
     },
     2},
    {"a doubled product dotted with a texel", "return dot(a.rgb * b.rgb * 2, c.rgb); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The lanes of m may exceed 1 and are left unclamped, because the scale moves out of the
         // dot product: dot(2m, c) is 2 * dot(m, c). A lane of 1.6 against 0.5 counts 0.8, not
         // 0.5.
         Vec4 m = map(p.texel[0], [&](float f, int k) { return f * p.texel[1][k] * 2; });
         float d = dot3(m, p.texel[2]);
         return Vec4{d, d, d, d};
     },
     2},
    {"a texel dotted with a quadrupled product", "return dot(c.rgb, a.rgb * 4 * b.rgb) * IN.c0; }",
     [](const PixelIn& p, const PsUniforms&) {
         Vec4 m = map(p.texel[0], [&](float f, int k) { return f * 4 * p.texel[1][k]; });
         // Unlike the scaled product inside it, the dot product is a value the source stores
         // before the colour multiplies it. At 1.6 and a colour of 0.5 the result is 0.5.
         float d = cgcexec::clampUnit(dot3(p.texel[2], m));
         return map(p.color[0], [&](float f, int) { return d * f; });
     },
     3},
    // A dot product or a lerp is stored, then scaled as a term is added.
    {"doubled dot product then a term", "return dot(a.rgb, b.rgb) * 2 + (c - d); }",
     [](const PixelIn& p, const PsUniforms&) {
         // Two texels can give a dot product of up to 3, so the expected value is cut to what a
         // register holds before it is doubled.
         float d = cgcexec::clampUnit(dot3(p.texel[0], p.texel[1]));
         return map(p.texel[2], [&](float f, int k) { return d * 2 + (f - p.texel[3][k]); });
     },
     3},
    {"doubled signed dot product less a texel",
     "return dot(a.rgb * 2 - 1, b.rgb * 2 - 1) * 2 - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Each expansion is a source modifier, leaving one slot for the dot product and one for
         // the doubled, reduced sum.
         Vec4 n = map(p.texel[0], [](float f, int) { return f * 2 - 1; });
         Vec4 l = map(p.texel[1], [](float f, int) { return f * 2 - 1; });
         float d = cgcexec::clampUnit(dot3(n, l));
         return map(p.texel[2], [&](float f, int) { return d * 2 - f; });
     },
     2},
    {"quadrupled lerp less a texel", "return lerp(a, b, c) * 4 - d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // No clamp is needed on the lerp, whose inputs are all in [0, 1]. The scale of 4 waits
         // for the instruction that subtracts the quarter of d.
         return map(p.texel[0], [&](float f, int k) {
             return (f + (p.texel[1][k] - f) * p.texel[2][k]) * 4 - p.texel[3][k];
         });
     },
     2},
    {"doubled dot product plus a doubled texel", "return dot(a.rgb, b.rgb) * 2 - c * 2; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Clamping first is visible here: for a dot product of 1.5 and c = 0.8 the answer is (1 -
         // 0.8) * 2 = 0.4, while the unclamped value would end at 1. Equal scales on both terms
         // become one modifier.
         float d = cgcexec::clampUnit(dot3(p.texel[0], p.texel[1]));
         return map(p.texel[2], [&](float f, int) { return (d - f) * 2; });
     },
     2},
    // x8 is no modifier: four times a doubling.
    {"product by 4 and by 2, less a texel", "return a * b * 4 * 2 - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The largest scale modifier of ps.1.1 is 4, so the 8 takes a further instruction that
         // doubles, and the term has to be scaled to match where it joins.
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 8 - p.texel[2][k]; });
     },
     3},
    {"signed difference by 4 and by 2, plus a texel", "return (a - b) * 4 * 2 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return (f - p.texel[1][k]) * 8 + p.texel[2][k]; });
     },
     3},
    // Terms scaled differently: the larger scale goes last, the other term
    // is scaled by the quotient.
    {"doubled product plus a quadrupled texel", "return a * b * 2 + c * 4; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Rewritten as (a * b * 0.5 + c) * 4. For a = b = 0.5 and c = 0.1 that is 0.225 * 4 =
         // 0.9.
         return map(p.texel[0],
                    [&](float f, int k) { return f * p.texel[1][k] * 2 + p.texel[2][k] * 4; });
     },
     2},
    {"quadrupled signed texel less a doubled product", "return (a * 2 - 1) * 4 - b * c * 2; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Rewritten as ((a * 2 - 1) - b * c * 0.5) * 4. For a = 0.7 and b = c = 0.8 the answer is
         // 0.32, where storing the scaled texel as 1 would give -0.28.
         return map(p.texel[0], [&](float f, int k) {
             return (f * 2 - 1) * 4 - p.texel[1][k] * p.texel[2][k] * 2;
         });
     },
     2},
    // A sum that leaves [-1, 1] is halved, the scale doubled.
    {"doubled sums added", "return (a + b) * 2 + (c + d) * 2; }",
     [](const PixelIn& p, const PsUniforms&) {
         // With all four texels at 0.1 the halved sums are 0.1 each, their sum is 0.2, and the
         // modifier of 4 gives 0.8.
         return map(p.texel[0], [&](float f, int k) {
             return (f + p.texel[1][k]) * 2 + (p.texel[2][k] + p.texel[3][k]) * 2;
         });
     },
     3},
    {"quadrupled signed sum plus a texel", "return ((a * 2 - 1) - IN.c0) * 4 + d; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             return ((f * 2 - 1) - p.color[0][k]) * 4 + p.texel[3][k];
         });
     },
     3},
    {"doubled sum, then a term", "return (a + b) * 2 - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The factor 2 applies to the sum and not to c. For a = b = 0.4 and c = 0.9 the answer is
         // 0.7, against 0.1 if the doubled sum were stored.
         return map(p.texel[0],
                    [&](float f, int k) { return (f + p.texel[1][k]) * 2 - p.texel[2][k]; });
     },
     2},
    // Scales that cancel leave one instruction, clamped once as halving
    // and doubling in turn would.
    {"halved then doubled texel", "return a * 0.5 * 2; }",
     [](const PixelIn& p, const PsUniforms&) { return p.texel[0]; }, 1},
    {"halved then doubled sum", "return (a + b) * 0.5 * 2; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The halved sum is in range and doubling brings back a + b, which is clamped at the end
         // like a plain addition.
         return map(p.texel[0], [&](float f, int k) { return f + p.texel[1][k]; });
     },
     1},
    {"doubled then halved sum", "return (a + b) * 2 * 0.5 - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             // The clamp is part of the expected value: the cancelled scales leave a stored sum,
             // so 0.8 + 0.8 counts as 1 before c is subtracted.
             return cgcexec::clampUnit(f + p.texel[1][k]) - p.texel[2][k];
         });
     },
     2},
    {"halved then doubled sum, saturated", "return saturate((a + b) * 0.5 * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) { return sat(f + p.texel[1][k]); });
     },
     1},
    {"a halved factor times a doubled one", "return (a * 0.5) * (2 * b); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The two scales sit on different factors and still cancel, so a plain multiply is
         // enough.
         return map(p.texel[0], [&](float f, int k) { return f * 0.5f * (2 * p.texel[1][k]); });
     },
     1},
    {"halved alpha sum computed apart", "return float4(a.rgb * b.rgb, (a.a + b.a) * 0.5); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The halving must stay on the alpha instruction and not reach the colour product paired
         // with it.
         return map(p.texel[0], [&](float f, int k) {
             return k == 3 ? (f + p.texel[1][3]) * 0.5f : f * p.texel[1][k];
         });
     },
     1},
    {"halved sum written into the colour of the alpha's register",
     "float4 base = a * IN.c0; return float4((base.rgb + b.rgb) * 0.5, base.a); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The alpha of base has to outlive the write of the halved colour into the same register,
         // so that write may touch the colour lanes only.
         return map(p.texel[0], [&](float f, int k) {
             float base = f * p.color[0][k];
             return k == 3 ? base : (base + p.texel[1][k]) * 0.5f;
         });
     },
     2},
    {"constant factors in a row make one: no clamp between them", "return a * 4 * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The two constants multiply to 2 before anything is stored. For a = 0.4 the answer is
         // 0.8, whereas clamping 1.6 to 1 in between would give 0.5.
         return map(p.texel[0], [](float f, int) { return f * 2; });
     },
     1},
    {"a sum scaled twice, then a term", "return (a + b) * 4 * 0.5 - c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return (f + p.texel[1][k]) * 2 - p.texel[2][k]; });
     },
     2},
    {"a biased sum: the bias goes on a term, the sum is not stored first",
     "return (a + b - 0.5) * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The biased sum is stored before the multiply, so it is clamped, but a + b is not. For a
         // = b = 0.7 the stored value is 0.9, where storing 1.4 as 1 would leave 0.5. For a = b =
         // 0.9 it is 1.3, held as 1.
         return map(p.texel[0], [&](float f, int k) {
             return cgcexec::clampUnit(f + p.texel[1][k] - 0.5f) * p.texel[2][k];
         });
     },
     2},
    {"the complement of a sum", "return (1 - (a + b)) * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The complement spans [-1, 1] and fits a register even though a + b does not. For 0.8
         // and 0.8 it is -0.6; computed from a stored sum it would be 0.
         return map(p.texel[0],
                    [&](float f, int k) { return (1 - (f + p.texel[1][k])) * p.texel[2][k]; });
     },
     2},
    {"the complement of an average", "return (1 - (a + b) * 0.5) * c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             return (1 - (f + p.texel[1][k]) * 0.5f) * p.texel[2][k];
         });
     },
     2},
    {"a doubled dot product, saturated",
     "return saturate(dot(a.rgb * 2 - 1, b.rgb * 2 - 1) * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         Vec4 n = map(p.texel[0], [](float f, int) { return f * 2 - 1; });
         Vec4 l = map(p.texel[1], [](float f, int) { return f * 2 - 1; });
         // Doubling and saturation are both modifiers of the dot product, so 0.7 becomes 1.4 and
         // then 1 in a single slot.
         float d = sat(dot3(n, l) * 2);
         return Vec4{d, d, d, d};
     },
     1},
    // A lerp is not linear in its weight: a scaled weight is not stored, and
    // clamped, before the lerp reads it.
    {"lerp by a doubled product", "return lerp(c, d, a * b * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The weight can reach 2 and then carries the result past d. For c = 0.2, d = 0.5 and a
         // weight of 1.2 the answer is 0.56; a weight clamped to 1 would stop at 0.5.
         return map(p.texel[2], [&](float f, int k) {
             return f + (p.texel[3][k] - f) * (p.texel[0][k] * p.texel[1][k] * 2);
         });
     },
     3},
    {"lerp to a signed colour by a quadrupled product",
     "return lerp(c, IN.c0 * 2 - 1, a * b * 4); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The weight can reach 4 and the far end is signed, so the result can run far out on
         // either side before the final clamp.
         return map(p.texel[2], [&](float f, int k) {
             return f + (p.color[0][k] * 2 - 1 - f) * (p.texel[0][k] * p.texel[1][k] * 4);
         });
     },
     3},
    {"lerp by a doubled texel", "return lerp(c, d, a * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         // Same hazard with a single scaled texel: for c = 0.2, d = 0.5 and a = 0.7 the weight is
         // 1.4 and the answer 0.62.
         return map(p.texel[2],
                    [&](float f, int k) { return f + (p.texel[3][k] - f) * (p.texel[0][k] * 2); });
     },
     2},
    {"a doubled lerp, then a difference", "return lerp(a, b, c) * 2 - d; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             // The plain lerp stays in [0, 1] and can be stored. Its double cannot, so the scale
             // goes with the subtraction of half of d.
             float l = f + (p.texel[1][k] - f) * p.texel[2][k];
             return l * 2 - p.texel[3][k];
         });
     },
     2},
};

// Wrong results point to a clamp in the middle of a computation, and the slot check keeps the
// compiler from buying exactness with extra instructions.
TEST(CgcExecutionPs, NoRewriteClampsAValueTheSourceDoesNotStore) {
    for (const PsCase& c : kClampCases) {
        SCOPED_TRACE(c.name);
        int slots = checkPixelProgram(c.body, c.math);
        EXPECT_LE(slots, c.slots);
    }
}

// ---- vertex programs --------------------------------------------------------------------

struct VsUniforms {
    Vec4 k;
    float d;
};
// p is POSITION (v0), q TEXCOORD0 (v8).
using VsMath = std::function<Vec4(const Vec4& p, const Vec4& q, const VsUniforms&)>;

// As with kPsHead, main is left open for the body to close. The result is the position output, so
// a body can return any float4 to have it compared without a clamp.
const char* const kVsHead = "uniform float4 k; uniform float d;\n"
                            "float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION {\n";

// Numbers for inputs and uniforms: exact zeros and ones, small and large
// values, integers and halves, as conditions, divisions and truncations meet them.
float interesting(std::mt19937& rng) {
    // Zero is listed twice, so it comes up twice as often as the other entries. Zeros and matching
    // pairs such as 2.5 and -2.5 let conditions see exact zeros, which the uniform draw below
    // would almost never produce.
    static const float kSpecial[] = {0, 0, 1, -1, 0.063f, -0.063f, 2.5f, -2.5f, 3, -7, 0.5f, 1e-6f};
    // One draw in four takes a listed number, the rest come from the continuous range.
    std::uniform_int_distribution<int> pick(0, 3);
    if (pick(rng) == 0) {
        // Both bounds of this distribution are included, hence the - 1 to stay inside the array.
        std::uniform_int_distribution<size_t> i(0, std::size(kSpecial) - 1);
        return kSpecial[i(rng)];
    }
    std::uniform_real_distribution<float> u(-8.0f, 8.0f);
    return u(rng);
}

// Runs `body` (after kVsHead, ending in "}") on 64 random vertices a round and
// compares oPos with `math`. Returns the instruction slots used.
int checkVertexProgram(const std::string& body, const VsMath& math, float tol = 2e-5f) {
    // Follows the pattern of checkPixelProgram: a failed compile is reported and ends the check
    // before anything is run.
    ExecProgram p(std::string(kVsHead) + body, "dx8vs");
    EXPECT_TRUE(p.ok()) << p.error();
    if (!p.ok()) return 1000;
    std::mt19937 rng(99);
    int wrong = 0;
    // The uniforms are fixed for one round of 64 vertices and redrawn for the next, so conditions
    // on d are met both zero and non-zero.
    for (int round = 0; round < 16; ++round) {
        VsUniforms u{{interesting(rng), interesting(rng), interesting(rng), interesting(rng)},
                     interesting(rng)};
        p.setUniform("k", u.k);
        p.setUniform("d", {u.d, 0, 0, 0});
        VertexIn in[64];
        for (VertexIn& v : in)
            for (int k = 0; k < 4; ++k) {
                // Registers 0 and 8 are the two inputs kVsHead declares, position and the first
                // texture coordinate.
                v.v[0][k] = interesting(rng);
                v.v[8][k] = interesting(rng);
            }
        VertexOut out[64];
        p.runVertices(in, out, 64);
        for (int i = 0; i < 64; ++i) {
            Vec4 want = math(in[i].v[0], in[i].v[8], u);
            // Position is not clamped, so the lanes are compared as they are. As with pixels, only
            // the first three mismatches are printed, here with the position and d that caused
            // them.
            for (int k = 0; k < 4; ++k)
                if (!near(out[i].pos[k], want[k], tol) && ++wrong <= 3)
                    ADD_FAILURE() << "lane " << k << ": got " << out[i].pos[k] << ", want "
                                  << want[k] << " for p = (" << in[i].v[0][0] << ", "
                                  << in[i].v[0][1] << ", " << in[i].v[0][2] << ", " << in[i].v[0][3]
                                  << "), d = " << u.d << "\n"
                                  << p.object();
        }
    }
    return p.arithmeticSlots();
}

// Has no slot budget, unlike PsCase, because the tests that use it check results alone.
struct VsCase {
    const char* name;
    const char* body;
    VsMath math;
};

// The C++ side of a number used as a condition. A tiny value such as 1e-6 is still true, and so is
// a negative one.
float truthOf(float f) {
    return f != 0 ? 1.0f : 0.0f;
}

// A number used as a condition is true wherever it is not zero.
const VsCase kConditionCases[] = {
    {"?: on a number", "return p.x ? p : q; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) { return p[0] != 0 ? p : q; }},
    {"if on a uniform number", "float4 r = p; if (d) r = q; return r; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms& u) { return u.d != 0 ? q : p; }},
    {"if and else on a sum", "float4 r; if (p.x + p.y) r = p * 2; else r = q; return r; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // The sum has to be tested as a whole. It is exactly zero when both are zero or when
         // opposite listed numbers meet, such as 1 and -1.
         return p[0] + p[1] != 0 ? map(p, [](float f, int) { return f * 2; }) : q;
     }},
    {"not of numbers and of a comparison", "return float4(!p.x, !d, !(p.z > q.z), !!q.w); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms& u) {
         // Lane 2 negates a comparison, so it gives 1 where p.z equals q.z. The double negation in
         // the last lane turns a number into 0 or 1 without keeping its size.
         return Vec4{1 - truthOf(p[0]), 1 - truthOf(u.d), p[2] > q[2] ? 0.f : 1.f, truthOf(q[3])};
     }},
    {"and, or of numbers",
     "return float4(p.x && p.y, p.x || q.x, d && (p.z < 0), (p.w || d) ? 5 : 6); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms& u) {
         // And is the product of two truth values, or is their maximum, so the lanes stay exactly
         // 0 or 1. The last lane uses the truth of two numbers to select between constants.
         return Vec4{truthOf(p[0]) * truthOf(p[1]), std::max(truthOf(p[0]), truthOf(q[0])),
                     truthOf(u.d) * (p[2] < 0 ? 1.f : 0.f), (p[3] != 0 || u.d != 0) ? 5.f : 6.f};
     }},
    {"vector logic lane by lane", "return (p && q) + (p || k) * 2; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms& u) {
         // Sums the two logic results, with the second doubled, so the four possible outcomes 0,
         // 1, 2 and 3 tell which of them went wrong.
         return map(p, [&](float f, int k) {
             return truthOf(f) * truthOf(q[k]) + std::max(truthOf(f), truthOf(u.k[k])) * 2;
         });
     }},
    {"fog on a density: fully, not by the density", "float4 c = q; if (d) c = k; return c; }",
     [](const Vec4&, const Vec4& q, const VsUniforms& u) { return u.d != 0 ? u.k : q; }},
    {"a select keeps a small value beside a large one", "return p.x < 0 ? p * 0.001 : q * 1000; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // Selecting by arithmetic, such as x + (y - x) * t, would lose the small side. One side
         // is at most 0.008 and the other can be near 8000, where neighbouring floats are about
         // 0.0005 apart.
         return p[0] < 0 ? map(p, [](float f, int) { return f * 0.001f; })
                         : map(q, [](float f, int) { return f * 1000; });
     }},
    {"early return under a number", "if (p.y) return q; return p; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) { return p[1] != 0 ? q : p; }},
};

// A side left out of a select may be infinite (a reciprocal or a logarithm
// of 0): the select still gives the other side, and an infinite side chosen
// is given as it is.
const VsCase kInfiniteSides[] = {
    {"a reciprocal guarded against 0", "return float4(p.x != 0 ? 1 / p.x : 0, p.yzw); }",
     [](const Vec4& p, const Vec4&, const VsUniforms&) {
         // When p.x is 0 the reciprocal is infinite, and infinity times a zero mask is not a
         // number. Blending the sides by a mask would thus spoil the lane instead of giving 0.
         return Vec4{p[0] != 0 ? 1 / p[0] : 0, p[1], p[2], p[3]};
     }},
    {"a logarithm guarded by a comparison", "return q.y > 0 ? log2(q.y) : float4(-5, p.xyz); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // The logarithm is computed even where the comparison fails, on zero and on negative q.y,
         // and must leave no trace in the other side.
         if (q[1] > 0) {
             float l = std::log2(q[1]);
             return Vec4{l, l, l, l};
         }
         return Vec4{-5, p[0], p[1], p[2]};
     }},
    {"an if on a uniform with a reciprocal on the other side",
     "float4 r = 1 / q; if (d) r = p; return r; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms& u) {
         // Where d is 0 the reciprocals are the chosen side, so a zero lane of q makes the
         // expected value infinite. Where d is not 0 the same lane must give p.
         return u.d != 0 ? p : map(q, [](float f, int) { return 1 / f; });
     }},
    {"an infinite side chosen", "return p.x == 0 ? 1 / p.xxxx : q; }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // The condition holds exactly when the reciprocal is infinite, so the expected value is
         // infinity in all four lanes rather than some large finite number.
         float inf = std::numeric_limits<float>::infinity();
         return p[0] == 0 ? Vec4{inf, inf, inf, inf} : q;
     }},
};

// Uses a looser tolerance than the condition cases, as reciprocals and logarithms are compared
// here.
TEST(CgcExecutionVs, ASelectIgnoresAnInfiniteSideItLeavesOut) {
    for (const VsCase& c : kInfiniteSides) {
        SCOPED_TRACE(c.name);
        checkVertexProgram(c.body, c.math, 1e-5f);
    }
}

// The tolerance is tight enough to show a condition that is almost but not quite 0 or 1, which
// would mix a little of one side into the other.
TEST(CgcExecutionVs, NumbersAsConditionsTestForNonZero) {
    for (const VsCase& c : kConditionCases) {
        SCOPED_TRACE(c.name);
        checkVertexProgram(c.body, c.math, 1e-6f);
    }
}

// ps.1.1 has no test for zero: a condition on a texel or colour is refused by
// name, while conditions on comparisons known at compile time and logic on
// them still compile and run.
TEST(CgcExecutionPs, ConditionsOnNumbersAreRefusedByName) {
    const char* const kRefused[] = {
        "return a.a ? a : b; }",           "float4 r = a; if (IN.c0.a) r = b; return r; }",
        "return float4(!a.a, 0, 0, 1); }", "return (a && b) * c; }",
        "return (a || b) * c; }",          "if (s) return a; return b; }",
    };
    // A case must fail to compile, and for the stated reason. The second check prints the listing
    // when another message is found, so a syntax error in a body cannot pass for a refusal.
    for (const char* body : kRefused) {
        SCOPED_TRACE(body);
        ExecProgram p(std::string(kPsHead) + body, "dx8ps");
        EXPECT_FALSE(p.ok());
        EXPECT_NE(std::string::npos,
                  p.result().listing.find("a condition on a value other than a comparison is not "
                                          "available in profile dx8ps"))
            << p.result().listing;
    }
    // The allowed counterpart: t is a known 0.5, hence true, and 2 > 1 is true, so the condition
    // folds away and a * b is left. The slot count returned is not checked.
    checkPixelProgram("float t = 0.5; return (t && 2 > 1) ? a * b : c; }",
                      [](const PixelIn& p, const PsUniforms&) {
                          return map(p.texel[0], [&](float f, int k) { return f * p.texel[1][k]; });
                      });
}

// Cuts toward zero, so -2.7 becomes -2, where rounding down would give -3.
float itrunc(float f) {
    return std::trunc(f);
}

// int holds whole numbers: conversions drop the fraction toward zero, and
// integer division truncates, at compile time and at run time.
const VsCase kIntCases[] = {
    {"folded", "int k = 5 / 2; return float4(k, (int)2.7, (int)-2.7, 7 / -2); }",
     [](const Vec4&, const Vec4&, const VsUniforms&) {
         // 5 / 2 is 2 and 7 / -2 is -3, the quotient -3.5 cut toward zero. The casts of 2.7 and
         // -2.7 give 2 and -2.
         return Vec4{2, 2, -2, -3};
     }},
    {"conversions at run time",
     "int i = p.x; return float4(i, (int)p.y, (int)(p.z * 0.5), int(q.w)); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // Conversion by assignment, by cast and by constructor must agree. In the third lane the
         // halving comes first and the cut applies to its result.
         return Vec4{itrunc(p[0]), itrunc(p[1]), itrunc(p[2] * 0.5f), itrunc(q[3])};
     }},
    {"division of ints at run time",
     "int a = p.x * 4; int b = q.x; if (b == 0) b = 3; return float4(a / b, a / 2, -a / 3, b); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // The product is converted after scaling, so 0.5 * 4 gives 2. A zero divisor is replaced
         // by 3 in the source as well, which keeps the division defined.
         float a = itrunc(p[0] * 4), b = itrunc(q[0]);
         if (b == 0) b = 3;
         return Vec4{itrunc(a / b), itrunc(a / 2), itrunc(-a / 3), b};
     }},
    {"whole quotients stay whole",
     "int b = (int)q.x + 41; int a = (int)p.x * b; return float4(a / b, a / 41, (a + 1) / b, b); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // The offset of 41 keeps b between 33 and 48, so it is never zero. As a is a multiple of
         // b, a / b must return the whole number it was built from. Multiplying by a rounded
         // reciprocal can land just under it, and a plain cut would then lose 1.
         float b = itrunc(q[0]) + 41, a = itrunc(p[0]) * b;
         return Vec4{itrunc(a / b), itrunc(a / 41), itrunc((a + 1) / b), b};
     }},
    {"an int variable stays whole through arithmetic",
     "int n = p.x * 3; n += 1; n /= 2; float f = n * 0.5; return float4(n, f, n * d, 0); }",
     [](const Vec4& p, const Vec4&, const VsUniforms& u) {
         // The int is cut after each assignment. For p.x = -2.5 the steps are -7.5 to -7, plus 1
         // to -6, halved to -3. The float taken from it keeps its fraction, -1.5.
         float n = itrunc(itrunc(p[0] * 3) + 1);
         n = itrunc(n / 2);
         return Vec4{n, n * 0.5f, n * u.d, 0};
     }},
    {"int vectors from floats",
     "int2 v = int2(p.x, p.y * 2); float2 w = v * 0.5;"
     " int3 t = (int3)q.xyz; return float4(v + w, t.x + t.z, t.y); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms&) {
         // The ints are cut when the vector is built, but w is a float vector, so half of 3 stays
         // 1.5 there. The parts of t are cut before they are added.
         float v0 = itrunc(p[0]), v1 = itrunc(p[1] * 2);
         return Vec4{v0 + v0 * 0.5f, v1 + v1 * 0.5f, itrunc(q[0]) + itrunc(q[2]), itrunc(q[1])};
     }},
    {"a bool keeps whether a number is zero",
     "bool b = p.x; bool2 c = q.xy; return float4(b, c, d); }",
     [](const Vec4& p, const Vec4& q, const VsUniforms& u) {
         // A bool made from 2.5 is 1, not 2.5, and one made from -0.063 is 1 rather than the 0 a
         // conversion to int would give.
         return Vec4{truthOf(p[0]), truthOf(q[0]), truthOf(q[1]), u.d};
     }},
};

TEST(CgcExecutionVs, IntHoldsWholeNumbers) {
    for (const VsCase& c : kIntCases) {
        SCOPED_TRACE(c.name);
        checkVertexProgram(c.body, c.math, 1e-6f);
    }
}

// Refusal covers values known only when the program runs: a texel lane, a uniform and a colour
// vector. Constant int arithmetic still has to work, as the check at the end shows.
TEST(CgcExecutionPs, IntIsFoldedOrRefusedByName) {
    for (const char* body : {"return a * (int)b.a; }", "int n = s * 4; return a * n; }",
                             "return float4((int3)(a.rgb * 3), 1); }"}) {
        SCOPED_TRACE(body);
        ExecProgram p(std::string(kPsHead) + body, "dx8ps");
        EXPECT_FALSE(p.ok());
        EXPECT_NE(std::string::npos,
                  p.result().listing.find("int arithmetic on values computed at run time is not "
                                          "available in profile dx8ps"))
            << p.result().listing;
    }
    // 7 / 2 is 3, and 3 / 4.0 is 0.75. The cast of 0.9 is 0, so b drops out. Were n kept as 3.5,
    // the factor would be 0.875.
    checkPixelProgram("int n = 7 / 2; return a * (n / 4.0) + b * (int)0.9; }",
                      [](const PixelIn& p, const PsUniforms&) {
                          return map(p.texel[0], [](float f, int) { return f * 0.75f; });
                      });
}

// ---- whole vertex programs --------------------------------------------------------------

using Uniforms = std::map<std::string, std::vector<Vec4>>;
using VsProgramMath = std::function<VertexOut(const VertexIn&, const Uniforms&)>;

// Each result lane is the dot product of one row with v, the meaning of mul(matrix, vector). The
// caller must supply at least four rows.
Vec4 mul4(const std::vector<Vec4>& m, const Vec4& v) {
    Vec4 r{};
    for (int i = 0; i < 4; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2] + m[i][3] * v[3];
    return r;
}
// The length comes from the first three lanes, but lane 3 is divided by it too. The caller that
// wants a direction has to set lane 3 itself, and a zero vector would divide by zero.
Vec4 normalize3(const Vec4& v) {
    float l = std::sqrt(dot3(v, v));
    return {v[0] / l, v[1] / l, v[2] / l, v[3] / l};
}

// Compiles `source`, gives each uniform random rows in [-1, 1] (`fill` may
// change them), runs 256 random vertices (inputs in [-1, 1], normals of unit
// length in v2) and compares every output the program writes.
void checkVertexOutputs(const std::string& source, const VsProgramMath& math,
                        const std::function<void(Uniforms&)>& fill = nullptr, float tol = 1e-4f) {
    // ASSERT can be used here because the function returns nothing. It leaves the function before
    // results of a failed compile are read.
    ExecProgram p(source, "dx8vs");
    ASSERT_TRUE(p.ok()) << p.error();
    std::mt19937 rng(5150);
    Uniforms u;
    // Takes names and shapes from the compiled program, so a case need not list its uniforms
    // again. The math looks them up by the same names with at(), which throws if one is missing.
    for (const cgc::UniformInfo& info : p.result().ir.uniforms) {
        if (info.type.base == cgc::Base::Sampler) continue;
        // A uniform that is not a matrix gets a single row. An array needs as many rows as it has
        // elements, so such a program must supply them through fill.
        int rows = info.type.isMatrix ? info.type.rows : 1;
        for (int r = 0; r < rows; ++r)
            u[info.name].push_back(cgcexec::randomVec(rng, -1, 1));
    }
    // Runs before the upload, so the changed values reach both the program and the math.
    if (fill) fill(u);
    for (const auto& [name, rows] : u)
        p.setUniform(name, rows);
    std::vector<VertexIn> in(256);
    for (VertexIn& v : in) {
        for (Vec4& r : v.v)
            r = cgcexec::randomVec(rng, -1, 1);
        // The normal is scaled by the length of its first three lanes, and then lane 3 is cleared.
        // Every other register keeps its random values.
        v.v[2] = normalize3(v.v[2]);
        v.v[2][3] = 0;
    }
    std::vector<VertexOut> out(in.size());
    p.runVertices(in.data(), out.data(), static_cast<int>(in.size()));
    int wrong = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        VertexOut want = math(in[i], u);
        // Only outputs the program really writes are compared, so the math may leave the rest of
        // its VertexOut unset.
        for (const cgc::VaryingInfo& v : p.result().ir.varyings) {
            if (v.input || !v.used) continue;
            const Vec4* g = ExecProgram::outputOf(out[i], v.semantic);
            const Vec4* w = ExecProgram::outputOf(want, v.semantic);
            // Checked before the pointers are used below; a semantic that cannot be found ends the
            // check.
            ASSERT_TRUE(g && w) << v.semantic;
            // Stops at the declared width. A float2 output is compared in two lanes, whatever the
            // math puts in the other two.
            for (int k = 0; k < v.type.cols; ++k)
                if (!near((*g)[k], (*w)[k], tol) && ++wrong <= 3)
                    ADD_FAILURE() << v.semantic << " lane " << k << ": got " << (*g)[k] << ", want "
                                  << (*w)[k] << "\n"
                                  << p.object();
        }
    }
    // No register is copied into a temporary more than once.
    std::map<std::string, int> copies;
    // Reads the assembled text line by line and keeps moves into a temporary whose source starts
    // with c or v, a constant or an input.
    std::istringstream lines(p.object());
    std::string line;
    while (std::getline(lines, line)) {
        // What follows the comma is used whole as the key, swizzle included. The same register
        // read with two different swizzles therefore counts as two sources.
        size_t comma = line.find(", ");
        if (line.rfind("mov r", 0) == 0 && comma != std::string::npos &&
            (line[comma + 2] == 'c' || line[comma + 2] == 'v'))
            ++copies[line.substr(comma + 2)];
    }
    // The count covers the whole program, so a repeated copy fails the test even when the outputs
    // are right.
    for (const auto& [reg, n] : copies)
        EXPECT_EQ(1, n) << reg << " is copied " << n << " times\n" << p.object();
}

// A program using most of what a simple lit vertex needs: transform, one directional light with
// ambient, scaled texture coordinates and fog. It reads o.pos.z after writing it; vs.1.1 cannot
// read output registers, so the position has to be available in a temporary as well.
const char* const kLitVs =
    "uniform float4x4 wvp; uniform float4 lightDir; uniform float4 diffuse;"
    " uniform float4 ambient; uniform float4 fogParams;\n"
    "struct In { float4 pos : POSITION; float3 n : NORMAL; float2 uv : TEXCOORD0; };\n"
    "struct Out { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0;"
    " float4 fog : TEXCOORD1; };\n"
    "Out main(In IN) { Out o; o.pos = mul(wvp, IN.pos);\n"
    " float l = max(dot(IN.n, -lightDir.xyz), 0);\n"
    " o.col = saturate(diffuse * l + ambient); o.uv = IN.uv * 2 + 0.5;\n"
    " float f = saturate((fogParams.y - o.pos.z) * fogParams.x);\n"
    " o.fog = float4(f, f, f, 1); return o; }\n";

TEST(CgcExecutionVs, LitFoggedVertexProgramRunsAndCopiesNothingTwice) {
    checkVertexOutputs(kLitVs, [](const VertexIn& in, const Uniforms& u) {
        VertexOut o;
        o.pos = mul4(u.at("wvp"), in.v[0]);
        const Vec4 &L = u.at("lightDir")[0], &dif = u.at("diffuse")[0], &amb = u.at("ambient")[0];
        // Negating the light inside the dot product equals negating the result. Surfaces facing
        // away give 0 and show only the ambient part.
        float l = std::max(-dot3(in.v[2], L), 0.0f);
        o.d0 = map(dif, [&](float f, int k) { return sat(f * l + amb[k]); });
        o.tex[0] = {in.v[8][0] * 2 + 0.5f, in.v[8][1] * 2 + 0.5f, 0, 0};
        const Vec4& fp = u.at("fogParams")[0];
        // Uses the transformed z, as the source does, so an error in the position would show in
        // the fog too.
        float f = sat((fp[1] - o.pos[2]) * fp[0]);
        o.tex[1] = {f, f, f, 1};
        return o;
    });
}

// Many instructions reading a uniform beside a literal: the uniform is copied once.
TEST(CgcExecutionVs, AConstantReadBesideAnotherIsCopiedOnce) {
    const char* src =
        "uniform float4 k;\n"
        "float4 main(float4 p : POSITION, float4 q : TEXCOORD0, out float4 t : TEXCOORD0)"
        " : POSITION {\n"
        " float4 a = p * k.x + 0.5; float4 b = q * k.x + 0.25; float4 c = a * k.x + 0.75;\n"
        " t = p * q + p; return a * b + c * k.x + 0.1; }\n";
    // No fill is needed. The check for repeated copies at the end of checkVertexOutputs is what
    // this test is about, with the outputs checked along the way.
    checkVertexOutputs(src, [](const VertexIn& in, const Uniforms& u) {
        float k = u.at("k")[0][0];
        const Vec4 &p = in.v[0], &q = in.v[8];
        VertexOut o;
        for (int i = 0; i < 4; ++i) {
            float a = p[i] * k + 0.5f, b = q[i] * k + 0.25f, c = a * k + 0.75f;
            o.pos[i] = a * b + c * k + 0.1f;
            o.tex[0][i] = p[i] * q[i] + p[i];
        }
        return o;
    });
}

Vec4 add4(const Vec4& a, const Vec4& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
Vec4 scale4(const Vec4& a, float f) {
    return {a[0] * f, a[1] * f, a[2] * f, a[3] * f};
}

// A whole program with its own inputs and outputs, unlike VsCase, whose body is appended to
// kVsHead.
struct VsProgramCase {
    const char* name;
    const char* source;
    VsProgramMath math;
    // May be null, in which case the random uniforms are used as drawn.
    std::function<void(Uniforms&)> fill;
};

// Vertex programs of the kind written for vs.1.1 hardware.
const VsProgramCase kVsPrograms[] = {
    {"two-bone skinning with a blend weight",
     "uniform float4x4 bone0; uniform float4x4 bone1; uniform float4x4 viewproj;\n"
     "struct In { float4 pos : POSITION; float4 w : BLENDWEIGHT; float3 n : NORMAL; };\n"
     "struct Out { float4 pos : POSITION; float4 col : COLOR0; };\n"
     "Out main(In IN) { Out o; float w = IN.w.x;\n"
     " float4 p = mul(bone0, IN.pos) * w + mul(bone1, IN.pos) * (1 - w);\n"
     " float4 n4 = float4(IN.n, 0);\n"
     " float3 n = mul(bone0, n4).xyz * w + mul(bone1, n4).xyz * (1 - w);\n"
     " o.pos = mul(viewproj, p); o.col = float4(n * 0.5 + 0.5, 1); return o; }\n",
     [](const VertexIn& in, const Uniforms& u) {
         // The weight is a random input in [-1, 1], so it may be negative and 1 - w may exceed 1.
         // The blend is linear, so the comparison holds for such weights as well.
         float w = in.v[1][0];
         const auto &b0 = u.at("bone0"), &b1 = u.at("bone1");
         Vec4 p = add4(scale4(mul4(b0, in.v[0]), w), scale4(mul4(b1, in.v[0]), 1 - w));
         Vec4 n3 = in.v[2];
         // With lane 3 at 0 the last column of the bone does not move the normal, which matches
         // float4(IN.n, 0) in the source.
         n3[3] = 0;
         Vec4 n = add4(scale4(mul4(b0, n3), w), scale4(mul4(b1, n3), 1 - w));
         VertexOut o;
         o.pos = mul4(u.at("viewproj"), p);
         o.d0 = {n[0] * 0.5f + 0.5f, n[1] * 0.5f + 0.5f, n[2] * 0.5f + 0.5f, 1};
         return o;
     },
     nullptr},
    {"planar texture-coordinate generation",
     "uniform float4x4 wvp; uniform float4 planeS; uniform float4 planeT;\n"
     "struct Out { float4 pos : POSITION; float2 uv : TEXCOORD0; float2 uv1 : TEXCOORD1; };\n"
     "Out main(float4 p : POSITION) { Out o; o.pos = mul(wvp, p);\n"
     " o.uv = float2(dot(p, planeS), dot(p, planeT));\n"
     " o.uv1 = o.uv * 0.25 + float2(0.5, 0.25); return o; }\n",
     [](const VertexIn& in, const Uniforms& u) {
         VertexOut o;
         o.pos = mul4(u.at("wvp"), in.v[0]);
         auto d4 = [](const Vec4& a, const Vec4& b) {
             return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
         };
         // The two coordinates use all four lanes of the position, and the second set is derived
         // from the first. The program has to keep the first in a temporary after writing it out.
         float s = d4(in.v[0], u.at("planeS")[0]), t = d4(in.v[0], u.at("planeT")[0]);
         o.tex[0] = {s, t, 0, 0};
         o.tex[1] = {s * 0.25f + 0.5f, t * 0.25f + 0.25f, 0, 0};
         return o;
     },
     nullptr},
    {"two lights with a switch and a clamped sum",
     "uniform float4x4 wvp; uniform float4 l0; uniform float4 l1; uniform float4 c0;"
     " uniform float4 c1; uniform float useSecond;\n"
     "struct In { float4 pos : POSITION; float3 n : NORMAL; };\n"
     "struct Out { float4 pos : POSITION; float4 col : COLOR0; float4 highlight : COLOR1; };\n"
     "Out main(In IN) { Out o; o.pos = mul(wvp, IN.pos);\n"
     " float4 c = c0 * max(dot(IN.n, l0.xyz), 0);\n"
     " if (useSecond) c += c1 * max(dot(IN.n, l1.xyz), 0);\n"
     " o.col = saturate(c); o.highlight = IN.pos.z > 0 ? c0 : c1; return o; }\n",
     [](const VertexIn& in, const Uniforms& u) {
         VertexOut o;
         o.pos = mul4(u.at("wvp"), in.v[0]);
         Vec4 c = scale4(u.at("c0")[0], std::max(dot3(in.v[2], u.at("l0")[0]), 0.0f));
         // Any value other than 0 turns the second light on at full strength.
         if (u.at("useSecond")[0][0] != 0)
             c = add4(c, scale4(u.at("c1")[0], std::max(dot3(in.v[2], u.at("l1")[0]), 0.0f)));
         // Saturated only after both lights are added, so negative light colours can still darken
         // the sum before the cut.
         o.d0 = map(c, [](float f, int) { return sat(f); });
         // Written without saturate in the source, so negative lanes of c0 or c1 are expected
         // unchanged.
         o.d1 = in.v[0][2] > 0 ? u.at("c0")[0] : u.at("c1")[0];
         return o;
     },
     [](Uniforms& u) {
         // Neither 0 nor 1 on purpose: a switch used as a factor would add 0.3 of the second
         // light, and the comparison would show it.
         u["useSecond"] = {{0.3f, 0, 0, 0}};
     }},
    {"linear fog from eye distance, banded by an int",
     "uniform float4x4 wvp; uniform float4x4 wv; uniform float4 fog;\n"
     "struct Out { float4 pos : POSITION; float4 f : TEXCOORD0; };\n"
     "Out main(float4 p : POSITION) { Out o; o.pos = mul(wvp, p);\n"
     " float z = mul(wv, p).z; float f = saturate((fog.y - z) * fog.x);\n"
     " int band = f * 4; o.f = float4(f, band, band / 2, !band); return o; }\n",
     [](const VertexIn& in, const Uniforms& u) {
         VertexOut o;
         o.pos = mul4(u.at("wvp"), in.v[0]);
         float z = mul4(u.at("wv"), in.v[0])[2];
         const Vec4& fp = u.at("fog")[0];
         float f = sat((fp[1] - z) * fp[0]);
         // For f = 0.7 the band is 2, its half 1, and the last lane 0. Below f = 0.25 the band is
         // 0 and the last lane becomes 1.
         float band = std::trunc(f * 4);
         o.tex[0] = {f, band, std::trunc(band / 2), band == 0 ? 1.f : 0.f};
         return o;
     },
     [](Uniforms& u) {
         // Fixed so that the fog covers a useful spread: a z of 0 gives 0.28, a z of -0.6 gives
         // 0.7, and from 0.4 upward the result is 0.
         u["fog"] = {{0.7f, 0.4f, 0, 0}};
     }},
};

TEST(CgcExecutionVs, VertexProgramsOfTheEraRunAsWritten) {
    for (const VsProgramCase& c : kVsPrograms) {
        SCOPED_TRACE(c.name);
        checkVertexOutputs(c.source, c.math, c.fill);
    }
}

// Matrix palette skinning: each row of a bone is read as c[a0.x+n] by the
// instruction that uses it, never moved into a temporary first.
TEST(CgcExecutionVs, PaletteRowsAreReadInPlace) {
    const char* src = "uniform float3x4 bones[24] : register(c20);\n"
                      "uniform float4x4 vp : register(c0);\n"
                      "float4 main(float4 p : POSITION, float4 w : BLENDWEIGHT,\n"
                      "            float4 i : BLENDINDICES, float3 n : NORMAL,\n"
                      "            out float4 col : COLOR0) : POSITION {\n"
                      " float3x4 a = bones[i.x], b = bones[i.y];\n"
                      " float3 s = mul(a, p) * w.x + mul(b, p) * (1 - w.x);\n"
                      " float3 m = mul((float3x3)a, n) * w.x + mul((float3x3)b, n) * (1 - w.x);\n"
                      " col = float4(m, 1); return mul(vp, float4(s, 1)); }\n";
    ExecProgram p(src, "dx8vs");
    ASSERT_TRUE(p.ok()) << p.error();
    // A right result alone would not show a row being copied first, so the text of the program is
    // searched for moves from an indexed constant into a temporary.
    std::istringstream lines(p.object());
    std::string line;
    while (std::getline(lines, line))
        EXPECT_FALSE(line.rfind("mov r", 0) == 0 && line.find("c[a0.x") != std::string::npos)
            << line << "\n"
            << p.object();
    std::mt19937 rng(77);
    // The palette is laid out flat, three rows to a bone: row 2 of bone 5 is rows[17]. The loops
    // below rely on the same layout.
    std::vector<Vec4> rows;
    for (int r = 0; r < 72; ++r)
        rows.push_back(cgcexec::randomVec(rng, -1, 1));
    p.setUniform("bones", rows);
    std::vector<Vec4> vp;
    for (int r = 0; r < 4; ++r)
        vp.push_back(cgcexec::randomVec(rng, -1, 1));
    p.setUniform("vp", vp);
    // Both ends are included, which covers the first and the last bone of the palette.
    std::uniform_int_distribution<int> bone(0, 23);
    std::vector<VertexIn> in(64);
    for (VertexIn& v : in) {
        v.v[0] = cgcexec::randomVec(rng, -1, 1);
        // The expected math adds the last lane of a row without multiplying it, which is right
        // only while the position's last lane is 1.
        v.v[0][3] = 1;
        v.v[1] = cgcexec::randomVec(rng, 0, 1);
        v.v[2] = cgcexec::randomVec(rng, -1, 1);
        // Indices are whole floats, so how the address register rounds plays no part here.
        v.v[7] = {static_cast<float>(bone(rng)), static_cast<float>(bone(rng)), 0, 0};
    }
    std::vector<VertexOut> out(in.size());
    p.runVertices(in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t j = 0; j < in.size(); ++j) {
        const VertexIn& v = in[j];
        float w = v.v[1][0];
        // Lane 3 starts at 1 in both, matching float4(s, 1) and float4(m, 1) in the source. The
        // loop fills only the first three.
        Vec4 s{0, 0, 0, 1}, m{0, 0, 0, 1};
        for (int k = 0; k < 3; ++k) {
            const Vec4& ra = rows[static_cast<size_t>(v.v[7][0]) * 3 + k];
            const Vec4& rb = rows[static_cast<size_t>(v.v[7][1]) * 3 + k];
            auto d4 = [&](const Vec4& r) { return dot3(r, v.v[0]) + r[3]; };
            s[k] = d4(ra) * w + d4(rb) * (1 - w);
            // The cast to float3x3 drops the last column, so normals are turned but not shifted.
            m[k] = dot3(ra, v.v[2]) * w + dot3(rb, v.v[2]) * (1 - w);
        }
        Vec4 pos = mul4(vp, s);
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(near(out[j].pos[k], pos[k], 1e-4f)) << out[j].pos[k] << " " << pos[k];
            EXPECT_TRUE(near(out[j].d0[k], m[k], 1e-4f)) << out[j].d0[k] << " " << m[k];
        }
    }
}

// Beside copies of registers kept in temporaries (which compiles the program
// a second time), the address register is still loaded before its first read.
TEST(CgcExecutionVs, AnIndexIsLoadedBesideKeptCopies) {
    const char* src = "uniform float4 arr[4]; uniform float4 k0; uniform float4 k1;\n"
                      "float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION {\n"
                      " float4 e = arr[saturate(q.x) * 3];\n"
                      " float4 a = p * k0.x + k1.x; float4 b = q * k0.x + k1.x;\n"
                      " float4 c = a * k0.x + k1.x; return a * b + c * e; }\n";
    checkVertexOutputs(
        src,
        [](const VertexIn& in, const Uniforms& u) {
            const Vec4 &p = in.v[0], &q = in.v[8];
            float k0 = u.at("k0")[0][0], k1 = u.at("k1")[0][0];
            // Loading the address register rounds down, so 0.9 * 3 = 2.7 reads element 2. Negative
            // inputs saturate to 0, and the index can never pass 3.
            const Vec4& e = u.at("arr")[static_cast<size_t>(std::floor(sat(q[0]) * 3))];
            VertexOut o;
            for (int i = 0; i < 4; ++i) {
                float a = p[i] * k0 + k1, b = q[i] * k0 + k1, c = a * k0 + k1;
                o.pos[i] = a * b + c * e[i];
            }
            return o;
        },
        [](Uniforms& u) {
            std::mt19937 rng(3);
            // The array was given a single random row by checkVertexOutputs. It is dropped here
            // and replaced by four, one for each element the index can reach.
            u["arr"].clear();
            for (int r = 0; r < 4; ++r)
                u["arr"].push_back(cgcexec::randomVec(rng, -1, 1));
        });
}

// The comparison is strict, as cnd is: a value of exactly 0.5 picks b.
float pick(float x, float a, float b) {
    return x > 0.5f ? a : b;
}

// ps.1.1's one test is cnd: r0.a > 0.5. A single value compared with 0.5 is
// exactly that, or its opposite.
const PsCase kPsComparisons[] = {
    {"alpha above a half picks a texture", "return a.a > 0.5 ? b : c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[1],
                    [&](float f, int k) { return pick(p.texel[0][3], f, p.texel[2][k]); });
     },
     2},
    {"colour alpha at most a half", "return IN.c0.a <= 0.5 ? a : b * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         // At most a half is the opposite of above a half, so the two sides change places: the
         // halved b is picked above 0.5 and a otherwise.
         return map(p.texel[0],
                    [&](float f, int k) { return pick(p.color[0][3], p.texel[1][k] * 0.5f, f); });
     },
     3},
    {"if on a comparison merges by cnd", "float4 r = c; if (0.5 < a.a) r = b; return r * d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // Both branches are merged into r before d multiplies it, so the factor applies whichever
         // side was taken.
         return map(p.texel[1], [&](float f, int k) {
             return pick(p.texel[0][3], f, p.texel[2][k]) * p.texel[3][k];
         });
     },
     3},
    {"a comparison as a number", "return (a.a > 0.5) * b; }",
     [](const PixelIn& p, const PsUniforms&) {
         // A true comparison counts as 1 and a false one as 0, so the product is either b or 0.
         return map(p.texel[1], [&](float f, int) { return pick(p.texel[0][3], f, 0); });
     },
     3},
    // A condition computed for cnd alone is computed in r0.a, with no move.
    {"a dot product compared", "return dot(a.rgb, k0.rgb) > 0.5 ? b : c; }",
     [](const PixelIn& p, const PsUniforms& u) {
         // Clamping the stored dot product cannot change the outcome, since a value above 1 is
         // still above 0.5.
         float d = cgcexec::clampUnit(dot3(p.texel[0], u.k0));
         return map(p.texel[1], [&](float f, int k) { return pick(d, f, p.texel[2][k]); });
     },
     2},
    {"a product of alphas compared", "return a.a * b.a > 0.5 ? c : d; }",
     [](const PixelIn& p, const PsUniforms&) {
         float m = p.texel[0][3] * p.texel[1][3];
         return map(p.texel[2], [&](float f, int k) { return pick(m, f, p.texel[3][k]); });
     },
     2},
    {"a product of alphas compared and read again",
     "float m = a.a * b.a; return m > 0.5 ? c * m : d; }",
     [](const PixelIn& p, const PsUniforms&) {
         // The product is read both by the test and by the colour, so it must still be there after
         // the comparison, which costs one slot more than the case before.
         float m = p.texel[0][3] * p.texel[1][3];
         return map(p.texel[2], [&](float f, int k) { return pick(m, f * m, p.texel[3][k]); });
     },
     3},
    {"logic over comparisons", "float m = (a.a > 0.5 && b.a <= 0.5); return lerp(c, d, m); }",
     [](const PixelIn& p, const PsUniforms&) {
         // The second comparison is the negation of cnd's test. The combined truth value is 0 or
         // 1, so the lerp returns exactly c or exactly d.
         bool m = p.texel[0][3] > 0.5f && !(p.texel[1][3] > 0.5f);
         return m ? p.texel[3] : p.texel[2];
     },
     6},
    {"a scalar uniform compared", "return s > 0.5 ? a : 1 - a; }",
     [](const PixelIn& p, const PsUniforms& u) {
         // The uniform must reach r0.a before it can be tested, one slot, and the select with the
         // inverted texel is the other.
         return map(p.texel[0], [&](float f, int) { return pick(u.s, f, 1 - f); });
     },
     2},
};

// Texels, colours and uniforms are random in [0, 1], so both sides of these comparisons come up in
// the run.
TEST(CgcExecutionPs, ASingleValueComparedWithAHalfRunsAsCnd) {
    for (const PsCase& c : kPsComparisons) {
        SCOPED_TRACE(c.name);
        int slots = checkPixelProgram(c.body, c.math);
        EXPECT_LE(slots, c.slots);
    }
}

// What ps.1.1 cannot do is refused by name rather than computed wrongly.
TEST(CgcExecutionPs, WhatPs11CannotDoIsRefusedByName) {
    const struct {
        const char* body;
        // A part of the expected message, searched for in the listing, so the text around it may
        // change freely.
        const char* message;
    } kRefused[] = {
        {"return a.a > 0.3 ? b : c; }", "profile dx8ps compares only a single value with 0.5"},
        {"return a.a >= 0.5 ? b : c; }", "profile dx8ps compares only a single value with 0.5"},
        // A vector condition selects lane by lane, which needs one comparison per lane.
        {"return a > 0.5 ? b : c; }", "profile dx8ps compares only a single value with 0.5"},
        {"return float4(a > b); }", "profile dx8ps compares only a single value with 0.5"},
        // A lane other than alpha, read as one number.
        {"return a.r > 0.5 ? b : c; }", "can read a single lane only as alpha"},
        {"float x = a.r + b.r; return float4(c.rgb, x); }", "can read a single lane only as alpha"},
        {"float x = a.r * b.r; return c * x; }", "can read a single lane only as alpha"},
        // Five terms whose partial sums leave the range: halving twice needs
        // a quartering, which no modifier is.
        {"return a + b + c - d - IN.c0; }",
         "this expression cannot be computed exactly in profile dx8ps: a partial sum would be "
         "clamped to [-1, 1] before a term is added to it"},
        // x16 before a term: no modifier, and no doubling, reaches it.
        {"return c - dot(a.rgb * 4, b.rgb * 4); }",
         "this expression cannot be computed exactly in profile dx8ps: a value scaled by 4 would "
         "be clamped to [-1, 1] before a term is added to it"},
    };
    // Both checks use EXPECT, so one body that compiles by mistake is reported and the remaining
    // ones are still tried.
    for (const auto& r : kRefused) {
        SCOPED_TRACE(r.body);
        ExecProgram p(std::string(kPsHead) + r.body, "dx8ps");
        EXPECT_FALSE(p.ok());
        EXPECT_NE(std::string::npos, p.result().listing.find(r.message)) << p.result().listing;
    }
}

} // namespace
