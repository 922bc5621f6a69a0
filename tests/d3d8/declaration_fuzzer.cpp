// Feeds arbitrary token streams to the vertex declaration decoder: it must reject or accept
// without reading past the tokens it is given.
#include "vertex_declaration.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<DWORD> tokens(size / 4);
    if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
    bwd3d::VertexShaderObject shader;
    std::string error;
    bwd3d::ParseDeclaration(tokens.data(), tokens.size(), &shader, &error);
    return 0;
}
