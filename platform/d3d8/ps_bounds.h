// Bounds of what a pixel program can produce when only some of its inputs are known: each
// register component is carried as an interval through the program's decoded instructions.
// The device uses it to find blocks whose colour does not depend on the texels it does not
// know (a flame over black ground stays black whatever the fire pattern beneath says).
#pragma once

#include "ps_program.h"

namespace bwd3d::ps {

struct Interval {
    float lo, hi;
};

struct ProgramInputs {
    Interval stage[kTextureRegs][4]; // what tex t(n) samples, r g b a
    Interval color[2][4];            // v0, v1
};

// True, with the bounds of r0 in `out`, when every instruction is one the bounds follow
// (arithmetic and plain tex). Constants are `c` (the caller's, read only where the program
// reads them), def values replacing them.
bool ResultBounds(const Program& program, const float (*c)[4], const ProgramInputs& in,
                  Interval out[4]);

// True when every value of [lo, hi] becomes the same 8-bit channel, however the colour is
// rounded to 8 bits.
bool SameChannel(Interval v);

} // namespace bwd3d::ps
