// D3DXAssembleShader: Direct3D 8 shader assembly (vs.1.0, vs.1.1, ps.1.0 to ps.1.3) to the
// token stream that IDirect3DDevice8::CreateVertexShader / CreatePixelShader take.
//
// One statement per line; ';', '//' and lines whose first character is '#' are comments.
// Names are case-blind, as in the assembler that shipped with the API. Every error is
// reported with its line, and any error means no code at all.
#include "d3dx8_internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The values are bits, so a table row can name both kinds with kVertex | kPixel and a test is one
// AND with kind_.
enum ShaderKind { kVertex = 1, kPixel = 2 };

// One row drives the checks in Instruction: shader kind, version, operand count and register
// class. A new instruction that fits the pattern needs just a row here; 'def' does not fit, since
// its operands are numbers, and is handled by Define.
struct OpInfo {
    const char* name;
    DWORD opcode;
    int kinds; // kVertex | kPixel
    bool hasDst;
    int sources;
    // Compared with minor_ in pixel shaders alone. Vertex rows carry 0, and a row such as dp4,
    // which serves both kinds, applies its 2 to ps and not to vs.
    int psMinor;  // lowest ps.1.x minor version that has it
    bool texture; // pixel texture-addressing instruction: destination t#, sources t#
};

// Every instruction the device's engines run for these versions.
const OpInfo kOps[] = {
    {"nop", D3DSIO_NOP, kVertex | kPixel, false, 0, 0, false},
    {"mov", D3DSIO_MOV, kVertex | kPixel, true, 1, 0, false},
    {"add", D3DSIO_ADD, kVertex | kPixel, true, 2, 0, false},
    {"sub", D3DSIO_SUB, kVertex | kPixel, true, 2, 0, false},
    {"mad", D3DSIO_MAD, kVertex | kPixel, true, 3, 0, false},
    {"mul", D3DSIO_MUL, kVertex | kPixel, true, 2, 0, false},
    {"rcp", D3DSIO_RCP, kVertex, true, 1, 0, false},
    {"rsq", D3DSIO_RSQ, kVertex, true, 1, 0, false},
    {"dp3", D3DSIO_DP3, kVertex | kPixel, true, 2, 0, false},
    {"dp4", D3DSIO_DP4, kVertex | kPixel, true, 2, 2, false},
    {"min", D3DSIO_MIN, kVertex, true, 2, 0, false},
    {"max", D3DSIO_MAX, kVertex, true, 2, 0, false},
    {"slt", D3DSIO_SLT, kVertex, true, 2, 0, false},
    {"sge", D3DSIO_SGE, kVertex, true, 2, 0, false},
    {"exp", D3DSIO_EXP, kVertex, true, 1, 0, false},
    {"log", D3DSIO_LOG, kVertex, true, 1, 0, false},
    {"lit", D3DSIO_LIT, kVertex, true, 1, 0, false},
    {"dst", D3DSIO_DST, kVertex, true, 2, 0, false},
    {"lrp", D3DSIO_LRP, kPixel, true, 3, 0, false},
    {"frc", D3DSIO_FRC, kVertex, true, 1, 0, false},
    {"m4x4", D3DSIO_M4x4, kVertex, true, 2, 0, false},
    {"m4x3", D3DSIO_M4x3, kVertex, true, 2, 0, false},
    {"m3x4", D3DSIO_M3x4, kVertex, true, 2, 0, false},
    {"m3x3", D3DSIO_M3x3, kVertex, true, 2, 0, false},
    {"m3x2", D3DSIO_M3x2, kVertex, true, 2, 0, false},
    {"expp", D3DSIO_EXPP, kVertex, true, 1, 0, false},
    {"logp", D3DSIO_LOGP, kVertex, true, 1, 0, false},
    {"cnd", D3DSIO_CND, kPixel, true, 3, 0, false},
    {"cmp", D3DSIO_CMP, kPixel, true, 3, 2, false},
    {"texcoord", D3DSIO_TEXCOORD, kPixel, true, 0, 0, true},
    {"texkill", D3DSIO_TEXKILL, kPixel, true, 0, 0, true},
    {"tex", D3DSIO_TEX, kPixel, true, 0, 0, true},
    {"texbem", D3DSIO_TEXBEM, kPixel, true, 1, 0, true},
    {"texbeml", D3DSIO_TEXBEML, kPixel, true, 1, 0, true},
    {"texreg2ar", D3DSIO_TEXREG2AR, kPixel, true, 1, 0, true},
    {"texreg2gb", D3DSIO_TEXREG2GB, kPixel, true, 1, 0, true},
    {"texreg2rgb", D3DSIO_TEXREG2RGB, kPixel, true, 1, 2, true},
    {"texm3x2pad", D3DSIO_TEXM3x2PAD, kPixel, true, 1, 0, true},
    {"texm3x2tex", D3DSIO_TEXM3x2TEX, kPixel, true, 1, 0, true},
    {"texm3x3pad", D3DSIO_TEXM3x3PAD, kPixel, true, 1, 0, true},
    {"texm3x3tex", D3DSIO_TEXM3x3TEX, kPixel, true, 1, 0, true},
    {"texm3x3spec", D3DSIO_TEXM3x3SPEC, kPixel, true, 2, 0, true},
    {"texm3x3vspec", D3DSIO_TEXM3x3VSPEC, kPixel, true, 1, 0, true},
    {"texdp3tex", D3DSIO_TEXDP3TEX, kPixel, true, 1, 2, true},
    {"texm3x2depth", D3DSIO_TEXM3x2DEPTH, kPixel, true, 1, 3, true},
    {"texdp3", D3DSIO_TEXDP3, kPixel, true, 1, 2, true},
    {"texm3x3", D3DSIO_TEXM3x3, kPixel, true, 1, 2, true},
};

