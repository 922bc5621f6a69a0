// Decoded vs.1.1 and ps.1.x programs into GLSL 3.30. The decoders have already lowered macros
// into rows, resolved co-issue and swizzles that read their own result (held-back results and
// copies), and replicated cnd's condition, so each decoded instruction becomes one GLSL
// statement group computing exactly what the software engines compute for it.
#include "glsl_translate.h"

#include "glsl_interface.h"
#include "ps_program.h"
#include "shader_engine.h"
#include "vs_program.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace bwd3d::gl {
namespace {

// A literal that reads back as exactly `f`: nine significant digits round-trip a float;
// infinities and NaN have no literal and come from their bits.
std::string Float(float f) {
    // The longest bit-pattern text, such as uintBitsToFloat(0x7F800000u), takes 28 characters and
    // fits.
    char buf[48];
    if (!std::isfinite(f)) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        std::snprintf(buf, sizeof buf, "uintBitsToFloat(0x%08Xu)", unsigned(bits));
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.9g", double(f));
    std::string s = buf;
    // 1.0f prints as "1", which GLSL would read as an int, so it becomes "1.0". Text with an
    // exponent, such as 1e+10, is already a float literal.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string Vec4(const float* v) {
    return "vec4(" + Float(v[0]) + ", " + Float(v[1]) + ", " + Float(v[2]) + ", " + Float(v[3]) +
           ")";
}

// Four component indices into a suffix: {0, 0, 0, 0} gives .xxxx. The & 3 keeps the lookup inside
// "xyzw".
std::string Swizzle(const uint8_t* swizzle) {
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
        s += "xyzw"[swizzle[k] & 3];
    return s;
}

// Bit 0 is x and bit 3 is w, so mask 5 gives .xz. A mask of 0 would leave a bare dot, which is not
// GLSL, so callers need at least one bit set.
std::string Mask(uint8_t mask) {
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
        if (mask & (1 << k)) s += "xyzw"[k];
    return s;
}

// ---- Vertex programs ----------------------------------------------------------------------

std::string VsSlot(int slot) {
    // The tests rely on the slots being numbered in this order: temporaries, inputs, position,
    // colours, texture coordinates, fog, point size. What remains is the scratch register. Moving
    // a range in the enumeration means moving its test.
    if (slot < vs::kInput0) return "r" + std::to_string(slot - vs::kTemp0);
    if (slot < vs::kOutPos) return "v" + std::to_string(slot - vs::kInput0);
    if (slot == vs::kOutPos) return "oPos";
    if (slot < vs::kOutTex0) return "oD" + std::to_string(slot - vs::kOutColor0);
    if (slot < vs::kOutFog) return "oT" + std::to_string(slot - vs::kOutTex0);
    if (slot == vs::kOutFog) return "oFog";
    if (slot == vs::kOutPointSize) return "oPts";
    return "bw_scratch";
}

// Instruction() appends the program's statements to body_, then the longer Source() wraps that one
// body in declarations and main(), once for smooth and once for flat colours. The writer keeps a
// reference, so the program must outlive it. Run() is meant for one call: a second would append
// the body again.
class VsWriter {
  public:
    explicit VsWriter(const vs::Program& p) : p_(p) {}
    GlslShader Run();

  private:
    std::string Source(bool flat, bool relative, uint16_t inputs) const;

  private:
    // The search goes on to the end so that a later def of the same register wins; null means the
    // register comes from the caller's constants.
    const vs::Def* LastDef(int reg) const {
        const vs::Def* found = nullptr;
        for (const vs::Def& d : p_.defs)
            if (d.reg == reg) found = &d;
        return found;
    }
    std::string Source(const vs::Src& s) const;
    void Instruction(const vs::Inst& in);

