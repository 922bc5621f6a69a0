// Programs compiled by cgc, assembled and run on the device's ps.1.1 and
// vs.1.1 engines, against the same math written in C++ over random inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
    Vec4 k0, k1;
    float s;
};

using PsMath = std::function<Vec4(const PixelIn&, const PsUniforms&)>;

const char* const kPsHead =
    "uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2; uniform sampler2D s3;\n"
    "uniform float4 k0; uniform float4 k1; uniform float s;\n"
    "struct In { float2 uv0 : TEXCOORD0; float2 uv1 : TEXCOORD1; float2 uv2 : TEXCOORD2;\n"
    "            float2 uv3 : TEXCOORD3; float4 c0 : COLOR0; float4 c1 : COLOR1; };\n"
    "float4 main(In IN) : COLOR {\n"
    " float4 a = tex2D(s0, IN.uv0), b = tex2D(s1, IN.uv1), c = tex2D(s2, IN.uv2),\n"
    "        d = tex2D(s3, IN.uv3);\n";

Vec4 map(const Vec4& x, const std::function<float(float, int)>& f) {
    return {f(x[0], 0), f(x[1], 1), f(x[2], 2), f(x[3], 3)};
}
float sat(float f) {
    return std::min(1.0f, std::max(0.0f, f));
}
float dot3(const Vec4& x, const Vec4& y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

// Runs `body` (statements after kPsHead, ending in "}") over random inputs and
// compares r0 with `math`, clamped to the [-1, 1] r0 holds. Returns the slots used.
int checkPixelProgram(const std::string& body, const PsMath& math, float tol = 2e-5f) {
    ExecProgram p(std::string(kPsHead) + body, "dx8ps");
    EXPECT_TRUE(p.ok()) << p.error();
    if (!p.ok()) return 1000;
    std::mt19937 rng(4242);
    int wrong = 0;
    for (int block = 0; block < 24; ++block) {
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
            Vec4 want = math(in[l], u);
            for (int k = 0; k < 4; ++k)
                if (!near(out[l][k], cgcexec::clampUnit(want[k]), tol) && ++wrong <= 3)
                    ADD_FAILURE() << "lane " << k << ": got " << out[l][k] << ", want " << want[k]
                                  << "\n"
                                  << p.object();
        }
    }
    return p.arithmeticSlots();
}

struct PsCase {
    const char* name;
    const char* body;
    PsMath math;
    int slots; // the fewest arithmetic slots we could write it in by hand
};

// Ten everyday ps.1.1 idioms, each with the slot count of a hand-written version.
const PsCase kIdioms[] = {
    {"detail map", "return a * b * 2; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) { return f * p.texel[1][k] * 2; });
     },
     1},
    {"decal over base", "return lerp(a, b, b.a); }",
     [](const PixelIn& p, const PsUniforms&) {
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
         Vec4 n = map(p.texel[0], [](float f, int) { return f * 2 - 1; });
         Vec4 l = map(p.color[0], [](float f, int) { return f * 2 - 1; });
         float d = sat(dot3(n, l));
         return map(p.texel[1], [&](float f, int) { return f * d; });
     },
     2},
    {"lightmap with ambient", "return float4(a.rgb * saturate(b.rgb + k0.rgb), a.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         return map(p.texel[0],
                    [&](float f, int k) { return k == 3 ? f : f * sat(p.texel[1][k] + u.k0[k]); });
     },
     2},
    {"four-tap blur", "return ((a + b) * 0.5 + (c + d) * 0.5) * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             return (f + p.texel[1][k] + p.texel[2][k] + p.texel[3][k]) * 0.25f;
         });
     },
     3},
    {"colour grade", "return float4(saturate(a.rgb * k0.rgb + k1.rgb), a.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         return map(p.texel[0],
                    [&](float f, int k) { return k == 3 ? f : sat(f * u.k0[k] + u.k1[k]); });
     },
     1},
    {"desaturate",
     "float g = dot(a.rgb, float3(0.3, 0.59, 0.11));"
     " return float4(lerp(float3(g, g, g), a.rgb, s), a.a); }",
     [](const PixelIn& p, const PsUniforms& u) {
         float g = p.texel[0][0] * 0.3f + p.texel[0][1] * 0.59f + p.texel[0][2] * 0.11f;
         return map(p.texel[0], [&](float f, int k) { return k == 3 ? f : g + (f - g) * u.s; });
     },
     2},
    {"alpha computed apart",
     "float3 rgb = a.rgb * b.rgb; float al = b.a * IN.c0.a;"
     " return float4(rgb, al); }",
     [](const PixelIn& p, const PsUniforms&) {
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
};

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
         return map(p.texel[0],
                    [&](float f, int k) { return (f + p.texel[1][k]) * 0.5f + p.texel[2][k]; });
     },
     2},
    {"average then multiply-add", "return (a + b) * 0.5 + c * d; }",
     [](const PixelIn& p, const PsUniforms&) {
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
         return map(p.texel[0], [&](float f, int k) {
             return (f * p.texel[1][k] + p.texel[2][k]) * 0.5f + p.texel[3][k];
         });
     },
     2},
    {"halved dot product then add", "return dot(a.rgb, b.rgb) * 0.5 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         float d = dot3(p.texel[0], p.texel[1]) * 0.5f;
         return map(p.texel[2], [&](float f, int) { return d + f; });
     },
     2},
    {"halved lerp of sums", "return lerp(a, b, c) * 0.5 + d * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             float t = p.texel[2][k];
             return (f + (p.texel[1][k] - f) * t) * 0.5f + p.texel[3][k] * 0.5f;
         });
     },
     2},
    {"quartered average, in two halvings", "return (a + b) * 0.5 * 0.5 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0],
                    [&](float f, int k) { return (f + p.texel[1][k]) * 0.25f + p.texel[2][k]; });
     },
     2},
    {"doubled difference: the difference is stored", "return (a - b) * 2 + c; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) {
             return cgcexec::clampUnit((f - p.texel[1][k]) * 2) + p.texel[2][k];
         });
     },
     2},
    {"saturate after a doubling folds into one instruction", "return saturate((a - b) * 2); }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) { return sat((f - p.texel[1][k]) * 2); });
     },
     1},
    {"halving after a saturate is not folded under it", "return saturate(a + b) * 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         return map(p.texel[0], [&](float f, int k) { return sat(f + p.texel[1][k]) * 0.5f; });
     },
     2},
    {"signed dot of expanded normals", "return dot(a.rgb * 2 - 1, b.rgb * 2 - 1) * 0.5 + 0.5; }",
     [](const PixelIn& p, const PsUniforms&) {
         Vec4 n = map(p.texel[0], [](float f, int) { return f * 2 - 1; });
         Vec4 l = map(p.texel[1], [](float f, int) { return f * 2 - 1; });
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
         return map(p.texel[0], [&](float f, int k) {
             return k == 3 ? sat(f + p.texel[1][3]) : (f + p.texel[1][k]) * 0.5f;
         });
     },
     1},
};

TEST(CgcExecutionPs, NoRewriteClampsAValueTheSourceDoesNotStore) {
    for (const PsCase& c : kClampCases) {
        SCOPED_TRACE(c.name);
        int slots = checkPixelProgram(c.body, c.math);
        EXPECT_LE(slots, c.slots);
    }
}

} // namespace