// One row for each register name. ParseRegister stops at the first row whose prefix fits and never
// tries a later one, so a prefix that begins another must stand after it.
struct RegisterFile {
    const char* prefix; // longest prefixes first in the tables below
    DWORD type;
    // Valid numbers run from 0 to count - 1.
    int count;
    int kinds;
    bool writable;
    bool readable;
    DWORD numberBase; // for the output registers that share a type: rasterizer outputs
};

// The address register is marked unreadable, so 'mov r0, a0' is refused; its value is reached
// through the a0.x form inside c[...], which ParseRegister recognises by itself.
const RegisterFile kVertexRegisters[] = {
    {"opos", D3DSPR_RASTOUT, 1, kVertex, true, false, D3DSRO_POSITION},
    {"ofog", D3DSPR_RASTOUT, 1, kVertex, true, false, D3DSRO_FOG},
    {"opts", D3DSPR_RASTOUT, 1, kVertex, true, false, D3DSRO_POINT_SIZE},
    {"od", D3DSPR_ATTROUT, D3DVS_ATTROUTREG_MAX_V1_1, kVertex, true, false, 0},
    {"ot", D3DSPR_TEXCRDOUT, D3DVS_TCRDOUTREG_MAX_V1_1, kVertex, true, false, 0},
    {"a", D3DSPR_ADDR, D3DVS_ADDRREG_MAX_V1_1, kVertex, true, false, 0},
    {"r", D3DSPR_TEMP, D3DVS_TEMPREG_MAX_V1_1, kVertex, true, true, 0},
    {"v", D3DSPR_INPUT, D3DVS_INPUTREG_MAX_V1_1, kVertex, false, true, 0},
    {"c", D3DSPR_CONST, D3DVS_CONSTREG_MAX_V1_1, kVertex, false, true, 0},
};

// Texture registers are both readable and writable here. The stricter rule for texture
// instructions, t# operands, comes from OpInfo::texture in ParseDestination and ParseSource.
const RegisterFile kPixelRegisters[] = {
    {"r", D3DSPR_TEMP, D3DPS_TEMPREG_MAX_V1_1, kPixel, true, true, 0},
    {"v", D3DSPR_INPUT, D3DPS_INPUTREG_MAX_V1_1, kPixel, false, true, 0},
    {"c", D3DSPR_CONST, D3DPS_CONSTREG_MAX_V1_1, kPixel, false, true, 0},
    {"t", D3DSPR_TEXTURE, D3DPS_TEXTUREREG_MAX_V1_1, kPixel, true, true, 0},
};

// What ParseRegister found. The file pointer refers to a row of the static tables, so nothing is
// owned. With relative set, number is the fixed offset added to a0.x: c[a0.x+3] gives 3.
struct Register {
    const RegisterFile* file = nullptr;
    DWORD number = 0;
    bool relative = false;
};

// Holds the state of one assembly. Run does not reset line_, kind_ or the output vectors, so each
// source text needs a fresh object.
class Assembler {
  public:
    // Returns false after any error; errors then holds the messages, and code may hold a partial
    // stream without its end token, which must not be handed out.
    bool Run(std::string_view source);

    // The version token comes first, then the instructions and def blocks in source order, then
    // the end token that Run adds on success.
    std::vector<DWORD> code;
    // Five DWORDs for each def: the D3DVSD_CONST token and four float bit patterns. It stays empty
    // for pixel shaders.
    std::vector<DWORD> constants; // vertex-shader def constants as declaration tokens
    std::string errors;