    const vs::Program& p_;
    std::string body_;
};

std::string VsWriter::Source(const vs::Src& s) const {
    std::string reg;
    switch (s.kind) {
    case vs::SrcKind::Slot:
        reg = VsSlot(s.slot);
        break;
    case vs::SrcKind::Const:
        // A def is written into the text as a literal, so whatever the device sets for that
        // register has no effect on this operand.
        if (const vs::Def* d = LastDef(s.index))
            reg = Vec4(d->v);
        else
            reg = std::string(kVertexConstants) + "[" + std::to_string(s.index) + "]";
        break;
    case vs::SrcKind::ConstRelative:
        // bw_Address() gives -4096 for addresses it rejects, and adding an index of 0 to 95 leaves
        // that negative (-4096 + 95 = -4001), so bw_Const() still returns zeros.
        reg = "bw_Const(a0 + " + std::to_string(s.index) + ")";
        break;
    }
    // The swizzle is applied first and the sign to its result, as in (-r1.yyyy).
    std::string e = reg + Swizzle(s.swizzle);
    return s.negate ? "(-" + e + ")" : e;
}

// Operands are copied into s0..s2 before anything is written, so an instruction may overwrite its
// own source. For example, add r0.xy, v0, c4 with no def of c4 becomes vec4 s0 = v0.xyzw; vec4 s1
// = bw_VsConst[4].xyzw; r0.xy = (s0 + s1).xy; in a block of its own, which keeps those names from
// clashing with the next instruction's.
void VsWriter::Instruction(const vs::Inst& in) {
    std::string b = "    {\n";
    for (int k = 0; k < in.sources && k < 3; ++k)
        b += "        vec4 s" + std::to_string(k) + " = " + Source(in.src[k]) + ";\n";
    std::string e;
    switch (in.op) {
    case vs::Op::Mov:
        e = "s0";
        break;
    // The address register is an int outside the slots, so this case writes its whole statement
    // and skips the masked assignment below.
    case vs::Op::MovAddress:
        b += "        a0 = bw_Address(s0.x);\n    }\n";
        body_ += b;
        return;
    case vs::Op::Add:
        e = "s0 + s1";
        break;
    case vs::Op::Sub:
        e = "s0 - s1";
        break;
    case vs::Op::Mad:
        e = "s0 * s1 + s2";
        break;
    case vs::Op::Mul:
        e = "s0 * s1";
        break;
    // Scalar operations read w of the swizzled operand: a source written r1.x arrives as .xxxx, so
    // its w is x. The result is spread over four components for the mask to pick from.
    case vs::Op::Rcp:
        e = "vec4(bw_Rcp(s0.w))";
        break;
    case vs::Op::Rsq:
        e = "vec4(bw_Rsq(s0.w))";
        break;
    case vs::Op::Dp3:
        e = "vec4(s0.x * s1.x + s0.y * s1.y + s0.z * s1.z)";
        break;
    case vs::Op::Dp4:
        e = "vec4(s0.x * s1.x + s0.y * s1.y + s0.z * s1.z + s0.w * s1.w)";
        break;
    // mix() with a bvec selects and does no arithmetic. A comparison with NaN is false, so the
    // result is then s1; GLSL's own min() and max() leave NaN undefined.
    case vs::Op::Min:
        e = "mix(s1, s0, lessThan(s0, s1))";
        break;
    case vs::Op::Max:
        e = "mix(s1, s0, greaterThanEqual(s0, s1))";
        break;
    // Turning a bvec4 into a vec4 gives 1.0 for true and 0.0 for false.
    case vs::Op::Slt:
        e = "vec4(lessThan(s0, s1))";
        break;
    case vs::Op::Sge:
        e = "vec4(greaterThanEqual(s0, s1))";
        break;
    case vs::Op::Exp:
        e = "vec4(exp2(s0.w))";
        break;
    case vs::Op::Log:
        e = "vec4(bw_Log(s0.w))";
        break;
    case vs::Op::Lit:
        e = "bw_Lit(s0)";
        break;
    case vs::Op::Dst:
        e = "vec4(1.0, s0.y * s1.y, s0.z, s1.w)";
        break;
    // floor() rounds down for negative values as well, so -0.25 gives 0.75.
    case vs::Op::Frc:
        e = "s0 - floor(s0)";
        break;
    case vs::Op::Expp:
        e = "bw_Expp(s0.w)";
        break;
    case vs::Op::Logp:
        e = "bw_Logp(s0.w)";
        break;
    }
    // The mask stands on both sides so that the component counts agree: r0.xz = (...).xz.
    std::string mask = Mask(in.mask);
    b += "        " + VsSlot(in.dst) + mask + " = (" + e + ")" + mask + ";\n    }\n";
    body_ += b;
}

// Helpers for the operations with special values; each mirrors vs_execute.cpp.
constexpr const char* kVsHelpers = R"(const float bw_Inf = uintBitsToFloat(0x7F800000u);
// Into [0, 1], NaN becoming 0.
vec4 bw_Sat(vec4 v) {
    vec4 upper = mix(vec4(1.0), v, lessThan(v, vec4(1.0)));
    return mix(vec4(0.0), upper, greaterThan(v, vec4(0.0)));
}
// The hardware gives +infinity for 0 (of either sign).
float bw_Rcp(float v) { return v == 0.0 ? bw_Inf : 1.0 / v; }
float bw_Rsq(float v) { v = abs(v); return v == 0.0 ? bw_Inf : 1.0 / sqrt(v); }
float bw_Log(float v) { v = abs(v); return v == 0.0 ? -bw_Inf : log2(v); }
// Values far outside the constant file (and NaN) become an index that reads zeros.
int bw_Address(float x) {
    float f = floor(x);
    return f >= -1024.0 && f <= 1024.0 ? int(f) : -4096;
}
vec4 bw_Lit(vec4 s) {
    // The specular power is limited to what the hardware's fixed point holds.
    float power = clamp(s.w, -127.9961, 127.9961);
    return vec4(1.0, s.x > 0.0 ? s.x : 0.0, s.x > 0.0 && s.y > 0.0 ? pow(s.y, power) : 0.0, 1.0);
}
vec4 bw_Expp(float w) {
    float f = floor(w);
    return vec4(exp2(f), w - f, exp2(w), 1.0);
}
vec4 bw_Logp(float x) {
    float v = abs(x);
    if (v == 0.0) return vec4(-bw_Inf, -bw_Inf, -bw_Inf, 1.0);
    if (isinf(v) || isnan(v)) return vec4(v, v, v, 1.0);
    // Exponent and mantissa (from 1 up to 2) from the bits; a denormal is scaled up first.
    int bits = floatBitsToInt(v);
    int e = (bits >> 23) & 255;
    int bias = 127;
    if (e == 0) {
        bits = floatBitsToInt(v * 8388608.0);
        e = (bits >> 23) & 255;
        bias = 150;
    }
    float m = intBitsToFloat((bits & 0x007FFFFF) | 0x3F800000);
    return vec4(float(e - bias), m, log2(v), 1.0);
}
)";

