// The seam between the device's pipeline and its two shader engines (vs.1.1, ps.1.0 to 1.3).
// Each engine validates a token stream once, at creation, and decodes it into a compact
// program that runs over many vertices or over a block of pixels at a time.
#pragma once

#include <d3d8.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bwd3d {

// ---- Vertex shaders -----------------------------------------------------------------------

// v0..v15 after the stream declaration has been applied (missing components 0, 0, 0, 1).
struct VertexInput {
    float v[16][4];
};

struct VertexOutput {
    float pos[4];      // oPos, clip space
    float diffuse[4];  // oD0
    float specular[4]; // oD1
    float tex[8][4];   // oT0..oT7
    float fog;         // oFog
    float pointSize;   // oPts
};

// Bits of VertexProgram::WrittenOutputs().
enum : uint32_t {
    kOutPos = 1u << 0,
    kOutDiffuse = 1u << 1,
    kOutSpecular = 1u << 2,
    kOutFog = 1u << 3,
    kOutPointSize = 1u << 4,
    kOutTex0 = 1u << 8, // kOutTex0 << n for oTn
};

class VertexProgram {
  public:
    virtual ~VertexProgram() = default;
    // Runs the program for `count` vertices; `c` holds the 96 constant registers, and `def`
    // constants of the program override them (c[a0.x + n] outside c0..c95 reads zeros).
    // Outputs the program does not write keep what the caller put there. Run keeps no state
    // of its own, so threads may run one program at the same time.
    virtual void Run(const float (*c)[4], const VertexInput* in, VertexOutput* out,
                     int count) const = 0;
    virtual uint32_t WrittenOutputs() const = 0;
    // A texture coordinate set below `set` that the program writes with exactly what it
    // writes to `set`, in every component, for every vertex; -1 when there is none known.
    virtual int TexSetCopyOf(int set) const {
        (void)set;
        return -1;
    }
    // The function tokens as given, end token included.
    virtual const DWORD* Tokens(size_t* count) const = 0;
};

// Validates a vs.1.0/1.1 function token stream (version token first, end token last) reading
// at most `maxTokens` tokens. On a malformed stream: null, and a message in *error if given.
std::unique_ptr<VertexProgram> CreateVertexProgram(const DWORD* tokens, size_t maxTokens,
                                                   std::string* error);

// ---- Pixel shaders ------------------------------------------------------------------------

// Pixels are shaded in blocks of 4 by 4; lane = y * 4 + x within the block. Everything is
// stored as structure of arrays so that each instruction runs over all lanes in one loop.
constexpr int kBlockW = 4;
constexpr int kBlockH = 4;
constexpr int kLanes = kBlockW * kBlockH;

struct PixelBlock {
    float tex[8][4][kLanes];   // texture coordinates feeding stage n (after TEXCOORDINDEX)
    float color[2][4][kLanes]; // v0 (diffuse) and v1 (specular), already saturated
    float out[4][kLanes];      // the result: r0 (or the stage cascade's CURRENT), r g b a
    uint32_t live;             // lanes to shade; texkill clears bits
};

// Provided by the pipeline: texture sampling with the stage's filter and address states.
class TextureSampler {
  public:
    virtual ~TextureSampler() = default;
    // Samples `stage` at (u[i], v[i]) for every lane in `live`; writes r g b a into out[0..3].
    // The lanes form the 4 by 4 block, so neighbours give the derivatives for mip selection.
    // A stage with no texture samples (0, 0, 0, 1).
    virtual void Sample(int stage, const float* u, const float* v, uint32_t live,
                        float (*out)[kLanes]) const = 0;
    // Samples at three coordinates, for the instructions that make their own: a cube map
    // reads the direction (u, v, w), a volume the depth w; a 2D texture ignores w.
    virtual void Sample3(int stage, const float* u, const float* v, const float* w, uint32_t live,
                         float (*out)[kLanes]) const {
        (void)w;
        Sample(stage, u, v, live, out);
    }
    // D3DTSS_BUMPENVMAT00, 01, 10, 11 and D3DTSS_BUMPENVLSCALE, LOFFSET of the stage.
    virtual void BumpEnv(int stage, float mat[4], float* lscale, float* loffset) const = 0;
};

class PixelProgram {
  public:
    virtual ~PixelProgram() = default;
    // `c` holds the 8 constant registers; `def` constants of the program override them, and
    // every constant reads as clamped to [-1, 1]. Safe to call from several threads at once.
    virtual void Run(const float (*c)[4], PixelBlock& block,
                     const TextureSampler& sampler) const = 0;
    // Bit n set when the program samples stage n.
    virtual uint32_t StagesSampled() const = 0;
    // True when the program can take pixels out (texkill); a draw that writes no colour
    // may then skip running a program that cannot.
    virtual bool Discards() const { return true; }
    virtual const DWORD* Tokens(size_t* count) const = 0;
};

// Validates a ps.1.0 to 1.3 function token stream, reading at most `maxTokens` tokens.
std::unique_ptr<PixelProgram> CreatePixelProgram(const DWORD* tokens, size_t maxTokens,
                                                 std::string* error);

} // namespace bwd3d
