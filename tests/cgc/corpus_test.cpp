// A corpus of programs written the way authors of vs.1.1 / ps.1.1 programs write them:
// shared headers through #include, variants chosen by #if and -D, register semantics.
// Each variant is compiled from its file, assembled, run on the device's engines over
// random inputs and compared with the same math written in C++.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "execution.h"
#include "preprocess.h"

namespace {

using cgcexec::ExecProgram;
using cgcexec::kPixels;
using cgcexec::near;
using cgcexec::PixelIn;
using cgcexec::Vec4;
using cgcexec::VertexIn;
using cgcexec::VertexOut;

using Uniforms = std::map<std::string, std::vector<Vec4>>;
using VsMath = std::function<VertexOut(const VertexIn&, const Uniforms&)>;
using PsMath = std::function<Vec4(const PixelIn&, const Uniforms&)>;

// The inner max runs first, so a NaN input comes out as 0: comparing 0 with NaN is false and max
// then keeps its first argument.
float sat(float f) {
    return std::min(1.0f, std::max(0.0f, f));
}
float dot3(const Vec4& a, const Vec4& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float dot4(const Vec4& a, const Vec4& b) {
    return dot3(a, b) + a[3] * b[3];
}
// Matrix times column vector: `m` holds one Vec4 per row, the layout checkVertexCase builds for
// matrix uniforms. At least four rows are needed, as the indexing is unchecked; a float3x4 has to
// be applied row by row, as skinPalette does.
Vec4 mul4(const std::vector<Vec4>& m, const Vec4& v) {
    return {dot4(m[0], v), dot4(m[1], v), dot4(m[2], v), dot4(m[3], v)};
}
// Builds a vector by calling `f` for lanes 0 to 3. Lane 3 is evaluated too, so a lambda that means
// only x, y and z must say what w gets, as the `k < 3 ? ... : ...` forms below do.
Vec4 each(const std::function<float(int)>& f) {
    return {f(0), f(1), f(2), f(3)};
}
// Gives the first row of a uniform, which is the whole value of a vector or scalar. Both lookups
// throw when the name or the row is absent, so math must ask only for uniforms that its variant
// has. The reference points into `u`.
const Vec4& u1(const Uniforms& u, const char* name) {
    return u.at(name).at(0);
}

std::string corpusPath(const std::string& file) {
    return std::string(BW_CGC_CORPUS_DIR) + "/" + file;
}

// The program as the compiler sees it after its preprocessor, read from the corpus with
// its headers; empty with a failure when it cannot be read.
std::string preprocessed(const std::string& file, const std::vector<std::string>& defines) {
    std::string source;
    if (!cgc::readSourceFile(corpusPath(file), source)) {
        ADD_FAILURE() << "cannot read " << corpusPath(file);
        return "";
    }
    // The include and define settings must match those of the direct compile below, or the two
    // objects would differ for reasons that have nothing to do with the preprocessor.
    cgc::PreprocessOptions o;
    o.fileName = corpusPath(file);
    o.defines = defines;
    cgc::Diagnostics diag(o.fileName);
    cgc::PreprocessResult r = cgc::preprocess(source, o, diag);
    EXPECT_FALSE(diag.failed()) << diag.text();
    // The compile of the file itself, includes and all, gives the same object.
    cgc::CompileOptions co;
    co.fileName = o.fileName;
    co.defines = defines;
    // The file name picks the profile: rfind with position 0 matches only at the start, so
    // "ps_detail.cg" gives dx8ps and "vs_lit.cg" gives dx8vs. A new corpus file has to keep to
    // these prefixes.
    co.profile = file.rfind("ps_", 0) == 0 ? "dx8ps" : "dx8vs";
    cgc::CompileResult direct = cgc::compileSource(source, co);
    // Only the profile is set here. The text in `r` has its headers and defines already applied,
    // so the second compile needs neither a file name nor defines.
    cgc::CompileOptions flat;
    flat.profile = co.profile;
    cgc::CompileResult fromText = cgc::compileSource(r.text, flat);
    EXPECT_TRUE(direct.ok) << direct.listing;
    EXPECT_EQ(direct.object, fromText.object);
    return r.text;
}

// One variant of a vertex program with the math expected of it. The two hooks default to null, so
// a table row may stop after `math`.
struct VsCase {
    const char* file;
    std::vector<std::string> defines;
    VsMath math;
    // Runs after the random uniforms are made and before they are handed to the program, so the
    // program and the math both see the changed values.
    std::function<void(Uniforms&)> fill = nullptr;
    // Changes each random vertex before it is run (whole-number indices ...).
    std::function<void(VertexIn&, std::mt19937&)> vertex = nullptr;
};

struct PsCase {
    const char* file;
    std::vector<std::string> defines;
    PsMath math;
};

// Makes the label of a variant for failure traces, for example "vs_transform.cg -DSCROLL
// -DUV_SCALE=2".
std::string describe(const char* file, const std::vector<std::string>& defines) {
    std::string s = file;
    for (const std::string& d : defines)
        s += " -D" + d;
    return s;
}

// Random uniforms in [-1, 1] (`fill` may change them) and 256 random vertices: inputs in
// [-1, 1], unit normals in v2, blend weights in [0, 1] in v1. Every output the program
// writes is compared.
void checkVertexCase(const VsCase& c) {
    std::string text = preprocessed(c.file, c.defines);
    ExecProgram p(text, "dx8vs");
    // A failed ASSERT leaves only this function, so the caller's loop still goes on to the next
    // variant.
    ASSERT_TRUE(p.ok()) << p.error();
    // The fixed seed gives the same inputs on each run of a build, so a failure can be repeated.
    std::mt19937 rng(1999);
    Uniforms u;
    for (const cgc::UniformInfo& info : p.result().ir.uniforms) {
        // A matrix gets one random Vec4 per row, anything else just one. An array such as `bones`
        // gets only the rows of its element type here, three for a float3x4, which is why the
        // palette cases need a `fill`.
        int rows = info.type.isMatrix ? info.type.rows : 1;
        for (int r = 0; r < rows; ++r)
            u[info.name].push_back(cgcexec::randomVec(rng, -1, 1));
    }
    if (c.fill) c.fill(u);
    for (const auto& [name, rows] : u)
        p.setUniform(name, rows);
    std::vector<VertexIn> in(256);
    std::uniform_real_distribution<float> unit(0, 1);
    for (VertexIn& v : in) {
        for (Vec4& r : v.v)
            r = cgcexec::randomVec(rng, -1, 1);
        // The math for lighting and reflection takes v2 as a unit normal, so it is scaled to
        // length 1 and its w cleared. All the lanes were drawn from [-1, 1] just before.
        float len = std::sqrt(dot3(v.v[2], v.v[2]));
        v.v[2] = {v.v[2][0] / len, v.v[2][1] / len, v.v[2][2] / len, 0};
        // Only the x lane becomes a weight in [0, 1]; the other lanes of v1 keep their [-1, 1]
        // values unless the `vertex` hook replaces them. The hook comes last so that it can
        // overwrite anything set above.
        v.v[1][0] = unit(rng);
        if (c.vertex) c.vertex(v, rng);
    }
    std::vector<VertexOut> out(in.size());
    p.runVertices(in.data(), out.data(), static_cast<int>(in.size()));
    int wrong = 0, compared = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        VertexOut want = c.math(in[i], u);
        for (const cgc::VaryingInfo& v : p.result().ir.varyings) {
            // Inputs and varyings the program does not use have no output to compare. For the rest
            // only the lanes of the declared type count: a float2 texture coordinate is judged on
            // x and y, whatever the math left in z and w.
            if (v.input || !v.used) continue;
            const Vec4* g = ExecProgram::outputOf(out[i], v.semantic);
            const Vec4* w = ExecProgram::outputOf(want, v.semantic);
            ASSERT_TRUE(g && w) << v.semantic;
            for (int k = 0; k < v.type.cols; ++k, ++compared)
                if (!near((*g)[k], (*w)[k], 1e-4f) && ++wrong <= 3)
                    ADD_FAILURE() << v.semantic << " lane " << k << ": got " << (*g)[k] << ", want "
                                  << (*w)[k] << "\n"
                                  << p.object();
        }
    }
    // Without this a program whose varyings were all skipped would pass with nothing checked.
    EXPECT_GT(compared, 0);
}

// Random texels, coordinates and colours in [0, 1], uniforms in [0, 1]; r0 compared with
// the math, clamped to the [-1, 1] the register holds.
void checkPixelCase(const PsCase& c) {
    std::string text = preprocessed(c.file, c.defines);
    ExecProgram p(text, "dx8ps");
    ASSERT_TRUE(p.ok()) << p.error();
    std::mt19937 rng(2001);
    int wrong = 0;
    // Each of the 24 blocks draws new uniforms and a new set of kPixels pixels, so the constants
    // vary as well as the texels.
    for (int block = 0; block < 24; ++block) {
        Uniforms u;
        // Samplers get no constant; the math reads what they fetch from `texel` of the pixel
        // input.
        for (const cgc::UniformInfo& info : p.result().ir.uniforms)
            if (info.type.base != cgc::Base::Sampler)
                u[info.name].push_back(cgcexec::randomVec(rng, 0, 1));
        for (const auto& [name, rows] : u)
            p.setUniform(name, rows);
        PixelIn in[kPixels];
        cgcexec::randomPixels(rng, in);
        Vec4 out[kPixels];
        p.runPixels(in, out);
        for (int l = 0; l < kPixels; ++l) {
            Vec4 want = c.math(in[l], u);
            // Only the final value is clamped here. Math with a saturate in the middle of its
            // expression has to apply `sat` itself, while one that merely ends above 1 may leave
            // it: 0.9 * 0.9 * 4 = 3.24 is compared as 1.
            for (int k = 0; k < 4; ++k)
                if (!near(out[l][k], cgcexec::clampUnit(want[k]), 2e-5f) && ++wrong <= 3)
                    ADD_FAILURE() << "lane " << k << ": got " << out[l][k] << ", want " << want[k]
                                  << "\n"
                                  << p.object();
        }
    }
}

// ---- vertex programs --------------------------------------------------------------------

VertexOut transformed(const VertexIn& in, const Uniforms& u) {
    // The common start of most vertex math: it sets the position and leaves the other outputs as
    // VertexOut makes them, for the caller to fill.
    VertexOut o;
    o.pos = mul4(u.at("worldViewProj"), in.v[0]);
    return o;
}

// The C++ twin of `lambert` in lighting.h, with its TWO_SIDED switch as an argument. A dot product
// of -0.5 gives 0.5 when two-sided and 0 otherwise.
float lambert(const Vec4& n, const Vec4& l, bool twoSided) {
    float d = dot3(n, l);
    return twoSided ? std::fabs(d) : std::max(d, 0.0f);
}

// `scale` and `scroll` stand for the UV_SCALE and SCROLL defines of the variant. The scroll is
// added after the scaling and so is not scaled itself: 0.5 at scale 2 with a scroll of 0.1 gives
// 1.1.
VsMath transformUv(float scale, bool scroll) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        for (int k = 0; k < 2; ++k)
            o.tex[0][k] = in.v[8][k] * scale + (scroll ? u1(u, "uvScroll")[k] : 0.0f);
        return o;
    };
}

