// ps.1.0 to 1.3 token streams: validation and lowering into the block program of ps_program.h.
//
// The rules of these versions are checked here, once: texture instructions first, each
// texture register written by at most one of them, the texm3x2 / texm3x3 sequences complete,
// 4 texture and 8 arithmetic slots (a co-issued pair takes one), registers and modifiers that
// exist in the version. Co-issue and swizzles that read what the same instruction writes are
// resolved here as well, with a held-back result, so the executor never has to look.
#include "ps_program.h"

#include <cstring>
#include <string>

namespace bwd3d {
namespace {

using ps::Inst;
using ps::Mod;
using ps::Op;
using ps::Src;

// Bits 11 to 15 of a parameter token, which must be zero here; the register number takes the
// eleven bits below them.
constexpr DWORD kReserved = 0x0000F800;
constexpr DWORD kRegNumber = 0x000007FF;
constexpr int kMaxArithmetic = 8;
constexpr int kMaxTexture = 4;

// Selects the branch of Decoder::Run that handles an instruction, and so which parameters are read
// after its token.
enum class Kind { Arithmetic, Texture, Nop, Def, Unsupported };

// One row of the instruction table. The source count leaves out the destination; the name is used
// in error messages.
struct OpInfo {
    DWORD opcode;
    Op op;
    const char* name;
    Kind kind;
    int sources;
    int minor; // first ps.1.x that has it
};

// Nop, Def and Unsupported rows hold Op::Mov only to fill the field, since Run never emits an
// instruction from them. A minor of 2 makes dp4 fail in a ps.1.1 stream.
constexpr OpInfo kOps[] = {
    {D3DSIO_NOP, Op::Mov, "nop", Kind::Nop, 0, 0},
    {D3DSIO_MOV, Op::Mov, "mov", Kind::Arithmetic, 1, 0},
    {D3DSIO_ADD, Op::Add, "add", Kind::Arithmetic, 2, 0},
    {D3DSIO_SUB, Op::Sub, "sub", Kind::Arithmetic, 2, 0},
    {D3DSIO_MAD, Op::Mad, "mad", Kind::Arithmetic, 3, 0},
    {D3DSIO_MUL, Op::Mul, "mul", Kind::Arithmetic, 2, 0},
    {D3DSIO_DP3, Op::Dp3, "dp3", Kind::Arithmetic, 2, 0},
    {D3DSIO_DP4, Op::Dp4, "dp4", Kind::Arithmetic, 2, 2},
    {D3DSIO_LRP, Op::Lrp, "lrp", Kind::Arithmetic, 3, 0},
    {D3DSIO_CND, Op::Cnd, "cnd", Kind::Arithmetic, 3, 0},
    {D3DSIO_CMP, Op::Cmp, "cmp", Kind::Arithmetic, 3, 2},
    {D3DSIO_TEX, Op::Tex, "tex", Kind::Texture, 0, 0},
    {D3DSIO_TEXCOORD, Op::TexCoord, "texcoord", Kind::Texture, 0, 0},
    {D3DSIO_TEXKILL, Op::TexKill, "texkill", Kind::Texture, 0, 0},
    {D3DSIO_TEXBEM, Op::TexBem, "texbem", Kind::Texture, 1, 0},
    {D3DSIO_TEXBEML, Op::TexBemL, "texbeml", Kind::Texture, 1, 0},
    {D3DSIO_TEXREG2AR, Op::TexReg2Ar, "texreg2ar", Kind::Texture, 1, 0},
    {D3DSIO_TEXREG2GB, Op::TexReg2Gb, "texreg2gb", Kind::Texture, 1, 0},
    {D3DSIO_TEXREG2RGB, Op::TexReg2Rgb, "texreg2rgb", Kind::Texture, 1, 2},
    {D3DSIO_TEXM3x2PAD, Op::TexM3x2Pad, "texm3x2pad", Kind::Texture, 1, 0},
    {D3DSIO_TEXM3x2TEX, Op::TexM3x2Tex, "texm3x2tex", Kind::Texture, 1, 0},
    {D3DSIO_TEXM3x3PAD, Op::TexM3x3Pad, "texm3x3pad", Kind::Texture, 1, 0},
    {D3DSIO_TEXM3x3TEX, Op::TexM3x3Tex, "texm3x3tex", Kind::Texture, 1, 0},
    {D3DSIO_TEXM3x3SPEC, Op::TexM3x3Spec, "texm3x3spec", Kind::Texture, 2, 0},
    {D3DSIO_TEXM3x3VSPEC, Op::TexM3x3VSpec, "texm3x3vspec", Kind::Texture, 1, 0},
    {D3DSIO_TEXM3x3, Op::TexM3x3, "texm3x3", Kind::Texture, 1, 2},
    {D3DSIO_TEXDP3TEX, Op::TexDp3Tex, "texdp3tex", Kind::Texture, 1, 2},
    {D3DSIO_TEXDP3, Op::TexDp3, "texdp3", Kind::Texture, 1, 2},
    // Replacing the pixel's depth needs a depth path out of the pixel program that this
    // device does not have; texm3x3diff was never exposed to applications.
    {D3DSIO_TEXM3x2DEPTH, Op::Mov, "texm3x2depth", Kind::Unsupported, 1, 3},
    {D3DSIO_TEXM3x3DIFF, Op::Mov, "texm3x3diff", Kind::Unsupported, 1, 0},
    {D3DSIO_DEF, Op::Mov, "def", Kind::Def, 0, 0},
};

const OpInfo* FindOp(DWORD opcode) {
    for (const OpInfo& op : kOps)
        if (op.opcode == opcode) return &op;
    return nullptr;
}

// Tells which operations look up the texture of their own stage, for stagesSampled. The pads,
// texcoord, texkill, texm3x3 and texdp3 work on coordinates or registers alone and are left out.
bool Samples(Op op) {
    switch (op) {
    case Op::Tex:
    case Op::TexBem:
    case Op::TexBemL:
    case Op::TexReg2Ar:
    case Op::TexReg2Gb:
    case Op::TexReg2Rgb:
    case Op::TexM3x2Tex:
    case Op::TexM3x3Tex:
    case Op::TexM3x3Spec:
    case Op::TexM3x3VSpec:
    case Op::TexDp3Tex:
        return true;
    default:
        return false;
    }
}

// Components, after the swizzle, that source k of an operation reads.
uint8_t Needs(const Inst& in, int k) {
    // Bit 0 stands for r and bit 3 for a, so 0x9 is r and a, and 0x6 is g and b. The masks feed
    // ReadsResultOf and FindZeroedRegisters: a missing bit there would hide a dependency or leave
    // a register without its zero.
    switch (in.op) {
    case Op::Dp3:
        return 0x7;
    case Op::Dp4:
        return 0xF;
    case Op::TexBem:
    case Op::TexReg2Rgb: // sampled in two dimensions: r and g
        return 0x3;
    case Op::TexReg2Ar:
        return 0x9;
    case Op::TexReg2Gb:
        return 0x6;
    case Op::TexBemL:
    case Op::TexM3x2Pad:
    case Op::TexM3x2Tex:
    case Op::TexM3x3Pad:
    case Op::TexM3x3Tex:
    case Op::TexM3x3Spec:
    case Op::TexM3x3VSpec:
    case Op::TexM3x3:
    case Op::TexDp3Tex:
    case Op::TexDp3:
        return 0x7;
    default:
        // Componentwise operations read just the components they write: with a mask of rgb, the
        // fourth component of each source does not matter.
        return k < in.sources ? in.mask : 0;
    }
}

// True when writing the components in order would change a component that a later one of the
// same instruction still reads straight from the register.
bool ReadsOwnResult(const Inst& in) {
    if (in.op == Op::Dp3 || in.op == Op::Dp4) return false; // the sum comes before any write
    for (int k = 0; k < in.sources; ++k) {
        const Src& s = in.src[k];
        // Only an unmodified source counts as read straight from the register; constants and other
        // registers cannot be changed by this write.
        if (s.constant || s.slot != in.dst || s.mod != Mod::None) continue;
        for (int c = 0; c < 4; ++c) {
            if (!(in.mask & (1 << c))) continue;
            // Only later components matter. In add r0, r0.b, c0 the new b would be read for a, so
            // the result must be held; with a mask of rgb, r and g have read b before it changes
            // and nothing is held.
            for (int later = c + 1; later < 4; ++later)
                if ((in.mask & (1 << later)) && s.swizzle[later] == c) return true;
        }
    }
    return false;
}

// True when `reader` reads a component that `writer` writes.
bool ReadsResultOf(const Inst& reader, const Inst& writer) {
    for (int k = 0; k < reader.sources; ++k) {
        const Src& s = reader.src[k];
        if (s.constant || s.slot != writer.dst) continue;
        // The need mask counts positions after the swizzle, so each is mapped back to a register
        // component before it is compared with the writer's mask: position a with swizzle b tests
        // the writer's b.
        for (int c = 0; c < 4; ++c)
            if ((s.need & (1 << c)) && (writer.mask & (1 << s.swizzle[c]))) return true;
    }
    return false;
}

// Decodes one stream and serves for one Run, as its counters are not reset. Texture instructions
// are emitted at once, whereas an arithmetic one waits in pendingInst_ until the next instruction
// shows whether the two form a pair.
class Decoder {
  public:
    Decoder(const DWORD* tokens, size_t max) : t_(tokens), max_(max) {}
    bool Run(ps::Program* program);
    std::string error;

