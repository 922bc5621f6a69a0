// The parser: tokens to a syntax tree (recursive descent).
#pragma once
#include <memory>

#include "ast.h"

namespace cgc {

// Parses a whole source file. Syntax errors are reported to diag; the tree
// then holds what was read before the first error of each declaration.
std::unique_ptr<Program> parse(const std::vector<Token>& tokens, Diagnostics& diag);

// Recognises a built-in type word ("float4", "half3x3", "sampler2D", "void").
bool builtinType(const std::string& word, Type& out);

} // namespace cgc