VsMath lit(bool twoSided) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        float t = lambert(in.v[2], u1(u, "lightDir"), twoSided);
        // The clamp covers the sum, not the single terms, as AMBIENT_PLUS in lighting.h does: 0.8
        // * 0.5 + 0.7 = 1.1 becomes 1. Alpha goes through the same formula.
        o.d0 = each([&](int k) { return sat(u1(u, "diffuse")[k] * t + u1(u, "ambient")[k]); });
        o.tex[0] = in.v[8];
        return o;
    };
}

VsMath fogged(bool inTexcoord) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        o.d0 = in.v[3];
        const Vec4& fp = u1(u, "fogParams");
        // The same formula as linearFog, fed with z after the transform. For a start of 10 and an
        // end of 20, fogParams is (0.1, 20), and z = 15 gives (20 - 15) * 0.1 = 0.5.
        float f = sat((fp[1] - o.pos[2]) * fp[0]);
        (inTexcoord ? o.tex[1] : o.d1) = {f, f, f, 1};
        return o;
    };
}

// Mode 1 takes s and t as dot products of the untransformed position with two planes. The other
// mode takes x and y of the position after `worldView` and maps [-1, 1] to [0, 1], so 0.5 becomes
// 0.75.
VsMath texgen(int mode) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        if (mode == 1) {
            o.tex[0][0] = dot4(in.v[0], u1(u, "planeS"));
            o.tex[0][1] = dot4(in.v[0], u1(u, "planeT"));
        } else {
            Vec4 eye = mul4(u.at("worldView"), in.v[0]);
            o.tex[0][0] = eye[0] * 0.5f + 0.5f;
            o.tex[0][1] = eye[1] * 0.5f + 0.5f;
        }
        return o;
    };
}

