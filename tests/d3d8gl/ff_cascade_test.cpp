// The generated cascade program against the software device's stage-by-stage cascade: each row
// sets a software device's stage and render states (and binds textures), builds its Cascade,
// runs it over one block of sixteen pixels, and draws the same inputs through the program
// generated from the cascade's key, one point per pixel into a float target, with the uniforms
// filled from the same state. Textures hold a linear function of the coordinates, so GL's
// bilinear filter reads what the software side's sampler gives.
#include "d3d8_fixture.h"
#include "ff_program.h"
#include "ff_uniforms.h"
#include "gl_rig.h"
#include "output_merge.h"
#include "texture_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using bwd3d::kLanes;

// Arithmetic results lie in [0, 1] and agree to this (a fused multiply-add rounds once where
// the software device rounds twice; fog goes through exp). Sampled values go through the
// driver's bilinear filter, whose weights carry 8 bits on many GPUs: 1/512 of a texel step
// (1/16) here, scaled by up to 4 by MODULATE4X. llvmpipe stays within 5e-7 on every row.
constexpr float kArithmeticTolerance = 2e-6f;
constexpr float kSampledTolerance = 1e-3f;
constexpr int kTexSize = 16;
constexpr float kHalfTexel = 0.5f / kTexSize;
constexpr float kDiscarded = -7.0f; // the target's clear value: results never leave [0, 1]

// Stage s holds (u, v, (s + 1) / 8, 1 - s / 8) at each texel centre; filtered bilinearly and
// clamped to the edge, it reads (clamp(u), clamp(v), ...) with u, v held within half a texel of
// the edges. A stage without a texture reads (0, 0, 0, 1), as the device's sampler gives.
class LinearSampler : public bwd3d::TextureSampler {
  public:
    explicit LinearSampler(const bwd3d::DeviceState& st) : st_(st) {}
    void Sample(int stage, const float* u, const float* v, uint32_t,
                float (*out)[kLanes]) const override {
        for (int l = 0; l < kLanes; ++l) {
            if (!st_.textures[stage]) {
                out[0][l] = out[1][l] = out[2][l] = 0.0f;
                out[3][l] = 1.0f;
                continue;
            }
            out[0][l] = std::clamp(u[l], kHalfTexel, 1 - kHalfTexel);
            out[1][l] = std::clamp(v[l], kHalfTexel, 1 - kHalfTexel);
            out[2][l] = float(stage + 1) / 8;
            out[3][l] = 1 - float(stage) / 8;
        }
    }
    // As the device's sampler reads them from the stage states.
    void BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const override {
        const DWORD* t = st_.tss[stage];
        for (int i = 0; i < 4; ++i)
            mat[i] = bwd3d::BitsFloat(t[D3DTSS_BUMPENVMAT00 + i]);
        *lscale = bwd3d::BitsFloat(t[D3DTSS_BUMPENVLSCALE]);
        *loffset = bwd3d::BitsFloat(t[D3DTSS_BUMPENVLOFFSET]);
    }

  private:
    const bwd3d::DeviceState& st_;
};

using Dev = IDirect3DDevice8*;

// A stage's operations and arguments in one call.
void Stage(Dev d, DWORD s, DWORD colorOp, DWORD c1, DWORD c2, DWORD alphaOp, DWORD a1, DWORD a2,
           DWORD c0 = D3DTA_CURRENT, DWORD a0 = D3DTA_CURRENT) {
    d->SetTextureStageState(s, D3DTSS_COLOROP, colorOp);
    d->SetTextureStageState(s, D3DTSS_COLORARG1, c1);
    d->SetTextureStageState(s, D3DTSS_COLORARG2, c2);
    d->SetTextureStageState(s, D3DTSS_COLORARG0, c0);
    d->SetTextureStageState(s, D3DTSS_ALPHAOP, alphaOp);
    d->SetTextureStageState(s, D3DTSS_ALPHAARG1, a1);
    d->SetTextureStageState(s, D3DTSS_ALPHAARG2, a2);
    d->SetTextureStageState(s, D3DTSS_ALPHAARG0, a0);
}

