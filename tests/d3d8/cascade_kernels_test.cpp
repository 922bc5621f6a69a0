// The stage cascade's per-draw plan must give the very bytes of running the stages one by one:
// random cascades of every colour and alpha operation, argument modifiers, TEMP results,
// TFACTOR and the specular add, over random inputs with values outside [0, 1] and NaN texels.
#include "state.h"
#include "texture_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using bwd3d::kLanes;

// A texel per stage and lane from the coordinates, now and then outside [0, 1] or NaN.
class CoordSampler : public bwd3d::TextureSampler {
  public:
    void Sample(int stage, const float* u, const float* v, uint32_t,
                float (*out)[kLanes]) const override {
        for (int l = 0; l < kLanes; ++l) {
            out[0][l] = u[l];
            out[1][l] = v[l];
            out[2][l] = u[l] * v[l] + float(stage) / 8;
            out[3][l] = l == 5 ? std::numeric_limits<float>::quiet_NaN() : 1 - v[l];
        }
    }
    void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
        mat[0] = 0.5f, mat[1] = 0.25f, mat[2] = -0.25f, mat[3] = 0.5f;
        *lscale = 0.75f, *loffset = 0.125f;
    }
};

std::string Describe(const bwd3d::Cascade& c) {
    std::string text;
    for (int s = 0; s < c.count; ++s) {
        const bwd3d::StageOp& op = c.ops[s];
        text += "[colour " + std::to_string(op.colorOp) + " (" + std::to_string(op.colorArg[0]) +
                ", " + std::to_string(op.colorArg[1]) + ", " + std::to_string(op.colorArg[2]) +
                ") alpha " + std::to_string(op.alphaOp) + " (" + std::to_string(op.alphaArg[0]) +
                ", " + std::to_string(op.alphaArg[1]) + ", " + std::to_string(op.alphaArg[2]) +
                ") to " + std::to_string(op.result) + "] ";
    }
    return text + (c.specularAdd ? "+ specular" : "");
}

TEST(CascadeKernels, GiveTheBytesOfTheStageByStagePath) {
    std::mt19937 rng(1221);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto value = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const DWORD sources[] = {D3DTA_DIFFUSE, D3DTA_CURRENT,  D3DTA_TEXTURE,
                             D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_TEMP};
    auto arg = [&] {
        DWORD a = sources[pick(6)];
        if (!pick(4)) a |= D3DTA_COMPLEMENT;
        if (!pick(4)) a |= D3DTA_ALPHAREPLICATE;
        return a;
    };
    int planned = 0;
    for (int n = 0; n < 4000; ++n) {
        bwd3d::DeviceState st{};
        const int stages = 1 + pick(4);
        for (int s = 0; s < 8; ++s) {
            DWORD* t = st.tss[s];
            // Mostly the ordinary operations; bump mapping now and then (the general path).
            DWORD colorOp = s >= stages ? DWORD(D3DTOP_DISABLE) : DWORD(2 + pick(25));
            if ((colorOp == D3DTOP_BUMPENVMAP || colorOp == D3DTOP_BUMPENVMAPLUMINANCE) && pick(8))
                colorOp = D3DTOP_DOTPRODUCT3;
            t[D3DTSS_COLOROP] = colorOp;
            t[D3DTSS_ALPHAOP] = pick(4) ? DWORD(1 + pick(26)) : DWORD(D3DTOP_SELECTARG1);
            for (DWORD k : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG0,
                            D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
                t[k] = arg();
            if (!pick(3)) t[D3DTSS_ALPHAARG1] = D3DTA_CURRENT;
            t[D3DTSS_RESULTARG] = pick(4) ? D3DTA_CURRENT : D3DTA_TEMP;
        }
        st.rs[D3DRS_TEXTUREFACTOR] = rng();
        st.rs[D3DRS_SPECULARENABLE] = pick(3) == 0;
        const bwd3d::Cascade cascade = bwd3d::BuildCascade(st);
        if (!cascade.general) ++planned;

        bwd3d::PixelBlock in{};
        for (auto& set : in.tex)
            for (auto& comp : set)
                for (float& x : comp)
                    x = value(-0.25f, 1.25f);
        for (auto& color : in.color)
            for (auto& comp : color)
                for (float& x : comp)
                    x = value(-0.1f, 1.1f);
        for (auto& comp : in.out)
            for (float& x : comp)
                x = value(-4, 4);
        in.live = 0xFFFF;
        CoordSampler sampler;
        bwd3d::PixelBlock planPath = in, stagePath = in;
        bwd3d::RunCascade(cascade, planPath, sampler);
        bwd3d::RunCascadeGeneral(cascade, stagePath, sampler);
        ASSERT_EQ(0, std::memcmp(planPath.out, stagePath.out, sizeof planPath.out))
            << "cascade " << n << ": " << Describe(cascade);
    }
    // Most cascades must go through the plan for the comparison to mean anything.
    EXPECT_GT(planned, 2000);
}

} // namespace