VsMath skin2(bool light) {
    return [=](const VertexIn& in, const Uniforms& u) {
        float w = in.v[1][0];
        // Transforms by both bones and mixes the results with w and 1 - w. This equals
        // transforming by the mixed matrix, so a program may do it either way.
        auto blend = [&](const Vec4& v) {
            Vec4 a = mul4(u.at("bone0"), v), b = mul4(u.at("bone1"), v);
            return each([&](int k) { return a[k] * w + b[k] * (1 - w); });
        };
        VertexOut o;
        o.pos = mul4(u.at("worldViewProj"), blend(in.v[0]));
        if (light) {
            // With w = 0 the fourth column, the translation, does not touch the normal. It is
            // normalised only after the blend, because mixing two vectors changes the length.
            Vec4 n = blend({in.v[2][0], in.v[2][1], in.v[2][2], 0});
            float len = std::sqrt(dot3(n, n));
            Vec4 nn = {n[0] / len, n[1] / len, n[2] / len, 0};
            float l = lambert(nn, u1(u, "lightDir"), false);
            o.d0 = {l, l, l, 1};
        } else {
            // The unlit variant shows the two weights as a colour: w = 0.25 gives (0.25, 0.75, 0,
            // 1).
            o.d0 = {w, 1 - w, 0, 1};
        }
        return o;
    };
}

// Palette skinning: bone indices in v7, weights in v1 (the last bone's is what
// the others leave of 1), 24 float3x4 bones of three rows each. Indices packed
// as a D3DCOLOR are bytes over 255 in the lanes b, g, r, a.
constexpr int kPaletteSize = 24;
// Maps bone number to lane: the first index sits in z, the second in y, the third in x and the
// fourth in w. It is the `.zyxw` swizzle of BONE_INDICES in skinning.h, and skinnedVertex writes
// through the same table.
constexpr int kColorLane[4] = {2, 1, 0, 3};

int boneIndex(const VertexIn& in, int b, bool asColor) {
    if (!asColor) return static_cast<int>(in.v[7][b]);
    // The factor is a little over 255 because index / 255 is rounded, and a product just under a
    // whole number would be floored to the bone before. Index 23 comes back as about 23.0001 and
    // floors to 23; the excess is too small to reach the next bone.
    return static_cast<int>(std::floor(in.v[7][kColorLane[b]] * 255.001f));
}

VsMath skinPalette(int bones, bool asColor = false) {
    return [=](const VertexIn& in, const Uniforms& u) {
        const std::vector<Vec4>& palette = u.at("bones");
        Vec4 p = {0, 0, 0, 1}, n = {0, 0, 0, 0};
        float rest = 1;
        for (int b = 0; b < bones; ++b) {
            // The last bone ignores its own weight in v1 and takes `rest`, as lastWeight does in
            // skinning.h. With three bones and weights 0.5 and 0.3 the third gets 0.2.
            float w = b + 1 < bones ? in.v[1][b] : rest;
            rest -= w;
            int bone = boneIndex(in, b, asColor);
            // Each bone takes three rows in a row, so bone 5 is rows 15 to 17. Only x, y and z are
            // summed, which leaves the w of `p` at its initial 1. `at` throws if an index leaves
            // the palette.
            for (int r = 0; r < 3; ++r) {
                const Vec4& row = palette.at(static_cast<size_t>(bone * 3 + r));
                p[r] += dot4(row, in.v[0]) * w;
                n[r] += dot3(row, in.v[2]) * w;
            }
        }
        VertexOut o;
        o.pos = mul4(u.at("worldViewProj"), p);
        float len = std::sqrt(dot3(n, n));
        Vec4 nn = {n[0] / len, n[1] / len, n[2] / len, 0};
        float l = lambert(nn, u1(u, "lightDir"), false);
        o.d0 = {l, l, l, 1};
        return o;
    };
}