// The first pass over the code gathers what the declarations depend on, the second writes the
// body. Both sources are then made from that same body and differ in the flat qualifiers.
GlslShader VsWriter::Run() {
    GlslShader out;
    out.writtenOutputs = p_.writtenOutputs;
    bool relative = false;
    uint16_t inputs = 0;
    for (const vs::Inst& in : p_.code)
        for (int k = 0; k < in.sources && k < 3; ++k) {
            const vs::Src& s = in.src[k];
            if (s.kind == vs::SrcKind::ConstRelative) relative = true;
            // Bit n stands for vN: reading v0 and v5 gives 0x21. Source() declares just these
            // inputs.
            if (s.kind == vs::SrcKind::Slot && s.slot >= vs::kInput0 && s.slot < vs::kOutPos)
                inputs |= uint16_t(1u << (s.slot - vs::kInput0));
        }
    out.inputsRead = inputs;
    for (const vs::Inst& in : p_.code)
        Instruction(in);
    out.source = Source(false, relative, inputs);
    out.flatSource = Source(true, relative, inputs);
    return out;
}

std::string VsWriter::Source(bool flat, bool relative, uint16_t inputs) const {
    std::string s = "#version 330 core\n// Translated from a vs.1.1 token stream.\n";
    s += "uniform vec4 " + std::string(kVertexConstants) + "[" + std::to_string(vs::kConstCount) +
         "];\n";
    s += "uniform vec2 " + std::string(kPixelOffset) + ";\n";
    s += "uniform float " + std::string(kFlipY) + ";\n";
    s += "uniform float " + std::string(kDepthFixup) + ";\n";
    s += "uniform vec4 " + std::string(kUserClipPlanes) + "[" + std::to_string(kMaxClipPlanes) +
         "];\n";
    for (int n = 0; n < kVertexInputs; ++n)
        if (inputs & (1u << n))
            s += "layout(location = " + std::to_string(n) + ") in vec4 v" + std::to_string(n) +
                 ";\n";
    // Flat shading holds the colours, and the fog riding with them, at the first vertex's.
    const std::string colorOut = flat ? "flat out " : "out ";
    // Link a flat vertex source with a flat pixel source: GLSL 3.30 wants the interpolation
    // qualifiers of an output and its input to match.
    s += colorOut + "vec4 " + kDiffuse + ";\n" + colorOut + "vec4 " + kSpecular + ";\n";
    for (const char* t : kTexCoord)
        s += "out vec4 " + std::string(t) + ";\n";
    s += colorOut + "float " + kFog + ";\n";
    s += kVsHelpers;
    if (relative) {
        // c[a0.x + n]: outside c0..c95 reads zeros; def constants replace the caller's, the
        // last def of a register winning.
        s += "vec4 bw_Const(int r) {\n    if (r < 0 || r >= " + std::to_string(vs::kConstCount) +
             ") return vec4(0.0);\n";
        // The tests are written from the last def to the first, so the first match in GLSL is the
        // latest def, as LastDef() chooses for direct reads. The loop form also copes with an
        // empty list, where an unsigned i >= 0 test would not end.
        for (size_t i = p_.defs.size(); i-- > 0;)
            s += "    if (r == " + std::to_string(p_.defs[i].reg) + ") return " +
                 Vec4(p_.defs[i].v) + ";\n";
        s += "    return " + std::string(kVertexConstants) + "[r];\n}\n";
    }
    // Where Direct3D's clip space becomes GL's; the hooks are described in glsl_interface.h.
    s += "void bw_ClipHooks() {\n";
    // The flip has to come before the offset. ClipHooksFor() gives y an offset of +1 / height for
    // flipped rows and -1 / height otherwise, already counted in the final direction; adding it
    // before the negation would shift by half a pixel the wrong way.
    s += "    if (" + std::string(kFlipY) + " != 0.0) gl_Position.y = -gl_Position.y;\n";
    // Skipped when unset, so that a w of infinity passes through unchanged, not as NaN.
    s += "    if (" + std::string(kPixelOffset) +
         " != vec2(0.0)) gl_Position.xy += " + kPixelOffset + " * gl_Position.w;\n";
    // z = 0 becomes -w, z = w / 2 becomes 0 and z = w stays w.
    s += "    if (" + std::string(kDepthFixup) +
         " != 0.0) gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";
    s += "void main() {\n";
    // GLSL leaves unset locals undefined; starting at zero gives a register read before its first
    // write a fixed value.
    for (int n = 0; n < D3DVS_TEMPREG_MAX_V1_1; ++n)
        s += "    vec4 r" + std::to_string(n) + " = vec4(0.0);\n";
    // With a0 at 0, a relative read before any address move fetches c[n] itself.
    s += "    vec4 bw_scratch = vec4(0.0);\n    int a0 = 0;\n";
    // What the software device puts in the outputs a program does not write.
    s += "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\n    vec4 oD0 = vec4(1.0);\n"
         "    vec4 oD1 = vec4(0.0);\n";
    for (int n = 0; n < D3DVS_TCRDOUTREG_MAX_V1_1; ++n)
        s += "    vec4 oT" + std::to_string(n) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    s += "    vec4 oFog = vec4(0.0);\n    vec4 oPts = vec4(1.0);\n";
    s += body_;
    // The user planes on Direct3D's clip position, before the hooks turn it into GL's: a
    // vertex is kept where plane . position >= 0. Planes the device leaves off are not read.
    for (int i = 0; i < kMaxClipPlanes; ++i) {
        // Written out as six statements with constant indices, which lets GLSL size
        // gl_ClipDistance without redeclaring it.
        const std::string u = std::string(kUserClipPlanes) + "[" + std::to_string(i) + "]";
        s += "    gl_ClipDistance[" + std::to_string(i) + "] = " + u + ".x * oPos.x + " + u +
             ".y * oPos.y + " + u + ".z * oPos.z + " + u + ".w * oPos.w;\n";
    }
    // The hooks change gl_Position in place, so they must follow this assignment. oPos keeps the
    // Direct3D position.
    s += "    gl_Position = oPos;\n    bw_ClipHooks();\n";
    // Colours leave each vertex saturated (NaN as 0), as the software device packs them before
    // it interpolates.
    s += "    " + std::string(kDiffuse) + " = bw_Sat(oD0);\n    " + kSpecular + " = bw_Sat(oD1);\n";
    // Unwritten coordinates go out as (0, 0, 0, 1), so a pixel program may read any of these sets.
    for (int n = 0; n < D3DVS_TCRDOUTREG_MAX_V1_1; ++n)
        s += "    " + std::string(kTexCoord[n]) + " = oT" + std::to_string(n) + ";\n";
    // The vertex fog factor, saturated like the specular alpha it replaces; a program that
    // does not write oFog leaves its vertices unfogged (a factor of 1).
    s += "    " + std::string(kFog) + " = " +
         ((p_.writtenOutputs & bwd3d::kOutFog) ? std::string("bw_Sat(oFog).x")
                                               : std::string("1.0")) +
         ";\n    gl_PointSize = oPts.x;\n}\n";
    return s;
}

