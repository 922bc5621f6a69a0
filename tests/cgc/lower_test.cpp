// Lowering semantics on programs whose result is known at compile time: the
// whole body folds to one constant, which must be the value the Cg text means.
#include <gtest/gtest.h>

#include "driver.h"

namespace {

// Each case is one program: body is pasted into main, and expected lists the x, y, z and w lanes
// that main must return.
struct Case {
    const char* what;
    const char* body; // statements of main, ending in a return of a float4
    float expected[4];
};

// Order of evaluation matters here as much as arithmetic. In r.wx = r.yz, w takes y and x takes z,
// so 1 2 3 4 becomes 3 2 3 2. In the compound case a runs through 5, 10, 9 and 3, a++ hands b the
// old 3, and the arguments are read left to right, so b gives 3 before ++b and 4 after it.
const Case kCases[] = {
    {"swizzle writes and reads",
     "float4 r = float4(1, 2, 3, 4); r.wx = r.yz; return r.xyzw;",
     {3, 2, 3, 2}},
    {"compound assignment and increments",
     "float a = 2; a += 3; a *= 2; a -= 1; a /= 3; float b = a++; return float4(a, b, ++b, b);",
     {4, 3, 4, 4}},
    {"unrolled nested loops",
     "float s = 0; for (int i = 0; i < 3; i++) for (int j = i; j < 3; ++j) s += 1;"
     " return float4(s, 0, 0, 1);",
     {6, 0, 0, 1}},
    {"while loop", "float n = 1; while (n < 100) n = n * 3; return n.xxxx;", {243, 243, 243, 243}},
    {"constant if and else",
     "float4 r = 0; if (1 > 2) r.x = 5; else r.x = 7;"
     " if (true) r.y = 1; return r;",
     {7, 1, 0, 0}},
    {"ternary and comparisons",
     "return float4(1 < 2 ? 10 : 20, 3 == 3, 3 != 3, !(2 >= 3));",
     {10, 1, 0, 1}},
    {"functions with out and inout parameters",
     "float a = 1; float b; twice(a, b); bump(a); return float4(a, b, twice2(3), 0);",
     {2, 2, 6, 0}},
    {"matrix rows and products",
     "float4x4 m = float4x4(1,0,0,0, 0,2,0,0, 0,0,3,0, 1,1,1,1); m[1] = float4(0, 5, 0, 0);"
     " return mul(m, float4(1, 1, 1, 1)) + mul(float4(1, 0, 0, 0), m);",
     {2, 5, 3, 4}},
    {"intrinsics",
     "return float4(dot(float3(1, 2, 3), float3(4, 5, 6)), length(float2(3, 4)),"
     " lerp(2, 4, 0.25), clamp(7, 0, 5)) + float4(0, 0, 0, step(1, 2));",
     {32, 5, 2.5, 6}},
    {"constructors and casts",
     "float2 a = float2(1, 2); float3 b = float3(a, 3); return float4((float2)b, b.z, 9);",
     {1, 2, 3, 9}},
};

const char* kHelpers = "void twice(float x, out float y) { y = x * 2; }\n"
                       "void bump(inout float x) { x = x + 1; }\n"
                       "float twice2(float x) { float y; twice(x, y); return y; }\n";

TEST(CgcLower, FoldsToWhatTheTextMeans) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string src = std::string(kHelpers) +
                          "float4 main(float4 p : POSITION) : POSITION {\n" + c.body + "\n}";
        cgc::CompileOptions o;
        cgc::CompileResult r = cgc::compileSource(src, o);
        ASSERT_TRUE(r.ok) << r.listing;
        const cgc::Inst* out = nullptr;
        // Dead instructions stay in the list and carry a flag, so they have to be passed over; the
        // last live Output is the one checked.
        for (const cgc::Inst& in : r.ir.insts)
            if (!in.dead && in.op == cgc::Op::Output) out = &in;
        ASSERT_NE(out, nullptr);
        // The right value computed at run time would still fail here. A failed ASSERT also ends
        // the whole test, so the cases after it do not run.
        ASSERT_TRUE(cgc::isConst(r.ir, out->src[0])) << r.ir.dump();
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(cgc::constLane(r.ir, out->src[0], k), c.expected[k]) << "lane " << k;
    }
}

TEST(CgcLower, RunTimeBranchesMergeIntoSelects) {
    // Both branches assign, one also returns through a helper: the IR holds
    // one select per variable, and no branch is left unevaluated.
    cgc::CompileOptions o;
    cgc::CompileResult r = cgc::compileSource(
        "float4 pick(float4 a, float4 b, float c) { if (c > 0) return a; else return b; }\n"
        "float4 main(float4 p : POSITION) : POSITION {\n"
        " float4 r = p; if (p.x < 0) { r = -p; } else { r.y = 0; }\n"
        " return pick(r, p, p.z); }",
        o);
    ASSERT_TRUE(r.ok) << r.listing;
    int slt = 0;
    for (const cgc::Inst& in : r.ir.insts)
        if (!in.dead && in.op == cgc::Op::Slt) ++slt;
    // The two conditions, p.x < 0 and c > 0, depend on the input and cannot fold; each must leave
    // exactly one live comparison, however many variables it selects.
    EXPECT_EQ(slt, 2) << r.ir.dump();
}

TEST(CgcLower, EarlyReturnsMergeWithTheReturnAfterThem) {
    // An early return on one side of a run-time condition, the usual Cg idiom.
    cgc::CompileOptions o;
    cgc::CompileResult r = cgc::compileSource(
        "void clip(inout float4 v, out float hit) { hit = 0; if (v.w < 0) { hit = 1; return; }"
        " v = v * 2; }\n"
        "float4 main(float4 p : POSITION, out float4 t : TEXCOORD0) : POSITION {\n"
        " float hit; clip(p, hit); t = hit.xxxx;\n"
        " if (p.x < 0) return -p;\n if (p.y < 0) return p.yxzw;\n return p; }",
        o);
    ASSERT_TRUE(r.ok) << r.listing;
    int slt = 0;
    for (const cgc::Inst& in : r.ir.insts)
        if (!in.dead && in.op == cgc::Op::Slt) ++slt;
    // One comparison each for v.w in the inlined clip, p.x and p.y.
    EXPECT_EQ(slt, 3) << r.ir.dump();
}

TEST(CgcLower, ReturnWithoutAReturnAfterItIsRefused) {
    cgc::CompileOptions o;
    cgc::CompileResult r =
        cgc::compileSource("float4 main(float4 p : POSITION) : POSITION {\n float4 r = p;\n"
                           " if (p.x < 0) { if (p.y < 0) return p; r = -p; }\n return r; }",
                           o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.listing.find("source.cg(3) : error C1200: a return in only one branch"),
              std::string::npos)
        << r.listing;
}

} // namespace
