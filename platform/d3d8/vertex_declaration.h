// The D3DVSD token stream of CreateVertexShader: which stream and offset feeds which input
// register, and the constants loaded with the shader.
#pragma once

#include "state.h"

#include <string>

namespace bwd3d {

// Bytes one element of a D3DVSDT type takes in a stream, 0 for an unknown type.
int DeclTypeBytes(int type);

// Parses tokens up to D3DVSD_END, reading at most `maxTokens`. False on a malformed stream,
// with the reason in *error.
bool ParseDeclaration(const DWORD* tokens, size_t maxTokens, VertexShaderObject* out,
                      std::string* error);

} // namespace bwd3d