// ---- Pixel programs -----------------------------------------------------------------------

std::string PsSlot(int slot) {
    // Slots that match none of the tests share bw_s0, the first scratch register.
    if (slot == ps::kR0) return "r0";
    if (slot == ps::kR1) return "r1";
    if (slot >= ps::kT0 && slot < ps::kT0 + ps::kTextureRegs)
        return "t" + std::to_string(slot - ps::kT0);
    if (slot == ps::kV0) return "v0";
    if (slot == ps::kV1) return "v1";
    if (slot == ps::kScratch1) return "bw_s1";
    return "bw_s0";
}

// Works on an operand that is already swizzled and returns text that can stand inside a larger
// expression. The negated forms are folded: -(x - 0.5) is written 0.5 - x, and -(2x - 1) is
// written 1 - 2x. Bx2 maps 0.75 to 0.5.
std::string Modified(ps::Mod m, const std::string& x) {
    switch (m) {
    case ps::Mod::None:
        return x;
    case ps::Mod::Neg:
        return "(-" + x + ")";
    case ps::Mod::Bias:
        return "(" + x + " - 0.5)";
    case ps::Mod::BiasNeg:
        return "(0.5 - " + x + ")";
    case ps::Mod::Bx2:
        return "(2.0 * " + x + " - 1.0)";
    case ps::Mod::Bx2Neg:
        return "(1.0 - 2.0 * " + x + ")";
    case ps::Mod::Comp:
        return "(1.0 - " + x + ")";
    case ps::Mod::X2:
        return "(2.0 * " + x + ")";
    case ps::Mod::X2Neg:
        return "(-2.0 * " + x + ")";
    }
    return x;
}

