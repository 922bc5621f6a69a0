// The decoded form of a ps.1.0 to 1.3 program. The decoder (ps_decode.cpp) checks the token
// stream once and lowers it to a list of instructions; the executor (ps_execute.cpp) turns that
// into steps, kernels with their operands resolved, and runs them over the kLanes pixels of a
// PixelBlock.
#pragma once

#include "shader_engine.h"

#include <cstdint>
#include <vector>

namespace bwd3d::ps {

constexpr int kTextureRegs = D3DPS_TEXTUREREG_MAX_V1_1;
constexpr int kConstCount = D3DPS_CONSTREG_MAX_V1_1;
// Constant operands of the steps: c0..c7, then those read through a modifier (at most one per
// source of 16 instructions); index * 4 + component fits a byte.
constexpr int kConstOperandSlots = 64;

// Registers as the executor addresses them, each 4 components by kLanes pixels.
enum Slot : uint8_t {
    kR0 = 0, // lives in PixelBlock::out, the program's result
    kR1,
    kT0,                      // t0..t3
    kV0 = kT0 + kTextureRegs, // v0, v1 live in PixelBlock::color
    kV1,
    kScratch0, // results held back for co-issue or swizzle overlap, then copied
    kScratch1,
    kModified0, // sources 0..2 of a step after their modifier (the executor's own)
    kSlotCount = kModified0 + 3
};

enum class Op : uint8_t {
    // Texture addressing: stage = the destination register's number.
    Tex,
    TexCoord,
    TexKill,
    TexBem,
    TexBemL,
    TexReg2Ar,
    TexReg2Gb,
    TexReg2Rgb,
    TexM3x2Pad,
    TexM3x2Tex,
    TexM3x3Pad,
    TexM3x3Tex,
    TexM3x3Spec,
    TexM3x3VSpec,
    TexM3x3,
    TexDp3Tex,
    TexDp3,
    // Arithmetic: results scaled, saturated if asked, and held in [-1, 1].
    Mov,
    Add,
    Sub,
    Mad,
    Mul,
    Dp3,
    Dp4,
    Lrp,
    Cnd,
    Cmp,
    Copy, // a held-back result into its register, unchanged
};

// Source modifiers, applied after the swizzle.
enum class Mod : uint8_t { None, Neg, Bias, BiasNeg, Bx2, Bx2Neg, Comp, X2, X2Neg };

struct Src {
    uint8_t slot = 0;
    bool constant = false; // c[slot] instead of a register slot
    Mod mod = Mod::None;
    uint8_t swizzle[4] = {0, 1, 2, 3};
    uint8_t need = 0; // components, after the swizzle, that the operation reads
};

struct Inst;
struct ExecState;
struct Step;
using StepFn = void (*)(const Step&, ExecState&);

// One entry of the executed form: a kernel chosen for the operation, its sources' kinds and
// scale, with every operand resolved to a component. Register operands are slot * 4 +
// component; constant operands are index * 4 + component into the constants prepared per run.
struct Step {
    StepFn run = nullptr;
    uint16_t inst = 0; // the instruction in Program::code (for the kernels that read it)
    uint8_t dst = 0;
    uint8_t stage = 0;
    uint8_t count = 0;      // components written
    uint8_t comp[4] = {};   // which, in order
    uint8_t src[3][4] = {}; // operand of source k for the j-th written component (dot products:
                            // for component j of the vectors)
    float scale = 1.0f;
    float low = -1.0f;
};

// A constant read through a modifier: c(slot) held in [-1, 1], then the modifier.
struct ConstOperand {
    uint8_t slot;
    Mod mod;
};

struct Inst {
    Op op = Op::Mov;
    uint8_t dst = 0;
    uint8_t mask = 0;
    uint8_t stage = 0; // texture operations: the stage sampled / coordinates read
    uint8_t row = 0;   // matrix pads: which row of the product this one computes
    uint8_t sources = 0;
    float scale = 1.0f; // _x2, _x4, _d2
    float low = -1.0f;  // 0 with _sat
    Src src[3];
};

class Program final : public PixelProgram {
  public:
    void Run(const float (*c)[4], PixelBlock& block, const TextureSampler& sampler) const override;
    // The same result one decoded instruction at a time, without the kernels of `steps`: the
    // reference the kernels are checked against.
    void RunGeneral(const float (*c)[4], PixelBlock& block, const TextureSampler& sampler) const;
    // Lowers `code` into `steps`; the decoder calls it once the program is checked. `wide`:
    // arithmetic kernels eight lanes at a time where the processor has AVX2 (the same bytes as
    // the four-lane ones, which run everywhere else).
    void Compile(bool wide = WideKernelsAvailable());
    static bool WideKernelsAvailable();
    uint32_t StagesSampled() const override { return stagesSampled; }
    bool Discards() const override { return discards; }
    const DWORD* Tokens(size_t* count) const override {
        if (count) *count = tokens.size();
        return tokens.data();
    }

    std::vector<Inst> code;
    std::vector<Step> steps;
    std::vector<ConstOperand> constOperands;
    std::vector<DWORD> tokens;
    float defs[kConstCount][4] = {};
    uint8_t defined = 0;       // bit n: c(n) comes from def
    uint8_t constantsRead = 0; // bit n: some instruction reads c(n)
    // Components (slot * 4 + component) that are read before anything writes them, and those
    // of r0 that nothing writes: all start at zero.
    std::vector<uint8_t> zeroed;
    uint32_t stagesSampled = 0;
    bool preparesValues = true; // a run has constants to clamp or registers to zero (Compile)
    bool discards = false;      // some instruction is texkill
};

} // namespace bwd3d::ps