// Two bones blended by their own weights, counted in two loops; a point light.
VertexOut skinLoops(const VertexIn& in, const Uniforms& u) {
    const std::vector<Vec4>& palette = u.at("bones");
    // Unlike skinPalette, p starts with w = 0 and gathers the weights there, and both bones use
    // their own weight. The w reaches 1 only because skinnedVertex makes the weights sum to 1.
    Vec4 p = {0, 0, 0, 0}, n = {0, 0, 0, 0};
    for (int b = 0; b < 2; ++b) {
        float w = in.v[1][b];
        int bone = boneIndex(in, b, false);
        for (int r = 0; r < 3; ++r) {
            const Vec4& row = palette.at(static_cast<size_t>(bone * 3 + r));
            p[r] += dot4(row, in.v[0]) * w;
            n[r] += dot3(row, in.v[2]) * w;
        }
        p[3] += w;
    }
    VertexOut o;
    o.pos = mul4(u.at("worldViewProj"), p);
    const Vec4& lp = u1(u, "lightPos");
    // The light vector runs from the blended position, not from the raw vertex, so `lightPos` is
    // in the space the bones transform to.
    Vec4 l = {lp[0] - p[0], lp[1] - p[1], lp[2] - p[2], 0};
    float ll = std::sqrt(dot3(l, l)), nl = std::sqrt(dot3(n, n));
    // Dividing the dot product by both lengths at once gives the cosine without normalising `n`
    // and `l` first.
    float d = sat(dot3(n, l) / (ll * nl));
    o.d0 = each([&](int k) { return d * u1(u, "lightColor")[k]; });
    // The y lane is flipped while it is mapped to [0, 1]: y = 1 gives 0 and y = -1 gives 1.
    o.tex[0] = {in.v[8][0] * 0.5f + 0.5f, in.v[8][1] * -0.5f + 0.5f, 0, 0};
    return o;
}

// Row vector times matrix; the normal through the first three rows of the inverse world.
VertexOut rowVectors(const VertexIn& in, const Uniforms& u) {
    const std::vector<Vec4>&m = u.at("viewProjRows"), &w = u.at("invWorld");
    VertexOut o;
    // Lane c sums v[r] * m[r][c] down a column, where mul4 sums along a row. Using mul4 here would
    // give the product with the transposed matrix.
    o.pos = each([&](int c) {
        float s = 0;
        for (int r = 0; r < 4; ++r)
            s += in.v[0][r] * m[static_cast<size_t>(r)][c];
        return s;
    });
    // A row vector times the inverse is the inverse transpose times the column vector, which keeps
    // a normal perpendicular to its surface under uneven scaling.
    Vec4 n = each([&](int c) {
        float s = 0;
        for (int r = 0; r < 3; ++r)
            s += in.v[2][r] * w[static_cast<size_t>(r)][c];
        return s;
    });
    n[3] = 0;
    float len = std::sqrt(dot3(n, n));
    const Vec4& l = u1(u, "lightDir");
    // The minus sign means `lightDir` points from the light to the surface here, opposite to the
    // convention of `lambert`.
    float d = std::max(0.f, -dot3(l, n) / len);
    const Vec4& col = u1(u, "lightColor");
    o.d0 = {col[0] * d, col[1] * d, col[2] * d, 0};
    o.tex[0] = {in.v[8][0], in.v[8][1], 0, 0};
    return o;
}

// Every bone of the palette random, not just the three rows the array's type has.
void randomPalette(Uniforms& u) {
    // A generator of its own leaves the random stream of checkVertexCase alone and gives each
    // palette case the same bones. The rows already there are cleared first; otherwise the new
    // ones would start at row 3 and bone 0 would keep the old values.
    std::mt19937 rng(24);
    std::vector<Vec4>& palette = u["bones"];
    palette.clear();
    for (int i = 0; i < kPaletteSize * 3; ++i)
        palette.push_back(cgcexec::randomVec(rng, -1, 1));
}

// Random bones anywhere in the palette, some repeated; weights that sum to 1.
std::function<void(VertexIn&, std::mt19937&)> skinnedVertex(int bones, bool asColor = false) {
    return [=](VertexIn& v, std::mt19937& rng) {
        std::uniform_int_distribution<int> bone(0, kPaletteSize - 1);
        // The lower bound above 0 keeps the sum positive for the division below. Lanes from
        // `bones` on stay 0.
        std::uniform_real_distribution<float> weight(0.05f, 1.0f);
        Vec4 w = {0, 0, 0, 0};
        float sum = 0;
        for (int b = 0; b < bones; ++b)
            sum += w[b] = weight(rng);
        for (int k = 0; k < 4; ++k) {
            // All four lanes get a valid index, even those without a weight. In colour form index
            // 12 of the first bone is stored as 12 / 255 in z, where boneIndex looks for it.
            float index = static_cast<float>(bone(rng));
            v.v[7][asColor ? kColorLane[k] : k] = asColor ? index / 255 : index;
            // Dividing by the sum gives, for example, 0.75 and 0.25 from 0.6 and 0.2. It also
            // makes the second weight of a two-bone vertex agree, up to rounding, with the 1 - w.x
            // the header computes.
            v.v[1][k] = w[k] / sum;
        }
    };
}

VertexOut pointLight(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    const Vec4& lp = u1(u, "lightPos");
    Vec4 d = each([&](int k) { return k < 3 ? lp[k] - in.v[0][k] : 0.0f; });
    float dd = dot3(d, d);
    // The factor must not be negative: with -0.5 and a squared distance of 2 the divisor would be
    // 0. The test table therefore passes its absolute value. With +0.5 the result is 1 / (1 + 1) =
    // 0.5.
    float att = 1 / (1 + u1(u, "attenuation")[0] * dd);
    float len = std::sqrt(dd);
    Vec4 nd = {d[0] / len, d[1] / len, d[2] / len, 0};
    float lit = std::max(dot3(in.v[2], nd), 0.0f);
    o.d0 = each([&](int k) { return u1(u, "lightColor")[k] * (lit * att); });
    return o;
}

// Normalises x, y and z and sets w to 0. The vector must not have zero length, as the division is
// not guarded.
Vec4 unit3(const Vec4& v) {
    float len = std::sqrt(dot3(v, v));
    return {v[0] / len, v[1] / len, v[2] / len, 0};
}

VsMath specular(int shininess) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        const Vec4 &n = in.v[2], &l = u1(u, "lightDir"), &e = u1(u, "eyeDir");
        float d = lambert(n, l, false);
        // The half vector is the normalised sum of the light and eye directions. Those two are
        // used as they come, random and not of unit length.
        Vec4 h = unit3(each([&](int k) { return l[k] + e[k]; }));
        // The dot product is cut at 0 before the power, or an even exponent would light surfaces
        // turned away: -0.5 to the 4th is 0.0625, the same as for +0.5.
        float s = std::pow(std::max(dot3(n, h), 0.0f), static_cast<float>(shininess));
        o.d0 = {d, d, d, 1};
        o.d1 = each([&](int k) { return u1(u, "specularColor")[k] * s; });
        return o;
    };
}

