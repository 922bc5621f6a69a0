// Optimisation passes over the register IR: copy propagation, constant
// folding, algebraic simplification, multiply-add fusion, common
// subexpressions and dead-code elimination, repeated until nothing changes.
#pragma once
#include "ir.h"

namespace cgc {

void optimize(IrProgram& prog);

// How many lanes of source `k` an instruction reads.
int usedLanes(const Inst& inst, int k);

// Bounds of the exact value a pixel source reads, with no register clamped on
// the way: texels, colours and coordinates in [0, 1], constants as they are.
struct Range {
    float lo, hi;
    bool inUnit() const { return lo >= -1 && hi <= 1; }
};
Range pixelRange(const IrProgram& prog, const Src& s);
// The exact bounds of a pixel sum, through the sums it adds that nothing else
// reads, which are not stored on their own.
Range pixelSumRange(const IrProgram& prog, const Src& s);

// Number of live instructions that read each value.
std::vector<int> useCounts(const IrProgram& prog);

} // namespace cgc
