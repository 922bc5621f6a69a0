// Filling the uniforms of the generated fixed-function programs (ff_program.h) from a draw's
// state: the vertex program's from the software device's VertexSetup of the draw, the cascade's
// from its Cascade and the stage states. Locations are looked up once per linked program; a
// uniform the program does not have is skipped.
#pragma once

#include <d3d8.h>

namespace bwd3d {
struct Cascade;
struct DeviceState;
struct VertexSetup;
} // namespace bwd3d

namespace bwd3d::gl {

class FfUniforms {
  public:
    // The program must be linked; the calls below need it in use and the context current.
    explicit FfUniforms(unsigned program);

    // Matrices, lights, material, fog parameters, texture transforms and the user clip planes
    // of the draw whose setup was built from `state`; its viewport is what a pretransformed
    // vertex is taken back through. The device enables GL_CLIP_DISTANCE0 + n for n below the
    // key's clipPlanes.
    void SetVertex(const VertexSetup& setup, const DeviceState& state) const;
    // TFACTOR, the fog colour and parameters, the alpha reference, the bump matrices of every
    // stage, and stage n's sampler on texture unit n.
    void SetCascade(const Cascade& cascade, const DeviceState& state) const;

  private:
    int Find(const char* name) const;
    int FindElement(const char* name, int index) const;

    unsigned program_;
    int wvp_[4], worldView_[4], normal_[3], texMatrix_[32];
    int clipPlanes_[6];
    int screen_, depthRange_, fog_, material_[4], power_, ambient_;
    int lightDiffuse_[8], lightSpecular_[8], lightAmbient_[8], lightPosition_[8],
        lightDirection_[8], lightAtt_[8], lightSpot_[8];
    int factor_, fogColor_, alphaRef_, bumpMat_[8], bumpLum_[8], sampler_[8], cubeSize_[8];
};

} // namespace bwd3d::gl
