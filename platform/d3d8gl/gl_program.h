// One GL program linking a translated (or generated) vertex program with a pixel program, with
// the uniforms of glsl_interface.h looked up once at link and the samplers tied to their
// stages' texture units. The calls that set uniforms need the program in use (Use()) and the
// context current.
#pragma once

#include <memory>
#include <string>

namespace bwd3d::gl {

// Values of the clip-space hooks of glsl_interface.h.
struct ClipHooks {
    float pixelOffset[2] = {0, 0};
    bool flipY = false;
    bool depthFixup = false;
};

// The hooks for a viewport of width x height: half a pixel in clip units, towards GL's pixel
// centres. `direct3dRows`: the target is drawn in Direct3D's row order (y flipped, row 0 at
// the top of the image as read back). `clipControl`: the device set glClipControl's
// GL_ZERO_TO_ONE, so z needs no fix-up.
ClipHooks ClipHooksFor(int width, int height, bool direct3dRows, bool clipControl);

class GlslProgram {
  public:
    // Null with the compiler's or linker's log (and the sources) in *log on failure. The new
    // program is left in use.
    static std::unique_ptr<GlslProgram> Link(const std::string& vertex, const std::string& pixel,
                                             std::string* log);
    ~GlslProgram();
    GlslProgram(const GlslProgram&) = delete;
    GlslProgram& operator=(const GlslProgram&) = delete;

    unsigned Id() const { return id_; }
    void Use() const;
    // Vertex constants c[first] .. c[first + count - 1], four floats each; out of range
    // registers are left alone.
    void SetVertexConstants(int first, int count, const float* values) const;
    // The 8 pixel constants as set (the program holds them in [-1, 1] itself).
    void SetPixelConstants(const float (*c)[4]) const;
    // D3DTSS_BUMPENVMAT00, 01, 10, 11, LSCALE and LOFFSET of stage 0..3.
    void SetBumpEnv(int stage, const float mat[4], float lscale, float loffset) const;
    void SetClipHooks(const ClipHooks& hooks) const;

  private:
    GlslProgram() = default;
    unsigned id_ = 0;
    // GL numbers the elements of a uniform array as it likes: each is looked up by name.
    int vertexConstants_[96];
    int bumpMat_[4], bumpLum_[4];
    int pixelConstants_ = -1, pixelOffset_ = -1, flipY_ = -1, depthFixup_ = -1;
};

} // namespace bwd3d::gl