void Bump(Dev d, DWORD s) {
    const float m[4] = {0.25f, -0.125f, 0.0625f, 0.5f};
    for (int i = 0; i < 4; ++i)
        d->SetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(D3DTSS_BUMPENVMAT00 + i),
                                bwd3d::FloatBits(m[i]));
    d->SetTextureStageState(s, D3DTSS_BUMPENVLSCALE, bwd3d::FloatBits(4.0f));
    d->SetTextureStageState(s, D3DTSS_BUMPENVLOFFSET, bwd3d::FloatBits(0.75f));
}

void Fog(Dev d, DWORD vertexMode, DWORD tableMode) {
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, vertexMode);
    d->SetRenderState(D3DRS_FOGTABLEMODE, tableMode);
    d->SetRenderState(D3DRS_FOGSTART, bwd3d::FloatBits(0.5f));
    d->SetRenderState(D3DRS_FOGEND, bwd3d::FloatBits(3.0f));
    d->SetRenderState(D3DRS_FOGDENSITY, bwd3d::FloatBits(0.8f));
    d->SetRenderState(D3DRS_FOGCOLOR, 0x00336699);
}

struct CascadeCase {
    std::string group; // the cases one test runs
    std::string name;
    uint32_t textured; // stages with a texture bound
    std::function<void(Dev)> states;
    uint32_t signedStages = 0; // of those, V8U8 ones
    // Under a vertex program: what it writes (see MakeCascadeKey).
    uint32_t programOutputs = bwd3d::gl::kFixedFunctionOutputs;
    uint32_t cubeStages = 0; // textured stages holding a cube map
};

constexpr DWORD kTex = D3DTA_TEXTURE, kDif = D3DTA_DIFFUSE, kCur = D3DTA_CURRENT;
constexpr DWORD kSpec = D3DTA_SPECULAR, kFac = D3DTA_TFACTOR, kTemp = D3DTA_TEMP;
constexpr DWORD kComp = D3DTA_COMPLEMENT, kRep = D3DTA_ALPHAREPLICATE;