  private:
    // Reports the token where the current instruction begins, not the offending parameter, and
    // returns false so that callers can return it directly.
    bool Fail(const std::string& text) {
        error = "pixel shader, token " + std::to_string(at_) + ": " + text;
        return false;
    }
    // Keeps pos_ at or below max_, which the comment skipping in Run relies on; at the end of the
    // stream the output is left untouched.
    bool Next(DWORD* token) {
        if (pos_ >= max_) return false;
        *token = t_[pos_++];
        return true;
    }
    bool Param(DWORD* token, const char* what);
    bool ArithmeticDestination(DWORD token, Inst* inst);
    bool TextureDestination(DWORD token, const OpInfo& op, Inst* inst);
    bool Source(DWORD token, Src* src);
    bool Define();
    bool Texture(const OpInfo& op);
    bool Arithmetic(const OpInfo& op, bool coissue);
    bool MatrixStep(const OpInfo& op, const Inst& inst, int source);
    void Flush();
    void Emit(Inst inst, bool heldBack, uint8_t scratch);
    void EmitCopy(const Inst& of, uint8_t scratch, uint8_t mask);
    void FindZeroedRegisters();

    // Borrowed from the caller and read until Run returns; max_ is only an upper limit, the end
    // token marking the real length.
    const DWORD* t_;
    size_t max_;
    size_t pos_ = 0;
    size_t at_ = 0;
    int minor_ = 0;
    ps::Program* p_ = nullptr;