VsMath twoLights(int lights) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        const Vec4& n = in.v[2];
        float t0 = lambert(n, u1(u, "light0Dir"), false);
        // The second light is looked up only in the two-light variant, since u1 throws on a
        // uniform that is not there. The clamp comes once, after all terms are added.
        float t1 = lights > 1 ? lambert(n, u1(u, "light1Dir"), false) : 0.0f;
        o.d0 = each([&](int k) {
            float c = u1(u, "ambient")[k] + u1(u, "light0Color")[k] * t0;
            if (lights > 1) c += u1(u, "light1Color")[k] * t1;
            return sat(c);
        });
        return o;
    };
}

VertexOut billboard(const VertexIn& in, const Uniforms& u) {
    const Vec4 &c = in.v[0], &corner = in.v[8];
    const Vec4 &r = u1(u, "cameraRight"), &up = u1(u, "cameraUp");
    float s = u1(u, "size")[0];
    // Moves the centre along the camera axes by the corner: corner (-1, 1) at size 0.5 gives
    // centre - 0.5 * right + 0.5 * up. The w is set to 1 rather than taken from the vertex.
    Vec4 p = each(
        [&](int k) { return k < 3 ? c[k] + (r[k] * corner[0] + up[k] * corner[1]) * s : 1.0f; });
    VertexOut o;
    o.pos = mul4(u.at("worldViewProj"), p);
    o.tex[0] = {corner[0] * 0.5f + 0.5f, corner[1] * 0.5f + 0.5f, 0, 0};
    return o;
}

VertexOut envmap(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    const Vec4& eye = u1(u, "eyePosition");
    Vec4 i = unit3(each([&](int k) { return in.v[0][k] - eye[k]; }));
    const Vec4& n = in.v[2];
    float d = dot3(n, i);
    // Reflects the ray from eye to vertex about the normal, which must have unit length: (0, -1,
    // 0) on a normal of (0, 1, 0) has d = -1 and returns (0, 1, 0).
    o.tex[0] = each([&](int k) { return k < 3 ? i[k] - 2 * d * n[k] : 0.0f; });
    return o;
}

VsMath projected(bool bias) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        o.tex[0] = in.v[8];
        o.tex[1] = mul4(u.at("projector"), in.v[0]);
        if (bias)
            for (int k = 0; k < 2; ++k)
                o.tex[1][k] = o.tex[1][k] * 0.5f + o.tex[1][3] * 0.5f;
        return o;
    };
}

VertexOut morph(const VertexIn& in, const Uniforms& u) {
    float w = u1(u, "morph")[0];
    // Interpolates all four lanes, w included, from v0 to v9. The factor is not clamped, so a
    // negative random value moves the position away from v9.
    Vec4 p = each([&](int k) { return in.v[0][k] + (in.v[9][k] - in.v[0][k]) * w; });
    VertexOut o;
    o.pos = mul4(u.at("worldViewProj"), p);
    o.d0 = in.v[3];
    return o;
}

VertexOut uvTransform(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    // The coordinate is extended to (u, v, 0, 1), so the fourth column of the matrix is the
    // translation and the third has no effect.
    Vec4 t = mul4(u.at("textureMatrix"), {in.v[8][0], in.v[8][1], 0, 1});
    o.tex[0] = {t[0], t[1], 0, 0};
    return o;
}

VsMath material(bool vertexColor) {
    return [=](const VertexIn& in, const Uniforms& u) {
        VertexOut o = transformed(in, u);
        o.d0 = each([&](int k) {
            float d = u1(u, "materialDiffuse")[k] * (vertexColor ? in.v[3][k] : 1.0f);
            return sat(d + u1(u, "emissive")[k]);
        });
        return o;
    };
}

VertexOut rim(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    // Grows from 0 where the normal faces the eye to 1 at the edge and beyond: a dot product of
    // 0.25 gives 0.75 and a negative one gives 1. It has no lower clamp, so a long `eyeDir` can
    // make it negative.
    float r = 1 - std::max(dot3(in.v[2], u1(u, "eyeDir")), 0.0f);
    o.d0 = each([&](int k) { return u1(u, "rimColor")[k] * r; });
    return o;
}

VertexOut hemisphere(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    // The y of the normal sets the mix: 1 gives all sky, -1 all ground and 0 half of each.
    float up = in.v[2][1] * 0.5f + 0.5f;
    const Vec4 &sky = u1(u, "skyColor"), &ground = u1(u, "groundColor");
    o.d0 = each([&](int k) { return ground[k] + (sky[k] - ground[k]) * up; });
    return o;
}

VertexOut extrude(const VertexIn& in, const Uniforms& u) {
    const Vec4& l = u1(u, "lightDir");
    // Vertices whose normal points away from the light move along -lightDir; the others stay put.
    // The comparison is strict, so a normal exactly at right angles to the light does not move.
    float away = dot3(in.v[2], l) < 0 ? 1.0f : 0.0f;
    float e = u1(u, "extrusion")[0] * away;
    Vec4 p = each([&](int k) { return k < 3 ? in.v[0][k] - l[k] * e : in.v[0][k]; });
    VertexOut o;
    o.pos = mul4(u.at("worldViewProj"), p);
    return o;
}

VertexOut filterBox(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    const Vec4 &d = u1(u, "texelSize"), &b = u1(u, "box");
    // Scales the coordinate by box.xy about the fixed point box.zw: with a scale of 0.5 about 0.5,
    // 1 becomes 0.75. The neighbours below are offset after this, so the texel steps are not
    // scaled.
    float x = b[2] + (in.v[8][0] - b[2]) * b[0], y = b[3] + (in.v[8][1] - b[3]) * b[1];
    o.tex[0] = {x, y, 0, 0};
    // Two neighbours share one output, one in xy and one in zw: left and right here, the two
    // vertical ones in the next.
    o.tex[1] = {x - d[0], y, x + d[0], y};
    o.tex[2] = {x, y - d[1], x, y + d[1]};
    return o;
}

