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
    kFrac,
    kFloor,
    kCeil,
    kTrunc,
    kRound,
    kExp,
    kExp2,
    kLog,
    kLog2,
    kLog10,
    kPow,
    kSin,
    kCos,
    kTan,
    kFmod,
    kSign,
    kLit,
    kDst,
    kReflect,
    kAny,
    kAll,
    kSmoothstep,
    kRadians,
    kDegrees,
    kTex2Dproj,
    kTexCUBE,
    kClip,
    kTranspose,
    kSincos,
    kIntrinsicCount
};

// Checks the globals and the function named `entry` with every function it
// calls, directly or not; functions it never reaches are left alone, so a
// file may hold a vertex and a pixel entry side by side. With an empty entry
// every function is checked. Returns false when an error was reported.
bool check(Program& prog, Diagnostics& diag, const std::string& entry = "");

// Gives the members of the entry's varying structs that have no semantic the
// free TEXCOORDn after those the program names, in declaration order: the
// outputs of a vertex program, the inputs of a pixel program. A vertex and a
// pixel entry that share the struct so agree on the registers without naming
// them. Returns false when an error was reported.
bool bindVaryings(Program& prog, Diagnostics& diag, const std::string& entry, bool pixel);

// Whether a value of type `from` may be used where `to` is expected
// (scalar broadcast, vector truncation, numeric base changes).
bool convertible(const Type& from, const Type& to);

} // namespace cgc
