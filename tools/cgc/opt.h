// Optimisation passes over the register IR: copy propagation, constant
// folding, algebraic simplification, multiply-add fusion, common
// subexpressions and dead-code elimination, repeated until nothing changes.
#pragma once
#include "ir.h"

namespace cgc {

void optimize(IrProgram& prog);

// How many lanes of source `k` an instruction reads.
int usedLanes(const Inst& inst, int k);

// Number of live instructions that read each value.
std::vector<int> useCounts(const IrProgram& prog);

} // namespace cgc