VertexOut screenQuad(const VertexIn& in, const Uniforms& u) {
    VertexOut o;
    // The position passes through untouched, so the vertices must already be in clip space.
    o.pos = in.v[0];
    const Vec4& off = u1(u, "texelOffset");
    o.tex[0] = {in.v[8][0] + off[0], in.v[8][1] + off[1], 0, 0};
    return o;
}

VertexOut heightFog(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    const Vec4& h = u1(u, "heightFog");
    // Uses the height before the transform: for heightFog = (1, 0.25), y = 3 gives (3 - 1) * 0.25
    // = 0.5.
    float f = sat((in.v[0][1] - h[0]) * h[1]);
    o.tex[1] = {f, f, f, f};
    return o;
}

// TANGENT and BINORMAL arrive in v14 and v15, the registers they share with TEXCOORD6/7.
VertexOut dot3Setup(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    const Vec4& l = u1(u, "lightDir");
    // Dotting the light with tangent, binormal and normal expresses it in the space of the normal
    // map. The next line packs it into a colour, 0.5 as 0.75, which EXPAND in pixel.h undoes.
    Vec4 t = {dot3(in.v[14], l), dot3(in.v[15], l), dot3(in.v[2], l), 0};
    o.d0 = {t[0] * 0.5f + 0.5f, t[1] * 0.5f + 0.5f, t[2] * 0.5f + 0.5f, 1};
    o.tex[0] = in.v[8];
    return o;
}

VertexOut colorPass(const VertexIn& in, const Uniforms& u) {
    VertexOut o = transformed(in, u);
    o.d0 = in.v[3];
    o.tex[0] = in.v[8];
    return o;
}

TEST(CgcCorpus, VertexProgramsRunAsTheirMath) {
    // The defines and the arguments of the math describe the same variant and must change
    // together. Rows without defines rely on the program's defaults, such as two bones from
    // skinning.h. Palette rows need both hooks: without randomPalette the math would run past the
    // three rows filled by default, and without skinnedVertex the indices would not be whole
    // numbers.
    const VsCase cases[] = {
        {"vs_transform.cg", {}, transformUv(1, false)},
        {"vs_transform.cg", {"SCROLL", "UV_SCALE=2"}, transformUv(2, true)},
        {"vs_transform.cg", {"UV_SCALE=0.25"}, transformUv(0.25f, false)},
        {"vs_lit.cg", {}, lit(false)},
        {"vs_lit.cg", {"TWO_SIDED"}, lit(true)},
        {"vs_fog.cg", {}, fogged(false)},
        {"vs_fog.cg", {"FOG_IN_TEXCOORD=1"}, fogged(true)},
        {"vs_texgen.cg", {"TEXGEN=1"}, texgen(1)},
        {"vs_texgen.cg", {"TEXGEN=2"}, texgen(2)},
        {"vs_skin2.cg", {}, skin2(true)},
        {"vs_skin2.cg", {"NO_LIGHT"}, skin2(false)},
        {"vs_skin_palette.cg", {}, skinPalette(2), randomPalette, skinnedVertex(2)},
        {"vs_skin_palette.cg", {"BONES=2"}, skinPalette(2), randomPalette, skinnedVertex(2)},
        {"vs_skin_palette.cg", {"BONES=3"}, skinPalette(3), randomPalette, skinnedVertex(3)},
        {"vs_skin_palette.cg", {"BONES=4"}, skinPalette(4), randomPalette, skinnedVertex(4)},
        {"vs_skin_palette.cg",
         {"BONES=3", "INDICES_AS_COLOR"},
         skinPalette(3, true),
         randomPalette,
         skinnedVertex(3, true)},
        // The attenuation factor stays positive, as a light's does.
        {"vs_skin_loops.cg", {}, skinLoops, randomPalette, skinnedVertex(2)},
        {"vs_row_vectors.cg", {}, rowVectors},
        {"vs_point_light.cg",
         {},
         pointLight,
         [](Uniforms& u) { u["attenuation"][0][0] = std::fabs(u["attenuation"][0][0]); }},
        {"vs_specular.cg", {}, specular(8)},
        {"vs_specular.cg", {"SHININESS=4"}, specular(4)},
        {"vs_two_lights.cg", {}, twoLights(2)},
        {"vs_two_lights.cg", {"LIGHTS=1"}, twoLights(1)},
        {"vs_billboard.cg", {}, billboard},
        {"vs_envmap.cg", {}, envmap},
        {"vs_projtex.cg", {}, projected(false)},
        {"vs_projtex.cg", {"BIAS_TO_TEXTURE"}, projected(true)},
        {"vs_morph.cg", {}, morph},
        {"vs_uv_transform.cg", {}, uvTransform},
        {"vs_material.cg", {}, material(false)},
        {"vs_material.cg", {"USE_VERTEX_COLOR"}, material(true)},
        {"vs_rim.cg", {}, rim},
        {"vs_hemisphere.cg", {}, hemisphere},
        {"vs_extrude.cg", {}, extrude},
        {"vs_screen_quad.cg", {}, screenQuad},
        {"vs_filter_box.cg", {}, filterBox},
        {"vs_height_fog.cg", {}, heightFog},
        {"vs_dot3_setup.cg", {}, dot3Setup},
        {"vs_color_pass.cg", {}, colorPass},
    };
    for (const VsCase& c : cases) {
        SCOPED_TRACE(describe(c.file, c.defines));
        checkVertexCase(c);
    }
}

// ---- pixel programs ---------------------------------------------------------------------

Vec4 detail(const PixelIn& p, const Uniforms&, bool color) {
    return each(
        [&](int k) { return p.texel[0][k] * p.texel[1][k] * 2 * (color ? p.color[0][k] : 1.0f); });
}

