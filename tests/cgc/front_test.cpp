// The language the compiler takes: hostile shapes that must end in a listing
// rather than a crash, and the constructs of everyday Cg, each compiled and
// run on the device's engines against the same math written in C++.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include "driver.h"
#include "run_object.h"

namespace {

cgc::CompileResult compile(const std::string& src, const char* profile,
                           const std::string& entry = "main") {
    cgc::CompileOptions o;
    o.profile = profile;
    o.entry = entry;
    o.fileName = "hostile.cg";
    return cgc::compileSource(src, o);
}

std::string repeat(const std::string& s, int n) {
    std::string r;
    r.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

const char* kVsHead = "float4 main(float4 p : POSITION) : POSITION {";

struct Hostile {
    const char* what;
    std::function<std::string()> source;
};

const Hostile kHostile[] = {
    {"a million nested parentheses",
     [] {
         return std::string(kVsHead) + " return " + repeat("(", 1000000) + "p" +
                repeat(")", 1000000) + "; }";
     }},
    {"a 100,000-term sum",
     [] { return std::string(kVsHead) + " return p" + repeat("+p", 99999) + "; }"; }},
    {"a 2,000-term return sum",
     [] { return std::string(kVsHead) + " return p" + repeat("+p", 1999) + "; }"; }},
    {"10,000 chained swizzles",
     [] { return std::string(kVsHead) + " return p" + repeat(".wzyx", 10000) + "; }"; }},
    {"10,000 chained indexes",
     [] { return std::string(kVsHead) + " return p" + repeat("[0].xxxx", 10000) + "; }"; }},
    {"10,000 nested calls in one expression",
     [] {
         return "float4 f(float4 v) { return v; }\n" + std::string(kVsHead) + " return " +
                repeat("f(", 10000) + "p" + repeat(")", 10000) + "; }";
     }},
    {"a 10,000-deep call chain",
     [] {
         std::string s = "float4 f0(float4 v) { return v; }\n";
         for (int i = 1; i < 10000; ++i)
             s += "float4 f" + std::to_string(i) + "(float4 v) { return f" + std::to_string(i - 1) +
                  "(v); }\n";
         return s + kVsHead + " return f9999(p); }";
     }},
    {"a 60-deep call chain of 250-term sums",
     [] {
         std::string s = "float4 f0(float4 v) { return v; }\n";
         for (int i = 1; i < 60; ++i)
             s += "float4 f" + std::to_string(i) + "(float4 v) { return f" + std::to_string(i - 1) +
                  "(v)" + repeat("+v", 250) + "; }\n";
         return s + kVsHead + " return f59(p); }";
     }},
    {"100,000 nested blocks",
     [] {
         return std::string(kVsHead) + repeat("{", 100000) + repeat("}", 100000) + " return p; }";
     }},
    {"100,000 nested ifs",
     [] { return std::string(kVsHead) + repeat("if (p.x) ", 100000) + " return p; return p; }"; }},
    {"100,000 unary minus signs",
     [] { return std::string(kVsHead) + " return " + repeat("- ", 100000) + "p; }"; }},
    {"a 100,000-deep assignment chain",
     [] {
         return std::string(kVsHead) + " float4 a; " + repeat("a = ", 100000) + "p; return a; }";
     }},
    {"a 100,000-deep ?: chain",
     [] { return std::string(kVsHead) + " return " + repeat("p.x ? p : ", 100000) + "p; }"; }},
    {"5,000 structs each inside the next",
     [] {
         std::string s = "struct S0 { float4 x; };\n";
         for (int i = 1; i < 5000; ++i)
             s += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " a; };\n";
         return s + kVsHead + " S4999 s; return p; }";
     }},
    {"30,000 statements that grow the program",
     [] {
         return std::string(kVsHead) + " float4 a = p; " + repeat("a = a * a + p;", 30000) +
                " return a; }";
     }},
};

TEST(CgcHostile, EveryShapeEndsInAnErrorListing) {
    const std::regex line(R"(hostile\.cg\(\d+\) : error C\d{4}: .+)");
    for (const Hostile& h : kHostile) {
        for (const char* profile : {"dx8vs", "dx8ps"}) {
            SCOPED_TRACE(std::string(h.what) + " in " + profile);
            cgc::CompileResult r = compile(h.source(), profile);
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.object.empty());
            std::string first = r.listing.substr(0, r.listing.find('\n'));
            EXPECT_TRUE(std::regex_match(first, line)) << first;
        }
    }
}

// Nesting within the bounds still compiles: the limits refuse only what no
// author writes.
TEST(CgcHostile, DeepButReasonableNestingCompiles) {
    const std::string cases[] = {
        std::string(kVsHead) + " return " + repeat("(", 60) + "p" + repeat(")", 60) + "; }",
        std::string(kVsHead) + " float4 a = p; " + repeat("{ a = a + 1; ", 60) + repeat("}", 60) +
            " return a; }",
        std::string(kVsHead) + " return p" + repeat(".wzyx", 200) + "; }",
        [] {
            std::string s = "float4 f0(float4 v) { return v * 2; }\n";
            for (int i = 1; i < 40; ++i)
                s += "float4 f" + std::to_string(i) + "(float4 v) { return f" +
                     std::to_string(i - 1) + "(v); }\n";
            return s + kVsHead + " return f39(p); }";
        }(),
    };
    for (const std::string& src : cases) {
        cgc::CompileResult r = compile(src, "dx8vs");
        EXPECT_TRUE(r.ok) << r.listing;
    }
}

// The command line writes the listing and exits 1 on such input too.
TEST(CgcHostile, ExecutableWritesTheListingAndExitsOne) {
    std::string dir = ::testing::TempDir();
    std::string src = dir + "cgc_hostile_sum.cg", obj = dir + "cgc_hostile_sum.o",
                lst = dir + "cgc_hostile_sum.lst";
    {
        std::ofstream f(src, std::ios::binary);
        f << kVsHead << " return p" << repeat("+p", 99999) << "; }";
    }
    std::remove(obj.c_str());
    std::string cmd = std::string("\"") + BW_CGC_EXE + "\" \"" + src + "\" -profile dx8vs -o \"" +
                      obj + "\" -l \"" + lst + "\"";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::ifstream l(lst);
    std::stringstream text;
    text << l.rdbuf();
    EXPECT_NE(text.str().find(src + "(1) : error C"), std::string::npos) << text.str();
    EXPECT_FALSE(std::ifstream(obj).good());
}

} // namespace

