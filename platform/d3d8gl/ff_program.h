// GLSL programs for what Direct3D 8 does without shaders: the fixed-function vertex path
// (transform, lighting, fog, texture coordinate generation and transforms, pretransformed
// vertices) and the texture-stage cascade. Each is generated from a key holding only what
// changes the code; matrices, lights, material, fog parameters, clip planes, TFACTOR, the alpha
// reference and the bump matrices are uniforms (ff_uniforms.h). The keys are built from the
// software device's own per-draw setups (VertexSetup, Cascade), so both devices read the render and
// stage states by the same rules, and the programs compute the software device's equations.
//
// The programs use the names of glsl_interface.h, so a generated vertex program links with a
// translated pixel program and the other way round (translated programs know no flat shading).
// Three conventions go beyond that file:
//   - bw_Tn carries the coordinates stage n reads (after D3DTSS_TEXCOORDINDEX and the texture
//     transform), components a vertex does not give holding (0, 0, 0, 1)'s;
//   - under D3DSHADE_FLAT both programs declare bw_D0, bw_D1 and bw_Fog `flat` (GLSL 3.30
//     wants the qualifiers to match), and the device draws with GL_FIRST_VERTEX_CONVENTION;
//   - bw_Fog carries what the software device puts in the specular alpha when fog is on: the
//     vertex fog factor (or the vertex's own specular alpha, without a vertex fog mode), or the
//     table-fog distance, unsaturated. The cascade fogs by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace bwd3d {
struct Cascade;
struct DeviceState;
struct VertexSetup;
} // namespace bwd3d

