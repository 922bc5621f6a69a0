// Direct3D 8 shader token streams into GLSL 3.30 core source, once, when a shader is created.
// The token streams are checked and decoded by the software device's own decoders, so both
// devices accept exactly the same programs; the GLSL computes what the software engines
// compute, instruction by instruction (the same result clamps, the same special values).
#pragma once

#include <d3d8.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bwd3d {
namespace vs {
class Program;
}
namespace ps {
class Program;
}
} // namespace bwd3d

namespace bwd3d::gl {

struct GlslShader {
    std::string source; // a complete GLSL 3.30 core shader
    // The same program for D3DSHADE_FLAT: bw_D0, bw_D1 (and, vertex, bw_Fog) `flat`, as the
    // fixed-function programs declare them under flat shading, since GLSL 3.30 links only
    // matching qualifiers. Drawn with GL_FIRST_VERTEX_CONVENTION.
    std::string flatSource;
    uint16_t inputsRead = 0;     // vertex: bit n, vn is an attribute the program reads
    uint32_t writtenOutputs = 0; // vertex: VertexProgram::WrittenOutputs() bits
    uint32_t stagesSampled = 0;  // pixel: bit n, the program samples stage n
    bool discards = false;       // pixel: texkill
};

// From a program the software decoder has already accepted.
GlslShader TranslateVertexProgram(const vs::Program& program);
GlslShader TranslatePixelProgram(const ps::Program& program);

// From the tokens as CreateVertexShader / CreatePixelShader receive them, reading at most
// maxTokens. False, with the decoder's message in *error, on a stream it refuses.
bool TranslateVertexShader(const DWORD* tokens, size_t maxTokens, GlslShader* out,
                           std::string* error);
bool TranslatePixelShader(const DWORD* tokens, size_t maxTokens, GlslShader* out,
                          std::string* error);

} // namespace bwd3d::gl
