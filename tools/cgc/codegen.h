// The code generators: optimised IR to Direct3D 8 shader assembly, one per
// profile, plus the parts both share (marking used parameters, laying out
// constant registers).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "ir.h"

namespace cgc {

struct AsmProgram {
    std::vector<std::string> lines; // the version line first, then one instruction per line
    // Literal constants the runtime must load: register and its four values.
    std::vector<std::pair<int, std::array<float, 4>>> consts;
    int arithmetic = 0; // instruction slots used (a co-issued pair is one)
    int texture = 0;    // texture instructions (dx8ps)
};

// Marks the parameters the optimised program reads and gives each used
// numeric uniform its constant registers. Returns the first free register.
int layoutUniforms(IrProgram& prog);

bool generateVs(IrProgram& prog, AsmProgram& out, Diagnostics& diag);
bool generatePs(IrProgram& prog, AsmProgram& out, Diagnostics& diag);

// A number as the assembler and the bindings reader both read it: plain
// decimal notation, never an exponent.
std::string formatNumber(float v);

} // namespace cgc