std::vector<CascadeCase> Cases() {
    std::vector<CascadeCase> cases;
    // Every colour operation and every alpha operation on its own, over three distinct inputs.
    for (DWORD op = D3DTOP_SELECTARG1; op <= D3DTOP_LERP; ++op) {
        cases.push_back({"", "colour_op_" + std::to_string(op), 1, [op](Dev d) {
                             Stage(d, 0, op, kTex, kDif, D3DTOP_SELECTARG1, kDif, kDif, kSpec);
                         }});
        if (op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE) continue;
        cases.push_back({"", "alpha_op_" + std::to_string(op), 1, [op](Dev d) {
                             Stage(d, 0, D3DTOP_SELECTARG1, kDif, kDif, op, kTex, kDif, kCur,
                                   kSpec);
                         }});
        // The same at a later stage, reading CURRENT and TFACTOR.
        cases.push_back({"", "second_stage_op_" + std::to_string(op), 3, [op](Dev d) {
                             Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_ADD, kTex, kDif);
                             Stage(d, 1, op, kCur, kFac, op, kFac, kCur, kTex, kTex);
                             d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x9c3f80d2);
                         }});
    }
    // Argument modifiers on every source.
    const DWORD sources[] = {kDif, kCur, kTex, kFac, kSpec, kTemp};
    for (DWORD src : sources)
        for (DWORD mod : {kComp, kRep, kComp | kRep}) {
            cases.push_back({"", "modifier_" + std::to_string(mod) + "_on_" + std::to_string(src),
                             1, [src, mod](Dev d) {
                                 Stage(d, 0, D3DTOP_MODULATEALPHA_ADDCOLOR, src | mod, kTex,
                                       D3DTOP_SUBTRACT, src | mod, kDif);
                                 d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x5a20e0c0);
                             }});
        }
    cases.push_back({"", "temp_result_read_later", 3, [](Dev d) {
                         Stage(d, 0, D3DTOP_ADDSIGNED, kTex, kSpec, D3DTOP_MODULATE2X, kTex, kSpec);
                         d->SetTextureStageState(0, D3DTSS_RESULTARG, kTemp);
                         Stage(d, 1, D3DTOP_LERP, kTex, kTemp, D3DTOP_ADD, kTemp, kCur, kDif, kDif);
                     }});
    cases.push_back({"", "alpha_dot3_under_another_colour_op", 1, [](Dev d) {
                         Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_DOTPRODUCT3, kTex, kSpec);
                     }});
    cases.push_back({"", "disabled_alpha_passes_current_on", 3, [](Dev d) {
                         Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_MODULATE, kTex, kDif);
                         Stage(d, 1, D3DTOP_ADD, kTex, kCur, D3DTOP_DISABLE, kTex, kTex);
                     }});
    cases.push_back({"", "unbound_stages_pass_current_on", 0b010, [](Dev d) {
                         Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_SELECTARG1, kTex, kDif);
                         Stage(d, 1, D3DTOP_ADDSMOOTH, kTex, kCur, D3DTOP_MODULATE, kTex, kCur);
                         Stage(d, 2, D3DTOP_BLENDTEXTUREALPHA, kSpec, kCur, D3DTOP_ADD, kTex,
                               kSpec);
                     }});
    cases.push_back({"", "eight_stages", 0xff, [](Dev d) {
                         for (DWORD s = 0; s < 8; ++s)
                             Stage(d, s, s % 2 ? D3DTOP_ADDSIGNED : D3DTOP_MODULATE2X, kTex, kCur,
                                   s % 3 ? D3DTOP_MODULATE : D3DTOP_ADDSMOOTH, kTex, kCur);
                     }});
    cases.push_back({"", "projected_coordinates", 0b111, [](Dev d) {
                         Stage(d, 0, D3DTOP_SELECTARG1, kTex, kDif, D3DTOP_SELECTARG1, kTex, kDif);
                         Stage(d, 1, D3DTOP_ADD, kTex, kCur, D3DTOP_SELECTARG1, kCur, kCur);
                         Stage(d, 2, D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur);
                         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                 D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
                         d->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                 D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
                         d->SetTextureStageState(2, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                 D3DTTFF_COUNT2 | D3DTTFF_PROJECTED);
                     }});
    for (DWORD op : {DWORD(D3DTOP_BUMPENVMAP), DWORD(D3DTOP_BUMPENVMAPLUMINANCE)})
        for (bool v8u8 : {false, true})
            cases.push_back({"",
                             std::string(op == D3DTOP_BUMPENVMAP ? "bump" : "bump_luminance") +
                                 (v8u8 ? "_signed" : "_unsigned"),
                             0b011,
                             [op](Dev d) {
                                 Stage(d, 0, op, kTex, kCur, D3DTOP_SELECTARG1, kDif, kDif);
                                 Bump(d, 0);
                                 Stage(d, 1, D3DTOP_MODULATE, kTex, kDif, D3DTOP_SELECTARG1, kTex,
                                       kDif);
                             },
                             v8u8 ? 1u : 0u});
    cases.push_back({"", "bump_without_a_texture", 0b010, [](Dev d) {
                         Stage(d, 0, D3DTOP_BUMPENVMAPLUMINANCE, kTex, kCur, D3DTOP_SELECTARG1,
                               kDif, kDif);
                         Bump(d, 0);
                         Stage(d, 1, D3DTOP_SELECTARG1, kTex, kDif, D3DTOP_SELECTARG1, kTex, kDif);
                     }});
    cases.push_back({"", "specular_add", 1, [](Dev d) {
                         Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_MODULATE, kTex, kDif);
                         d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
                     }});
    cases.push_back({"", "empty_cascade_reads_diffuse", 0, [](Dev d) {
                         Stage(d, 0, D3DTOP_DISABLE, kTex, kDif, D3DTOP_DISABLE, kTex, kDif);
                     }});
    cases.push_back({"", "vertex_fog", 1, [](Dev d) {
                         Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_MODULATE, kTex, kDif);
                         Fog(d, D3DFOG_LINEAR, D3DFOG_NONE);
                     }});
    for (DWORD mode : {DWORD(D3DFOG_EXP), DWORD(D3DFOG_EXP2), DWORD(D3DFOG_LINEAR)})
        cases.push_back({"", "table_fog_" + std::to_string(mode), 1, [mode](Dev d) {
                             Stage(d, 0, D3DTOP_ADD, kTex, kDif, D3DTOP_SELECTARG1, kSpec, kDif);
                             d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
                             Fog(d, D3DFOG_NONE, mode);
                         }});
    cases.push_back({"", "cube_maps_by_direction", 0b11,
                     [](Dev d) {
                         Stage(d, 0, D3DTOP_SELECTARG1, kTex, kDif, D3DTOP_SELECTARG1, kTex, kDif);
                         Stage(d, 1, D3DTOP_ADDSIGNED, kTex, kCur, D3DTOP_MODULATE, kTex, kCur);
                         // Projection has no part in a cube stage's sampling.
                         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                 D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
                     },
                     0, bwd3d::gl::kFixedFunctionOutputs, 0b11});
    // Under a vertex program.
    const uint32_t written = bwd3d::kOutPos | bwd3d::kOutDiffuse | bwd3d::kOutSpecular;
    cases.push_back({"", "program_vertex_fog_unwritten", 1,
                     [](Dev d) {
                         Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_MODULATE, kTex, kDif);
                         Fog(d, D3DFOG_LINEAR, D3DFOG_NONE);
                     },
                     0, written});
    cases.push_back({"", "program_vertex_fog_written", 1,
                     [](Dev d) {
                         Stage(d, 0, D3DTOP_MODULATE, kTex, kDif, D3DTOP_MODULATE, kTex, kDif);
                         Fog(d, D3DFOG_LINEAR, D3DFOG_NONE);
                     },
                     0, written | bwd3d::kOutFog});
    cases.push_back({"", "program_table_fog_by_w", 1,
                     [](Dev d) {
                         Stage(d, 0, D3DTOP_ADD, kTex, kDif, D3DTOP_SELECTARG1, kTex, kDif);
                         Fog(d, D3DFOG_NONE, D3DFOG_LINEAR);
                         // Distances up to 40 here: the whole of the ramp.
                         d->SetRenderState(D3DRS_FOGEND, bwd3d::FloatBits(45.0f));
                         D3DMATRIX proj{};
                         proj._11 = proj._22 = 1.5f;
                         proj._33 = 1.0101f;
                         proj._34 = 1.0f;
                         proj._43 = -0.10101f;
                         d->SetTransform(D3DTS_PROJECTION, &proj);
                     },
                     0, written});
    cases.push_back({"", "program_table_fog_by_depth", 1,
                     [](Dev d) {
                         Stage(d, 0, D3DTOP_ADD, kTex, kDif, D3DTOP_SELECTARG1, kTex, kDif);
                         Fog(d, D3DFOG_NONE, D3DFOG_EXP2);
                     },
                     0, written});
    for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS + 1; ++func)
        cases.push_back({"", "alpha_test_" + std::to_string(func), 0, [func](Dev d) {
                             Stage(d, 0, D3DTOP_SELECTARG1, kDif, kDif, D3DTOP_SELECTARG1, kDif,
                                   kDif);
                             d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
                             d->SetRenderState(D3DRS_ALPHAFUNC, func);
                             d->SetRenderState(D3DRS_ALPHAREF, 0x88);
                         }});
    // Random cascades over every operation, argument and modifier.
    std::mt19937 rng(1903);
    for (int n = 0; n < 64; ++n) {
        const uint32_t seed = rng();
        const uint32_t textured = rng() & 0xf;
        cases.push_back({"", "random_" + std::to_string(n), textured, [seed](Dev d) {
                             std::mt19937 r(seed);
                             auto pick = [&](int k) { return DWORD(r() % unsigned(k)); };
                             auto arg = [&] {
                                 DWORD a = pick(6);
                                 if (!pick(4)) a |= kComp;
                                 if (!pick(4)) a |= kRep;
                                 return a;
                             };
                             const DWORD stages = 1 + pick(4);
                             for (DWORD s = 0; s < stages; ++s) {
                                 Stage(d, s, 2 + pick(25), arg(), arg(), 1 + pick(26), arg(), arg(),
                                       arg(), arg());
                                 d->SetTextureStageState(s, D3DTSS_RESULTARG,
                                                         pick(4) ? kCur : kTemp);
                                 Bump(d, s);
                             }
                             d->SetRenderState(D3DRS_TEXTUREFACTOR, DWORD(r()));
                             d->SetRenderState(D3DRS_SPECULARENABLE, pick(2));
                         }});
    }
    // Each group runs as one test: a context and a device per test cost more than the rows.
    for (CascadeCase& c : cases)
        c.group = c.name.substr(0, c.name.find('_'));
    return cases;
}

