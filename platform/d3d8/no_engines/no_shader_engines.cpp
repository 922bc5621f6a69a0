// Built only while the folder holds no shader engines: every shader is refused, so that the
// device links and its fixed-function paths work on their own.
#include "shader_engine.h"

namespace bwd3d {

std::unique_ptr<VertexProgram> CreateVertexProgram(const DWORD*, size_t, std::string* error) {
    if (error) *error = "no vertex shader engine in this build";
    return nullptr;
}

std::unique_ptr<PixelProgram> CreatePixelProgram(const DWORD*, size_t, std::string* error) {
    if (error) *error = "no pixel shader engine in this build";
    return nullptr;
}

} // namespace bwd3d
