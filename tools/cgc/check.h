// The type checker: resolves names, gives every expression its type, and
// reports type errors. It only annotates the tree; lowering reads the result.
#pragma once
#include "ast.h"

namespace cgc {

enum Intrinsic {
    kMul,
    kDot,
    kNormalize,
    kLength,
    kLerp,
    kSaturate,
    kMin,
    kMax,
    kAbs,
    kRsqrt,
    kSqrt,
    kClamp,
    kStep,
    kCross,
    kTex2D,
    kDistance,
    kIntrinsicCount
};

// Checks the whole program. Returns false when an error was reported.
bool check(Program& prog, Diagnostics& diag);

// Whether a value of type `from` may be used where `to` is expected
// (scalar broadcast, vector truncation, numeric base changes).
bool convertible(const Type& from, const Type& to);

} // namespace cgc