// Pixel l's inputs: coordinates around and beyond [0, 1] (the fourth component kept away from
// zero for projection), colours a little beyond [0, 1] as a vertex program may write them (GL
// gets them as they are and saturates them, the software cascade gets them saturated, as its
// rasteriser delivers them), and a fog value in the specular alpha: a factor, or with table
// fog a distance beyond 1.
void LaneInputs(int l, bool tableFog, float tex[8][4], float color[2][4], float* fog) {
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 4; ++k) {
            const int h = (l * 37 + n * 11 + k * 5) % 29;
            tex[n][k] = k == 3 ? 0.5f + float(h) / 16.0f : float(h) / 20.0f - 0.2f;
        }
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 4; ++k)
            color[n][k] = float((l * 7 + n * 3 + k * 13) % 21 - 2) / 16.0f; // -1/8 .. 9/8
    // Alphas on byte values 17 l exactly: the alpha test sees each side of its reference.
    color[0][3] = float(17 * l) / 255.0f;
    *fog = tableFog ? float(l + 1) * 0.25f : float((l * 5) % 17) / 16.0f;
    color[1][3] = *fog;
}

void ExpectAgreement(const CascadeCase& c) {
    bwtest::DeviceFixture fx;
    for (DWORD s = 0; s < 8; ++s)
        if (c.cubeStages & (1u << s)) {
            IDirect3DCubeTexture8* t = nullptr;
            ASSERT_EQ(fx.device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t),
                      D3D_OK);
            fx.owned.push_back(t);
            fx.device->SetTexture(s, t);
        } else if (c.textured & (1u << s)) {
            const D3DFORMAT format = (c.signedStages >> s) & 1 ? D3DFMT_V8U8 : D3DFMT_A8R8G8B8;
            IDirect3DTexture8* t = nullptr;
            ASSERT_EQ(fx.device->CreateTexture(4, 4, 1, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
            fx.owned.push_back(t);
            fx.device->SetTexture(s, t);
        }
    c.states(fx.device);
    auto& device = *static_cast<bwd3d::Device*>(fx.device);
    const bwd3d::DeviceState& st = device.State();
    const bwd3d::Cascade cascade = bwd3d::BuildCascade(st);
    ASSERT_FALSE(bwd3d::gl::CascadeNeedsShapes(cascade));
    const bwd3d::gl::CascadeKey key = bwd3d::gl::MakeCascadeKey(cascade, st, c.programOutputs);
    const bool table = cascade.fog.kind == bwd3d::FogKind::Table;

    bwd3d::PixelBlock block = {};
    std::vector<float> verts; // per point: position, D0, D1, T0..T7, fog
    for (int l = 0; l < kLanes; ++l) {
        float tex[8][4], color[2][4], fog;
        LaneInputs(l, table, tex, color, &fog);
        // A program that writes no fog leaves a factor of 1 in the specular alpha; a depth
        // distance lies in [0, 1].
        if (cascade.fog.kind == bwd3d::FogKind::Vertex && !(c.programOutputs & bwd3d::kOutFog))
            color[1][3] = 1.0f;
        if (key.fogFromPosition == 2) fog = color[1][3] = float(l) / kLanes;
        // Directions all round a cube map, every face among them.
        for (int n = 0; n < 8; ++n)
            if (c.cubeStages & (1u << n))
                for (int k = 0; k < 3; ++k)
                    tex[n][k] = 2.0f * tex[n][k] - 1.0f;
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 4; ++k)
                block.tex[n][k][l] = tex[n][k];
        for (int n = 0; n < 2; ++n)
            for (int k = 0; k < 4; ++k)
                block.color[n][k][l] = std::clamp(color[n][k], 0.0f, 1.0f);
        if (table) block.color[1][3][l] = fog;
        float pos[4] = {(2.0f * float(l) + 1.0f) / kLanes - 1.0f, 0.0f, 0.5f, 1.0f};
        if (key.fogFromPosition == 1) { // the point's w is the distance times the scale
            const float w = fog * cascade.fog.distanceScale;
            pos[0] *= w;
            pos[2] = 0.0f;
            pos[3] = w;
        }
        if (key.fogFromPosition == 2) pos[2] = 2.0f * fog - 1.0f; // GL's depth of z / w = fog
        verts.insert(verts.end(), pos, pos + 4);
        verts.insert(verts.end(), color[0], color[0] + 4);
        verts.insert(verts.end(), color[1], color[1] + 4);
        for (auto& t : tex)
            verts.insert(verts.end(), t, t + 4);
        verts.push_back(fog);
    }
    block.live = 0xFFFF;
    LinearSampler sampler(st);
    bwd3d::RunCascadeGeneral(cascade, block, sampler);
    bwd3d::MergeState merge;
    merge.alphaTest = st.rs[D3DRS_ALPHATESTENABLE] != 0;
    merge.alphaFunc = st.rs[D3DRS_ALPHAFUNC];
    merge.alphaRef = st.rs[D3DRS_ALPHAREF] & 0xff;
    const uint32_t passed = bwd3d::AlphaTest(merge, block.out, 0xFFFF);

    std::string vs = "#version 330 core\nlayout(location = 0) in vec4 p;\n"
                     "layout(location = 1) in vec4 d0;\nlayout(location = 2) in vec4 d1;\n";
    for (int n = 0; n < 8; ++n)
        vs += "layout(location = " + std::to_string(3 + n) + ") in vec4 t" + std::to_string(n) +
              ";\nout vec4 bw_T" + std::to_string(n) + ";\n";
    vs += "layout(location = 11) in float f;\nout vec4 bw_D0;\nout vec4 bw_D1;\nout float bw_Fog;\n"
          "void main() {\n    gl_Position = p; bw_D0 = d0; bw_D1 = d1; bw_Fog = f;\n";
    for (int n = 0; n < 8; ++n)
        vs += "    bw_T" + std::to_string(n) + " = t" + std::to_string(n) + ";\n";
    vs += "}\n";
    std::string log;
    const GLuint program = glrig::Link(vs, bwd3d::gl::GenerateCascadeGlsl(key), {}, &log);
    ASSERT_NE(program, 0u) << log;

    GLuint target, fbo, vao, vbo, textures[8];
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kLanes, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kLanes, 1);
    glClearColor(kDiscarded, kDiscarded, kDiscarded, kDiscarded);
    glClear(GL_COLOR_BUFFER_BIT);
    glGenTextures(8, textures);
    for (int s = 0; s < 8; ++s) {
        std::vector<float> texels;
        for (int y = 0; y < kTexSize; ++y)
            for (int x = 0; x < kTexSize; ++x) {
                const float t[4] = {(float(x) + 0.5f) / kTexSize, (float(y) + 0.5f) / kTexSize,
                                    float(s + 1) / 8, 1 - float(s) / 8};
                texels.insert(texels.end(), t, t + 4);
            }
        glActiveTexture(GLenum(GL_TEXTURE0 + s));
        glBindTexture(GL_TEXTURE_2D, textures[s]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kTexSize, kTexSize, 0, GL_RGBA, GL_FLOAT,
                     texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glUseProgram(program);
    bwd3d::gl::FfUniforms(program).SetCascade(cascade, st);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(float)), verts.data(),
                 GL_STATIC_DRAW);
    constexpr int kStride = (11 * 4 + 1) * 4;
    for (GLuint a = 0; a < 12; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, a == 11 ? 1 : 4, GL_FLOAT, GL_FALSE, kStride,
                              reinterpret_cast<void*>(size_t(16 * a)));
    }
    glDrawArrays(GL_POINTS, 0, kLanes);
    float pixels[kLanes][4];
    glReadPixels(0, 0, kLanes, 1, GL_RGBA, GL_FLOAT, pixels);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (GLuint a = 0; a < 12; ++a)
        glDisableVertexAttribArray(a);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(8, textures);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);

    const float tolerance =
        (cascade.stagesSampled & c.textured) ? kSampledTolerance : kArithmeticTolerance;
    for (int l = 0; l < kLanes; ++l) {
        const bool kept = passed & (1u << l);
        for (int k = 0; k < 4; ++k) {
            if (!kept) {
                EXPECT_EQ(pixels[l][k], kDiscarded) << "pixel " << l << " fails the alpha test";
                continue;
            }
            EXPECT_NEAR(pixels[l][k], block.out[k][l], tolerance) << "pixel " << l << ", "
                                                                  << "rgba"[k];
        }
    }
}