    int textureCount_ = 0;
    int arithmeticCount_ = 0;
    bool arithmeticSeen_ = false;
    // Bit n for t(n). Pads claim their register here too, although they write no components.
    uint8_t textureWritten_ = 0;
    // An unfinished texm3x2 / texm3x3 sequence: 2 or 3 rows, the next register, the source.
    int matrixRows_ = 0;
    // Rows accepted so far in the open sequence; these three fields mean something only while
    // matrixRows_ is not 0.
    int matrixDone_ = 0;
    int matrixNext_ = 0;
    int matrixSource_ = 0;
    // The last arithmetic instruction, held until we know whether one is co-issued with it.
    bool pending_ = false;
    Inst pendingInst_;
};

// Parameter tokens have their top bit set, so an instruction with too few operands is caught here
// instead of taking the next instruction as one.
bool Decoder::Param(DWORD* token, const char* what) {
    if (!Next(token))
        return Fail(std::string("the stream ends inside an instruction (") + what + ")");
    if (!(*token & D3DSP_PARAM_TOKEN))
        return Fail(std::string("expected a parameter token for the ") + what);
    return true;
}

bool Decoder::ArithmeticDestination(DWORD token, Inst* inst) {
    if (token & kReserved) return Fail("reserved bits set in the destination");
    DWORD type = token & D3DSP_REGTYPE_MASK;
    DWORD n = token & kRegNumber;
    if (type == D3DSPR_TEMP && n < D3DPS_TEMPREG_MAX_V1_1)
        inst->dst = uint8_t(ps::kR0 + n);
    else if (type == D3DSPR_TEXTURE && n < D3DPS_TEXTUREREG_MAX_V1_1)
        inst->dst = uint8_t(ps::kT0 + n);
    else
        return Fail("arithmetic results go to r0, r1 or t0..t3");
    // Moves the write mask down to bits 0 to 3, r to a, the form that the need masks and the
    // dependency checks use.
    inst->mask = uint8_t((token & D3DSP_WRITEMASK_ALL) >> 16);
    if (!inst->mask) return Fail("empty write mask");
    DWORD mod = token & D3DSP_DSTMOD_MASK;
    if (mod != D3DSPDM_NONE && mod != D3DSPDM_SATURATE) return Fail("unknown result modifier");
    // The lower end of the range the result is held in; the upper end is 1 either way.
    inst->low = mod == D3DSPDM_SATURATE ? 0.0f : -1.0f;
    // The field is a signed four-bit power of two, so 15 means -1, a halving. A shift of 3, times
    // eight, is refused with the rest.
    switch ((token & D3DSP_DSTSHIFT_MASK) >> D3DSP_DSTSHIFT_SHIFT) {
    case 0:
        inst->scale = 1.0f;
        break;
    case 1:
        inst->scale = 2.0f;
        break;
    case 2:
        inst->scale = 4.0f;
        break;
    case 15:
        inst->scale = 0.5f;
        break;
    default:
        return Fail("ps.1.x scales results by _x2, _x4 or _d2 only");
    }
    return true;
}

bool Decoder::TextureDestination(DWORD token, const OpInfo& op, Inst* inst) {
    if (token & kReserved) return Fail("reserved bits set in the destination");
    DWORD n = token & kRegNumber;
    if ((token & D3DSP_REGTYPE_MASK) != D3DSPR_TEXTURE || n >= D3DPS_TEXTUREREG_MAX_V1_1)
        return Fail(std::string(op.name) + " writes a texture register t0..t3");
    if ((token & D3DSP_WRITEMASK_ALL) != D3DSP_WRITEMASK_ALL ||
        (token & (D3DSP_DSTMOD_MASK | D3DSP_DSTSHIFT_MASK)))
        return Fail(std::string(op.name) + " takes no write mask or modifier");
    inst->dst = uint8_t(ps::kT0 + n);
    // The register number is also the texture stage: an instruction writing t2 works with stage 2.
    inst->stage = uint8_t(n);
    inst->mask = 0xF;
    return true;
}

bool Decoder::Source(DWORD token, Src* src) {
    // The addressing bit lies within kReserved, so it is tested first to get its own message.
    if (token & D3DVS_ADDRESSMODE_MASK) return Fail("pixel shaders have no relative addressing");
    if (token & kReserved) return Fail("reserved bits set in a source");
    DWORD type = token & D3DSP_REGTYPE_MASK;
    DWORD n = token & kRegNumber;
    src->constant = false;
    if (type == D3DSPR_TEMP && n < D3DPS_TEMPREG_MAX_V1_1)
        src->slot = uint8_t(ps::kR0 + n);
    else if (type == D3DSPR_INPUT && n < D3DPS_INPUTREG_MAX_V1_1)
        src->slot = uint8_t(ps::kV0 + n);
    else if (type == D3DSPR_TEXTURE && n < D3DPS_TEXTUREREG_MAX_V1_1)
        src->slot = uint8_t(ps::kT0 + n);
    else if (type == D3DSPR_CONST && n < D3DPS_CONSTREG_MAX_V1_1) {
        // Constants are numbered separately from the register slots, so code that compares slots
        // has to look at the constant flag first.
        src->slot = uint8_t(n);
        src->constant = true;
    } else
        return Fail("sources are r0, r1, v0, v1, c0..c7 or t0..t3");
    // Two bits for each component, r lowest: a swizzle byte of 0xE4 gives 0, 1, 2, 3, and 0xFF
    // repeats alpha four times.
    for (int c = 0; c < 4; ++c)
        src->swizzle[c] = uint8_t((token >> (D3DSP_SWIZZLE_SHIFT + 2 * c)) & 3);
    switch (token & D3DSP_SRCMOD_MASK) {
    case D3DSPSM_NONE:
        src->mod = Mod::None;
        break;
    case D3DSPSM_NEG:
        src->mod = Mod::Neg;
        break;
    case D3DSPSM_BIAS:
        src->mod = Mod::Bias;
        break;
    case D3DSPSM_BIASNEG:
        src->mod = Mod::BiasNeg;
        break;
    case D3DSPSM_SIGN:
        src->mod = Mod::Bx2;
        break;
    case D3DSPSM_SIGNNEG:
        src->mod = Mod::Bx2Neg;
        break;
    case D3DSPSM_COMP:
        src->mod = Mod::Comp;
        break;
    case D3DSPSM_X2:
        src->mod = Mod::X2;
        break;
    case D3DSPSM_X2NEG:
        src->mod = Mod::X2Neg;
        break;
    default:
        return Fail("source modifier not available in ps.1.x");
    }
    return true;
}

bool Decoder::Define() {
    DWORD token;
    if (!Param(&token, "constant")) return false;
    DWORD n = token & kRegNumber;
    if ((token & D3DSP_REGTYPE_MASK) != D3DSPR_CONST || (token & kReserved) ||
        n >= D3DPS_CONSTREG_MAX_V1_1)
        return Fail("def names a constant register c0..c7");
    for (float& v : p_->defs[n]) {
        DWORD bits;
        // The four values are raw float bits, so Param cannot read them: 1.0 is 0x3F800000, whose
        // top bit is clear.
        if (!Next(&bits)) return Fail("the stream ends inside def");
        std::memcpy(&v, &bits, sizeof v);
    }
    // Marks the constant so that its def value replaces the caller's; a second def of the same
    // register overwrites the first.
    p_->defined |= uint8_t(1u << n);
    return true;
}

// Keeps texm3x2pad/texm3x2tex and texm3x3pad/texm3x3pad/texm3x3* in their fixed shape: rows in
// consecutive registers, all reading the same source.
bool Decoder::MatrixStep(const OpInfo& op, const Inst& inst, int source) {
    int reg = inst.dst - ps::kT0;
    bool pad = op.op == Op::TexM3x2Pad || op.op == Op::TexM3x3Pad;
    int rows = op.op == Op::TexM3x2Pad || op.op == Op::TexM3x2Tex ? 2 : 3;
    // No sequence is open, so only a pad may come, and it fixes the row count, the source and the
    // register of the next row. A texm3x3 sequence begun at t2 cannot finish, as its last row
    // would need t4.
    if (matrixRows_ == 0) {
        if (!pad)
            return Fail(std::string(op.name) + " must follow its texm3x" + std::to_string(rows) +
                        "pad instructions");
        matrixRows_ = rows;
        matrixDone_ = 1;
        matrixNext_ = reg + 1;
        matrixSource_ = source;
        return true;
    }
    // A pad is accepted only while another row must follow it, and the closing instruction only as
    // the last row. With three rows and two done, a third pad fails and texm3x3tex passes.
    if (matrixRows_ != rows || reg != matrixNext_ || source != matrixSource_ ||
        (pad && matrixDone_ + 1 >= rows) || (!pad && matrixDone_ + 1 != rows))
        return Fail(std::string(op.name) + " does not continue the texm3x" +
                    std::to_string(matrixRows_) + " sequence (next register t" +
                    std::to_string(matrixNext_) + ", same source)");
    ++matrixDone_;
    ++matrixNext_;
    // The last row closes the sequence, which lets other instructions follow and tells Texture
    // that this was the final one.
    if (matrixDone_ == rows) matrixRows_ = 0;
    return true;
}

bool Decoder::Texture(const OpInfo& op) {
    if (arithmeticSeen_)
        return Fail(std::string(op.name) + ": texture instructions come before arithmetic ones");
    if (++textureCount_ > kMaxTexture)
        return Fail("more than " + std::to_string(kMaxTexture) + " texture instructions");
    Inst inst;
    inst.op = op.op;
    DWORD token;
    if (!Param(&token, "destination") || !TextureDestination(token, op, &inst)) return false;
    inst.sources = uint8_t(op.sources);
    for (int k = 0; k < op.sources; ++k)
        if (!Param(&token, "source") || !Source(token, &inst.src[k])) return false;
    int reg = inst.dst - ps::kT0;
    if (op.sources > 0) {
        const Src& s = inst.src[0];
        // The source must come from a lower-numbered register, so an instruction with a source
        // cannot write t0. It need not have been written: FindZeroedRegisters makes such a
        // register start at zero.
        if (s.constant || s.slot < ps::kT0 || s.slot >= ps::kT0 + ps::kTextureRegs ||
            s.slot - ps::kT0 >= reg)
            return Fail(std::string(op.name) + " t" + std::to_string(reg) +
                        " reads a texture register of an earlier stage");
        if (op.op == Op::TexM3x3Spec && !inst.src[1].constant)
            return Fail("texm3x3spec takes the eye vector from a constant register");
    }
    // Relies on the matrix operations standing together in Op, from TexM3x2Pad to TexM3x3; an
    // operation added between them would be taken for a matrix row.
    bool matrix = op.op >= Op::TexM3x2Pad && op.op <= Op::TexM3x3;
    if (matrix) {
        if (!MatrixStep(op, inst, inst.src[0].slot)) return false;
        // Pads get rows 0 and 1. The closing instruction stores 0, since MatrixStep has just
        // cleared matrixRows_.
        inst.row = uint8_t(matrixRows_ ? matrixDone_ - 1 : 0);
    } else if (matrixRows_) {
        return Fail(std::string(op.name) + " interrupts a texm3x" + std::to_string(matrixRows_) +
                    " sequence");
    }
    bool writes = op.op != Op::TexKill && op.op != Op::TexM3x2Pad && op.op != Op::TexM3x3Pad;
    // texkill only reads its register, so it may name one that another texture instruction writes.
    if (op.op != Op::TexKill) {
        if (textureWritten_ & (1u << reg))
            return Fail(std::string(1, 't') + std::to_string(reg) +
                        " is written by two texture instructions");
        textureWritten_ |= uint8_t(1u << reg);
    }
    // With an empty mask, pads and texkill do not count as writers when FindZeroedRegisters looks
    // for components read too early.
    if (!writes) inst.mask = 0;
    for (int k = 0; k < inst.sources; ++k)
        inst.src[k].need = Needs(inst, k);
    if (Samples(inst.op)) p_->stagesSampled |= 1u << inst.stage;
    if (inst.op == Op::TexKill) p_->discards = true;
    // No Flush is needed first: arithmeticSeen_ has already ruled out a waiting arithmetic
    // instruction.
    p_->code.push_back(inst);
    return true;
}

// A held-back result goes to the scratch register instead of its destination; the caller must
// follow it with EmitCopy, or the result is lost.
void Decoder::Emit(Inst inst, bool heldBack, uint8_t scratch) {
    if (heldBack) inst.dst = scratch;
    p_->code.push_back(inst);
}

// Moves a held-back result to its real destination. Op::Copy is used rather than Mov because scale
// and clamp were applied when the scratch register was written. An empty mask emits nothing.
void Decoder::EmitCopy(const Inst& of, uint8_t scratch, uint8_t mask) {
    if (!mask) return;
    Inst copy;
    copy.op = Op::Copy;
    copy.dst = of.dst;
    copy.mask = mask;
    copy.sources = 1;
    copy.src[0].slot = scratch;
    copy.src[0].need = mask;
    p_->code.push_back(copy);
}

// Emits the waiting instruction as one that has no partner, through scratch when it would
// overwrite its own sources. Does nothing when none waits, so it can be called at every boundary.
void Decoder::Flush() {
    if (!pending_) return;
    pending_ = false;
    bool held = ReadsOwnResult(pendingInst_);
    Emit(pendingInst_, held, ps::kScratch0);
    if (held) EmitCopy(pendingInst_, ps::kScratch0, pendingInst_.mask);
}

bool Decoder::Arithmetic(const OpInfo& op, bool coissue) {
    if (matrixRows_)
        return Fail(std::string(op.name) + " interrupts a texm3x" + std::to_string(matrixRows_) +
                    " sequence");
    arithmeticSeen_ = true;
    Inst inst;
    inst.op = op.op;
    DWORD token;
    if (!Param(&token, "destination") || !ArithmeticDestination(token, &inst)) return false;
    inst.sources = uint8_t(op.sources);
    for (int k = 0; k < op.sources; ++k)
        if (!Param(&token, "source") || !Source(token, &inst.src[k])) return false;
    if (inst.op == Op::Cnd) {
        // ps.1.1 to 1.3 decide on the alpha of the condition (r0.a) for every component.
        uint8_t alpha = inst.src[0].swizzle[3];
        for (uint8_t& s : inst.src[0].swizzle)
            s = alpha;
    }
    // Comes after the destination is decoded, because Needs takes the write mask for componentwise
    // operations.
    for (int k = 0; k < inst.sources; ++k)
        inst.src[k].need = Needs(inst, k);

    if (!coissue) {
        Flush();
        // Only the first half of a pair reaches this count, which is how a pair takes one slot.
        if (++arithmeticCount_ > kMaxArithmetic)
            return Fail("more than " + std::to_string(kMaxArithmetic) + " arithmetic instructions");
        pending_ = true;
        pendingInst_ = inst;
        return true;
    }
    // Nothing waits after a completed pair, a nop or a def, so a third co-issued instruction, or
    // one cut off from its partner, is refused here.
    if (!pending_) return Fail("a co-issued instruction must follow an arithmetic instruction");
    pending_ = false;
    // Both halves read their sources before either writes.
    const Inst& first = pendingInst_;
    // For mul r0.rgb, r0, v0 paired with mov r0.a, r0.b, the second half needs the old b. The mul
    // goes to scratch, the mov writes r0.a directly, and the copy then sets r0.rgb.
    bool holdFirst = ReadsOwnResult(first) || ReadsResultOf(inst, first);
    bool holdSecond = ReadsOwnResult(inst);
    Emit(first, holdFirst, ps::kScratch0);
    Emit(inst, holdSecond, ps::kScratch1);
    // The copy comes after the second half has written, so components both halves write are left
    // out of it; otherwise the first half's value would replace the second's.
    if (holdFirst)
        EmitCopy(first, ps::kScratch0,
                 uint8_t(first.mask & ~(inst.dst == first.dst ? inst.mask : 0)));
    if (holdSecond) EmitCopy(inst, ps::kScratch1, inst.mask);
    return true;
}

// Registers whose components are read before anything writes them start at zero; so do the
// components of r0 that the program never writes, since r0 is the result.
void Decoder::FindZeroedRegisters() {
    uint8_t written[ps::kSlotCount] = {};
    uint8_t zeroed[ps::kSlotCount] = {};
    // The colour registers are filled from the inputs before the program runs and so count as
    // written.
    written[ps::kV0] = written[ps::kV1] = 0xF;
    // Walks the emitted code, scratch copies included, in execution order. Sources are checked
    // before the destination is marked, so an instruction that reads its own destination still
    // counts as reading it early.
    for (const Inst& in : p_->code) {
        for (int k = 0; k < in.sources; ++k) {
            const Src& s = in.src[k];
            if (s.constant) {
                p_->constantsRead |= uint8_t(1u << s.slot);
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                uint8_t bit = uint8_t(1u << s.swizzle[c]);
                if ((s.need & (1 << c)) && !(written[s.slot] & bit)) zeroed[s.slot] |= bit;
            }
        }
        written[in.dst] |= in.mask;
    }
    // Covers a program that writes only r0.rgb: its alpha is then 0 instead of undefined.
    zeroed[ps::kR0] |= uint8_t(~written[ps::kR0] & 0xF);
    // Each entry packs slot and component as slot * 4 + component: alpha of slot 2 is 11, which
    // readers split again with >> 2 and & 3.
    for (int slot = 0; slot < ps::kSlotCount; ++slot)
        for (int c = 0; c < 4; ++c)
            if (zeroed[slot] & (1 << c)) p_->zeroed.push_back(uint8_t(slot * 4 + c));
}

// Fills the program as it goes, so after a failure it is incomplete and must be discarded.
bool Decoder::Run(ps::Program* program) {
    p_ = program;
    if (!t_ || max_ == 0) return Fail("no tokens");
    DWORD version = t_[0];
    // The mask drops the minor number, which is then checked by itself; a vertex shader's version
    // token fails the first comparison.
    if ((version & 0xFFFFFF00) != D3DPS_VERSION(1, 0) || D3DSHADER_VERSION_MINOR(version) > 3)
        return Fail("not a ps.1.0 to ps.1.3 version token");
    minor_ = int(D3DSHADER_VERSION_MINOR(version));
    pos_ = 1;
    for (;;) {
        at_ = pos_;
        DWORD token;
        if (!Next(&token)) return Fail("no end token within " + std::to_string(max_) + " tokens");
        if (token == D3DPS_END()) break;
        if (token & D3DSP_PARAM_TOKEN) return Fail("a parameter token where an instruction begins");
        DWORD opcode = token & D3DSI_OPCODE_MASK;
        if (opcode == D3DSIO_COMMENT) {
            DWORD size = (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
            // Compared with what remains, not as pos_ + size, so that the sum cannot overflow. The
            // size counts tokens.
            if (size > max_ - pos_) return Fail("a comment runs past the end of the stream");
            pos_ += size;
            // A comment does not flush, so it may stand between the two halves of a pair.
            continue;
        }
        bool coissue = token & D3DSI_COISSUE;
        if (token & ~(D3DSI_OPCODE_MASK | D3DSI_COISSUE))
            return Fail("reserved bits set in an instruction token");
        const OpInfo* op = FindOp(opcode);
        if (!op) return Fail("instruction " + std::to_string(opcode) + " is not part of ps.1.x");
        if (minor_ < op->minor)
            return Fail(std::string(op->name) + " needs ps.1." + std::to_string(op->minor));
        if (op->kind == Kind::Unsupported)
            return Fail(std::string(op->name) + " is unsupported by this device");
        if (coissue && op->kind != Kind::Arithmetic)
            return Fail(std::string("only arithmetic instructions are co-issued, not ") + op->name);
        bool ok = true;
        switch (op->kind) {
        case Kind::Nop:
            Flush();
            break;
        case Kind::Def:
            // Like a nop, a def ends any chance of pairing with the arithmetic instruction before
            // it.
            Flush();
            ok = Define();
            break;
        case Kind::Texture:
            ok = Texture(*op);
            break;
        case Kind::Arithmetic:
            ok = Arithmetic(*op, coissue);
            break;
        case Kind::Unsupported:
            break;
        }
        if (!ok) return false;
    }
    // The last arithmetic instruction is still waiting at the end token and has to be in the code
    // before FindZeroedRegisters scans it.
    Flush();
    if (matrixRows_)
        return Fail("the program ends inside a texm3x" + std::to_string(matrixRows_) + " sequence");
    FindZeroedRegisters();
    program->Compile();
    // Keeps a copy of the stream from the version token through the end token, comments included,
    // so the caller's array is not needed afterwards.
    program->tokens.assign(t_, t_ + pos_);
    return true;
}

} // namespace

// Returns null when decoding fails, with the reason in error if the caller passed one; the
// half-built program is freed on that path. On success error is left as it was.
std::unique_ptr<PixelProgram> CreatePixelProgram(const DWORD* tokens, size_t maxTokens,
                                                 std::string* error) {
    auto program = std::make_unique<ps::Program>();
    Decoder decoder(tokens, maxTokens);
    if (!decoder.Run(program.get())) {
        if (error) *error = decoder.error;
        return nullptr;
    }
    return program;
}

} // namespace bwd3d
