// Lowering: the checked syntax tree of one entry function to the register IR.
// User functions are inlined, loops with constant bounds unrolled, and
// branches turned into selects, since neither profile can jump.
#pragma once
#include "ast.h"
#include "ir.h"

namespace cgc {

struct LowerOptions {
    bool pixel = false;
    std::string entry = "main";
};

// Returns false when an error was reported.
bool lower(const Program& prog, const LowerOptions& opt, IrProgram& out, Diagnostics& diag);

// The vertex input register of a dx8vs input semantic, or -1.
int vertexInputRegister(const std::string& semantic);

} // namespace cgc
