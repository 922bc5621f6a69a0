// Bounds of a pixel program's result over partly known inputs: a program whose result cannot
// depend on an unknown sample is found constant, one whose result can is not, and the bounds
// always hold what the program really computes.
#include <d3d8.h>

#include "ps_bounds.h"
#include "shader_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bwd3d::ps::Interval;

DWORD Dst(DWORD type, DWORD reg, bool sat = false) {
    return 0x80000000u | type | (0xfu << 16) | (sat ? D3DSPDM_SATURATE : 0) | reg;
}
DWORD Src(DWORD type, DWORD reg, DWORD mod = D3DSPSM_NONE) {
    return 0x80000000u | type | D3DVS_NOSWIZZLE | mod | reg;
}
const DWORD kT0 = Src(D3DSPR_TEXTURE, 0), kT1 = Src(D3DSPR_TEXTURE, 1);
const DWORD kC0 = Src(D3DSPR_CONST, 0), kC1 = Src(D3DSPR_CONST, 1), kR0 = Src(D3DSPR_TEMP, 0);

// tex t0; tex t1; then the body.
std::vector<DWORD> Program(std::vector<DWORD> body) {
    std::vector<DWORD> p = {D3DPS_VERSION(1, 1), D3DSIO_TEX, Dst(D3DSPR_TEXTURE, 0), D3DSIO_TEX,
                            Dst(D3DSPR_TEXTURE, 1)};
    p.insert(p.end(), body.begin(), body.end());
    p.push_back(D3DPS_END());
    return p;
}

// Samples every stage at one value per channel.
class FixedSampler final : public bwd3d::TextureSampler {
  public:
    float value[4][4] = {};
    void Sample(int stage, const float*, const float*, uint32_t,
                float (*out)[bwd3d::kLanes]) const override {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < bwd3d::kLanes; ++i)
                out[c][i] = value[stage & 3][c];
    }
    void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
        std::memset(mat, 0, 4 * sizeof(float));
        *lscale = *loffset = 0.f;
    }
};

struct Case {
    std::string name;
    std::vector<DWORD> tokens;
    float known[4]; // t0, r g b a; t1 is unknown in [0, 1]
    bool constant;
};

TEST(PsBounds, FindsResultsThatDoNotDependOnUnknownSamples) {
    const float c0[2][4] = {{0.9f, 0.7f, 0.35f, 1.0f}, {1.0f, 0.95f, 0.75f, 1.0f}};
    const std::vector<Case> cases = {
        {"mul by a black texel",
         Program({D3DSIO_MUL, Dst(D3DSPR_TEMP, 0), kT0, kT1}),
         {0, 0, 0, 0},
         true},
        {"mul by an opaque black texel",
         Program({D3DSIO_MUL, Dst(D3DSPR_TEMP, 0), kT0, kT1}),
         {0, 0, 0, 1},
         false},
        {"add saturates",
         Program({D3DSIO_ADD, Dst(D3DSPR_TEMP, 0, true), kT0, kT1}),
         {1, 1, 1, 1},
         true},
        {"add does not", Program({D3DSIO_ADD, Dst(D3DSPR_TEMP, 0), kT0, kT1}), {0, 0, 0, 0}, false},
        {"lrp towards itself",
         Program({D3DSIO_LRP, Dst(D3DSPR_TEMP, 0), kT1, kT0, kT0}),
         {0.6f, 0.2f, 0, 1},
         true},
        // The demo's flames: previous flames (t0) times a lerp between two colours by the fire
        // pattern (t1), plus the ground (t0 again) times the pattern, saturated.
        {"flames over black ground",
         Program({D3DSIO_LRP, Dst(D3DSPR_TEMP, 0), kT1, kC1, kC0, D3DSIO_MUL, Dst(D3DSPR_TEMP, 0),
                  kR0, kT0, D3DSIO_MAD, Dst(D3DSPR_TEMP, 0, true), kT0, kT1, kR0}),
         {0, 0, 0, 1},
         true},
        {"flames over burnt ground",
         Program({D3DSIO_LRP, Dst(D3DSPR_TEMP, 0), kT1, kC1, kC0, D3DSIO_MUL, Dst(D3DSPR_TEMP, 0),
                  kR0, kT0, D3DSIO_MAD, Dst(D3DSPR_TEMP, 0, true), kT0, kT1, kR0}),
         {1, 1, 1, 1},
         false},
        {"complement of a white texel",
         Program({D3DSIO_MUL, Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0, D3DSPSM_COMP), kT1}),
         {1, 1, 1, 1},
         true},
        {"texcoord is not followed",
         {D3DPS_VERSION(1, 1), D3DSIO_TEXCOORD, Dst(D3DSPR_TEXTURE, 0), D3DSIO_MOV,
          Dst(D3DSPR_TEMP, 0), kT0, D3DPS_END()},
         {0, 0, 0, 0},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::unique_ptr<bwd3d::PixelProgram> made =
            bwd3d::CreatePixelProgram(c.tokens.data(), c.tokens.size(), &error);
        ASSERT_TRUE(made) << error;
        const auto* program = dynamic_cast<const bwd3d::ps::Program*>(made.get());
        ASSERT_NE(program, nullptr);
        bwd3d::ps::ProgramInputs in{};
        for (int k = 0; k < 4; ++k) {
            in.stage[0][k] = {c.known[k], c.known[k]};
            in.stage[1][k] = {0.f, 1.f};
            in.color[0][k] = {1.f, 1.f};
            in.color[1][k] = {0.f, 0.f};
        }
        Interval out[4];
        const bool followed = bwd3d::ps::ResultBounds(*program, c0, in, out);
        bool constant = followed;
        for (const Interval& v : out)
            constant = constant && bwd3d::ps::SameChannel(v);
        EXPECT_EQ(constant, c.constant);
        if (!followed) continue;
        // What the program computes for unknown samples across [0, 1] lies inside the bounds.
        for (float u : {0.f, 0.2f, 0.5f, 0.77f, 1.f}) {
            FixedSampler sampler;
            for (int k = 0; k < 4; ++k) {
                sampler.value[0][k] = c.known[k];
                sampler.value[1][k] = k == 3 ? 1.f - u : u;
            }
            bwd3d::PixelBlock block{};
            block.live = 0xffff;
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < bwd3d::kLanes; ++i)
                    block.color[0][k][i] = 1.f;
            program->Run(c0, block, sampler);
            for (int k = 0; k < 4; ++k) {
                EXPECT_GE(block.out[k][0], out[k].lo) << "channel " << k << " at " << u;
                EXPECT_LE(block.out[k][0], out[k].hi) << "channel " << k << " at " << u;
            }
        }
    }
}

TEST(PsBounds, SameChannelMeansOneEightBitValue) {
    EXPECT_TRUE(bwd3d::ps::SameChannel({0.f, 1e-6f}));
    EXPECT_TRUE(bwd3d::ps::SameChannel({-0.5f, 0.f}));        // held at 0
    EXPECT_TRUE(bwd3d::ps::SameChannel({1.f - 1e-6f, 1.5f})); // held at 1
    EXPECT_FALSE(bwd3d::ps::SameChannel({0.f, 1.f / 255.f}));
    // Near a rounding boundary (half a step) nothing is promised.
    EXPECT_FALSE(bwd3d::ps::SameChannel({0.5f / 255.f, 0.5f / 255.f}));
    EXPECT_TRUE(bwd3d::ps::SameChannel({100.2f / 255.f, 100.4f / 255.f}));
}

} // namespace