// Constants are read through the locals k0, k1 and so on, which Source() has clamped, so a
// modifier acts on the clamped value.
std::string PsSource(const ps::Src& s) {
    std::string reg = s.constant ? "k" + std::to_string(s.slot) : PsSlot(s.slot);
    return Modified(s.mod, reg + Swizzle(s.swizzle));
}

// Works like VsWriter, with one more dependency: writing the instructions also settles bump_, so
// Source() has to run after the last Instruction().
class PsWriter {
  public:
    explicit PsWriter(const ps::Program& p) : p_(p) {}
    GlslShader Run();

  private:
    std::string Source(bool flat) const;
    void Instruction(const ps::Inst& in);
    std::string Coord(int stage) const { return kTexCoord[stage & 7]; }
    // The sampler named here is declared from the program's stagesSampled, so the decoder has to
    // set that bit for each stage sampled this way.
    std::string Sample(int stage, const std::string& uv) {
        return "texture(" + std::string(kSampler[stage & 3]) + ", " + uv + ")";
    }

    const ps::Program& p_;
    std::string body_;
    // Set when a texbem or texbeml is written; Source() then declares the bump uniforms.
    bool bump_ = false;
};

// Texture operations write their statements through line() and leave e empty. Arithmetic ones set
// e and share the scaling, clamping and masking at the end.
void PsWriter::Instruction(const ps::Inst& in) {
    std::string b = "    {\n";
    for (int k = 0; k < in.sources && k < 3; ++k)
        b += "        vec4 s" + std::to_string(k) + " = " + PsSource(in.src[k]) + ";\n";
    const int stage = in.stage & 3;
    const std::string st = std::to_string(stage);
    const std::string dst = PsSlot(in.dst);
    const std::string coord = Coord(stage);
    // A matrix row or dot product: this stage's coordinates times the first operand.
    const std::string dot = "dot(" + coord + ".xyz, s0.xyz)";
    auto line = [&](const std::string& text) { b += "        " + text + "\n"; };
    std::string e; // arithmetic: the unscaled, unclamped result
    switch (in.op) {
    case ps::Op::Tex:
        line(dst + " = " + Sample(stage, coord + ".xy") + ";");
        break;
    case ps::Op::TexCoord:
        line(dst + " = vec4(clamp(" + coord + ".xyz, 0.0, 1.0), 1.0);");
        break;
    // Raises a flag for any negative coordinate; the pixel goes on until the end of main().
    case ps::Op::TexKill:
        line("if (any(lessThan(" + coord + ".xyz, vec3(0.0)))) bw_killed = true;");
        break;
    // m holds the matrix as 00, 01, 10, 11, so u moves by m.x * s0.x + m.z * s0.y. With m = (0.1,
    // 0, 0, 0.1) and s0.xy = (0.5, -0.5), the lookup shifts by (0.05, -0.05).
    case ps::Op::TexBem:
    case ps::Op::TexBemL: {
        bump_ = true;
        const std::string m = std::string(kBumpEnvMat) + "[" + st + "]";
        line("vec4 m = " + m + ";");
        line("vec2 uv = vec2(" + coord + ".x + m.x * s0.x + m.z * s0.y, " + coord +
             ".y + m.y * s0.x + m.w * s0.y);");
        line(dst + " = " + Sample(stage, "uv") + ";");
        // The luminance factor scales all four channels of the sample, alpha included.
        if (in.op == ps::Op::TexBemL) {
            const std::string l = std::string(kBumpEnvLum) + "[" + st + "]";
            line(dst + " *= clamp(s0.z * " + l + ".x + " + l + ".y, 0.0, 1.0);");
        }
        break;
    }
    // Alpha serves as u and red as v.
    case ps::Op::TexReg2Ar:
        line(dst + " = " + Sample(stage, "s0.wx") + ";");
        break;
    case ps::Op::TexReg2Gb:
        line(dst + " = " + Sample(stage, "s0.yz") + ";");
        break;
    case ps::Op::TexReg2Rgb:
        line(dst + " = " + Sample(stage, "s0.xy") + ";");
        break;
    // The first rows of a matrix product wait in bw_pad0 and bw_pad1, which main() declares
    // outside the instruction blocks so that they last until the closing instruction uses them.
    case ps::Op::TexM3x2Pad:
    case ps::Op::TexM3x3Pad:
        line("bw_pad" + std::to_string(in.row & 1) + " = " + dot + ";");
        break;
    case ps::Op::TexM3x2Tex:
        line(dst + " = " + Sample(stage, "vec2(bw_pad0, " + dot + ")") + ";");
        break;
    case ps::Op::TexM3x3Tex:
        // The sampler takes two coordinates: the first two rows of the product.
        line(dst + " = " + Sample(stage, "vec2(bw_pad0, bw_pad1)") + ";");
        break;
    // The lookup uses x and y of the reflected vector 2 (n . e) / (n . n) * n - e, which needs no
    // normalised n. For n = (1, 0, 1) and e = (0, 0, 1), nn is 2, ne is 1 and f is 1, so it
    // samples at (1, 0).
    case ps::Op::TexM3x3Spec:
    case ps::Op::TexM3x3VSpec: {
        line("vec3 n = vec3(bw_pad0, bw_pad1, " + dot + ");");
        if (in.op == ps::Op::TexM3x3Spec)
            line("vec3 e = s1.xyz;");
        else // the eye vector rides in the q coordinates of the three rows
            line("vec3 e = vec3(" + Coord(stage - 2) + ".w, " + Coord(stage - 1) + ".w, " + coord +
                 ".w);");
        // A zero normal reflects nothing and gives -e.
        line("float nn = n.x * n.x + n.y * n.y + n.z * n.z;");
        line("float ne = n.x * e.x + n.y * e.y + n.z * e.z;");
        line("float f = nn > 0.0 ? 2.0 * ne / nn : 0.0;");
        line(dst + " = " + Sample(stage, "f * n.xy - e.xy") + ";");
        break;
    }
    case ps::Op::TexM3x3:
        line(dst + " = vec4(clamp(vec3(bw_pad0, bw_pad1, " + dot + "), -1.0, 1.0), 1.0);");
        break;
    case ps::Op::TexDp3Tex:
        line(dst + " = " + Sample(stage, "vec2(" + dot + ", 0.0)") + ";");
        break;
    case ps::Op::TexDp3:
        line(dst + " = vec4(clamp(" + dot + ", -1.0, 1.0));");
        break;
    case ps::Op::Mov:
        e = "s0";
        break;
    case ps::Op::Add:
        e = "s0 + s1";
        break;
    case ps::Op::Sub:
        e = "s0 - s1";
        break;
    case ps::Op::Mad:
        e = "s0 * s1 + s2";
        break;
    case ps::Op::Mul:
        e = "s0 * s1";
        break;
    case ps::Op::Dp3:
        e = "vec4(s0.x * s1.x + s0.y * s1.y + s0.z * s1.z)";
        break;
    case ps::Op::Dp4:
        e = "vec4(s0.x * s1.x + s0.y * s1.y + s0.z * s1.z + s0.w * s1.w)";
        break;
    // s0 = 1 gives s1 and s0 = 0 gives s2.
    case ps::Op::Lrp:
        e = "s0 * (s1 - s2) + s2";
        break;
    // Chosen per component: above 0.5 takes s1, exactly 0.5 takes s2.
    case ps::Op::Cnd:
        e = "mix(s2, s1, greaterThan(s0, vec4(0.5)))";
        break;
    // Zero counts as passing and takes s1.
    case ps::Op::Cmp:
        e = "mix(s2, s1, greaterThanEqual(s0, vec4(0.0)))";
        break;
    // A plain move between registers that skips the scale and clamp below, so the value arrives
    // unchanged.
    case ps::Op::Copy: {
        const std::string mask = Mask(in.mask);
        line(dst + mask + " = s0" + mask + ";");
        break;
    }
    }
    // An empty mask writes nothing, which also keeps Mask() from returning a bare dot.
    if (!e.empty() && in.mask) {
        // Every arithmetic result is scaled, then held in [low, 1] (low 0 with _sat, else -1).
        const std::string mask = Mask(in.mask);
        // The scale must come before the clamp: 0.8 + 0.8 halved is 0.8, while clamping the sum
        // first would give 0.5. The parentheses around e make the factor apply to the whole sum.
        std::string scaled = in.scale == 1.0f ? "(" + e + ")" : "(" + e + ") * " + Float(in.scale);
        line(dst + mask + " = clamp(" + scaled + ", " + Float(in.low) + ", 1.0)" + mask + ";");
    }
    b += "    }\n";
    body_ += b;
}