namespace {

// ---- only the entry and what it calls ----------------------------------

const char* kTwoEntries = R"(
uniform float4x4 mvp;
sampler2D base;
float4 unused(float4 v) { return v * nowhere; }      // never called: not checked
float4 shade(float4 c) { return c * 0.5; }
float4 wrongTexture(float4 v) { return tex2D(v); } // a call with the wrong arguments
float4 vmain(float4 p : POSITION, out float4 c : COLOR0) : POSITION {
    c = shade(p);
    return mul(mvp, p);
}
float4 fmain(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR {
    return tex2D(base, uv) * shade(c);
}
float4 bmain(float4 p : POSITION) : POSITION { return wrongTexture(p); }
)";

TEST(CgcEntry, OnlyTheEntryAndWhatItCallsAreChecked) {
    struct Case {
        const char* entry;
        const char* profile;
        bool ok;
        const char* message; // a part of the first error, for failures
    };
    const Case cases[] = {
        {"vmain", "dx8vs", true, ""},
        {"fmain", "dx8ps", true, ""},
        {"bmain", "dx8vs", false, "tex2D"},
        {"nomain", "dx8vs", false, "entry function \"nomain\" not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        cgc::CompileResult r = compile(kTwoEntries, c.profile, c.entry);
        EXPECT_EQ(r.ok, c.ok) << r.listing;
        if (!c.ok) {
            EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing;
        }
        EXPECT_EQ(r.listing.find("nowhere"), std::string::npos) << r.listing;
    }
}

// ---- implicit truncation -----------------------------------------------

TEST(CgcTruncation, ALongerVectorFitsAShorterOneWithAWarning) {
    struct Case {
        const char* source;
        int warnings;
    };
    const Case cases[] = {
        {"float4 main(float4 v : POSITION, float4 w : TEXCOORD0) : POSITION {"
         " float3 d = v - w; return float4(d, 1); }",
         1},
        {"float3 twice(float3 x) { return x * 2; }"
         "float4 main(float4 v : POSITION) : POSITION { return twice(v).xyzz; }",
         1},
        {"float4 main(float4 v : POSITION, float3 n : NORMAL) : POSITION {"
         " return (v + n).xyzz; }",
         1},
        {"float4 main(float4 v : POSITION) : POSITION { float2 a; a = v; return a.xyxy; }", 1},
        {"float4 main(float4 v : POSITION) : POSITION { return v; }", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        cgc::CompileResult r = compile(c.source, "dx8vs");
        EXPECT_TRUE(r.ok) << r.listing;
        int n = 0;
        for (size_t p = r.listing.find("warning C7002: implicit truncation");
             p != std::string::npos; p = r.listing.find("warning C7002", p + 1))
            ++n;
        EXPECT_EQ(n, c.warnings) << r.listing;
    }
}

} // namespace

namespace {

// ---- execution on the engines ------------------------------------------

using Vec4 = std::array<float, 4>;

// One trial's inputs, random, as the C++ reference reads them.
struct Env {
    std::map<std::string, std::vector<float>> u;
    std::map<std::string, Vec4> in;
    const std::vector<float>& uni(const std::string& n) const { return u.at(n); }
    const Vec4& input(const std::string& n) const { return in.at(n); }
};

struct ExecCase {
    const char* what;
    std::string source;
    std::vector<std::pair<std::string, int>> uniforms; // binding name and float count
    std::vector<std::string> inputs;                   // binding names of varying inputs
    // Expected outputs by resource (HPOS, COL0, TEX0 ...); NaN lanes are not compared.
    std::function<std::map<std::string, Vec4>(const Env&)> expected;
    float lo = -2, hi = 2; // range of the random inputs
    float tolerance = 1e-3f;
};

bool close(float a, float b, float tol) {
    return std::fabs(a - b) <= tol * std::max(1.f, std::fabs(b));
}

void runCases(const std::vector<ExecCase>& cases, bool pixel, int trials = 24) {
#ifdef BW_CAN_RUN_OBJECTS
    std::mt19937 rng(1234);
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.what);
        cgc::CompileResult r = compile(c.source, pixel ? "dx8ps" : "dx8vs");
        ASSERT_TRUE(r.ok) << r.listing;
        std::uniform_real_distribution<float> dist(c.lo, c.hi);
        for (int t = 0; t < trials; ++t) {
            Env env;
            cgctest::RunInputs ri;
            for (const auto& [name, n] : c.uniforms) {
                std::vector<float> v(static_cast<size_t>(n));
                for (float& f : v)
                    f = dist(rng);
                env.u[name] = v;
                ri.uniforms[name] = v;
            }
            for (const std::string& name : c.inputs) {
                Vec4 v;
                for (float& f : v)
                    f = dist(rng);
                env.in[name] = v;
                ri.inputs[name] = v;
            }
            cgctest::RunResult out =
                pixel ? cgctest::runPixel(r.object, ri) : cgctest::runVertex(r.object, ri);
            ASSERT_EQ(out.error, "") << r.object;
            for (const auto& [res, want] : c.expected(env)) {
                const Vec4& got = out.outputs[res];
                for (int k = 0; k < 4; ++k) {
                    if (std::isnan(want[k])) continue;
                    EXPECT_TRUE(close(got[k], want[k], c.tolerance))
                        << res << " lane " << k << ": got " << got[k] << ", want " << want[k]
                        << "\n"
                        << r.object;
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
#else
    (void)cases;
    (void)pixel;
    (void)trials;
    GTEST_SKIP() << "the assembler or the shader engines are not part of this build";
#endif
}

const float kAny = NAN;

TEST(CgcExec, TruncationKeepsTheFirstComponents) {
    std::vector<ExecCase> cases = {
        {"float3 from a float4 difference",
         "float4 main(float4 v : POSITION, float4 w : TEXCOORD0) : POSITION {"
         " float3 d = v - w; float3 e = v * 2 + d; return float4(d + e, 1); }",
         {},
         {"v", "w"},
         [](const Env& e) {
             const Vec4 &v = e.input("v"), &w = e.input("w");
             Vec4 r;
             for (int k = 0; k < 3; ++k)
                 r[k] = (v[k] - w[k]) + (v[k] * 2 + (v[k] - w[k]));
             r[3] = 1;
             return std::map<std::string, Vec4>{{"HPOS", r}};
         }},
    };
    runCases(cases, false);
}

} // namespace

namespace {

// ---- register bindings, uniform structs, sampler ------------------------

Vec4 mulRows(const std::vector<float>& m, int rows, const Vec4& v, int offset = 0) {
    Vec4 r = {0, 0, 0, 0};
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < 4; ++k)
            r[i] += m[static_cast<size_t>(offset + i * 4 + k)] * v[k];
    return r;
}

TEST(CgcExec, RegisterBindingsAndUniformStructs) {
    std::vector<ExecCase> cases = {
        {"uniform struct parameter, uniform member, register(c10)",
         "struct Light { float4 color; float3 dir; };\n"
         "struct VIn { float4 pos : POSITION; float3 n : NORMAL; uniform float4x4 mvp; };\n"
         "uniform float4 tint : register(c10);\n"
         "float4 main(VIn IN, uniform Light L, out float4 col : COLOR0) : POSITION {\n"
         "  col = L.color * max(dot(IN.n, L.dir), 0) * tint;\n"
         "  return mul(IN.mvp, IN.pos); }",
         {{"tint", 4}, {"IN.mvp", 16}, {"L.color", 4}, {"L.dir", 3}},
         {"IN.pos", "IN.n"},
         [](const Env& e) {
             const auto &c = e.uni("L.color"), &d = e.uni("L.dir"), &t = e.uni("tint");
             const Vec4& n = e.input("IN.n");
             float l = std::max(n[0] * d[0] + n[1] * d[1] + n[2] * d[2], 0.f);
             Vec4 col;
             for (int k = 0; k < 4; ++k)
                 col[k] = c[k] * l * t[k];
             return std::map<std::string, Vec4>{
                 {"HPOS", mulRows(e.uni("IN.mvp"), 4, e.input("IN.pos"))}, {"COL0", col}};
         }},
        {"matrix bound to c4 with a free uniform placed around it",
         "uniform float4 a; uniform float4x4 m : register(c4); uniform float4 b;\n"
         "float4 main(float4 p : POSITION) : POSITION { return mul(m, p) * a + b; }",
         {{"a", 4}, {"m", 16}, {"b", 4}},
         {"p"},
         [](const Env& e) {
             Vec4 r = mulRows(e.uni("m"), 4, e.input("p"));
             for (int k = 0; k < 4; ++k)
                 r[k] = r[k] * e.uni("a")[k] + e.uni("b")[k];
             return std::map<std::string, Vec4>{{"HPOS", r}};
         }},
    };
    runCases(cases, false);
    std::vector<ExecCase> pixel = {
        {"plain sampler bound with register(s1), constant in register(c3)",
         "sampler base : register(s1);\n"
         "float4 main(float2 uv : TEXCOORD1, uniform float4 k : register(c3)) : COLOR {"
         " return tex2D(base, uv) * k; }",
         {{"k", 4}},
         {"uv"},
         [](const Env& e) {
             Vec4 t = cgctest::testTexel(1, e.input("uv")[0], e.input("uv")[1]);
             for (int k = 0; k < 4; ++k)
                 t[k] *= e.uni("k")[k];
             return std::map<std::string, Vec4>{{"COL0", t}};
         },
         0,
         1},
    };
    runCases(pixel, true);
}

TEST(CgcBindings, RegistersLandWhereTheyAreBound) {
    cgc::CompileResult r =
        compile("uniform float4 a; uniform float4x4 m : register(c4); uniform float4 b;\n"
                "sampler2D s : register(s2);\n"
                "float4 main(float4 p : POSITION) : POSITION { return mul(m, p) * a + b; }",
                "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    EXPECT_NE(r.object.find("//var float4x4 m :  : c[4], 4 :"), std::string::npos) << r.object;
    EXPECT_NE(r.object.find("//var float4 a :  : c[0] :"), std::string::npos) << r.object;
    EXPECT_NE(r.object.find("//var float4 b :  : c[1] :"), std::string::npos) << r.object;
    cgc::CompileResult ps =
        compile("sampler2D s : register(s2);\n"
                "float4 main(float2 uv : TEXCOORD2) : COLOR { return tex2D(s, uv); }",
                "dx8ps");
    ASSERT_TRUE(ps.ok) << ps.listing;
    EXPECT_NE(ps.object.find("//var sampler2D s :  : texunit 2 :"), std::string::npos) << ps.object;
}

TEST(CgcBindings, BadRegisterBindingsAreRefusedByName) {
    struct Case {
        const char* profile;
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"dx8vs",
         "uniform float4 a : register(s0); float4 main(float4 p : POSITION) : POSITION { return p "
         "* a; }",
         "register(s0) cannot bind \"a\""},
        {"dx8vs",
         "uniform float4x4 m : register(c94); float4 main(float4 p : POSITION) : POSITION { return "
         "mul(m, p); }",
         "outside c0 to c95"},
        {"dx8ps",
         "uniform float4 k : register(c8); float4 main(float4 c : COLOR0) : COLOR { return c * k; "
         "}",
         "outside c0 to c7"},
        {"dx8vs",
         "uniform float4x4 m : register(c0); uniform float4 a : register(c3);\n"
         "float4 main(float4 p : POSITION) : POSITION { return mul(m, p) + a; }",
         "are bound to the same constant register"},
        {"dx8ps",
         "sampler2D s : register(c0); float4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(s, "
         "t); }",
         "a sampler takes sN"},
        {"dx8ps",
         "sampler2D s : register(s1); float4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(s, "
         "t); }",
         "bound to texture unit 1 but read with texture coordinate set 0"},
        {"dx8vs", "float4 main(float4 p : POSITION) : register(c0) { return p; }",
         "register() binds only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        cgc::CompileResult r = compile(c.source, c.profile);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing;
    }
}

} // namespace