Vec4 dot3Bump(const PixelIn& p, bool bumpOnly) {
    Vec4 n = each([&](int k) { return p.texel[0][k] * 2 - 1; });
    Vec4 l = each([&](int k) { return p.color[0][k] * 2 - 1; });
    // Both vectors are expanded from [0, 1] to [-1, 1] first, so a channel of 0.5 means 0. The
    // clamp makes surfaces turned from the light black instead of negative.
    float d = sat(dot3(n, l));
    return each([&](int k) { return bumpOnly ? d : p.texel[1][k] * d; });
}

TEST(CgcCorpus, PixelProgramsRunAsTheirMath) {
    const PsCase cases[] = {
        {"ps_detail.cg",
         {},
         [](const PixelIn& p, const Uniforms& u) { return detail(p, u, true); }},
        {"ps_detail.cg",
         {"NO_VERTEX_COLOR"},
         [](const PixelIn& p, const Uniforms& u) { return detail(p, u, false); }},
        {"ps_decal.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             // The decal's alpha mixes every lane, alpha included: base 0.4 and decal 0.8 at alpha
             // 0.25 give 0.5.
             float a = p.texel[1][3];
             return each(
                 [&](int k) { return p.texel[0][k] + (p.texel[1][k] - p.texel[0][k]) * a; });
         }},
        {"ps_glow.cg",
         {},
         [](const PixelIn& p, const Uniforms& u) {
             return each(
                 [&](int k) { return p.texel[0][k] + p.texel[1][k] * u1(u, "glowColor")[k]; });
         }},
        {"ps_glow.cg",
         {"GLOW_ONLY=1"},
         [](const PixelIn& p, const Uniforms& u) {
             return each([&](int k) { return p.texel[1][k] * u1(u, "glowColor")[k]; });
         }},
        {"ps_dot3.cg", {}, [](const PixelIn& p, const Uniforms&) { return dot3Bump(p, false); }},
        {"ps_dot3.cg",
         {"BUMP_ONLY"},
         [](const PixelIn& p, const Uniforms&) { return dot3Bump(p, true); }},
        {"ps_lightmap.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return p.texel[0][k] * p.texel[1][k] * 2; });
         }},
        {"ps_lightmap.cg",
         {"AMBIENT"},
         [](const PixelIn& p, const Uniforms& u) {
             return each([&](int k) {
                 // The light is clamped before it scales the texel, so 0.7 + 0.5 counts as 1 and
                 // cannot brighten it. Alpha passes through unlit.
                 return k == 3 ? p.texel[0][3]
                               : p.texel[0][k] * sat(p.texel[1][k] + u1(u, "ambient")[k]);
             });
         }},
        {"ps_blur4.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) {
                 return (p.texel[0][k] + p.texel[1][k] + p.texel[2][k] + p.texel[3][k]) * 0.25f;
             });
         }},
        {"ps_grade.cg",
         {},
         [](const PixelIn& p, const Uniforms& u) {
             return each([&](int k) {
                 return k == 3 ? p.texel[0][3]
                               : sat(p.texel[0][k] * u1(u, "gain")[k] + u1(u, "lift")[k]);
             });
         }},
        {"ps_modulate.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return p.texel[0][k] * p.color[0][k]; });
         }},
        {"ps_modulate.cg",
         {"ALPHA_FROM_TEXTURE"},
         [](const PixelIn& p, const Uniforms&) {
             return each(
                 [&](int k) { return k == 3 ? p.texel[0][3] : p.texel[0][k] * p.color[0][k]; });
         }},
        {"ps_specular_add.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return p.texel[0][k] * p.color[0][k] + p.color[1][k]; });
         }},
        {"ps_mask.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return k == 3 ? p.texel[1][3] : p.texel[0][k]; });
         }},
        {"ps_mask.cg",
         {"INVERT_MASK=1"},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return k == 3 ? 1 - p.texel[1][3] : p.texel[0][k]; });
         }},
        {"ps_tint.cg",
         {},
         [](const PixelIn& p, const Uniforms& u) {
             const Vec4& t = u1(u, "tint");
             // The tint's own alpha is its strength: 0 leaves the texel as it is and 1 replaces it
             // with the tint.
             return each([&](int k) { return p.texel[0][k] + (t[k] - p.texel[0][k]) * t[3]; });
         }},
        {"ps_tint.cg",
         {"NEGATIVE"},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return 1 - p.texel[0][k]; });
         }},
        {"ps_fade.cg",
         {},
         [](const PixelIn& p, const Uniforms& u) {
             return each([&](int k) { return p.texel[0][k] * u1(u, "fade")[3]; });
         }},
        {"ps_terrain_blend.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) {
                 // The vertex alpha chooses between the two textures. The lit variant then
                 // multiplies by the same colour, so that alpha also scales the alpha of the
                 // result.
                 float c = p.texel[0][k] + (p.texel[1][k] - p.texel[0][k]) * p.color[0][3];
                 return c * p.color[0][k];
             });
         }},
        {"ps_terrain_blend.cg",
         {"UNLIT"},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) {
                 return p.texel[0][k] + (p.texel[1][k] - p.texel[0][k]) * p.color[0][3];
             });
         }},
        {"ps_gloss_env.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return p.texel[0][k] + p.texel[1][k] * p.texel[0][3]; });
         }},
        {"ps_dot3_specular.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             Vec4 n = each([&](int k) { return p.texel[0][k] * 2 - 1; });
             Vec4 h = each([&](int k) { return p.color[1][k] * 2 - 1; });
             // The clamp must come before the squaring, or a dot product of -0.5 would turn into a
             // highlight of 0.25.
             float s = sat(dot3(n, h));
             return Vec4{s * s, s * s, s * s, s * s};
         }},
        {"ps_grayscale.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             // The weights sum to 1, so white stays 1. The result goes to all four lanes, alpha
             // included.
             float l = dot3(p.texel[0], {0.299f, 0.587f, 0.114f, 0});
             return Vec4{l, l, l, l};
         }},
        {"ps_fog_blend.cg",
         {},
         [](const PixelIn& p, const Uniforms& u) {
             const Vec4& fog = u1(u, "fogColor");
             return each([&](int k) {
                 // The factor is the alpha of the second colour and works as in fog.h: 1 shows the
                 // lit texel, 0 only the fog colour.
                 return fog[k] + (p.texel[0][k] * p.color[0][k] - fog[k]) * p.color[1][3];
             });
         }},
        {"ps_add_signed.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             // A texel of 0.5 leaves the other unchanged. The sum may go below 0 and is compared
             // that way: 0.1 + 0.2 - 0.5 = -0.2 lies within the register's range.
             return each([&](int k) { return p.texel[0][k] + p.texel[1][k] - 0.5f; });
         }},
        {"ps_modulate4x.cg",
         {},
         [](const PixelIn& p, const Uniforms&) {
             return each([&](int k) { return p.texel[0][k] * p.texel[1][k] * 4; });
         }},
        {"ps_ramp.cg",
         {},
         [](const PixelIn& p, const Uniforms& u) {
             return each([&](int k) { return p.texel[0][k] * p.texel[1][k] * u1(u, "tint")[k]; });
         }},
        {"ps_grade.cg",
         {"LIFT_ONLY"},
         [](const PixelIn& p, const Uniforms& u) {
             return each([&](int k) {
                 return k == 3 ? p.texel[0][3] : sat(p.texel[0][k] + u1(u, "lift")[k]);
             });
         }},
    };
    for (const PsCase& c : cases) {
        SCOPED_TRACE(describe(c.file, c.defines));
        checkPixelCase(c);
    }
}

