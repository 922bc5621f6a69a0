// The compiler's phases on small programs: golden object code per language
// feature and profile, the optimiser's passes, and the errors it reports.
#include <gtest/gtest.h>

#include "assemble.h"
#include "driver.h"
#include "lower.h"
#include "opt.h"
#include "parser.h"

namespace {

// The assembly part of an object text: every line that is not a binding comment.
std::string assemblyOf(const std::string& object) {
    std::string out, line;
    for (char c : object) {
        // A line is judged when its newline arrives, so text after the last newline is not
        // included in the result.
        if (c != '\n') {
            line += c;
            continue;
        }
        // A position of 0 from rfind means the line starts with that prefix. Lines beginning with
        // //const are deliberately not in the list: they stay in the result, so the goldens also
        // check how literals are packed into registers.
        if (line.rfind("//var", 0) != 0 && line.rfind("//semantic", 0) != 0 &&
            line.rfind("//profile", 0) != 0 && line.rfind("//program", 0) != 0)
            out += line + "\n";
        line.clear();
    }
    return out;
}

// Compiles a source text with just the profile set. No file name is given, and the expected errors
// below accordingly begin with source.cg.
cgc::CompileResult compile(const std::string& src, const char* profile) {
    cgc::CompileOptions o;
    o.profile = profile;
    return cgc::compileSource(src, o);
}

// One row of a golden table. The source may contain a $ where expand inserts the head of the main
// function, which keeps a row down to its uniforms and body. The expected text is compared
// exactly, including register numbers and line breaks.
struct Golden {
    const char* feature;
    const char* source;
    const char* expected;
};

// The head for vertex rows. Its single input p has the POSITION semantic and appears as v0 in the
// expected code.
const char* kVs = "float4 main(float4 p : POSITION) : POSITION";
// The head for pixel rows, which also declares two samplers. As it begins with declarations, a row
// can put further uniforms in front of the $.
const char* kPs =
    "uniform sampler2D s0; uniform sampler2D s1;\n"
    "float4 main(float2 t0 : TEXCOORD0, float2 t1 : TEXCOORD1, float4 c : COLOR0) : COLOR";

// Uniforms take constant registers from c0 and literals share a register after them, so 2.0 and 1
// become the lanes of "2 1 0 0". A select has no branch: slt and sge yield opposite 1 and 0
// factors, and the sum keeps one side. In the folding row k is 2 * 3 - 5 = 1, so its
// multiplication disappears and the shared sum is added to itself. The loop of three needs just
// two adds because adding p to 0 is p itself.
const Golden kVsGoldens[] = {
    {"matrix times column vector", "uniform float4x4 m; $ { return mul(m, p); }",
     "vs.1.1\ndp4 oPos.x, c0, v0\ndp4 oPos.y, c1, v0\ndp4 oPos.z, c2, v0\ndp4 oPos.w, c3, v0\n"},
    {"row vector times matrix", "uniform float4x4 m; $ { return mul(p, m); }",
     "vs.1.1\nmul r0, v0.x, c0\nmad r0, v0.y, c1, r0\nmad r0, v0.z, c2, r0\nmad oPos, v0.w, c3, "
     "r0\n"},
    {"multiply-add fusion", "uniform float4 a; $ { return p * a + a; }",
     "vs.1.1\nmad oPos, v0, c0, c0\n"},
    {"constructor and literal", "$ { return float4(p.xyz * 2.0, 1); }",
     "//const c[0] = 2 1 0 0\nvs.1.1\nmul oPos.xyz, v0, c0.x\nmov oPos.w, c0.y\n"},
    {"swizzles and negation", "uniform float4 a; $ { return p.wzyx - a.xxxx; }",
     "vs.1.1\nadd oPos, v0.wzyx, -c0.x\n"},
    {"write mask", "$ { float4 r = p; r.xy = p.yx; return r; }", "vs.1.1\nmov oPos, v0.yxzw\n"},
    {"normalize", "$ { return normalize(p.xyz).xyzz; }",
     "vs.1.1\ndp3 r0.x, v0, v0\nrsq r0.x, r0.x\nmul r0.xyz, v0, r0.x\nmov oPos, r0.xyzz\n"},
    {"min and max", "uniform float4 a; $ { return max(min(p, a), -a); }",
     "vs.1.1\nmin r0, v0, c0\nmax oPos, r0, -c0\n"},
    {"comparison and select", "uniform float4 a; $ { return p.x < a.x ? p : a; }",
     "vs.1.1\nslt r0.x, v0.x, c0.x\nsge r1.x, v0.x, c0.x\nmul r1, r1.x, c0\nmad oPos, r0.x, v0, "
     "r1\n"},
    {"inlined function", "float4 twice(float4 v) { return v + v; } $ { return twice(p); }",
     "vs.1.1\nadd oPos, v0, v0\n"},
    {"unrolled loop", "$ { float4 s = 0; for (int i = 0; i < 3; i++) s += p; return s; }",
     "vs.1.1\nadd r0, v0, v0\nadd oPos, r0, v0\n"},
    {"division", "uniform float4 a; $ { return p / a.x; }",
     "vs.1.1\nrcp r0.x, c0.x\nmul oPos, v0, r0.x\n"},
    {"saturate", "$ { return saturate(p); }",
     "//const c[0] = 0 1 0 0\nvs.1.1\nmax r0, v0, c0.x\nmin oPos, r0, c0.y\n"},
    {"if without else merges by select",
     "uniform float4 a; $ { float4 r = a; if (p.y >= 0) r = p; return r; }",
     "//const c[1] = 0 0 0 0\nvs.1.1\nsge r0.x, v0.y, c1.x\nslt r1.x, v0.y, c1.x\nmul r1, r1.x, "
     "c0\nmad oPos, r0.x, v0, r1\n"},
    {"vector built from several values",
     "float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION {"
     " float4 t = p + q; return float4(q.x, t.x, t.y, 1) * q; }",
     "//const c[0] = 1 0 0 0\nvs.1.1\nmov r1, v8\nadd r0, v0, r1\nmov r1.x, v8\n"
     "mov r1.yz, r0.yxyy\nmov r1.w, c0.x\nmul oPos, r1, v8\n"},
    {"constant folding and common subexpressions",
     "uniform float4 a; $ { float k = 2 * 3 - 5; return (p + a) * k + (p + a); }",
     "vs.1.1\nadd r0, v0, c0\nadd oPos, r0, r0\n"},
};

// Many rows check that arithmetic in the source turns into a free modifier instead of an
// instruction of its own: 1 - x, x - 0.5 and 2x - 1 move into the operand, while a factor of 2 or
// 0.5 or a saturate moves into the instruction name. A leading + marks the alpha half of a
// co-issued pair. The scalar uniform is read as c0.a because ps.1.1 can replicate alpha but has no
// general swizzle.
const Golden kPsGoldens[] = {
    {"texture sample", "$ { return tex2D(s0, t0); }", "ps.1.1\ntex t0\nmov r0, t0\n"},
    {"modulate by colour", "$ { return tex2D(s0, t0) * c; }", "ps.1.1\ntex t0\nmul r0, t0, v0\n"},
    {"saturate folds into _sat", "$ { return saturate(tex2D(s0, t0) + c); }",
     "ps.1.1\ntex t0\nadd_sat r0, t0, v0\n"},
    {"scale by 2 folds into _x2", "$ { return tex2D(s0, t0) * c * 2; }",
     "ps.1.1\ntex t0\nmul_x2 r0, t0, v0\n"},
    {"1-x folds into the source", "$ { return tex2D(s0, t0) * (1 - tex2D(s1, t1)); }",
     "ps.1.1\ntex t0\ntex t1\nmul r0, t0, 1-t1\n"},
    {"x-0.5 folds into _bias", "$ { return tex2D(s0, t0) - 0.5; }",
     "ps.1.1\ntex t0\nmov r0, t0_bias\n"},
    {"multiply-add", "$ { return tex2D(s0, t0) * c + tex2D(s1, t1); }",
     "ps.1.1\ntex t0\ntex t1\nmad r0, t0, v0, t1\n"},
    {"lerp with alpha replicate", "$ { return lerp(tex2D(s0, t0), c, tex2D(s1, t1).a); }",
     "ps.1.1\ntex t0\ntex t1\nlrp r0, t1.a, v0, t0\n"},
    {"2x-1 folds into _bx2", "$ { return dot(tex2D(s0, t0).xyz * 2 - 1, c.xyz * 2 - 1); }",
     "ps.1.1\ntex t0\ndp3 r0, t0_bx2, v0_bx2\n"},
    {"colour and alpha co-issued", "$ { return float4(tex2D(s0, t0).rgb * c.rgb, c.a); }",
     "ps.1.1\ntex t0\nmul r0.rgb, t0, v0\n+mov r0.a, v0.a\n"},
    {"scale by 0.5 of an input", "$ { return c * 0.5; }", "ps.1.1\nmov_d2 r0, v0\n"},
    {"scalar uniform in alpha", "uniform float k; $ { return c * k; }",
     "ps.1.1\nmul r0, v0, c0.a\n"},
    {"coordinates read as a colour",
     "float4 main(float4 uv : TEXCOORD0, float4 c : COLOR0) : COLOR { return uv * c; }",
     "ps.1.1\ntexcoord t0\nmul r0, t0, v0\n"},
    {"literal constant", "$ { return c * float4(0.5, 0.25, 1, 0); }",
     "//const c[0] = 0.5 0.25 1 0\nps.1.1\nmul r0, v0, c0\n"},
};

// Replaces the first $ with the head. A template without one is a complete program and comes back
// unchanged, as in the row for a vector built from several values, which needs a second input.
std::string expand(const char* tmpl, const char* head) {
    std::string s = tmpl;
    size_t at = s.find('$');
    if (at == std::string::npos) return s;
    return s.substr(0, at) + head + s.substr(at + 1);
}

// Runs all rows of one table. The size is passed separately because the array arrives as a plain
// pointer. A row that does not compile ends the whole table, since ASSERT_TRUE leaves this
// function, while a wrong text is reported and the next row still runs.
void checkGoldens(const Golden* table, size_t n, const char* profile, const char* head) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(table[i].feature);
        cgc::CompileResult r = compile(expand(table[i].source, head), profile);
        ASSERT_TRUE(r.ok) << r.listing;
        // The exact comparison also fixes the choice of registers and the instruction order, so a
        // change to the allocator or scheduler can require new expected texts even when the code
        // remains correct.
        EXPECT_EQ(assemblyOf(r.object), table[i].expected);
        // The complete object goes to the assembler, binding comments included. In a build without
        // the assembler assembleErrors returns an empty string, so this line then checks nothing.
        EXPECT_EQ(assembleErrors(r.object), "") << r.object;
    }
}