  private:
    // Records the message without stopping anything. The caller decides whether to return or go
    // on, so one pass can report several errors, and failed_ stays set until the end.
    void Error(const std::string& text) {
        errors += "(" + std::to_string(line_) + "): error: " + text + "\n";
        failed_ = true;
    }
    void Statement(std::string text);
    bool Version(const std::string& text);
    void Instruction(std::string text);
    bool ParseRegister(std::string_view text, Register* reg);
    bool ParseDestination(const std::string& text, DWORD modifiers, const OpInfo& op, DWORD* token);
    bool ParseSource(const std::string& text, const OpInfo& op, DWORD* token);
    void Define(const std::vector<std::string>& operands, const std::string& modifiers);

    // Counted from 1: Run increments it before it handles a line, blank and comment lines
    // included.
    int line_ = 0;
    bool failed_ = false;
    // Becomes -1 when the first statement is not an accepted version, which makes Statement ignore
    // all that follows.
    int kind_ = 0; // 0 until the version statement
    int minor_ = 0;
    // True when the next instruction may be co-issued with the last one. A 'def' clears it, so a
    // pair cannot be split by one.
    bool lastWasInstruction_ = false;
};

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // The cast matters: isspace is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Makes spacing inside an operand irrelevant: 'c[ a0.x + 3 ]' becomes 'c[a0.x+3]' and '1 - r0'
// becomes '1-r0', so the operand parsers never meet a blank.
std::string WithoutBlanks(std::string_view s) {
    std::string r;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) r += c;
    return r;
}