// The register semantics of the corpus are where the binding comments put the
// parameters.
TEST(CgcCorpus, RegisterSemanticsPlaceTheParameters) {
    struct Case {
        const char* file;
        std::vector<std::string> defines;
        // Text that must appear in the compiled object, naming the parameter, its first register
        // and, for a matrix, the number of registers.
        const char* line;
    };
    // The palette rows check both ends of the array: it starts at c20 with three registers per
    // bone, so the last bone, 23, is at 20 + 23 * 3 = 89.
    const Case cases[] = {
        {"vs_lit.cg", {}, "//var float4x4 worldViewProj :  : c[0], 4 : "},
        {"vs_lit.cg", {}, "//var float4 ambient :  : c[6] : "},
        {"vs_skin2.cg", {}, "//var float4x4 bone1 :  : c[8], 4 : "},
        {"vs_skin_palette.cg", {}, "//var float3x4 bones[0] :  : c[20], 3 : "},
        {"vs_skin_palette.cg", {}, "//var float3x4 bones[23] :  : c[89], 3 : "},
        {"vs_skin_palette.cg", {}, "//var float4 IN.indices : $vin.BLENDINDICES : ATTR7 : "},
        {"vs_fog.cg", {}, "//var float4 fogParams :  : c[8] : "},
        {"ps_grade.cg", {}, "//var float4 lift :  : c[1] : "},
        {"ps_blur4.cg", {}, "//var sampler2D image3 :  : texunit 3 : "},
        {"vs_skin_loops.cg", {}, "//var float3 lightPos :  : c[4] : "},
        {"ps_ramp.cg", {}, "//var float4 tint :  : c[2] : "},
        {"ps_ramp.cg", {}, "//var sampler1D ramp :  : texunit 0 : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string source;
        ASSERT_TRUE(cgc::readSourceFile(corpusPath(c.file), source));
        cgc::CompileOptions o;
        o.fileName = corpusPath(c.file);
        o.profile = c.file[0] == 'p' ? "dx8ps" : "dx8vs";
        cgc::CompileResult r = cgc::compileSource(source, o);
        // The ASSERTs here end the whole test, so the cases after a file that fails to compile are
        // not run.
        ASSERT_TRUE(r.ok) << r.listing;
        EXPECT_NE(r.object.find(c.line), std::string::npos) << r.object;
    }
}

// A variant the program refuses says so with its own #error, naming the file.
TEST(CgcCorpus, AMissingVariantIsRefusedByTheProgram) {
    std::string source;
    ASSERT_TRUE(cgc::readSourceFile(corpusPath("vs_texgen.cg"), source));
    cgc::CompileOptions o;
    o.fileName = corpusPath("vs_texgen.cg");
    // Compiled without defines, so TEXGEN has no value and the program's own check has to stop it.
    cgc::CompileResult r = cgc::compileSource(source, o);
    EXPECT_FALSE(r.ok);
    // The message includes the line of the #error in vs_texgen.cg, so lines added above it there
    // change the text expected here.
    EXPECT_NE(r.listing.find("vs_texgen.cg(18) : error C0102: #error TEXGEN must be 1"),
              std::string::npos)
        << r.listing;
}

// The palette header takes two to four bones and names itself when asked for others.
TEST(CgcCorpus, ABoneCountOutsideThePaletteHeaderIsRefused) {
    std::string source;
    ASSERT_TRUE(cgc::readSourceFile(corpusPath("vs_skin_palette.cg"), source));
    // 1 and 5 lie just outside the accepted range. 0 checks that a define with the value zero is
    // refused rather than replaced by the default of 2.
    for (const char* bones : {"BONES=1", "BONES=5", "BONES=0"}) {
        SCOPED_TRACE(bones);
        cgc::CompileOptions o;
        o.fileName = corpusPath("vs_skin_palette.cg");
        o.defines = {bones};
        cgc::CompileResult r = cgc::compileSource(source, o);
        EXPECT_FALSE(r.ok);
        // The error must name the header, not the program that includes it. The number is the line
        // of the #error in skinning.h, which moves with any line added above it.
        EXPECT_NE(
            r.listing.find("include/skinning.h(10) : error C0102: #error BONES must be 2, 3 or 4"),
            std::string::npos)
            << r.listing;
    }
}

} // namespace
