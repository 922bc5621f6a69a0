// vs.1.0/1.1 token streams: validation and decoding into the batch program of vs_program.h.
//
// Everything the executor relies on is checked here, once: register types and numbers, write
// masks, the operand count of each opcode, the end token within the caller's bound. The
// executor then runs without a single check of its own.
#include "vs_program.h"

#include <cstring>
#include <string>

namespace bwd3d {
namespace {

using vs::Inst;
using vs::Op;
using vs::Src;
using vs::SrcKind;

// Bits of a parameter token that no vs.1.x operand uses.
constexpr DWORD kDstReserved = 0x0000F800;
// Differs from kDstReserved in bit 13, which in a source selects addressing through a0.x and is
// therefore allowed.
constexpr DWORD kSrcReserved = 0x0000D800;
// Eleven bits can name registers up to 2047, far beyond any register file, so each use has to
// check the number against the limit of its type.
constexpr DWORD kRegNumber = 0x000007FF;

struct OpInfo {
    DWORD opcode;
    Op op; // macros: the operation of each row
    const char* name;
    int sources; // -1: def
    int slots;   // instruction slots the operation takes of the 128
    int rows;    // macros: matrix rows (dp4 or dp3 each), else 0
};

// A macro costs as many slots as it has rows, and def costs none. The Op::Mov given for nop and
// def is a filler: Instruction returns for both before it would use it.
constexpr OpInfo kOps[] = {
    {D3DSIO_NOP, Op::Mov, "nop", 0, 1, 0},    {D3DSIO_MOV, Op::Mov, "mov", 1, 1, 0},
    {D3DSIO_ADD, Op::Add, "add", 2, 1, 0},    {D3DSIO_SUB, Op::Sub, "sub", 2, 1, 0},
    {D3DSIO_MAD, Op::Mad, "mad", 3, 1, 0},    {D3DSIO_MUL, Op::Mul, "mul", 2, 1, 0},
    {D3DSIO_RCP, Op::Rcp, "rcp", 1, 1, 0},    {D3DSIO_RSQ, Op::Rsq, "rsq", 1, 1, 0},
    {D3DSIO_DP3, Op::Dp3, "dp3", 2, 1, 0},    {D3DSIO_DP4, Op::Dp4, "dp4", 2, 1, 0},
    {D3DSIO_MIN, Op::Min, "min", 2, 1, 0},    {D3DSIO_MAX, Op::Max, "max", 2, 1, 0},
    {D3DSIO_SLT, Op::Slt, "slt", 2, 1, 0},    {D3DSIO_SGE, Op::Sge, "sge", 2, 1, 0},
    {D3DSIO_EXP, Op::Exp, "exp", 1, 1, 0},    {D3DSIO_LOG, Op::Log, "log", 1, 1, 0},
    {D3DSIO_LIT, Op::Lit, "lit", 1, 1, 0},    {D3DSIO_DST, Op::Dst, "dst", 2, 1, 0},
    {D3DSIO_FRC, Op::Frc, "frc", 1, 1, 0},    {D3DSIO_EXPP, Op::Expp, "expp", 1, 1, 0},
    {D3DSIO_LOGP, Op::Logp, "logp", 1, 1, 0}, {D3DSIO_M4x4, Op::Dp4, "m4x4", 2, 4, 4},
    {D3DSIO_M4x3, Op::Dp4, "m4x3", 2, 3, 3},  {D3DSIO_M3x4, Op::Dp3, "m3x4", 2, 4, 4},
    {D3DSIO_M3x3, Op::Dp3, "m3x3", 2, 3, 3},  {D3DSIO_M3x2, Op::Dp3, "m3x2", 2, 2, 2},
    {D3DSIO_DEF, Op::Mov, "def", -1, 0, 0},
};

// Null for an opcode outside the table, which Run reports as an error.
const OpInfo* FindOp(DWORD opcode) {
    for (const OpInfo& op : kOps)
        if (op.opcode == opcode) return &op;
    return nullptr;
}

// Which output bit of VertexProgram::WrittenOutputs() a slot stands for.
uint32_t OutputBit(int slot) {
    // Two sets of names meet here: vs::kOut* are slot numbers, the plain kOut* are bits of the
    // output mask.
    if (slot == vs::kOutPos) return kOutPos;
    if (slot == vs::kOutColor0) return kOutDiffuse;
    if (slot == vs::kOutColor0 + 1) return kOutSpecular;
    if (slot == vs::kOutFog) return kOutFog;
    if (slot == vs::kOutPointSize) return kOutPointSize;
    if (slot >= vs::kOutTex0 && slot < vs::kOutTex0 + 8) return kOutTex0 << (slot - vs::kOutTex0);
    // Temporaries and the scratch slot have no bit, so Emit can OR in the result for any
    // destination.
    return 0;
}

// Decodes one stream, once. Run walks the tokens, Instruction checks the operands through
// Destination and Source, and Emit appends to the program while it tracks what has been written so
// far. A failing step sets error and returns false, which every caller passes straight up.
class Decoder {
  public:
    Decoder(const DWORD* tokens, size_t max) : t_(tokens), max_(max) {}
    bool Run(vs::Program* program);
    std::string error;

