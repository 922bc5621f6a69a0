// The register IR: a list of vector instructions in single-assignment form.
// Every instruction defines one value of 1 to 4 lanes; a source names a value
// with a swizzle (for each lane of the reader, the lane of the value it takes)
// and a negation. Lowering builds it, the passes of opt.cpp rewrite it, and a
// code generator per profile turns it into assembly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ast.h"

namespace cgc {

enum class Op {
    Const,   // imm
    Input,   // index: vertex input register (dx8vs), or texture coordinate set / 8 + colour (dx8ps)
    Uniform, // index: uniform id, row: matrix row
    Tex,     // index: sampler uniform id; src0: coordinates
    Mov,
    Add,
    Mul,
    Mad, // src0 * src1 + src2
    Dp3,
    Dp4,
    Min,
    Max,
    Slt,
    Sge,
    Rcp,     // one lane
    Rsq,     // one lane
    Frc,     // one lane: x - floor(x) (dx8vs only, as expp's second lane)
    Lrp,     // src0 * src1 + (1 - src0) * src2 (dx8ps only)
    Cnd,     // lane 0 of src0 > 0.5 ? src1 : src2 (dx8ps only)
    Sat,     // clamp to 0..1 (dx8ps only; dx8vs lowers it to min and max)
    Compose, // lane k of the result is lane src[k].swz[0] of src[k]
    Output,  // index: output register code; src0: value
    // Appended so that the numbering of the ops above stays as it was.
    Exp,        // one lane: 2^x (dx8vs)
    Log,        // one lane: log2 |x| (dx8vs)
    Lit,        // lighting coefficients of (n.l, n.h, -, power) (dx8vs)
    Dst,        // distance vector of src0 (-, d*d, d*d, -) and src1 (-, 1/d, -, 1/d) (dx8vs)
    UniformRel, // row `row` of element src0 (a whole number, times the element's
                // rows) of uniform array `index`, read through a0.x (dx8vs)
    Kill,       // src0: an unchanged texture coordinate input; the pixel is dropped when
                // one of its x, y, z is below 0 (dx8ps texkill)
};

const char* opName(Op op);

struct Src {
    int v = -1;
    uint8_t swz[4] = {0, 1, 2, 3};
    bool neg = false;
    bool operator==(const Src& o) const {
        return v == o.v && neg == o.neg && swz[0] == o.swz[0] && swz[1] == o.swz[1] &&
               swz[2] == o.swz[2] && swz[3] == o.swz[3];
    }
};

struct Inst {
    Op op = Op::Mov;
    int width = 4;
    int nsrc = 0;
    Src src[4];
    float imm[4] = {0, 0, 0, 0};
    int index = 0;
    int row = 0;
    int line = 0;
    bool dead = false;
    // A pixel sum the source stores, and so clamps, on its own.
    bool stored = false;
};

// Output register codes of dx8vs; dx8ps has only kOutColor (r0).
enum OutReg {
    kOutPos = 0,
    kOutD0 = 1,
    kOutD1 = 2,
    kOutT0 = 3,
    kOutPts = 11,
    kOutFog = 12,
    kOutColor = 0
};
// Input codes of dx8ps: texture coordinate sets 0 to 3 are 0 to 3, colours 8 and 9.
enum { kPsInColor0 = 8 };

struct UniformInfo {
    std::string name;
    Type type;
    int line = 0;
    int sampler = -1;  // fixed texture unit from a TEXUNITn semantic or register(sN), else -1
    int fixedReg = -1; // first constant register from register(cN), else -1
    bool used = false; // set after dead-code elimination
    int reg = -1;      // first constant register, or the texture unit of a sampler
};

struct VaryingInfo {
    std::string name; // full name, "IN.position"
    Type type;
    std::string semantic; // the semantic word as written, upper case
    bool input = true;
    int code = 0; // input register (vs), input code (ps), or output register code
    int line = 0;
    bool used = false;
};

struct IrProgram {
    bool pixel = false;
    std::string entry;
    std::vector<Inst> insts;
    std::vector<UniformInfo> uniforms;
    std::vector<VaryingInfo> varyings;
    // Per varying: why the profile cannot read it, or empty. Reported only
    // when the program actually reads the input.
    std::vector<std::string> unavailable;

    // Appends an instruction and returns a source that reads all of its lanes.
    Src add(const Inst& inst) {
        insts.push_back(inst);
        Src s;
        s.v = static_cast<int>(insts.size()) - 1;
        return s;
    }
    // Text form for tests and debugging, one instruction per line.
    std::string dump() const;
};

// The lane of `s` that a reader's lane k takes.
inline Src laneOf(const Src& s, int k) {
    Src r = s;
    r.swz[0] = r.swz[1] = r.swz[2] = r.swz[3] = s.swz[k];
    return r;
}

} // namespace cgc

namespace cgc {

// Evaluates an instruction whose sources are all constants. Returns false
// when an operand is not a constant or the operation is not foldable.
bool foldConstant(const IrProgram& prog, const Inst& inst, float out[4]);

// The value of lane k of a constant source.
float constLane(const IrProgram& prog, const Src& s, int k);

bool isConst(const IrProgram& prog, const Src& s);

} // namespace cgc