namespace bwd3d::gl {

// Texture-stage samplers of the cascade: stage n on unit n. The first four are glsl_interface.h's.
constexpr int kCascadeStages = 8;
constexpr const char* kCascadeSampler[kCascadeStages] = {
    "bw_Sampler0", "bw_Sampler1", "bw_Sampler2", "bw_Sampler3",
    "bw_Sampler4", "bw_Sampler5", "bw_Sampler6", "bw_Sampler7"};

// Where one stage's coordinates come from in the vertex program.
enum class FfCoordGen : uint8_t {
    None,       // the stage has no coordinates: (0, 0, 0, 1)
    Set,        // the vertex's coordinate set `set`
    Normal,     // D3DTSS_TCI_CAMERASPACENORMAL
    Position,   // D3DTSS_TCI_CAMERASPACEPOSITION
    Reflection, // D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR
};

// Everything of a draw's state that changes the fixed-function vertex program. Plain bytes,
// zero-filled where unused, so that equal states give equal keys.
struct FfVertexKey {
    uint8_t pretransformed = 0; // D3DFVF_XYZRHW: screen x, y, z and 1/w
    uint8_t hasPosition = 0, hasNormal = 0, hasDiffuse = 0, hasSpecular = 0;
    uint8_t lighting = 0;
    uint8_t lightCount = 0;
    uint8_t lightType[8] = {}; // D3DLIGHTTYPE of each lit slot
    // ColorSource of the diffuse, ambient, specular and emissive material colours.
    uint8_t diffuseSource = 0, ambientSource = 0, specularSource = 0, emissiveSource = 0;
    uint8_t specular = 0; // SPECULARENABLE: highlights are worked out at all
    uint8_t localViewer = 0, normalize = 0;
    uint8_t fogKind = 0;     // FogKind
    uint8_t vertexFog = 0;   // a vertex fog mode replaces the specular alpha: its D3DFOG_*
    uint8_t fogRange = 0;    // vertex fog over the distance to the eye
    uint8_t tableW = 0;      // table fog carries w / scale rather than z / w
    uint8_t diffuseOut = 0;  // the vertices carry a diffuse colour (else 1, 1, 1, 1)
    uint8_t specularOut = 0; // the vertices carry a specular colour (else 0, 0, 0, 0)
    uint8_t eyeSpace = 0;    // the camera-space position and normal are needed
    uint8_t clipPlanes = 0;  // user clip planes enabled (D3DRS_CLIPPLANEENABLE, CLIPPING)
    uint8_t flatColors = 0;  // D3DSHADE_FLAT: the colours (and fog) of a triangle's first vertex
    struct Stage {
        FfCoordGen gen = FfCoordGen::None;
        uint8_t set = 0;       // Set: the vertex's coordinate set read
        uint8_t in = 0;        // components the source gives (1..4; generated: 3)
        uint8_t transform = 0; // components out of the texture transform (1..4), 0: none
        uint8_t count = 0;     // components the stage's varying carries; the rest default
        bool operator==(const Stage&) const = default;
    } stage[8];
    bool operator==(const FfVertexKey&) const = default;
};

// Everything of a draw's state that changes the cascade's pixel program.
struct CascadeKey {
    uint8_t count = 0; // stages before the first disabled colour operation
    struct Stage {
        // Operations and arguments after the software device's rules (disabled alpha, the
        // unbound-stage rule): D3DTOP_* and D3DTA_* with their modifier bits.
        uint8_t colorOp = 0, colorArg[3] = {}, alphaOp = 0, alphaArg[3] = {};
        uint8_t temp = 0;       // the result goes to TEMP rather than CURRENT
        uint8_t sampled = 0;    // the stage's texture is read
        uint8_t textured = 0;   // a texture is bound (else samples read 0, 0, 0, 1)
        uint8_t coords = 2;     // coordinate components read: 2, or 3..4 when projected
        uint8_t projected = 0;  // D3DTTFF_PROJECTED: u and v divided by the last component
        uint8_t signedBump = 0; // a bump texture holds signed du, dv (V8U8) offset by 128
        uint8_t cube = 0;       // a cube map, its six faces stacked in one 2D texture
        bool operator==(const Stage&) const = default;
    } stage[8];
    uint8_t specularAdd = 0;
    uint8_t fogKind = 0;    // FogKind
    uint8_t fogMode = 0;    // table fog: its D3DFOG_*
    uint8_t alphaFunc = 0;  // D3DCMP_* of the alpha test, 0 when the test is off
    uint8_t flatColors = 0; // D3DSHADE_FLAT, as the vertex program's key has it
    // Table fog under a vertex program, which carries no distance: it is taken from the pixel's
    // position, 1 = its w (1 / gl_FragCoord.w), 2 = its depth z / w (from gl_FragCoord.z).
    uint8_t fogFromPosition = 0;
    bool operator==(const CascadeKey&) const = default;
};

// The key of a fixed-function draw from its setup (BuildVertexSetup without a program) and the
// state it was built from. `stagesRead` (bit n: stage n) names the stages whose coordinates the
// pixel side reads (the cascade's sampled stages, or a pixel program's); the others get none,
// so that what is left in their states costs no program of its own.
FfVertexKey MakeFfVertexKey(const VertexSetup& setup, const DeviceState& state,
                            uint32_t stagesRead = 0xff);

// The stages of a cascade that read their coordinates: sampled with a texture bound (a stage
// without one samples (0, 0, 0, 1) wherever it looks).
uint32_t CascadeStagesRead(const Cascade& cascade, const DeviceState& state);

// The key of the cascade (BuildCascade) of a draw with this state; the alpha test rides along
// because GL 3.3 core has none of its own. Under a vertex program, `programOutputs` are its
// WrittenOutputs(): vertex fog then fogs by its oFog, none when it writes none (the factor is
// 1), and table fog works the distance out from the pixel's position. The fixed-function
// vertex program carries both in bw_Fog (the default).
constexpr uint32_t kFixedFunctionOutputs = ~0u;
CascadeKey MakeCascadeKey(const Cascade& cascade, const DeviceState& state,
                          uint32_t programOutputs = kFixedFunctionOutputs);

// Cube maps are sampled by direction in their faces stacked as the software device stores them
// (one 2D texture, face n's rows from n / 6), as is; volume stages have no such form here and
// are sampled as the plain 2D textures they are stored in. True where the cascade has any:
// the program then differs from the software device's.
bool CascadeNeedsShapes(const Cascade& cascade);

std::string GenerateFixedFunctionVertexGlsl(const FfVertexKey& key);
std::string GenerateCascadeGlsl(const CascadeKey& key);

struct FfKeyHash {
    size_t operator()(const FfVertexKey& k) const;
    size_t operator()(const CascadeKey& k) const;
};

// Generated sources by key, generated once. Safe to call from any thread; the returned
// reference stays valid for the cache's life.
class FfSourceCache {
  public:
    const std::string& Vertex(const FfVertexKey& key);
    const std::string& Cascade(const CascadeKey& key);
    size_t VertexCount() const;
    size_t CascadeCount() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<FfVertexKey, std::string, FfKeyHash> vertex_;
    std::unordered_map<CascadeKey, std::string, FfKeyHash> cascade_;
};

} // namespace bwd3d::gl