std::vector<std::string> Groups() {
    std::vector<std::string> groups;
    for (const CascadeCase& c : Cases())
        if (std::find(groups.begin(), groups.end(), c.group) == groups.end())
            groups.push_back(c.group);
    return groups;
}

class FfCascade : public ::testing::TestWithParam<std::string> {};

TEST_P(FfCascade, AgreesWithSoftwareDevice) {
    BW_REQUIRE_GL();
    int rows = 0;
    for (const CascadeCase& c : Cases()) {
        if (c.group != GetParam()) continue;
        SCOPED_TRACE(c.name);
        ExpectAgreement(c);
        ++rows;
    }
    EXPECT_GT(rows, 0);
}

INSTANTIATE_TEST_SUITE_P(States, FfCascade, ::testing::ValuesIn(Groups()),
                         [](const auto& info) { return info.param; });

// A key changes with what changes the code (an operation, a modifier, a bound texture, fog) and
// not with the constants (TFACTOR, fog colour and distances, bump matrices, the alpha reference).
TEST(CascadeKey, HoldsWhatChangesTheCodeOnly) {
    bwtest::DeviceFixture fx;
    Dev d = fx.device;
    Stage(d, 0, D3DTOP_MODULATE, kTex, kFac, D3DTOP_SELECTARG1, kDif, kDif);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    fx.owned.push_back(t);
    d->SetTexture(0, t);
    auto& device = *static_cast<bwd3d::Device*>(d);
    auto key = [&] {
        return bwd3d::gl::MakeCascadeKey(bwd3d::BuildCascade(device.State()), device.State());
    };
    bwd3d::gl::FfSourceCache cache;
    const bwd3d::gl::CascadeKey first = key();
    const std::string& source = cache.Cascade(first);

    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
    d->SetRenderState(D3DRS_ALPHAREF, 0x40);
    d->SetRenderState(D3DRS_FOGCOLOR, 0x00ff0000);
    Bump(d, 0);
    EXPECT_TRUE(key() == first);
    EXPECT_EQ(&cache.Cascade(key()), &source);

    std::vector<bwd3d::gl::CascadeKey> others;
    d->SetTextureStageState(0, D3DTSS_COLORARG2, kFac | kComp);
    others.push_back(key());
    d->SetTexture(0, nullptr); // the unbound-stage rule changes the operation
    others.push_back(key());
    // A texture on a stage whose operations read none changes nothing.
    Stage(d, 1, D3DTOP_ADD, kCur, kDif, D3DTOP_SELECTARG1, kCur, kCur);
    const bwd3d::gl::CascadeKey untextured = key();
    d->SetTexture(1, t);
    EXPECT_TRUE(key() == untextured);
    d->SetTexture(1, nullptr);
    Stage(d, 1, D3DTOP_DISABLE, kCur, kDif, D3DTOP_DISABLE, kCur, kCur);
    Fog(d, D3DFOG_NONE, D3DFOG_EXP);
    others.push_back(key());
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    others.push_back(key());
    for (size_t i = 0; i < others.size(); ++i) {
        EXPECT_FALSE(others[i] == (i ? others[i - 1] : first)) << "change " << i;
        EXPECT_NE(cache.Cascade(others[i]), source);
    }
    EXPECT_EQ(cache.CascadeCount(), 1 + others.size());
}

} // namespace