// Splits operands at commas outside brackets.
std::vector<std::string> SplitOperands(std::string_view s) {
    std::vector<std::string> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '[') ++depth;
        if (s[i] == ']') --depth;
        if (s[i] == ',' && depth == 0) {
            out.push_back(WithoutBlanks(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The text after the last comma is added even when empty. 'mov r0,' therefore yields two
    // operands, passes the count check, and fails in ParseSource on the empty one.
    out.push_back(WithoutBlanks(s.substr(start)));
    return out;
}

// Position and colour letters are synonyms and may be mixed. Expects lower case, which Statement
// has already ensured, and gives -1 for any other character.
int ComponentIndex(char c) {
    switch (c) {
    case 'x':
    case 'r':
        return 0;
    case 'y':
    case 'g':
        return 1;
    case 'z':
    case 'b':
        return 2;
    case 'w':
    case 'a':
        return 3;
    default:
        return -1;
    }
}

// Accepts plain decimal digits from 0 to max and leaves *value untouched on failure. No sign is
// accepted, so offsets and register numbers cannot be negative.
bool ParseNumber(std::string_view text, unsigned long max, unsigned long* value) {
    // Six digits give at most 999999, so the sum below cannot overflow whatever the input.
    if (text.empty() || text.size() > 6) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return false;
    *value = v;
    return true;
}

bool Assembler::Run(std::string_view source) {
    size_t pos = 0;
    while (pos <= source.size()) {
        size_t end = source.find('\n', pos);
        if (end == std::string_view::npos) end = source.size();
        ++line_;
        std::string_view text = source.substr(pos, end - pos);
        // Trimming also removes the '\r' of files with CRLF line ends, and lets '#' follow leading
        // blanks.
        std::string trimmed = Trim(text);
        if (!trimmed.empty() && trimmed[0] != '#') {
            // The earlier of the two comment marks wins: in 'mov r0, c0 // a; b' the slashes come
            // before the semicolon, so the cut falls at the slashes.
            size_t cut = trimmed.size();
            size_t semi = trimmed.find(';');
            size_t slashes = trimmed.find("//");
            if (semi != std::string::npos) cut = semi;
            if (slashes != std::string::npos && slashes < cut) cut = slashes;
            std::string statement = Trim(trimmed.substr(0, cut));
            if (!statement.empty()) Statement(statement);
        }
        pos = end + 1;
    }
    // Reached with kind_ still 0 when the text holds nothing but blank and comment lines. A wrong
    // first statement has set kind_ to -1 and reported its own error.
    if (kind_ == 0 && !failed_) {
        Error("the shader has no version statement (vs.1.1, ps.1.1, ...)");
    }
    if (failed_) return false;
    code.push_back(kind_ == kVertex ? D3DVS_END() : D3DPS_END());
    return true;
}

// Takes one statement without its comment. Lower-casing here is what lets the tables and
// comparisons below use lower case alone; error messages quote the lowered text as a result.
void Assembler::Statement(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (kind_ == 0) {
        if (!Version(text)) {
            // Only picks the message: 'vs.2.0' is called an unsupported version, while 'mov r0,
            // c0' gets the hint that a version must come first.
            bool looksLikeVersion = text.size() >= 2 && (text[0] == 'v' || text[0] == 'p') &&
                                    text[1] == 's' &&
                                    text.find_first_of(" \t,") == std::string::npos;
            Error(looksLikeVersion ? "unsupported shader version '" + text +
                                         "' (vs.1.0, vs.1.1, ps.1.0 to ps.1.3)"
                                   : "the shader must begin with its version (vs.1.1, ps.1.1, "
                                     "...), not '" +
                                         text + "'");
            // Later lines cannot be checked without knowing the shader kind.
            kind_ = -1;
        }
        return;
    }
    // After a bad version one error is enough; the rest of the source is skipped so it does not
    // cause a string of misleading ones.
    if (kind_ < 0) return;
    if (Version(text)) {
        Error("the shader version may appear only once");
        return;
    }
    Instruction(text);
}

// Returns true for a version statement and, on the first one, sets kind_ and minor_ and emits the
// version token. On false nothing has changed. Statement calls it before any instruction, which
// keeps the version token first in code.
bool Assembler::Version(const std::string& text) {
    std::string v = WithoutBlanks(text);
    // Six characters once blanks are gone: 'vs.1.1' or 'vs_1_1'. Both separators must be the same,
    // so 'vs.1_1' is refused, and the major version must be 1.
    if (v.size() != 6 || v[1] != 's' || (v[0] != 'v' && v[0] != 'p') || v[3] != '1' ||
        (v[2] != '.' && v[2] != '_') || v[4] != v[2] ||
        !std::isdigit(static_cast<unsigned char>(v[5])))
        return false;
    int minor = v[5] - '0';
    // Must stand before the range checks and the assignments, or a repeated version would change
    // kind_ in mid-shader and put a second version token in the stream.
    if (kind_ != 0) return true; // a second version statement: reported by the caller
    if (v[0] == 'v') {
        if (minor > 1) return false;
        kind_ = kVertex;
        minor_ = minor;
        code.push_back(D3DVS_VERSION(1, minor));
    } else {
        if (minor > 3) return false;
        kind_ = kPixel;
        minor_ = minor;
        code.push_back(D3DPS_VERSION(1, minor));
    }
    return true;
}

// Splits a statement into mnemonic, modifiers and operands, checks them against the kOps row, and
// appends tokens to code when all operands parse. For 'mul_x2_sat r0, r1, c0' the name is 'mul',
// the modifier text '_x2_sat', and there are three operands.
void Assembler::Instruction(std::string text) {
    bool coissue = false;
    if (!text.empty() && text[0] == '+') {
        coissue = true;
        text = Trim(text.substr(1));
    }
    size_t space = 0;
    while (space < text.size() && !std::isspace(static_cast<unsigned char>(text[space])))
        ++space;
    std::string mnemonic = text.substr(0, space);
    std::string rest = Trim(text.substr(space));

    std::string name = mnemonic, modifierText;
    // No name in kOps contains an underscore, so the first one marks the start of the modifiers. A
    // new name with an underscore would never be found.
    size_t underscore = mnemonic.find('_');
    if (underscore != std::string::npos) {
        name = mnemonic.substr(0, underscore);
        modifierText = mnemonic.substr(underscore);
    }
    const OpInfo* op = nullptr;
    for (const OpInfo& candidate : kOps)
        if (name == candidate.name) op = &candidate;
    std::vector<std::string> operands;
    if (!rest.empty()) operands = SplitOperands(rest);

    // Tested before the null check on op, because 'def' has no row in kOps and would be reported
    // as unknown.
    if (name == "def") {
        if (coissue) Error("'def' cannot be co-issued");
        Define(operands, modifierText);
        lastWasInstruction_ = false;
        return;
    }
    if (!op) {
        Error("unknown instruction '" + mnemonic + "'");
        return;
    }
    if (!(op->kinds & kind_)) {
        Error(std::string("'") + op->name + "' is not available in " +
              (kind_ == kVertex ? "vertex" : "pixel") + " shaders");
        return;
    }
    if (kind_ == kPixel && minor_ < op->psMinor) {
        Error(std::string("'") + op->name + "' needs ps.1." + std::to_string(op->psMinor) +
              " or later");
        return;
    }
    // These errors do not return, so mistakes in the modifiers or operands of the same statement
    // are still reported.
    if (coissue) {
        if (kind_ != kPixel)
            Error("co-issue ('+') is only available in pixel shaders");
        else if (!lastWasInstruction_)
            Error("a co-issued instruction must follow another arithmetic instruction");
        else if (op->texture)
            Error(std::string("texture instruction '") + op->name + "' cannot be co-issued");
    }

    // Result modifiers: _x2 _x4 _x8 _d2 _d4 _d8 (a shift) and _sat.
    DWORD modifiers = 0;
    bool shifted = false, saturated = false;
    size_t p = 0;
    // At the top of the loop p stands on an underscore. For '_x2_sat' the first pass takes 'x2'
    // and moves p to 3, the second takes 'sat' and moves p to the end. A lone trailing underscore
    // gives an empty name, which is refused as unknown.
    while (p < modifierText.size()) {
        size_t next = modifierText.find('_', p + 1);
        std::string mod = modifierText.substr(p + 1, next == std::string::npos ? std::string::npos
                                                                               : next - p - 1);
        p = next == std::string::npos ? modifierText.size() : next;
        // The shift field is a signed four-bit power of two: 1, 2 and 3 multiply by 2, 4 and 8,
        // while 15, 14 and 13 stand for -1, -2 and -3 and divide by 2, 4 and 8.
        static const struct {
            const char* text;
            DWORD shift;
        } shifts[] = {{"x2", 1}, {"x4", 2}, {"x8", 3}, {"d2", 15}, {"d4", 14}, {"d8", 13}};
        bool known = false;
        for (const auto& s : shifts) {
            if (mod == s.text) {
                known = true;
                // The field holds a single shift, and OR-ing two would give a third: x2 with x4 is
                // 1 | 2 = 3, the code for x8.
                if (shifted) Error("more than one result shift on '" + mnemonic + "'");
                shifted = true;
                modifiers |= s.shift << D3DSP_DSTSHIFT_SHIFT;
            }
        }
        if (mod == "sat") {
            known = true;
            if (saturated) Error("'_sat' given twice on '" + mnemonic + "'");
            saturated = true;
            modifiers |= D3DSPDM_SATURATE;
        }
        if (!known) {
            Error("unknown instruction modifier '_" + mod + "'");
            return;
        }
    }
    if (modifiers && kind_ == kVertex) {
        Error("instruction modifiers are not available in vertex shaders");
        return;
    }
    if (modifiers && op->texture) {
        Error(std::string("texture instruction '") + op->name + "' takes no modifiers");
        return;
    }

    // For 'mad' this is 1 + 3 = 4, for 'texkill' 1 and for 'nop' 0. The indexing of operands
    // further down relies on this check having passed.
    size_t expected = (op->hasDst ? 1u : 0u) + static_cast<size_t>(op->sources);
    if (operands.size() != expected) {
        Error(std::string("'") + op->name + "' takes " + std::to_string(expected) +
              (expected == 1 ? " operand" : " operands") + ", not " +
              std::to_string(operands.size()));
        return;
    }
    // Tokens are collected apart from code, so an instruction with a bad operand adds nothing to
    // the stream.
    std::vector<DWORD> tokens;
    tokens.push_back(op->opcode | (coissue ? D3DSI_COISSUE : 0));
    bool ok = true;
    if (op->hasDst) {
        DWORD token = 0;
        // The parse call stands before '&& ok' so that it runs even after an earlier operand
        // failed, and each bad operand gets its own message.
        ok = ParseDestination(operands[0], modifiers, *op, &token) && ok;
        tokens.push_back(token);
    }
    for (int i = 0; i < op->sources; ++i) {
        DWORD token = 0;
        ok = ParseSource(operands[(op->hasDst ? 1 : 0) + i], *op, &token) && ok;
        tokens.push_back(token);
    }
    if (!ok) return;
    code.insert(code.end(), tokens.begin(), tokens.end());
    // Co-issue pairs two instructions; a third cannot join them.
    lastWasInstruction_ = !coissue && !op->texture && op->opcode != D3DSIO_NOP;
}

// Turns a bare register name, without mask, swizzle or modifier, into a table row and a number. It
// reports nothing itself; the callers word the error. On false *reg may be partly filled and must
// not be used.
bool Assembler::ParseRegister(std::string_view text, Register* reg) {
    const RegisterFile* files = kind_ == kVertex ? kVertexRegisters : kPixelRegisters;
    size_t count = kind_ == kVertex ? std::size(kVertexRegisters) : std::size(kPixelRegisters);
    for (size_t i = 0; i < count; ++i) {
        const RegisterFile& f = files[i];
        size_t n = std::strlen(f.prefix);
        // substr shortens the count when the text is shorter than the prefix, so short and empty
        // names simply fail to match.
        if (text.substr(0, n) != f.prefix) continue;
        std::string_view index = text.substr(n);
        reg->file = &f;
        reg->relative = false;
        // oPos, oFog and oPts take no number; theirs comes from numberBase. The type test is
        // needed because the address register also has a count of 1 but is written with its
        // number, a0.
        if (f.count == 1 && f.type == D3DSPR_RASTOUT) {
            if (!index.empty()) return false;
            reg->number = f.numberBase;
            return true;
        }
        if (f.type == D3DSPR_CONST && !index.empty() && index.front() == '[') {
            // A lone '[' fails here as well, so the index has at least two characters and size() -
            // 2 below cannot wrap around.
            if (index.back() != ']') return false;
            std::string_view inside = index.substr(1, index.size() - 2);
            unsigned long offset = 0;
            size_t at = inside.find("a0.x");
            // Without a0.x the brackets hold a plain number, and c[5] means the same as c5.
            if (at == std::string_view::npos) {
                if (!ParseNumber(inside, static_cast<unsigned long>(f.count - 1), &offset))
                    return false;
            } else {
                // Relative addressing needs the address register, which vs.1.0 and pixel shaders
                // do not have.
                if (kind_ != kVertex || minor_ < 1) return false;
                std::string_view before = inside.substr(0, at), after = inside.substr(at + 4);
                // The offset may stand on one side of a0.x, not on both: c[3+a0.x] and c[a0.x+3]
                // both give 3, c[1+a0.x+2] is refused, and c[a0.x] leaves the offset at 0.
                if (!before.empty() && !after.empty()) return false;
                std::string_view number;
                if (!before.empty()) {
                    if (before.back() != '+') return false;
                    number = before.substr(0, before.size() - 1);
                } else if (!after.empty()) {
                    if (after.front() != '+') return false;
                    number = after.substr(1);
                }
                // Only the fixed part can be range-checked here; the value of a0.x is not known
                // until the shader runs.
                if (!number.empty() &&
                    !ParseNumber(number, static_cast<unsigned long>(f.count - 1), &offset))
                    return false;
                reg->relative = true;
            }
            reg->number = static_cast<DWORD>(offset);
            return true;
        }
        unsigned long number = 0;
        if (!ParseNumber(index, static_cast<unsigned long>(f.count - 1), &number)) return false;
        if (f.type == D3DSPR_ADDR && kind_ == kVertex && minor_ < 1) return false;
        reg->number = static_cast<DWORD>(number);
        return true;
    }
    return false;
}

// Parses 'register' or 'register.mask' and builds the destination token. The modifiers arrive
// already shifted into place by Instruction and are merged in as they are.
bool Assembler::ParseDestination(const std::string& text, DWORD modifiers, const OpInfo& op,
                                 DWORD* token) {
    size_t dot = text.find('.');
    std::string name = text.substr(0, dot);
    Register reg;
    if (!ParseRegister(name, &reg)) {
        Error("'" + text + "' is not a register of this shader version");
        return false;
    }
    if (!reg.file->writable || reg.relative) {
        Error("register '" + name + "' cannot be written");
        return false;
    }
    if (op.texture && reg.file->type != D3DSPR_TEXTURE) {
        Error(std::string("'") + op.name + "' writes a texture register t#, not '" + name + "'");
        return false;
    }
    // Without a mask all four components are written.
    DWORD mask = D3DSP_WRITEMASK_ALL;
    if (dot != std::string::npos) {
        std::string components = text.substr(dot + 1);
        mask = 0;
        int last = -1;
        bool ok = !components.empty() && components.size() <= 4;
        for (char c : components) {
            int index = ComponentIndex(c);
            // Components must strictly rise, which refuses both 'yx' and 'xx'. An unknown letter
            // has index -1, never above last, so the same test catches it.
            if (index <= last) ok = false;
            last = index;
            // The guard avoids shifting by -1. Mask 'xzw' has indices 0, 2 and 3 and sets 1 + 4 +
            // 8 = 13 in units of D3DSP_WRITEMASK_0.
            if (index >= 0) mask |= D3DSP_WRITEMASK_0 << index;
        }
        if (!ok) {
            Error("bad write mask '." + components + "' (components in the order x y z w)");
            return false;
        }
    }
    *token = D3DSP_PARAM_TOKEN | reg.file->type | reg.number | mask | modifiers;
    return true;
}

// Takes an optional '-' or '1-', a register, then at most one swizzle and one modifier in either
// order: '-r0_bx2.a' and '-r0.a_bx2' give the same token.
bool Assembler::ParseSource(const std::string& text, const OpInfo& op, DWORD* token) {
    std::string s = text;
    bool negate = false, complement = false;
    if (s.rfind("1-", 0) == 0) {
        complement = true;
        s = s.substr(2);
    } else if (!s.empty() && s[0] == '-') {
        negate = true;
        s = s.substr(1);
    }
    // The register name ends at the first '.' or '_' outside the brackets.
    size_t end = 0;
    // Depth keeps the dot of a0.x from ending the name: 'c[a0.x+2].y' splits into 'c[a0.x+2]' and
    // '.y'.
    int depth = 0;
    for (; end < s.size(); ++end) {
        if (s[end] == '[') ++depth;
        if (s[end] == ']') --depth;
        if (depth == 0 && (s[end] == '.' || s[end] == '_')) break;
    }
    std::string name = s.substr(0, end);
    std::string suffix = s.substr(end);
    std::string swizzle, modifier;
    bool ok = true;
    // Each pass removes one part with its leading mark. '_bx2.a' first gives modifier 'bx2' and
    // leaves '.a', which then gives swizzle 'a'. A repeated or empty part ends the loop with ok
    // false.
    while (!suffix.empty() && ok) {
        size_t next = suffix.find_first_of("._", 1);
        std::string part =
            suffix.substr(1, next == std::string::npos ? std::string::npos : next - 1);
        if (suffix[0] == '.') {
            if (!swizzle.empty() || part.empty()) ok = false;
            swizzle = part;
        } else {
            if (!modifier.empty() || part.empty()) ok = false;
            modifier = part;
        }
        suffix = next == std::string::npos ? std::string() : suffix.substr(next);
    }
    Register reg;
    if (!ok || !ParseRegister(name, &reg)) {
        Error("'" + text + "' is not a source operand of this shader version");
        return false;
    }
    if (!reg.file->readable) {
        Error("register '" + name + "' cannot be read");
        return false;
    }
    // texm3x3spec is the one texture instruction that may also read a constant register.
    if (op.texture && reg.file->type != D3DSPR_TEXTURE &&
        !(op.opcode == D3DSIO_TEXM3x3SPEC && reg.file->type == D3DSPR_CONST)) {
        Error(std::string("'") + op.name + "' reads texture registers t#, not '" + name + "'");
        return false;
    }

    DWORD swz = D3DSP_NOSWIZZLE;
    if (!swizzle.empty()) {
        if (swizzle.size() > 4) ok = false;
        int selected[4] = {0, 1, 2, 3};
        for (size_t i = 0; i < 4 && ok; ++i) {
            // A short swizzle repeats its last letter: '.y' selects y four times and '.xy' becomes
            // x, y, y, y.
            int index = ComponentIndex(swizzle[i < swizzle.size() ? i : swizzle.size() - 1]);
            if (index < 0) ok = false;
            selected[i] = index;
        }
        if (!ok) {
            Error("bad swizzle '." + swizzle + "'");
            return false;
        }
        // Two bits for each component, x lowest. '.wzyx' gives 3 + 2*4 + 1*16 + 0*64 = 27, moved
        // up by D3DSP_SWIZZLE_SHIFT.
        swz = 0;
        for (int i = 0; i < 4; ++i)
            swz |= static_cast<DWORD>(selected[i]) << (D3DSP_SWIZZLE_SHIFT + 2 * i);
    }

    // The token has a single modifier field, so negation cannot be a separate flag; a negated
    // modifier has a code of its own, hence the two columns in the table below.
    DWORD mod = D3DSPSM_NONE;
    if (modifier.empty()) {
        mod = complement ? D3DSPSM_COMP : negate ? D3DSPSM_NEG : D3DSPSM_NONE;
    } else {
        if (kind_ != kPixel) {
            Error("source modifier '_" + modifier + "' is only available in pixel shaders");
            return false;
        }
        static const struct {
            const char* text;
            DWORD plain, negated;
        } mods[] = {{"bias", D3DSPSM_BIAS, D3DSPSM_BIASNEG}, {"bx2", D3DSPSM_SIGN, D3DSPSM_SIGNNEG},
                    {"x2", D3DSPSM_X2, D3DSPSM_X2NEG},       {"dz", D3DSPSM_DZ, D3DSPSM_DZ},
                    {"db", D3DSPSM_DZ, D3DSPSM_DZ},          {"dw", D3DSPSM_DW, D3DSPSM_DW},
                    {"da", D3DSPSM_DW, D3DSPSM_DW}};
        bool known = false;
        for (const auto& m : mods) {
            if (modifier != m.text) continue;
            known = true;
            // The divide modifiers have no negated code, and the complement combines with no other
            // modifier, so both cases are refused before the table value is used.
            bool divide = m.plain == D3DSPSM_DZ || m.plain == D3DSPSM_DW;
            if (complement || (negate && divide)) {
                Error("source modifier '_" + modifier + "' cannot be combined with '" +
                      (complement ? "1-" : "-") + "'");
                return false;
            }
            mod = negate ? m.negated : m.plain;
        }
        if (!known) {
            Error("unknown source modifier '_" + modifier + "'");
            return false;
        }
    }
    // Plain negation is open to both shader kinds; the complement is not. One written with a
    // modifier in a vertex shader has already been refused above.
    if (complement && kind_ != kPixel) {
        Error("the complement '1-' is only available in pixel shaders");
        return false;
    }
    *token = D3DSP_PARAM_TOKEN | reg.file->type | reg.number | swz | mod |
             (reg.relative ? D3DVS_ADDRMODE_RELATIVE : D3DVS_ADDRMODE_ABSOLUTE);
    return true;
}

// Handles 'def c#, x, y, z, w'. The values go into the code stream for both shader kinds, and for
// vertex shaders into constants as well.
void Assembler::Define(const std::vector<std::string>& operands, const std::string& modifiers) {
    if (!modifiers.empty()) {
        Error("'def' takes no modifiers");
        return;
    }
    if (operands.size() != 5) {
        Error("'def' takes a constant register and four values, not " +
              std::to_string(operands.size()) + " operands");
        return;
    }
    Register reg;
    // A mask is refused too: 'c0.x' fails in ParseRegister because '.x' is not part of a number.
    // The whole register is always defined.
    if (!ParseRegister(operands[0], &reg) || reg.file->type != D3DSPR_CONST || reg.relative) {
        Error("'def' defines a constant register c#, not '" + operands[0] + "'");
        return;
    }
    DWORD values[4];
    for (int i = 0; i < 4; ++i) {
        const std::string& text = operands[1 + i];
        char* end = nullptr;
        float value = text.empty() ? 0.0f : std::strtof(text.c_str(), &end);
        // The whole operand must be consumed, so '1.0f' is refused. Empty text needs its own test,
        // since strtof would stop at its end and look successful.
        if (text.empty() || end != text.c_str() + text.size()) {
            Error("'" + text + "' is not a number");
            return;
        }
        // The tokens carry the float's bit pattern, not a converted integer: 1.0 is stored as
        // 0x3F800000.
        std::memcpy(&values[i], &value, sizeof value);
    }
    // Six DWORDs in all: the opcode, the destination token with a full write mask, and the four
    // values.
    code.push_back(D3DSIO_DEF);
    code.push_back(D3DSP_PARAM_TOKEN | D3DSPR_CONST | reg.number | D3DSP_WRITEMASK_ALL);
    code.insert(code.end(), values, values + 4);
    if (kind_ == kVertex) {
        constants.push_back(D3DVSD_CONST(reg.number, 1));
        constants.insert(constants.end(), values, values + 4);
    }
}

} // namespace

// Runs one Assembler over the text and copies its results into buffers. Each output pointer may be
// null if the caller does not want it; those given are cleared first, so an early return leaves no
// stale pointer behind.
HRESULT WINAPI D3DXAssembleShader(LPCVOID pSrcData, UINT SrcDataLen, DWORD /*Flags*/,
                                  LPD3DXBUFFER* ppConstants, LPD3DXBUFFER* ppCompiledShader,
                                  LPD3DXBUFFER* ppCompilationErrors) {
    if (ppConstants) *ppConstants = nullptr;
    if (ppCompiledShader) *ppCompiledShader = nullptr;
    if (ppCompilationErrors) *ppCompilationErrors = nullptr;
    // Null with length 0 is let through and ends as the missing-version error, with a message for
    // the caller instead of a bare failure code.
    if (!pSrcData && SrcDataLen) return D3DERR_INVALIDCALL;

    // Text ends at the given length or at a terminating zero, whichever comes first.
    const char* text = static_cast<const char*>(pSrcData);
    size_t length = text ? strnlen(text, SrcDataLen) : 0;
    Assembler assembler;
    if (!assembler.Run(std::string_view(text ? text : "", length))) {
        if (ppCompilationErrors)
            *ppCompilationErrors =
                bwd3dx::MakeBuffer(assembler.errors.c_str(), assembler.errors.size() + 1);
        return D3DXERR_INVALIDDATA;
    }
    if (ppCompiledShader) {
        *ppCompiledShader =
            bwd3dx::MakeBuffer(assembler.code.data(), assembler.code.size() * sizeof(DWORD));
        if (!*ppCompiledShader) return E_OUTOFMEMORY;
    }
    // *ppConstants stays null when there is nothing to deliver: for pixel shaders, and for vertex
    // shaders without a 'def'.
    if (ppConstants && !assembler.constants.empty())
        *ppConstants = bwd3dx::MakeBuffer(assembler.constants.data(),
                                          assembler.constants.size() * sizeof(DWORD));
    return S_OK;
}

// Reads the file and hands its bytes to D3DXAssembleShader. The outputs are cleared here as well,
// because a failed read returns before that call.
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, DWORD Flags, LPD3DXBUFFER* ppConstants,
                                           LPD3DXBUFFER* ppCompiledShader,
                                           LPD3DXBUFFER* ppCompilationErrors) {
    if (ppConstants) *ppConstants = nullptr;
    if (ppCompiledShader) *ppCompiledShader = nullptr;
    if (ppCompilationErrors) *ppCompilationErrors = nullptr;
    std::vector<unsigned char> bytes;
    std::string error;
    if (!bwd3dx::ReadWholeFile(pSrcFile, &bytes, &error, size_t(64) << 20)) {
        if (ppCompilationErrors) {
            std::string text = std::string("(0): error: cannot read '") +
                               (pSrcFile ? pSrcFile : "") + "': " + error + "\n";
            *ppCompilationErrors = bwd3dx::MakeBuffer(text.c_str(), text.size() + 1);
        }
        return D3DXERR_INVALIDDATA;
    }
    // An empty file may give a null data() with size 0, which D3DXAssembleShader accepts and
    // reports as a missing version.
    return D3DXAssembleShader(bytes.data(), static_cast<UINT>(bytes.size()), Flags, ppConstants,
                              ppCompiledShader, ppCompilationErrors);
}