TEST(CgcGolden, VertexProfile) {
    checkGoldens(kVsGoldens, std::size(kVsGoldens), "dx8vs", kVs);
}

TEST(CgcGolden, PixelProfile) {
    checkGoldens(kPsGoldens, std::size(kPsGoldens), "dx8ps", kPs);
}

#ifdef BW_HAVE_ASSEMBLER
// The goldens are only as good as the assembler's judgement: it must refuse.
TEST(CgcGolden, AssemblerRejectsBrokenText) {
    // The version line is valid and just the instruction name is unknown, so the refusal has to
    // come from reading the instructions.
    EXPECT_NE(assembleErrors("vs.1.1\nfrobnicate r0, v0\n"), "");
}
#endif

// Checks the comment lines that describe where each parameter lives. The program has a used and an
// unused uniform, an input structure with a member it never reads, an out parameter and a return
// value, so each kind produces its own form of line.
TEST(CgcBindings, StatementsForEveryParameterKind) {
    cgc::CompileResult r =
        compile("struct In { float4 position : POSITION; float2 uv : TEXCOORD0;\n"
                "  float3 normal : NORMAL; };\n"
                "uniform float4x4 m; uniform float4 unused;\n"
                "float4 main(In IN, out float2 uv : TEXCOORD0) : POSITION {\n"
                "  uv = IN.uv; return mul(m, IN.position); }",
                "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    const std::string& o = r.object;
    // The profile and program lines must come first and in this order, while the lines below may
    // stand anywhere in the object.
    EXPECT_EQ(o.rfind("//profile dx8vs\n//program main\n", 0), 0u);
    // The matrix starts at c0 and takes four registers. The unused uniform is still listed, but
    // its register field is empty.
    EXPECT_NE(o.find("//var float4x4 m :  : c[0], 4 : 0 : 1\n"), std::string::npos) << o;
    EXPECT_NE(o.find("//var float4 unused :  :  : -1 : 1\n"), std::string::npos) << o;
    // Structure members are listed separately under the parameter's name. The attribute number
    // follows the semantic and not the order of declaration: NORMAL is the third member here but
    // gets ATTR2, while TEXCOORD0 gets ATTR8.
    EXPECT_NE(o.find("//var float4 IN.position : $vin.POSITION : ATTR0 : "), std::string::npos);
    EXPECT_NE(o.find("//var float2 IN.uv : $vin.TEXCOORD0 : ATTR8 : "), std::string::npos);
    EXPECT_NE(o.find("//var float3 IN.normal : $vin.NORMAL : ATTR2 : -1 : 1\n"), std::string::npos);
    // The return value is listed under the function's name. TEXCOORD0 occurs both as input and as
    // output, and the $vin and $vout prefixes keep the two apart.
    EXPECT_NE(o.find("//var float4 main : $vout.POSITION : HPOS : "), std::string::npos);
    EXPECT_NE(o.find("//var float2 uv : $vout.TEXCOORD0 : TEX0 : "), std::string::npos);
}

TEST(CgcPhases, ParserBuildsDeclarations) {
    // The tokeniser and the parser are called directly and share one Diagnostics object, so the
    // check after parsing covers errors from both.
    cgc::Diagnostics d("t.cg");
    auto toks = cgc::tokenize("struct S { float4 a : COLOR; }; uniform float4 u; "
                              "float4 f(in S s, out float x) { x = 1.5e1; return s.a; }",
                              d);
    auto prog = cgc::parse(toks, d);
    // This has to be an ASSERT, because the lines below reach into the parsed program. The size
    // checks protect the element accesses in the same way.
    ASSERT_FALSE(d.failed()) << d.text();
    ASSERT_EQ(prog->structs.size(), 1u);
    EXPECT_EQ(prog->structs[0]->members[0].semantic, "COLOR");
    ASSERT_EQ(prog->globals.size(), 1u);
    EXPECT_TRUE(prog->globals[0]->isUniform);
    ASSERT_EQ(prog->funcs.size(), 1u);
    // A parameter marked out must not count as an input as well. A wrong isIn would make the
    // function expect a value from its caller.
    EXPECT_TRUE(prog->funcs[0]->params[1]->isOut);
    EXPECT_FALSE(prog->funcs[0]->params[1]->isIn);
}

// The product with 7 is never used and must vanish, and x and y are the same sum and must become
// one value. What remains is a single add whose result is multiplied by itself.
TEST(CgcPhases, OptimiserLeavesNoDeadOrDuplicateWork) {
    cgc::CompileResult r = compile("uniform float4 a; float4 main(float4 p : POSITION) : POSITION {"
                                   " float4 dead = p * 7; float4 x = p + a; float4 y = p + a;"
                                   " return x * y; }",
                                   "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    int adds = 0, live = 0;
    for (const cgc::Inst& in : r.ir.insts) {
        // Removed instructions stay in the list and are just flagged, so that the indices used by
        // sources remain valid. Any pass or test that walks the list has to skip them.
        if (in.dead) continue;
        ++live;
        if (in.op == cgc::Op::Add) ++adds;
        // A surviving Mov would mean that a plain copy such as the one into x was not replaced by
        // its source.
        EXPECT_NE(in.op, cgc::Op::Mov);
    }
    EXPECT_EQ(adds, 1) << r.ir.dump();
    EXPECT_EQ(assemblyOf(r.object), "vs.1.1\nadd r0, v0, c0\nmul oPos, r0, r0\n");
}

TEST(CgcPhases, VertexReadPortsGoThroughATemporary) {
    // Two different constant registers in one instruction: vs.1.1 reads one.
    cgc::CompileResult r =
        compile("uniform float4 a; uniform float4 b;"
                "float4 main(float4 p : POSITION) : POSITION { return p * a + b; }",
                "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    // One of the two uniforms, b in c1, is first copied to r0, and the mad then reads v0, c0 and
    // r0. The fusion golden above uses c0 twice in one mad and needs no copy, because the limit
    // concerns different registers.
    EXPECT_EQ(assemblyOf(r.object), "vs.1.1\nmov r0, c1\nmad oPos, v0, c0, r0\n");
    EXPECT_EQ(assembleErrors(r.object), "");
}

// One program that must be refused. Unlike the golden rows, its source is always complete, since
// no head is inserted.
struct ErrorCase {
    const char* what;
    const char* profile;
    const char* source;
    const char* message; // the start of the expected message, file and line included
};

const ErrorCase kErrors[] = {
    {"syntax error", "dx8vs", "float4 main(float4 p : POSITION) : POSITION {\n return p +; }",
     "source.cg(2) : error C1001: syntax error"},
    {"undefined name", "dx8vs", "float4 main(float4 p : POSITION) : POSITION {\n\n return q; }",
     "source.cg(3) : error C1008: undefined variable \"q\""},
    {"type mismatch", "dx8vs",
     "float4 main(float4 p : POSITION) : POSITION {\n float4 x = p.xy; return x; }",
     "source.cg(2) : error C1020: type mismatch"},
    {"over the pixel limits", "dx8ps",
     "uniform sampler2D s; float4 main(float2 t : TEXCOORD0, float4 c : COLOR0) : COLOR {\n"
     " float4 a = tex2D(s, t);\n"
     " for (int i = 0; i < 9; i++) a = a * c + c.a;\n return a; }",
     "source.cg(3) : error C5002: the program needs 9 arithmetic instructions"},
    {"sampler with the wrong coordinate set", "dx8ps",
     "uniform sampler2D s : TEXUNIT1;\nfloat4 main(float2 t : TEXCOORD0) : COLOR {\n"
     " return tex2D(s, t); }",
     "source.cg(3) : error C5010: sampler \"s\" is bound to texture unit 1"},
    {"one sampler, two coordinate sets", "dx8ps",
     "uniform sampler2D s;\nfloat4 main(float2 t : TEXCOORD0, float2 u : TEXCOORD1) : COLOR {\n"
     " return tex2D(s, t) * tex2D(s, u); }",
     "source.cg(3) : error C5010: sampler \"s\" is read with texture coordinate sets "},
    {"computed coordinates", "dx8ps",
     "uniform sampler2D s;\nfloat4 main(float2 t : TEXCOORD0) : COLOR {\n"
     " return tex2D(s, t * 0.5); }",
     "source.cg(3) : error C5010: sampler \"s\" must be read with unchanged TEXCOORDn"},
    {"coordinates both sampled and read", "dx8ps",
     "uniform sampler2D s;\nfloat4 main(float4 uv : TEXCOORD0) : COLOR {\n"
     " return tex2D(s, uv.xy) * uv; }",
     "source.cg(2) : error C5010: texture coordinate set 0 is both sampled and read"},
    {"missing entry function", "dx8vs",
     "float4 other(float4 p : POSITION) : POSITION { return p; }",
     "source.cg(1) : error C1110: entry function \"main\" not found"},
    {"pixel constant out of range", "dx8ps",
     "float4 main(float4 c : COLOR0) : COLOR {\n return c * 3; }",
     "source.cg(2) : error C5002: constant 3 is outside [-1, 1]"},
    {"operation the pixel profile lacks", "dx8ps",
     "float4 main(float4 c : COLOR0) : COLOR {\n return max(c, c.a); }",
     "source.cg(2) : error C5001: max is not available in profile dx8ps"},
    {"vertex program without position", "dx8vs",
     "float4 main(float4 p : POSITION) : TEXCOORD0 { return p; }",
     "source.cg(1) : error C1300: the vertex program does not write a POSITION output"},
    {"unknown semantic", "dx8vs", "float4 main(float4 p : POSITON) : POSITION { return p; }",
     "source.cg(1) : error C1300: \"POSITON\" is not a vertex input semantic"},
    {"non-constant loop bound", "dx8vs",
     "uniform float n; float4 main(float4 p : POSITION) : POSITION {\n"
     " for (int i = 0; i < n; i++) p += p; return p; }",
     "source.cg(2) : error C1200: the loop condition must be a constant"},
    {"preprocessor directive", "dx8vs",
     "#pragma once\n#assert K 2\nfloat4 main(float4 p : POSITION) : POSITION { return p; }",
     "source.cg(2) : error C0102: unknown preprocessor directive #assert"},
    {"recursion", "dx8vs",
     "float4 f(float4 v) { return f(v); }\n"
     "float4 main(float4 p : POSITION) : POSITION { return f(p); }",
     "source.cg(1) : error C1200: recursive call"},
};

// Each refused program must leave the object empty, so a caller cannot pick up half a program by
// mistake.
TEST(CgcErrors, ClearMessageWithLineAndNoObject) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.what);
        cgc::CompileResult r = compile(c.source, c.profile);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.object.empty());
        // Only the beginning of the listing is compared. The wording after the given text may
        // change, but the first error reported must be the expected one with its line.
        EXPECT_EQ(r.listing.rfind(c.message, 0), 0u) << r.listing;
    }
}

