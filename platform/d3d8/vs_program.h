// The decoded form of a vs.1.0/1.1 program. The decoder (vs_decode.cpp) checks the token
// stream once and turns it into this list of fixed-size instructions; the executor
// (vs_execute.cpp) runs each instruction over a batch of vertices held as structure of arrays.
#pragma once

#include "shader_engine.h"

#include <cstdint>
#include <vector>

namespace bwd3d::vs {

// Vertices shaded together: one register component of the batch is one loop. Each
// instruction's dispatch and operand set-up is paid once per batch, so a wide batch pays it
// rarely; 64 lanes keep a batch's registers (about 43 KB) on the stack.
constexpr int kBatch = 64;

// Registers of the batch, each 4 components by kBatch lanes.
enum Slot : uint8_t {
    kTemp0 = 0,                                     // r0..r11
    kInput0 = kTemp0 + D3DVS_TEMPREG_MAX_V1_1,      // v0..v15
    kOutPos = kInput0 + D3DVS_INPUTREG_MAX_V1_1,    // oPos
    kOutColor0 = kOutPos + 1,                       // oD0, oD1
    kOutTex0 = kOutColor0 + 2,                      // oT0..oT7
    kOutFog = kOutTex0 + D3DVS_TCRDOUTREG_MAX_V1_1, // oFog (x)
    kOutPointSize = kOutFog + 1,                    // oPts (x)
    kScratch = kOutPointSize + 1,                   // a macro whose result overlaps its sources
    kSlotCount
};

constexpr int kConstCount = D3DVS_CONSTREG_MAX_V1_1;

enum class Op : uint8_t {
    Mov,
    MovAddress, // mov a0.x: the address register takes floor(x)
    Add,
    Sub,
    Mad,
    Mul,
    Rcp,
    Rsq,
    Dp3,
    Dp4,
    Min,
    Max,
    Slt,
    Sge,
    Exp,
    Log,
    Lit,
    Dst,
    Frc,
    Expp,
    Logp,
};

enum class SrcKind : uint8_t {
    Slot,          // a register of the batch
    Const,         // c[index]
    ConstRelative, // c[a0.x + index]; outside c0..c95 reads (0, 0, 0, 0)
};

struct Src {
    SrcKind kind = SrcKind::Slot;
    uint8_t slot = 0;
    uint16_t index = 0;
    uint8_t swizzle[4] = {0, 1, 2, 3};
    uint8_t need = 0; // components (after the swizzle) the instruction reads
    bool negate = false;
    uint8_t spread = 0; // Const: the register's place in Program::spreadRegs
};

struct Inst {
    Op op = Op::Mov;
    uint8_t dst = 0;  // slot; unused for MovAddress
    uint8_t mask = 0; // write mask, bit n = component n
    uint8_t sources = 0;
    Src src[3];
};

// The registers of one batch: every register component holds kBatch vertices side by side.
struct Batch {
    alignas(64) float reg[kSlotCount][4][kBatch];
    int a0[kBatch];
    // When set, component k of the constant Program::spreadRegs[n] already spread over the
    // lanes: shaders read the same constants batch after batch.
    const float (*spread)[4][kBatch] = nullptr;
};

struct Def {
    int reg;
    float v[4];
};

class Program final : public VertexProgram {
  public:
    void Run(const float (*c)[4], const VertexInput* in, VertexOutput* out,
             int count) const override;
    uint32_t WrittenOutputs() const override { return writtenOutputs; }
    int TexSetCopyOf(int set) const override { return set >= 0 && set < 8 ? texCopyOf[set] : -1; }

    // The constant file the program reads: `c` itself, or `c` (zeros when null) with the def
    // constants put in, built in `merged`.
    const float (*Constants(const float (*c)[4], float (*merged)[4]) const)[4];
    // Runs the code over one batch whose input registers (those in inputsRead) the caller has
    // filled, lanes past the batch's vertices with zeros; the outputs are then in b.reg.
    void RunBatch(const float (*consts)[4], Batch& b) const;
    // Fills out[n] with spreadRegs[n] of consts, for Batch::spread.
    void SpreadConstants(const float (*consts)[4], float (*out)[4][kBatch]) const;
    const DWORD* Tokens(size_t* count) const override {
        if (count) *count = tokens.size();
        return tokens.data();
    }

    std::vector<Inst> code;
    std::vector<DWORD> tokens;
    std::vector<Def> defs;
    // The constant registers the code reads by a fixed index, each once.
    std::vector<uint16_t> spreadRegs;
    uint32_t writtenOutputs = 0;
    uint16_t inputsRead = 0;          // bit n: v(n) is read
    uint8_t written[kSlotCount] = {}; // components each slot receives
    // Output slots the program writes, with the components that reach the caller's record
    // (only x of oFog and oPts).
    struct Output {
        uint8_t slot, mask;
    };
    std::vector<Output> outputs;
    // Components (slot * 4 + component) of temporaries read before anything writes them.
    std::vector<uint8_t> zeroed;
    // Per texture coordinate output: the lowest one written by the same plain copy of the same
    // input, or -1.
    int8_t texCopyOf[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

} // namespace bwd3d::vs