  private:
    // Returns false so that a check can report and leave in one statement. The position is that of
    // the instruction's first token, not of the faulty operand.
    bool Fail(const std::string& text) {
        error = "vertex shader, token " + std::to_string(at_) + ": " + text;
        return false;
    }
    // Reads go through this bound check, apart from the version token, which Run reads after
    // testing max_.
    bool Next(DWORD* token) {
        if (pos_ >= max_) return false;
        *token = t_[pos_++];
        return true;
    }
    bool Param(DWORD* token, const char* what);
    bool Destination(DWORD token, const OpInfo& op, Inst* inst, bool* address);
    bool Source(DWORD token, Src* src);
    bool Instruction(const OpInfo& op);
    void Emit(Inst inst);

    const DWORD* t_;
    size_t max_;
    // Never passes max_, so max_ - pos_ cannot wrap.
    size_t pos_ = 0;
    size_t at_ = 0; // start of the instruction being decoded, for messages
    int minor_ = 0;
    int slots_ = 0;
    // Per temporary slot, a bit for each component that is read before it is written; Run turns
    // them into the program's zeroed list.
    uint8_t zeroed_[vs::kInput0] = {};
    vs::Program* p_ = nullptr;
};

bool Decoder::Param(DWORD* token, const char* what) {
    if (!Next(token))
        return Fail(std::string("the stream ends inside an instruction (") + what + ")");
    // Operand tokens carry the top bit and instruction tokens do not, so a missing operand shows
    // up here instead of the next instruction being swallowed.
    if (!(*token & D3DSP_PARAM_TOKEN))
        return Fail(std::string("expected a parameter token for the ") + what);
    return true;
}

// For a write to a0 it sets *address and leaves inst->dst alone; the caller must then emit
// Op::MovAddress, which has no destination slot.
bool Decoder::Destination(DWORD token, const OpInfo& op, Inst* inst, bool* address) {
    if (token & kDstReserved) return Fail("reserved bits set in the destination");
    if (token & (D3DSP_DSTMOD_MASK | D3DSP_DSTSHIFT_MASK))
        return Fail("vertex shaders take no result modifiers");
    DWORD type = token & D3DSP_REGTYPE_MASK;
    DWORD n = token & kRegNumber;
    // Moves the mask down to bits 0 to 3, x lowest: a write to .xz becomes 0x5.
    inst->mask = uint8_t((token & D3DSP_WRITEMASK_ALL) >> 16);
    if (!inst->mask) return Fail("empty write mask");
    *address = false;
    switch (type) {
    case D3DSPR_TEMP:
        if (n >= D3DVS_TEMPREG_MAX_V1_1) return Fail("no register r" + std::to_string(n));
        inst->dst = uint8_t(vs::kTemp0 + n);
        return true;
    case D3DSPR_ADDR:
        if (minor_ < 1) return Fail("vs.1.0 has no address register");
        if (n != 0) return Fail("no register a" + std::to_string(n));
        if (op.opcode != D3DSIO_MOV) return Fail("only mov writes the address register");
        if (inst->mask != 1) return Fail("the address register is written as a0.x");
        *address = true;
        return true;
    // Fog and point size take any non-empty mask here; Run later keeps just their x component in
    // the output list.
    case D3DSPR_RASTOUT:
        if (n == D3DSRO_POSITION)
            inst->dst = vs::kOutPos;
        else if (n == D3DSRO_FOG)
            inst->dst = vs::kOutFog;
        else if (n == D3DSRO_POINT_SIZE)
            inst->dst = vs::kOutPointSize;
        else
            return Fail("no rasteriser output " + std::to_string(n));
        return true;
    case D3DSPR_ATTROUT:
        if (n >= D3DVS_ATTROUTREG_MAX_V1_1) return Fail("no register oD" + std::to_string(n));
        inst->dst = uint8_t(vs::kOutColor0 + n);
        return true;
    case D3DSPR_TEXCRDOUT:
        if (n >= D3DVS_TCRDOUTREG_MAX_V1_1) return Fail("no register oT" + std::to_string(n));
        inst->dst = uint8_t(vs::kOutTex0 + n);
        return true;
    // Inputs and constants end up here. That inputs cannot be written is what lets Run treat two
    // movs of the same input as equal wherever they stand in the program.
    default:
        return Fail("this register type cannot be written");
    }
}

bool Decoder::Source(DWORD token, Src* src) {
    if (token & kSrcReserved) return Fail("reserved bits set in a source");
    DWORD mod = token & D3DSP_SRCMOD_MASK;
    if (mod != D3DSPSM_NONE && mod != D3DSPSM_NEG)
        return Fail("vertex shaders negate sources but take no other source modifier");
    src->negate = mod == D3DSPSM_NEG;
    // Two bits per component, x lowest: the field 0xE4 gives 0, 1, 2, 3 (.xyzw), 0x1B gives 3, 2,
    // 1, 0 (.wzyx), and 0x00 repeats x.
    for (int c = 0; c < 4; ++c)
        src->swizzle[c] = uint8_t((token >> (D3DVS_SWIZZLE_SHIFT + 2 * c)) & 3);
    bool relative = (token & D3DVS_ADDRESSMODE_MASK) == D3DVS_ADDRMODE_RELATIVE;
    DWORD type = token & D3DSP_REGTYPE_MASK;
    DWORD n = token & kRegNumber;
    if (relative && type != D3DSPR_CONST) return Fail("only constants are addressed through a0.x");
    switch (type) {
    case D3DSPR_TEMP:
        if (n >= D3DVS_TEMPREG_MAX_V1_1) return Fail("no register r" + std::to_string(n));
        src->kind = SrcKind::Slot;
        src->slot = uint8_t(vs::kTemp0 + n);
        return true;
    case D3DSPR_INPUT:
        if (n >= D3DVS_INPUTREG_MAX_V1_1) return Fail("no register v" + std::to_string(n));
        src->kind = SrcKind::Slot;
        src->slot = uint8_t(vs::kInput0 + n);
        return true;
    case D3DSPR_CONST:
        if (n >= vs::kConstCount) return Fail("no register c" + std::to_string(n));
        if (relative && minor_ < 1) return Fail("vs.1.0 has no address register");
        // With a0.x the index is just the base, and the register really read is known only at run
        // time. Such a source therefore gets no place in spreadRegs.
        src->kind = relative ? SrcKind::ConstRelative : SrcKind::Const;
        src->index = uint16_t(n);
        return true;
    default:
        return Fail("this register type cannot be read");
    }
}

// Decodes everything first, then derives the tables that need the finished code: zeroed
// components, outputs, copied coordinates and spread constants. On failure the program is left
// partly filled and has to be thrown away.
bool Decoder::Run(vs::Program* program) {
    p_ = program;
    if (!t_ || max_ == 0) return Fail("no tokens");
    DWORD version = t_[0];
    if (version != D3DVS_VERSION(1, 0) && version != D3DVS_VERSION(1, 1))
        return Fail("not a vs.1.0 or vs.1.1 version token");
    minor_ = int(D3DSHADER_VERSION_MINOR(version));
    pos_ = 1;
    for (;;) {
        at_ = pos_;
        DWORD token;
        if (!Next(&token)) return Fail("no end token within " + std::to_string(max_) + " tokens");
        if (token == D3DVS_END()) break;
        if (token & D3DSP_PARAM_TOKEN) return Fail("a parameter token where an instruction begins");
        DWORD opcode = token & D3DSI_OPCODE_MASK;
        // Has to come before the reserved-bit test below, because a comment token carries its
        // length in the high bits.
        if (opcode == D3DSIO_COMMENT) {
            DWORD size = (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
            // Compares with what is left rather than adding to pos_, so a huge size cannot
            // overflow the test.
            if (size > max_ - pos_) return Fail("a comment runs past the end of the stream");
            pos_ += size;
            continue;
        }
        if (token & ~D3DSI_OPCODE_MASK) return Fail("reserved bits set in an instruction token");
        const OpInfo* op = FindOp(opcode);
        if (!op) return Fail("instruction " + std::to_string(opcode) + " is not part of vs.1.1");
        if (!Instruction(*op)) return false;
    }
    // Counts the slots of the source program, not the instructions emitted: 33 m4x4 make 132 and
    // fail, while the extra mov of an overlapping macro costs nothing.
    if (slots_ > D3DVS_MAXINSTRUCTIONCOUNT_V1_1)
        return Fail("the program takes " + std::to_string(slots_) +
                    " instruction slots; vs.1.1 has " +
                    std::to_string(D3DVS_MAXINSTRUCTIONCOUNT_V1_1));
    // Packs slot and component into one number: component y of slot 2 becomes 2*4+1 = 9.
    for (int slot = 0; slot < vs::kInput0; ++slot)
        for (int c = 0; c < 4; ++c)
            if (zeroed_[slot] & (1 << c)) program->zeroed.push_back(uint8_t(slot * 4 + c));
    // Stops before vs::kScratch, which macros write but which is no output.
    for (int slot = vs::kOutPos; slot < vs::kScratch; ++slot) {
        bool scalar = slot == vs::kOutFog || slot == vs::kOutPointSize;
        uint8_t mask = uint8_t(program->written[slot] & (scalar ? 0x1 : 0xF));
        if (mask) program->outputs.push_back({uint8_t(slot), mask});
    }
    // Coordinate outputs that are one plain mov of an input each (inputs never change), the
    // same for two of them: a draw may interpolate one and use it for both.
    const vs::Inst* copy[8] = {};
    // The copy pointers lead into program->code, so nothing may be appended to it from here to the
    // end of the pairing loop.
    for (int n = 0; n < 8; ++n) {
        const int slot = vs::kOutTex0 + n;
        int writes = 0;
        for (const vs::Inst& inst : program->code)
            if (inst.op != Op::MovAddress && inst.dst == slot) {
                ++writes;
                copy[n] = &inst;
            }
        const vs::Inst* c = copy[n];
        // For an output nothing wrote, c is null; writes is then 0 and the first test ends the
        // condition before c is used.
        if (writes != 1 || c->op != Op::Mov || c->src[0].kind != SrcKind::Slot ||
            c->src[0].slot < vs::kInput0 || c->src[0].slot >= vs::kOutPos ||
            c->mask != program->written[slot])
            copy[n] = nullptr;
    }
    // Pairs each copy with the lowest earlier match: if oT0, oT1 and oT2 all copy v7 alike,
    // entries 1 and 2 both become 0. The loop relies on texCopyOf being negative until a match is
    // found.
    for (int n = 0; n < 8; ++n)
        for (int m = 0; m < n && copy[n] && program->texCopyOf[n] < 0; ++m) {
            const vs::Inst* a = copy[m];
            const vs::Inst* b = copy[n];
            if (!a || a->mask != b->mask || a->src[0].slot != b->src[0].slot ||
                a->src[0].negate != b->src[0].negate)
                continue;
            bool same = true;
            // Swizzles need to agree only where something is written: under the mask .xy, v7.xyzw
            // and v7.xyyy count as the same.
            for (int k = 0; k < 4; ++k)
                if ((b->mask & (1 << k)) && a->src[0].swizzle[k] != b->src[0].swizzle[k])
                    same = false;
            if (same) program->texCopyOf[n] = int8_t(m);
        }
    // Each constant read by a fixed index gets a place in the table a batch run spreads.
    int place[vs::kConstCount];
    for (int& n : place)
        n = -1;
    // Places are given in order of first use: reads of c4, c10, c4 get places 0, 1, 0 and leave
    // spreadRegs as 4, 10.
    for (vs::Inst& inst : program->code)
        for (int k = 0; k < inst.sources; ++k) {
            vs::Src& src = inst.src[k];
            if (src.kind != SrcKind::Const) continue;
            if (place[src.index] < 0) {
                place[src.index] = int(program->spreadRegs.size());
                program->spreadRegs.push_back(src.index);
            }
            src.spread = uint8_t(place[src.index]);
        }
    // Keeps the tokens from the version up to and including the end token, so the program has its
    // own copy of what the caller passed.
    program->tokens.assign(t_, t_ + pos_);
    return true;
}

// Must be called in program order and after SetNeeds, since need decides which reads count.
// Sources are examined before the destination is marked as written, so an instruction that reads
// the register it first writes still gets a zeroed start.
void Decoder::Emit(Inst inst) {
    for (int k = 0; k < inst.sources; ++k) {
        const Src& s = inst.src[k];
        if (s.kind != SrcKind::Slot) continue;
        for (int c = 0; c < 4; ++c) {
            if (!(s.need & (1 << c))) continue;
            if (s.slot >= vs::kInput0 && s.slot < vs::kOutPos)
                p_->inputsRead |= uint16_t(1u << (s.slot - vs::kInput0));
            // A temporary read before anything wrote it starts every vertex at zero.
            uint8_t bit = uint8_t(1u << s.swizzle[c]);
            // The swizzle maps the position back to the register's component. If just r1.x has
            // been written and a dp3 reads r1 unswizzled, y and z are missing and the bits become
            // 0x6. With no branches in vs.1.x, code order settles this exactly.
            if (s.slot < vs::kInput0 && !(p_->written[s.slot] & bit)) zeroed_[s.slot] |= bit;
        }
    }
    if (inst.op != Op::MovAddress) {
        p_->written[inst.dst] |= inst.mask;
        p_->writtenOutputs |= OutputBit(inst.dst);
    }
    p_->code.push_back(inst);
}

// Components of each source, after its swizzle, that an operation reads.
void SetNeeds(Inst* inst) {
    // Component-wise operations read exactly the components they write, so the write mask is the
    // default; the cases below are those where the result mixes components.
    uint8_t n0 = inst->mask, n1 = inst->mask, n2 = inst->mask;
    switch (inst->op) {
    case Op::Dp3:
        n0 = n1 = 0x7;
        break;
    case Op::Dp4:
        n0 = n1 = 0xF;
        break;
    case Op::Rcp:
    case Op::Rsq:
    case Op::Exp:
    case Op::Log:
    case Op::Expp:
    case Op::Logp:
        // Scalar operations read the last component of the swizzled source: the replicated
        // one when the source names one (r0.x), w otherwise.
        n0 = 0x8;
        break;
    case Op::Lit:
        // lit reads x, y and w and ignores z.
        n0 = 0xB;
        break;
    case Op::Dst:
        // dst multiplies the two y components and takes z from the first source and w from the
        // second.
        n0 = 0x6;
        n1 = 0xA;
        break;
    case Op::MovAddress:
        n0 = 0x1;
        break;
    default:
        break;
    }
    inst->src[0].need = n0;
    inst->src[1].need = n1;
    inst->src[2].need = n2;
}

// Turns one instruction into zero or more emitted ones: nop and def emit nothing, a plain
// operation emits one, and a macro emits one per written row, plus a mov when its operands
// overlap.
bool Decoder::Instruction(const OpInfo& op) {
    if (op.opcode == D3DSIO_NOP) {
        slots_ += op.slots;
        return true;
    }
    DWORD dstToken;
    if (op.opcode == D3DSIO_DEF) {
        if (!Param(&dstToken, "constant")) return false;
        DWORD n = dstToken & kRegNumber;
        if ((dstToken & D3DSP_REGTYPE_MASK) != D3DSPR_CONST || (dstToken & kDstReserved) ||
            n >= vs::kConstCount)
            return Fail("def names a constant register c0..c95");
        vs::Def def{int(n), {}};
        for (float& v : def.v) {
            DWORD bits;
            // Uses Next instead of Param because these are raw floats whose top bit is the sign:
            // 1.0 would fail the parameter test.
            if (!Next(&bits)) return Fail("the stream ends inside def");
            std::memcpy(&v, &bits, sizeof v);
        }
        p_->defs.push_back(def);
        return true;
    }
    Inst inst;
    bool address = false;
    if (!Param(&dstToken, "destination") || !Destination(dstToken, op, &inst, &address))
        return false;
    inst.sources = uint8_t(op.sources);
    for (int k = 0; k < op.sources; ++k) {
        DWORD token;
        if (!Param(&token, "source") || !Source(token, &inst.src[k])) return false;
    }
    slots_ += op.slots;

    if (op.rows == 0) {
        // A mov to a0 becomes an operation of its own, before SetNeeds, because it reads x alone
        // and Emit must not record a destination slot for it.
        inst.op = address ? Op::MovAddress : op.op;
        SetNeeds(&inst);
        Emit(inst);
        return true;
    }

    // A macro: one dp4 or dp3 per row of the matrix in src1, rows in consecutive registers.
    const Src& matrix = inst.src[1];
    int last = 0;
    if (matrix.kind == SrcKind::Slot) {
        int base = matrix.slot >= vs::kInput0 ? vs::kInput0 : vs::kTemp0;
        int size = base == vs::kInput0 ? D3DVS_INPUTREG_MAX_V1_1 : D3DVS_TEMPREG_MAX_V1_1;
        // Counts from the start of the register's own file, since temporaries and inputs share one
        // slot numbering: m4x4 with v13 gives 13+4-1 = 16, past v15, and fails.
        last = matrix.slot - base + op.rows - 1;
        if (last >= size) return Fail(std::string(op.name) + " reads rows past the last register");
    } else if (matrix.kind == SrcKind::Const) {
        last = matrix.index + op.rows - 1;
        // m4x4 may start at c92 (last row c95) but not at c93. A base relative to a0.x matches
        // neither branch, as its rows are unknown here.
        if (last >= vs::kConstCount)
            return Fail(std::string(op.name) + " reads rows past c" +
                        std::to_string(vs::kConstCount - 1));
    }
    // Row n yields component n, so the mask is cut to the rows there are: m4x3 into .xyzw writes
    // .xyz and leaves w untouched.
    uint8_t rowsMask = uint8_t((1u << op.rows) - 1);
    uint8_t mask = inst.mask & rowsMask;
    if (!mask) return Fail(std::string(op.name) + " writes none of the components it computes");
    // The rows are written one by one; when the destination is also read, they gather in a
    // scratch register first so that every row sees the original operands.
    bool overlaps = false;
    // In m4x4 r0, r0, c0 the first row would overwrite r0.x before the second row reads it.
    if (inst.src[0].kind == SrcKind::Slot && inst.src[0].slot == inst.dst) overlaps = true;
    // The same danger when the destination is one of the matrix rows, such as r2 with a matrix in
    // r1 to r3.
    if (matrix.kind == SrcKind::Slot && inst.dst >= matrix.slot && inst.dst < matrix.slot + op.rows)
        overlaps = true;
    uint8_t target = overlaps ? uint8_t(vs::kScratch) : inst.dst;
    for (int row = 0; row < op.rows; ++row) {
        if (!(mask & (1 << row))) continue;
        Inst dp;
        dp.op = op.op;
        dp.dst = target;
        dp.mask = uint8_t(1u << row);
        dp.sources = 2;
        dp.src[0] = inst.src[0];
        dp.src[1] = matrix;
        if (matrix.kind == SrcKind::Slot)
            dp.src[1].slot = uint8_t(matrix.slot + row);
        else
            dp.src[1].index = uint16_t(matrix.index + row);
        SetNeeds(&dp);
        Emit(dp);
    }
    // Copies with the same mask the rows used, so it reads just the scratch components this macro
    // has written. It must follow the last row.
    if (overlaps) {
        Inst mov;
        mov.op = Op::Mov;
        mov.dst = inst.dst;
        mov.mask = mask;
        mov.sources = 1;
        mov.src[0].kind = SrcKind::Slot;
        mov.src[0].slot = vs::kScratch;
        SetNeeds(&mov);
        Emit(mov);
    }
    return true;
}

} // namespace

// Returns null on failure and drops the partly decoded program. The message is stored only if the
// caller passed a string, which is left untouched on success.
std::unique_ptr<VertexProgram> CreateVertexProgram(const DWORD* tokens, size_t maxTokens,
                                                   std::string* error) {
    auto program = std::make_unique<vs::Program>();
    Decoder decoder(tokens, maxTokens);
    if (!decoder.Run(program.get())) {
        if (error) *error = decoder.error;
        return nullptr;
    }
    return program;
}

} // namespace bwd3d
