// Texture sampling for the pixel stages: the stage's filters and address modes over the
// levels of its texture. One DeviceSampler is built per draw from the stage states; the
// stage cascade and the pixel shader engine both sample through it.
//
// A stage with no texture samples (0, 0, 0, 1), in pixel shaders and in the stage cascade
// alike: the device's one rule for unbound stages.
#pragma once

#include "shader_engine.h"
#include "state.h"

#include <cmath>
#include <cstdint>

namespace bwd3d {

class Texture;

// Texel index after the address mode; -1 means the border colour.
inline int AddressTexel(int i, int n, DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_CLAMP:
        return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case D3DTADDRESS_MIRROR: {
        int period = 2 * n;
        int m = i % period;
        if (m < 0) m += period;
        return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_BORDER:
        return i < 0 || i >= n ? -1 : i;
    case D3DTADDRESS_MIRRORONCE: {
        int m = i < 0 ? -1 - i : i;
        return m >= n ? n - 1 : m;
    }
    default: { // WRAP, and anything unknown
        int m = i % n;
        return m < 0 ? m + n : m;
    }
    }
}

// Texture coordinates far outside [0, 1] are folded before the conversion to integers so
// that no value overflows; every address mode gives the same texel for the folded value.
inline int TexelFloor(float t) {
    if (!(t > -1073741824.f && t < 1073741824.f)) t = t > 0.f ? 1073741824.f : -1073741824.f;
    return int(std::floor(t));
}

struct SampleLevel {
    const uint8_t* bits;
    int pitch;
    int width, height;
};

struct StageSampler;

// Samples the sixteen lanes of a block at (u[i], v[i]) into out's r g b a. Each stage's kernel
// is chosen once per draw, when the stage is configured, for its filters, format and address
// modes, so a block pays for no choice that the draw has already made. `stage` is the number
// TextureSampler::Sample was given, passed on untouched so that the call costs no moves.
using SampleKernel = void (*)(const StageSampler& s, int stage, const float* u, const float* v,
                              uint32_t live, float (*out)[kLanes]);

// The kernel of a stage with no texture: (0, 0, 0, 1).
void SampleUnboundStage(const StageSampler& s, int stage, const float* u, const float* v,
                        uint32_t live, float (*out)[kLanes]);

// What the eight-lane kernels read of the level they sample, taken out of it once per draw.
struct SampleGrid {
    float width = 0.f, height = 0.f;
    int32_t lastX = 0, lastY = 0; // the last texel's column and row
    int32_t stride = 0;           // texels per row
    const int32_t* texels = nullptr;
    // The same for four columns' u and four rows' v side by side: width four times, then
    // height four times; lastX four times, then lastY; the stride four times.
    float size8[8] = {};
    int32_t last8[8] = {};
    int32_t stride4[4] = {};
};

struct StageSampler {
    SampleKernel kernel = &SampleUnboundStage;
    SampleGrid grid; // of level[baseLevel], for the kernel that samples only that level
    bool bound = false;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int levels = 0;
    SampleLevel level[16];
    DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
    uint32_t border = 0;
    DWORD mag = D3DTEXF_POINT, min = D3DTEXF_POINT, mip = D3DTEXF_NONE;
    float lodBias = 0.f;
    int baseLevel = 0; // D3DTSS_MAXMIPLEVEL: the largest level that may be used
    float bump[4] = {};
    float bumpScale = 0.f, bumpOffset = 0.f;
};

// Whether SampleKnownTexel can stand in for sampling the stage: one 32-bit level with
// point or linear filtering in both directions, wrapped or clamped.
bool SamplesKnownTexel(const StageSampler& s);

// What sampling the stage at the lanes' coordinates gives where every texel they may read
// holds `texel` (alpha already forced for X8R8G8B8), without reading any: a point sample is the
// texel, and a linear one weighs it four times, since the weights need not sum to exactly one.
void SampleKnownTexel(const StageSampler& s, uint32_t texel, const float* u, const float* v,
                      float (*out)[kLanes]);

class DeviceSampler final : public TextureSampler {
  public:
    // `wide`: choose eight-lane kernels for the common states where the processor runs AVX2;
    // otherwise every block takes the general path, which gives the same bytes.
    void Configure(int stage, const Texture* texture, const DWORD* tss,
                   bool wide = WideKernelsAvailable());
    static bool WideKernelsAvailable();
    const StageSampler& Stage(int stage) const { return m_stages[stage]; }

    void Sample(int stage, const float* u, const float* v, uint32_t live,
                float (*out)[kLanes]) const override;
    void BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const override;

  private:
    StageSampler m_stages[8];
};

} // namespace bwd3d