GlslShader PsWriter::Run() {
    GlslShader out;
    out.stagesSampled = p_.stagesSampled;
    out.discards = p_.discards;
    for (const ps::Inst& in : p_.code)
        Instruction(in);
    out.source = Source(false);
    out.flatSource = Source(true);
    return out;
}

std::string PsWriter::Source(bool flat) const {
    std::string s = "#version 330 core\n// Translated from a ps.1.x token stream.\n";
    s += "uniform vec4 " + std::string(kPixelConstants) + "[" + std::to_string(ps::kConstCount) +
         "];\n";
    // Bit n of stagesSampled stands for stage n, so 0x5 declares bw_Sampler0 and bw_Sampler2.
    for (int n = 0; n < kPixelStages; ++n)
        if (p_.stagesSampled & (1u << n))
            s += "uniform sampler2D " + std::string(kSampler[n]) + ";\n";
    if (bump_) {
        s += "uniform vec4 " + std::string(kBumpEnvMat) + "[" + std::to_string(kPixelStages) +
             "];\n";
        s += "uniform vec2 " + std::string(kBumpEnvLum) + "[" + std::to_string(kPixelStages) +
             "];\n";
    }
    const std::string colorIn = flat ? "flat in " : "in ";
    s += colorIn + "vec4 " + kDiffuse + ";\n" + colorIn + "vec4 " + kSpecular + ";\n";
    for (int n = 0; n < kPixelStages; ++n)
        s += "in vec4 " + std::string(kTexCoord[n]) + ";\n";
    s += "layout(location = 0) out vec4 " + std::string(kColorOut) + ";\n";
    s += "void main() {\n";
    s += "    vec4 r0 = vec4(0.0);\n    vec4 r1 = vec4(0.0);\n";
    for (int n = 0; n < ps::kTextureRegs; ++n)
        s += "    vec4 t" + std::to_string(n) + " = vec4(0.0);\n";
    s += "    vec4 bw_s0 = vec4(0.0);\n    vec4 bw_s1 = vec4(0.0);\n";
    // Clamped again on arrival, because a vertex shader such as the fixed-function one may send
    // colours outside [0, 1].
    s += "    vec4 v0 = clamp(" + std::string(kDiffuse) + ", 0.0, 1.0);\n";
    s += "    vec4 v1 = clamp(" + std::string(kSpecular) + ", 0.0, 1.0);\n";
    // Constants hold [-1, 1] in these versions, whatever was set; def values replace the
    // caller's.
    for (int n = 0; n < ps::kConstCount; ++n) {
        // One local for each constant the program reads: a mask of 0x5 declares k0 and k2.
        if (!(p_.constantsRead & (1u << n))) continue;
        std::string v = (p_.defined & (1u << n))
                            ? Vec4(p_.defs[n])
                            : std::string(kPixelConstants) + "[" + std::to_string(n) + "]";
        // The clamp covers def values as well, so a def of 2.0 reads as 1.0.
        s += "    vec4 k" + std::to_string(n) + " = clamp(" + v + ", -1.0, 1.0);\n";
    }
    s += "    float bw_pad0 = 0.0;\n    float bw_pad1 = 0.0;\n    bool bw_killed = false;\n";
    s += body_;
    // Taken out only at the end, so that every sample before sees its neighbours (derivatives).
    s += "    if (bw_killed) discard;\n";
    // The pixel's colour is whatever r0 holds at the end; a program that leaves r0 alone outputs
    // zeros.
    s += "    " + std::string(kColorOut) + " = r0;\n}\n";
    return s;
}

} // namespace