TEST(CgcErrors, HostileInputEndsWithAnError) {
    // These range from empty text and stray bytes to input that ends in the middle of a construct.
    // The two loop programs are well formed but would unroll too far: the nested one asks for 1000
    // * 1000 * 1000 passes that each add 0, so the compiler has to give up on the amount of work
    // and not wait for the output to grow.
    const char* inputs[] = {
        "",
        "\x01\x02\xff",
        "float4 main(",
        "/* unterminated",
        "float4 main(float4 p : POSITION) : POSITION { for (int i = 0; i < 100000; i++) p += 1; "
        "return p; }",
        "float4 main(float4 p : POSITION) : POSITION { for (int i = 0; i < 1000; i++)"
        " for (int j = 0; j < 1000; j++) for (int k = 0; k < 1000; k++) p.x += 0; return p; }",
    };
    for (const char* in : inputs) {
        cgc::CompileResult r = compile(in, "dx8vs");
        EXPECT_FALSE(r.ok) << in;
        // Any error code will do here. What matters is that the listing holds a regular error
        // message and the call returns.
        EXPECT_NE(r.listing.find(": error C"), std::string::npos) << in;
    }
    // Five thousand nested parentheses are valid grammar, so just a limit on depth can refuse
    // them. Without one, a parser that descends once per level could run out of stack.
    std::string deep = "float4 main(float4 p : POSITION) : POSITION { return " +
                       std::string(5000, '(') + "p" + std::string(5000, ')') + "; }";
    cgc::CompileResult r = compile(deep, "dx8vs");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.listing.find("nesting too deep"), std::string::npos);
}

} // namespace