GlslShader TranslateVertexProgram(const vs::Program& program) {
    return VsWriter(program).Run();
}

GlslShader TranslatePixelProgram(const ps::Program& program) {
    return PsWriter(program).Run();
}

bool TranslateVertexShader(const DWORD* tokens, size_t maxTokens, GlslShader* out,
                           std::string* error) {
    std::unique_ptr<VertexProgram> program = CreateVertexProgram(tokens, maxTokens, error);
    // The cast of a null pointer is null, so a failed decode and a program of another class leave
    // by the same return, with *out untouched.
    const auto* decoded = dynamic_cast<const vs::Program*>(program.get());
    if (!decoded) return false;
    // `out` may be null, which makes the call a mere test of whether the tokens decode.
    if (out) *out = TranslateVertexProgram(*decoded);
    return true;
}

bool TranslatePixelShader(const DWORD* tokens, size_t maxTokens, GlslShader* out,
                          std::string* error) {
    std::unique_ptr<PixelProgram> program = CreatePixelProgram(tokens, maxTokens, error);
    // The same contract as for vertex shaders: false unless the tokens became a ps::Program, and
    // *out is written on success alone.
    const auto* decoded = dynamic_cast<const ps::Program*>(program.get());
    if (!decoded) return false;
    if (out) *out = TranslatePixelProgram(*decoded);
    return true;
}

} // namespace bwd3d::gl
