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

#if defined(BW_HAVE_ASSEMBLER) && defined(BW_HAVE_ENGINES)
// The macro is set when both the assembler and the shader engines are built in. runCases and the
// clip test use it to decide whether they execute objects or skip, while tests that look only at
// the listing or the object text run either way.
#define BW_CAN_RUN_OBJECTS 1
#include "execution.h"
#endif

#ifdef BW_HAVE_RUNTIME
#include "cgiCompilerBindings.h"
#endif

namespace {

// Compiles source text held in memory under one profile and hands back the whole result, failures
// included, so callers can test ok, object and listing themselves. An empty entry name asks for
// every function to be checked, which CgcEntry relies on near the end.
cgc::CompileResult compile(const std::string& src, const char* profile,
                           const std::string& entry = "main") {
    cgc::CompileOptions o;
    o.profile = profile;
    o.entry = entry;
    // The name is part of what the tests expect: listings are matched against text such as
    // "hostile.cg(3) : error C1008", and the regular expression of the hostile shapes spells it
    // out too. Renaming it means changing those strings as well.
    o.fileName = "hostile.cg";
    return cgc::compileSource(src, o);
}

// Joins n copies of s, so repeat("ab", 3) gives "ababab" and n = 0 gives an empty string. n must
// not be negative, because the cast to size_t below would turn it into an enormous reservation.
std::string repeat(const std::string& s, int n) {
    std::string r;
    // The full length is known up front, so one allocation serves even the million-fold repeats
    // instead of a series of growing copies.
    r.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

const char* kVsHead = "float4 main(float4 p : POSITION) : POSITION {";

// One shape: a label for failure messages and the function that builds its text.
struct Hostile {
    const char* what;
    // The text is made on demand. The table is built at start-up, and storing the strings
    // themselves would mean generating several megabytes before the first test, even when a filter
    // selects one shape.
    std::function<std::string()> source;
};

// Tests refer to a shape by its position here, and the suite takes its size from the array, so a
// new entry becomes a new test without any other change. Inserting one in the middle renumbers the
// tests after it.
const Hostile kHostile[] = {
    {"a million nested parentheses",
     [] {
         // Two million brackets make this source longer than the 500,000 characters above which
         // EndsInAnErrorListing leaves out dx8ps, so it runs under dx8vs alone. The nested ifs
         // (900,000 characters) and the ?: chain (a million) fall under the same rule.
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
         // The calls nest as arguments, f(f(f(p))), so the depth lies in a single expression while
         // f itself is trivial. The next shape puts its depth in the chain of functions instead.
         return "float4 f(float4 v) { return v; }\n" + std::string(kVsHead) + " return " +
                repeat("f(", 10000) + "p" + repeat(")", 10000) + "; }";
     }},
    {"a 10,000-deep call chain",
     [] {
         // f0 ends the chain and is written first, so every later function calls one that is
         // already defined. The text itself has no deep nesting; the depth of 10,000 shows up when
         // the calls are followed from main through f9999 down to f0.
         std::string s = "float4 f0(float4 v) { return v; }\n";
         for (int i = 1; i < 10000; ++i)
             s += "float4 f" + std::to_string(i) + "(float4 v) { return f" + std::to_string(i - 1) +
                  "(v); }\n";
         return s + kVsHead + " return f9999(p); }";
     }},
    {"a 60-deep call chain of 250-term sums",
     [] {
         // Neither number is extreme by itself, and DeepButReasonableNestingCompiles accepts a
         // chain of 40 functions. Together they multiply: f1 to f59 add 250 terms each, which
         // comes to 59 x 250 = 14,750 additions reachable from main.
         std::string s = "float4 f0(float4 v) { return v; }\n";
         for (int i = 1; i < 60; ++i)
             s += "float4 f" + std::to_string(i) + "(float4 v) { return f" + std::to_string(i - 1) +
                  "(v)" + repeat("+v", 250) + "; }\n";
         return s + kVsHead + " return f59(p); }";
     }},
    {"100,000 nested blocks",
     [] {
         // The blocks are empty and closed again before the return, so the nesting of statements
         // is tested with no expression or variable involved.
         return std::string(kVsHead) + repeat("{", 100000) + repeat("}", 100000) + " return p; }";
     }},
    {"100,000 nested ifs",
     [] { return std::string(kVsHead) + repeat("if (p.x) ", 100000) + " return p; return p; }"; }},
    {"100,000 unary minus signs",
     [] { return std::string(kVsHead) + " return " + repeat("- ", 100000) + "p; }"; }},
    {"a 100,000-deep assignment chain",
     [] {
         // Assignment groups to the right, so a = a = p is a = (a = p) and 100,000 of them nest
         // that deep although the text contains no bracket.
         return std::string(kVsHead) + " float4 a; " + repeat("a = ", 100000) + "p; return a; }";
     }},
    {"a 100,000-deep ?: chain",
     [] { return std::string(kVsHead) + " return " + repeat("p.x ? p : ", 100000) + "p; }"; }},
    {"5,000 structs each inside the next",
     [] {
         // S0 holds the one real member, and each later struct wraps the one before it, so a walk
         // over the members of S4999 has to go down 4,999 levels before it meets a float4.
         std::string s = "struct S0 { float4 x; };\n";
         for (int i = 1; i < 5000; ++i)
             s += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " a; };\n";
         // Declaring a variable of the outermost type is what makes the compiler deal with its
         // full layout; the returned p does not depend on it.
         return s + kVsHead + " S4999 s; return p; }";
     }},
    {"structs of arrays of structs of arrays",
     [] {
         // Here the size explodes and not the depth. Every level multiplies by 200, an array size
         // within the allowed 1 to 256, so S7 would hold 200^8 = 2.56e18 matrices. At 16 floats
         // each that is about 4.1e19 floats, more than a 64-bit count can represent.
         std::string s = "struct S0 { float4x4 m[200]; };\n";
         for (int i = 1; i < 8; ++i)
             s += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " a[200]; };\n";
         return s + kVsHead + " S7 s; return p; }";
     }},
    {"30,000 statements that grow the program",
     [] {
         // Flat source with no nesting at all: each statement adds a multiply and an addition that
         // depend on the previous value of a, so none of the 30,000 can be dropped or worked out
         // beforehand, and the program grows far beyond what a dx8 profile can hold.
         return std::string(kVsHead) + " float4 a = p; " + repeat("a = a * a + p;", 30000) +
                " return a; }";
     }},
};

// One test per shape, so that the slow ones run side by side.
class CgcHostileShape : public ::testing::TestWithParam<size_t> {};

// Builds the shape once, compiles it under one or both profiles and asks for an orderly refusal:
// not ok, no object text, and a listing that opens with a well-formed error. A crash or stack
// overflow would end the test process before the checks are reached.
TEST_P(CgcHostileShape, EndsInAnErrorListing) {
    const Hostile& h = kHostile[GetParam()];
    // regex_match has to cover the whole line, so the file name, a line number, a four-digit code
    // and a non-empty message must all be present, as in "hostile.cg(1) : error C1001: text". A
    // listing that is empty or starts with a warning does not match.
    const std::regex line(R"(hostile\.cg\(\d+\) : error C\d{4}: .+)");
    std::string src = h.source();
    for (const char* profile : {"dx8vs", "dx8ps"}) {
        // The largest shapes stop in the parser, whatever the profile.
        if (src.size() > 500000 && std::string(profile) == "dx8ps") continue;
        // Names the shape and the profile in any failure below, since the source itself is far too
        // long to print.
        SCOPED_TRACE(std::string(h.what) + " in " + profile);
        cgc::CompileResult r = compile(src, profile);
        EXPECT_FALSE(r.ok);
        // A refused program must not leave partial object text that a caller could mistake for a
        // result.
        EXPECT_TRUE(r.object.empty());
        // With no newline in the listing, find returns npos and substr then yields the whole text,
        // so a listing of one unterminated line is still checked.
        std::string first = r.listing.substr(0, r.listing.find('\n'));
        EXPECT_TRUE(std::regex_match(first, line)) << first;
    }
}

// Range stops before its end value, so the parameters run from 0 to the number of shapes minus 1
// and are valid indexes into kHostile.
INSTANTIATE_TEST_SUITE_P(Shapes, CgcHostileShape,
                         ::testing::Range<size_t>(0, sizeof kHostile / sizeof kHostile[0]));

// Nesting within the bounds still compiles: the limits refuse only what no
// author writes.
TEST(CgcHostile, DeepButReasonableNestingCompiles) {
    // Smaller relatives of the hostile shapes: 60 brackets, 60 blocks, 200 swizzles and a chain of
    // 40 functions. They mark the accepted side of the limits, so a limit lowered too far fails
    // here while the hostile shapes would still pass.
    const std::string cases[] = {
        std::string(kVsHead) + " return " + repeat("(", 60) + "p" + repeat(")", 60) + "; }",
        std::string(kVsHead) + " float4 a = p; " + repeat("{ a = a + 1; ", 60) + repeat("}", 60) +
            " return a; }",
        std::string(kVsHead) + " return p" + repeat(".wzyx", 200) + "; }",
        [] {
            // The lambda is called on the spot to build one string for the table. Functions f0 to
            // f39 are generated, and f0 doubles its argument, so the chain has some arithmetic at
            // its end.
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
    // The names are appended directly to TempDir(), whose result ends with a path separator. They
    // are fixed names, so files from an earlier run may still be there.
    std::string dir = ::testing::TempDir();
    std::string src = dir + "cgc_hostile_sum.cg", obj = dir + "cgc_hostile_sum.o",
                lst = dir + "cgc_hostile_sum.lst";
    {
        std::ofstream f(src, std::ios::binary);
        f << kVsHead << " return p" << repeat("+p", 99999) << "; }";
    }
    // An object left behind by an earlier run would make the final check, that no object exists,
    // fail for the wrong reason. If there is nothing to delete, remove just reports an error,
    // which is ignored.
    std::remove(obj.c_str());
    // The quotes keep each path one argument when the shell splits the command, even if the
    // temporary directory has a space in its name.
    std::string cmd = std::string("\"") + BW_CGC_EXE + "\" \"" + src + "\" -profile dx8vs -o \"" +
                      obj + "\" -l \"" + lst + "\"";
    int st = std::system(cmd.c_str());
    // system returns a wait status, not the exit code, so it has to be taken apart first. A
    // compiler that crashes shows up either as a status that is not a normal exit or as the
    // shell's own code for a signal, and neither gives the expected 1.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::ifstream l(lst);
    std::stringstream text;
    text << l.rdbuf();
    // The executable reports the path it was given, not the "hostile.cg" that compile() sets. The
    // line is 1 because the generated source has no newline.
    EXPECT_NE(text.str().find(src + "(1) : error C"), std::string::npos) << text.str();
    // Opening the object for reading must fail, which shows that none was written.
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

// Compiles one source under different entry names. A broken function may sit next to a good entry
// as long as the entry does not reach it: bmain fails because it calls wrongTexture, while vmain
// and fmain are unaffected by it.
TEST(CgcEntry, OnlyTheEntryAndWhatItCallsAreChecked) {
    struct Case {
        const char* entry;
        const char* profile;
        bool ok;
        const char* message; // a part of the first error, for failures
    };
    // The tex2D error proves that called functions are checked, because bmain's own body is
    // correct and the bad call is one level down. The last row asks for an entry that does not
    // exist and expects its name in the message.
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
        // The undefined name "nowhere" appears only in unused(), which no entry calls, so it must
        // be absent from the listing in the failing cases as well.
        EXPECT_EQ(r.listing.find("nowhere"), std::string::npos) << r.listing;
    }
}

// ---- implicit truncation -----------------------------------------------

TEST(CgcTruncation, ALongerVectorFitsAShorterOneWithAWarning) {
    // Each row gives a program and the number of truncation warnings it must cause.
    struct Case {
        const char* source;
        int warnings;
    };
    // The first four rows shorten a vector in four different places: an initialiser, a function
    // argument, the longer operand of +, and an assignment. The swizzles at the end widen the
    // results back to float4, so the return adds no warning of its own. The last row shortens
    // nothing and must stay silent.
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
        // Searching again from p + 1 starts inside the match just found, so that one cannot be
        // counted twice and the next cannot be skipped. A listing without the warning leaves the
        // loop at once with n = 0.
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
    // Uniform values under their binding names, such as "IN.mvp" or "bones[3]", with as many
    // floats as the case declares. The reference code reads matrices row by row.
    std::map<std::string, std::vector<float>> u;
    // Varying inputs have four lanes whatever their declared width, so a float2 also carries two
    // random values that the shader does not name.
    std::map<std::string, Vec4> in;
    // at() throws for a name the case did not declare, so a misspelling in a reference function
    // stops the test instead of quietly computing with zeros.
    const std::vector<float>& uni(const std::string& n) const { return u.at(n); }
    const Vec4& input(const std::string& n) const { return in.at(n); }
};

// Describes one program to run and the C++ function that says what it must produce. The tables
// fill it by position, leaving off the trailing fields that keep their defaults, so the order of
// the fields matters.
struct ExecCase {
    const char* what;
    std::string source;
    // The count is the number of floats in the type: 3 for float3, 12 for float3x4, 16 for
    // float4x4. Elements of an array are separate entries, which arrayUniforms generates.
    std::vector<std::pair<std::string, int>> uniforms; // binding name and float count
    std::vector<std::string> inputs;                   // binding names of varying inputs
    // Expected outputs by resource (HPOS, COL0, TEX0 ...); NaN lanes are not compared.
    std::function<std::map<std::string, Vec4>(const Env&)> expected;
    // Narrower ranges are chosen where the math needs them, for example 0 to 0.3 where pixel
    // arithmetic has to stay small, or 0 to 3.99 for an index into four elements.
    float lo = -2, hi = 2; // range of the random inputs
    float tolerance = 1e-3f;
    // Changes the random inputs of a trial before they are used (whole-number indexes ...).
    std::function<void(Env&, std::mt19937&)> prepare = nullptr;
};

// The tolerance is absolute for expected values up to 1 in size and relative beyond that. With tol
// = 0.001, an expected 0.5 allows 0.001 and an expected 80 allows 0.08. b must be the expected
// value, since the scale comes from it. A NaN result makes the comparison false and so counts as a
// mismatch.
bool close(float a, float b, float tol) {
    return std::fabs(a - b) <= tol * std::max(1.f, std::fabs(b));
}

// For every case it compiles the source, loads the object into the engines and then, trial by
// trial, draws inputs, runs the program and compares the outputs with the reference function. An
// ASSERT in here returns from this function only, so the remaining cases of the table are skipped
// but the calling test carries on.
void runCases(const std::vector<ExecCase>& cases, bool pixel, int trials = 24) {
#ifdef BW_CAN_RUN_OBJECTS
    // A fixed seed makes failures repeatable. The generator is shared by the cases of one call, so
    // adding or reordering cases changes the numbers that later ones receive.
    std::mt19937 rng(1234);
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.what);
        cgc::CompileResult r = compile(c.source, pixel ? "dx8ps" : "dx8vs");
        ASSERT_TRUE(r.ok) << r.listing;
        cgcexec::ExecProgram prog(r);
        ASSERT_TRUE(prog.ok()) << prog.error();
        std::uniform_real_distribution<float> dist(c.lo, c.hi);
        for (int t = 0; t < trials; ++t) {
            // A new environment for each trial, so nothing a prepare function changed carries over
            // to the next one.
            Env env;
            // Each uniform gets its own random floats. They are drawn before the inputs, in the
            // order the case lists them, which is part of what makes a run repeatable.
            for (const auto& [name, n] : c.uniforms) {
                std::vector<float> v(static_cast<size_t>(n));
                for (float& f : v)
                    f = dist(rng);
                env.u[name] = v;
            }
            for (const std::string& name : c.inputs) {
                Vec4 v;
                for (float& f : v)
                    f = dist(rng);
                env.in[name] = v;
            }
            // This must come after the random fill, which it overwrites, and before the values are
            // bound, run and passed to expected. That way the program and the reference work from
            // the same adjusted numbers.
            if (c.prepare) c.prepare(env, rng);
            std::string error;
            for (const auto& [name, v] : env.u)
                ASSERT_TRUE(prog.setBound(name, v, &error)) << error << "\n" << r.object;
            // Results are keyed by output resource. A pixel program gives one colour, which is
            // stored as COL0 so that both kinds can share the comparison below.
            std::map<std::string, Vec4> outputs;
            if (pixel)
                outputs["COL0"] = prog.runPixelNamed(env.in);
            else
                outputs = prog.runVertexNamed(env.in);
            // Only the resources named by the reference are compared, so a case may leave out
            // outputs that do not interest it, as the fractional index case does with HPOS.
            for (const auto& [res, want] : c.expected(env)) {
                // If the program gave no output of that name, operator[] inserts four zeros, and
                // these are then compared with the expected values.
                const Vec4& got = outputs[res];
                for (int k = 0; k < 4; ++k) {
                    // NaN is the marker for a lane nobody defines, such as z and w of a float2
                    // output. It has to be found with isnan because NaN compares unequal even to
                    // itself.
                    if (std::isnan(want[k])) continue;
                    EXPECT_TRUE(close(got[k], want[k], c.tolerance))
                        << res << " lane " << k << ": got " << got[k] << ", want " << want[k]
                        << "\n"
                        << r.object;
                }
            }
            // One failing trial is enough, since the rest would repeat the message with the full
            // object text. HasFailure covers the whole test, so after a failure in an earlier
            // table a later runCases call stops after its first trial.
            if (::testing::Test::HasFailure()) return;
        }
    }
#else
    (void)cases;
    (void)pixel;
    (void)trials;
    // The skip leaves runCases and not the calling test, so compile checks written after the call
    // still run in a build without engines.
    GTEST_SKIP() << "the assembler or the shader engines are not part of this build";
#endif
}

// Fills the lanes of an expected output that the program leaves undefined; runCases passes over
// them.
const float kAny = NAN;

TEST(CgcExec, TruncationKeepsTheFirstComponents) {
    // Both float3 variables are initialised from float4 expressions. Written out, d + e is (v - w)
    // + (2v + v - w) = 4v - 2w in the first three lanes, so v = 1 and w = 0.5 must give 3.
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
    // Multiplies a matrix stored row by row with a column vector, four floats to a row, so row 1,
    // column 2 is m[6]. rows may be at most 4. Lanes past the last row stay 0, which is what a 3x4
    // bone gives in its fourth lane. offset skips floats in front of the matrix.
    Vec4 r = {0, 0, 0, 0};
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < 4; ++k)
            r[i] += m[static_cast<size_t>(offset + i * 4 + k)] * v[k];
    return r;
}

TEST(CgcExec, RegisterBindingsAndUniformStructs) {
    // The first case covers three ways a uniform gets its name: a member of a varying struct
    // becomes "IN.mvp", members of a uniform struct parameter become "L.color" and "L.dir", and a
    // global keeps its plain name. setBound uses these names, so a change in naming fails here
    // before any arithmetic is compared.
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
             // The clamp at zero matters because random normals and directions point away from
             // each other about half the time. Without it the reference would give negative light.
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
             // m is fixed to c4, and the two free uniforms must go where it is not. If they shared
             // a register, setting one would overwrite part of the other and the result would
             // differ.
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
             // Texture unit 1 follows from register(s1), and the coordinate uses TEXCOORD1 to
             // agree with it; a sampler read with another coordinate set is refused, as a later
             // test shows. testTexel supplies the texel the reference expects at that coordinate.
             Vec4 t = cgcexec::testTexel(1, e.input("uv")[0], e.input("uv")[1]);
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
    // Looks at the binding lines of the object and not at computed values, so it also runs in a
    // build without engines.
    cgc::CompileResult r =
        compile("uniform float4 a; uniform float4x4 m : register(c4); uniform float4 b;\n"
                "sampler2D s : register(s2);\n"
                "float4 main(float4 p : POSITION) : POSITION { return mul(m, p) * a + b; }",
                "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    // A matrix line gives the first register and the number of registers: "c[4], 4" covers c4 to
    // c7. The free uniforms a and b must then land on c0 and c1, in the order they are declared.
    EXPECT_NE(r.object.find("//var float4x4 m :  : c[4], 4 :"), std::string::npos) << r.object;
    EXPECT_NE(r.object.find("//var float4 a :  : c[0] :"), std::string::npos) << r.object;
    EXPECT_NE(r.object.find("//var float4 b :  : c[1] :"), std::string::npos) << r.object;
    cgc::CompileResult ps =
        compile("sampler2D s : register(s2);\n"
                "float4 main(float2 uv : TEXCOORD2) : COLOR { return tex2D(s, uv); }",
                "dx8ps");
    ASSERT_TRUE(ps.ok) << ps.listing;
    // The unit comes from register(s2) and matches TEXCOORD2, the coordinate set it is read with.
    EXPECT_NE(ps.object.find("//var sampler2D s :  : texunit 2 :"), std::string::npos) << ps.object;
}

TEST(CgcBindings, BadRegisterBindingsAreRefusedByName) {
    struct Case {
        const char* profile;
        const char* source;
        const char* message;
    };
    // Each message must say what is wrong with the binding. Two rows depend on the size of the
    // type: a float4x4 at c94 would need c94 to c97 and runs past c95, and one at c0 covers c0 to
    // c3, so a float4 at c3 collides with its last row.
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

namespace {

// ---- arrays, brace initialisers, matrix casts and products ---------------

std::vector<std::pair<std::string, int>> arrayUniforms(const std::string& name, int n, int floats) {
    // Lists an array the way the object does, one name per element: arrayUniforms("w", 3, 4) gives
    // w[0], w[1] and w[2] with 4 floats each.
    std::vector<std::pair<std::string, int>> u;
    for (int i = 0; i < n; ++i)
        u.push_back({name + "[" + std::to_string(i) + "]", floats});
    return u;
}

// The first list is taken by value because it is extended and returned; the second is only read.
std::vector<std::pair<std::string, int>> join(std::vector<std::pair<std::string, int>> a,
                                              const std::vector<std::pair<std::string, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The palette index of an input lane: a whole number below n.
void wholeIndexes(Env& e, const std::string& input, int n, std::mt19937& rng) {
    // Both ends of this distribution are included, hence n - 1: with n = 24 the values are 0 to
    // 23. All four lanes are replaced, so any lane of the input can serve as an index. The input
    // must be one the case declares.
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (float& f : e.in[input])
        f = static_cast<float>(pick(rng));
}

// Three bones per vertex, each chosen by a run-time index that a loop counter picks out of IN.idx.
// The weights are used as given and need not add up to 1. The runtime and binding tests compile
// this source too, so the name and size of bones are part of what they expect.
const char* kSkinning = R"(
uniform float3x4 bones[24];
uniform float4x4 viewproj;
struct VIn { float4 pos : POSITION; float4 w : BLENDWEIGHT; float4 idx : BLENDINDICES;
             float3 n : NORMAL; };
struct VOut { float4 pos : POSITION; float4 col : COLOR0; };
VOut main(VIn IN) {
    float3 p = 0, n = 0;
    for (int i = 0; i < 3; i++) {
        float3x4 b = bones[IN.idx[i]];
        p += mul(b, IN.pos) * IN.w[i];
        n += mul((float3x3)b, IN.n) * IN.w[i];
    }
    VOut o;
    o.pos = mul(viewproj, float4(p, 1));
    o.col = float4(n, 1);
    return o;
}
)";

TEST(CgcExec, Arrays) {
    std::vector<ExecCase> cases = {
        {"matrix palette skinning through a0.x",
         kSkinning,
         join(arrayUniforms("bones", 24, 12), {{"viewproj", 16}}),
         {"IN.pos", "IN.w", "IN.idx", "IN.n"},
         [](const Env& e) {
             // The fourth lanes start at 1 and are not touched by the loop, matching float4(p, 1)
             // and float4(n, 1) in the shader.
             Vec4 p = {0, 0, 0, 1}, n = {0, 0, 0, 1};
             const Vec4 &pos = e.input("IN.pos"), &w = e.input("IN.w"), &nn = e.input("IN.n");
             for (int i = 0; i < 3; ++i) {
                 // Rebuilds the element's binding name from the index, so an index of 5 reads the
                 // uniform "bones[5]". The cast is exact because wholeIndexes stored whole
                 // numbers.
                 const std::vector<float>& b =
                     e.uni("bones[" + std::to_string(static_cast<int>(e.input("IN.idx")[i])) + "]");
                 Vec4 q = mulRows(b, 3, pos);
                 for (int r = 0; r < 3; ++r) {
                     p[r] += q[r] * w[i];
                     // The cast to float3x3 drops the fourth column, so only entries 0 to 2 of
                     // each row of four are used and the translation does not affect the normal.
                     n[r] +=
                         (b[r * 4] * nn[0] + b[r * 4 + 1] * nn[1] + b[r * 4 + 2] * nn[2]) * w[i];
                 }
             }
             return std::map<std::string, Vec4>{{"HPOS", mulRows(e.uni("viewproj"), 4, p)},
                                                {"COL0", n}};
         },
         -2,
         2,
         1e-3f,
         [](Env& e, std::mt19937& rng) { wholeIndexes(e, "IN.idx", 24, rng); }},
        {"float4 array read at a value, no row stride",
         "uniform float4 colors[8];\n"
         "float4 main(float4 p : POSITION, float4 k : TEXCOORD0, out float4 c : COLOR0) : POSITION "
         "{"
         " c = colors[k.y] + colors[k.x] * 2; return p; }",
         arrayUniforms("colors", 8, 4),
         {"p", "k"},
         [](const Env& e) {
             // Two different run-time indexes occur in one expression, although a0.x of vs.1.1 can
             // hold one at a time. A float4 element fills one register, so the index needs no
             // factor here, while a float3x4 bone needs a factor of 3.
             const auto& a =
                 e.uni("colors[" + std::to_string(static_cast<int>(e.input("k")[1])) + "]");
             const auto& b =
                 e.uni("colors[" + std::to_string(static_cast<int>(e.input("k")[0])) + "]");
             Vec4 c;
             for (int k = 0; k < 4; ++k)
                 c[k] = a[k] + b[k] * 2;
             return std::map<std::string, Vec4>{{"HPOS", e.input("p")}, {"COL0", c}};
         },
         -2,
         2,
         1e-3f,
         [](Env& e, std::mt19937& rng) { wholeIndexes(e, "k", 8, rng); }},
        {"a fractional index takes its whole part",
         "uniform float4 colors[4];\n"
         "float4 main(float4 p : POSITION, float4 k : TEXCOORD0, out float4 c : COLOR0) : POSITION "
         "{"
         " c = colors[k.x]; return p; }",
         arrayUniforms("colors", 4, 4),
         {"p", "k"},
         [](const Env& e) {
             // The range of 0 to 3.99 keeps the whole part between 0 and 3, the valid elements. An
             // index of 2.7 must read colors[2]; rounding to the nearest would read colors[3].
             int i = static_cast<int>(std::floor(e.input("k")[0]));
             const auto& a = e.uni("colors[" + std::to_string(i) + "]");
             return std::map<std::string, Vec4>{{"COL0", {a[0], a[1], a[2], a[3]}}};
         },
         0,
         3.99f},
        {"local array with brace initialisers, loop counter and run-time index",
         "float4 main(float4 p : POSITION, float4 t : TEXCOORD0) : POSITION {\n"
         "  float2 offsets[4] = { {1, 0}, {-1, 0}, float2(0, 1), {0, -0.5} };\n"
         "  float3 v = {1, 2, 3};\n"
         "  float4 s = 0;\n"
         "  for (int i = 0; i < 4; i++) s.xy += p.xy * offsets[i];\n"
         "  s.z = offsets[t.x].y + offsets[t.y].x;\n"
         "  s.w = dot(v, p.xyz);\n"
         "  return s; }",
         {},
         {"p", "t"},
         [](const Env& e) {
             // The same offsets as in the shader, where one element is written as float2(0, 1) and
             // the others as inner braces. Both spellings must fill the array alike.
             const float off[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -0.5f}};
             const Vec4 &p = e.input("p"), &t = e.input("t");
             Vec4 s = {0, 0, 0, 0};
             for (int i = 0; i < 4; ++i) {
                 s[0] += p[0] * off[i][0];
                 s[1] += p[1] * off[i][1];
             }
             // Each index is followed by a different component. With t = (3, 1) this is off[3][1]
             // + off[1][0] = -0.5 + -1 = -1.5.
             s[2] = off[static_cast<int>(t[0])][1] + off[static_cast<int>(t[1])][0];
             s[3] = p[0] + 2 * p[1] + 3 * p[2];
             return std::map<std::string, Vec4>{{"HPOS", s}};
         },
         -2,
         2,
         1e-3f,
         [](Env& e, std::mt19937& rng) { wholeIndexes(e, "t", 4, rng); }},
        {"matrix cast, matrix product and a struct array",
         "struct L { float4 c; float k; };\n"
         "uniform float4x4 a; uniform float4x4 b;\n"
         "float4 main(float4 p : POSITION) : POSITION {\n"
         "  L ls[2] = { { p, 2 }, { p * 3, 0.5 } };\n"
         "  float3x3 m = (float3x3)mul(a, b);\n"
         "  return float4(mul(m, p.xyz), 0) + ls[0].c * ls[1].k + ls[1].c * ls[0].k; }",
         {{"a", 16}, {"b", 16}},
         {"p"},
         [](const Env& e) {
             const auto &a = e.uni("a"), &b = e.uni("b");
             const Vec4& p = e.input("p");
             Vec4 r;
             // The product with m fills three lanes and the shader puts 0 in the fourth. The
             // struct array adds to all four: ls[0].c * ls[1].k is 0.5p and ls[1].c * ls[0].k is
             // 3p times 2, together 6.5p.
             for (int i = 0; i < 4; ++i) {
                 float acc = 0;
                 if (i < 3)
                     for (int j = 0; j < 3; ++j) {
                         // One element of the full 4x4 product. The sum runs over four terms
                         // although the result is cut to 3x3, because the cast applies after the
                         // multiplication; casting a and b first would lose the fourth term.
                         float ab = 0;
                         for (int k = 0; k < 4; ++k)
                             ab += a[static_cast<size_t>(i * 4 + k)] *
                                   b[static_cast<size_t>(k * 4 + j)];
                         acc += ab * p[j];
                     }
                 r[i] = acc + p[i] * 0.5f + p[i] * 3 * 2;
             }
             return std::map<std::string, Vec4>{{"HPOS", r}};
         }},
    };
    runCases(cases, false);
    // Pixel programs get a table of their own since runCases takes one profile per call. Here the
    // array index is a loop counter, known once the loop is unrolled, which dx8ps accepts where a
    // run-time index is refused.
    std::vector<ExecCase> pixel = {
        {"constant-indexed uniform array and loop in dx8ps",
         "uniform float4 w[3];\n"
         "float4 main(float4 c : COLOR0) : COLOR {"
         " float4 s = 0; for (int i = 0; i < 3; i++) s += c * w[i]; return s; }",
         arrayUniforms("w", 3, 4),
         {"c"},
         [](const Env& e) {
             Vec4 s = {0, 0, 0, 0};
             for (int i = 0; i < 3; ++i)
                 for (int k = 0; k < 4; ++k)
                     s[k] += e.input("c")[k] * e.uni("w[" + std::to_string(i) + "]")[k];
             // Mirrors the -1 to 1 range of ps.1.1 registers. With inputs from 0 to 0.3 the sum is
             // at most 3 x 0.3 x 0.3 = 0.27, so the clamp does not alter the comparison.
             for (float& f : s)
                 f = std::min(1.f, std::max(-1.f, f));
             return std::map<std::string, Vec4>{{"COL0", s}};
         },
         0,
         0.3f},
    };
    runCases(pixel, true);
}

TEST(CgcArrays, WhatCannotBeDoneIsRefusedByName) {
    struct Case {
        const char* profile;
        const char* source;
        const char* message;
    };
    // The messages are matched on the part that names the construct, the type or the count. Among
    // the edges covered are the first index past the end (2 in an array of 2), a brace list that
    // is too short, and arrays placed where a single register is expected: samplers, varying
    // inputs and outputs.
    const Case cases[] = {
        {"dx8ps", "uniform float4 w[3]; float4 main(float4 c : COLOR0) : COLOR { return w[c.x]; }",
         "arrays indexed at run time are not supported by dx8ps"},
        {"dx8vs",
         "float4 main(float4 p : POSITION) : POSITION { float4 a[2]; a[p.x] = p; return a[0]; }",
         "an array element can be assigned only at an index known at compile time"},
        {"dx8vs",
         "float4 main(float4 p : POSITION) : POSITION { float4 a[2] = {p, p}; return a[2]; }",
         "index 2 is out of range for an array of 2"},
        {"dx8vs",
         "float4 main(float4 p : POSITION) : POSITION { float2 a[2] = {{1, 2}}; return p; }",
         "gives 1 elements for float2[2], which has 2"},
        {"dx8vs", "float4 main(float4 p : POSITION) : POSITION { float3 a = {1, 2}; return p; }",
         "gives 2 components for float3, which has 3"},
        {"dx8vs", "float4 main(float4 p : POSITION) : POSITION { float a[2][2]; return p; }",
         "arrays of arrays are not supported"},
        {"dx8vs", "float4 main(float4 p : POSITION) : POSITION { float a[100000]; return p; }",
         "an array size from 1 to 256"},
        {"dx8vs", "float4 main(float4 p : POSITION) : POSITION { float4 a[2]; return a + p; }",
         "operator + cannot take float4[2] and float4"},
        {"dx8ps",
         "sampler2D ss[2]; float4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(ss[1], t); }",
         "uniform \"ss\": arrays of sampler2D are not supported"},
        {"dx8ps",
         "struct T { sampler2D s[2]; }; uniform T t;"
         " float4 main(float2 c : TEXCOORD0) : COLOR { return tex2D(t.s[0], c); }",
         "uniform \"t.s\": arrays of sampler2D are not supported"},
        {"dx8vs",
         "struct S { float4 a; }; float4 main(S arr[3] : TEXCOORD0) : POSITION { return arr[2].a; "
         "}",
         "varying input \"arr\": arrays are not supported"},
        {"dx8vs",
         "struct S { float4 a : POSITION; }; void main(float4 p : POSITION, out S o[3]) { o[0].a = "
         "p; }",
         "output \"o\": arrays are not supported"},
        {"dx8vs",
         "struct S { float4 a; }; uniform S arr[2];"
         " float4 main(float4 p : POSITION) : POSITION { return arr.a; }",
         "a value of type S[2] has no member \"a\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        cgc::CompileResult r = compile(c.source, c.profile);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing;
    }
}

TEST(CgcBindings, ArrayElementsAreListedOneByOne) {
    cgc::CompileResult r = compile(kSkinning, "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    cgcexec::ObjectInfo info = cgcexec::readObject(r.object);
    // The base is read from the object instead of being assumed, so the test does not depend on
    // where the allocator puts the array, only on the elements following one another.
    int first = cgcexec::constRegister(info.find("bones[0]")->resource);
    for (int i = 0; i < 24; ++i) {
        const cgcexec::Binding* b = info.find("bones[" + std::to_string(i) + "]");
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->type, "float3x4");
        // A float3x4 takes three registers, one per row. If bones[0] is at register r, bones[23]
        // must be at r + 69, and each line must give a count of 3.
        EXPECT_EQ(b->resource, "c[" + std::to_string(first + 3 * i) + "], 3");
    }
#ifdef BW_HAVE_RUNTIME
    // The same text is read back by the runtime's own parser, whose bindings form a linked list
    // that must be released with cgiFreeBindings.
    cgiBindings* parsed = cgiParseBindingsText(r.object.c_str(), 5);
    ASSERT_NE(parsed, nullptr);
    int found = 0;
    // rfind with start position 0 can match only at the beginning of the name, so this is a prefix
    // test for "bones[".
    for (const cgiBinding* x = parsed->Bindings; x; x = x->Next)
        if (std::string(x->Name).rfind("bones[", 0) == 0) {
            ++found;
            EXPECT_EQ(x->ValueType, 35) << x->Name; // float3x4
            EXPECT_EQ(x->Resource, 24) << x->Name;  // c
        }
    // Proves that no element is missing; the checks in the loop would also pass if the list held
    // no bones at all.
    EXPECT_EQ(found, 24);
    cgiFreeBindings(parsed);
#endif
}

} // namespace

namespace {

// ---- intrinsics ------------------------------------------------------------

struct LaneCase {
    // An intrinsic that works on each component separately: the Cg expression and a C++ function
    // for one lane. f takes u even where the expression uses t alone, so that all rows share one
    // signature.
    const char* what;
    const char* expr; // of float4 t and u
    std::function<float(float t, float u)> f;
    float tolerance = 1e-3f;
};

// The result lies in 0 to 1 for negative numbers too: -0.25 gives 0.75, where simply cutting off
// the whole part would give -0.25.
float cgFrac(float x) {
    return x - std::floor(x);
}

TEST(CgcExec, IntrinsicsLaneByLane) {
    // With t and u between -2 and 2, the constants keep arguments inside each function's domain:
    // logarithms and powers see at least 0.1, u + 3 is at least 1 as a divisor, and t * 0.6 stays
    // below a quarter turn for tan. round takes halves upwards, so -2.5 gives -2 where std::round
    // gives -3.
    const LaneCase lanes[] = {
        {"frac", "frac(t * 3)", [](float t, float) { return cgFrac(t * 3); }},
        {"floor", "floor(t * 3)", [](float t, float) { return std::floor(t * 3); }},
        {"ceil", "ceil(t * 3)", [](float t, float) { return std::ceil(t * 3); }},
        {"trunc", "trunc(t * 3)", [](float t, float) { return std::trunc(t * 3); }},
        {"round", "round(t * 3)", [](float t, float) { return std::floor(t * 3 + 0.5f); }},
        {"exp2", "exp2(t)", [](float t, float) { return std::exp2(t); }},
        {"exp", "exp(t)", [](float t, float) { return std::exp(t); }},
        {"log2", "log2(abs(t) + 0.1)",
         [](float t, float) { return std::log2(std::fabs(t) + 0.1f); }},
        {"log", "log(abs(t) + 0.1)", [](float t, float) { return std::log(std::fabs(t) + 0.1f); }},
        {"log10", "log10(abs(t) + 0.1)",
         [](float t, float) { return std::log10(std::fabs(t) + 0.1f); }},
        {"pow", "pow(abs(t) + 0.1, u)",
         [](float t, float u) { return std::pow(std::fabs(t) + 0.1f, u); }},
        {"sin over many periods", "sin(t * 20)", [](float t, float) { return std::sin(t * 20); },
         1e-4f},
        {"cos over many periods", "cos(t * 20)", [](float t, float) { return std::cos(t * 20); },
         1e-4f},
        {"tan", "tan(t * 0.6)", [](float t, float) { return std::tan(t * 0.6f); }},
        {"fmod", "fmod(t * 5, u + 3)", [](float t, float u) { return std::fmod(t * 5, u + 3); }},
        {"fmod of a negative", "fmod(-abs(t) * 5, 1.5)",
         [](float t, float) { return std::fmod(-std::fabs(t) * 5, 1.5f); }},
        {"% operator", "t * 5 % (u + 3)", [](float t, float u) { return std::fmod(t * 5, u + 3); }},
        {"sincos", "sc(t * 7)",
         [](float t, float) { return std::sin(t * 7) - 2 * std::cos(t * 7); }},
        {"sign", "sign(floor(t * 2))",
         [](float t, float) {
             // floor makes exact zeros common, since any t from 0 up to 0.5 gives 0. A random t by
             // itself would almost never test the case where sign returns 0.
             float f = std::floor(t * 2);
             return static_cast<float>((f > 0) - (f < 0));
         }},
        {"smoothstep", "smoothstep(-1, 1.5, t)",
         [](float t, float) {
             // The position of t between the edges -1 and 1.5, which are 2.5 apart, clamped and
             // then smoothed. For t = 0.25, x is 0.5 and the result is 0.25 x 2 = 0.5.
             float x = std::min(1.f, std::max(0.f, (t + 1) / 2.5f));
             return x * x * (3 - 2 * x);
         }},
        {"radians and degrees", "radians(t) + degrees(u)",
         [](float t, float u) { return t * 3.14159265f / 180 + u * 180 / 3.14159265f; }},
    };
    // Each row becomes a program of its own, so a failure names the intrinsic and prints just its
    // code.
    std::vector<ExecCase> cases;
    for (const LaneCase& l : lanes) {
        ExecCase c;
        c.what = l.what;
        // sincos returns its results through two parameters and cannot stand inside an expression,
        // so sc wraps it as s - 2 * c. The factor of 2 makes swapped outputs visible. Every
        // program contains sc, but one row calls it.
        c.source =
            std::string(
                "inline float4 sc(float4 x) { float4 s, c; sincos(x, s, c); return s - 2 * c; }\n"
                "float4 main(float4 p : POSITION, float4 t : TEXCOORD0, float4 u : "
                "TEXCOORD1, out float4 o : TEXCOORD0) : POSITION { o = ") +
            l.expr + "; return p; }";
        c.inputs = {"p", "t", "u"};
        // The function is copied and captured by value, so the finished case does not refer back
        // to the row it was made from.
        auto f = l.f;
        c.expected = [f](const Env& e) {
            Vec4 r;
            for (int k = 0; k < 4; ++k)
                r[k] = f(e.input("t")[k], e.input("u")[k]);
            return std::map<std::string, Vec4>{{"TEX0", r}};
        };
        c.tolerance = l.tolerance;
        cases.push_back(c);
    }
    // Uses 64 trials instead of 24, to reach the sign changes and whole-number boundaries more
    // often.
    runCases(cases, false, 64);
}

TEST(CgcExec, IntrinsicsOnWholeVectors) {
    std::vector<ExecCase> cases = {
        {"lit",
         "float4 main(float4 p : POSITION, float4 t : TEXCOORD0, out float4 o : TEXCOORD0) : "
         "POSITION { o = lit(t.x, t.y, t.z * 10); return p; }",
         {},
         {"p", "t"},
         [](const Env& e) {
             const Vec4& t = e.input("t");
             // The specular lane is zero unless both t.x and t.y are positive, so half-lit and
             // unlit inputs are covered. For t = (0.5, 0.5, 0.2) the exponent is 2 and the result
             // is (1, 0.5, 0.25, 1).
             float specular = t[0] > 0 && t[1] > 0 ? std::pow(t[1], t[2] * 10) : 0;
             return std::map<std::string, Vec4>{{"TEX0", {1, std::max(t[0], 0.f), specular, 1}}};
         },
         -1,
         1,
         2e-3f},
        {"dst",
         "float4 main(float4 p : POSITION, float4 t : TEXCOORD0, float4 u : TEXCOORD1,"
         " out float4 o : TEXCOORD0) : POSITION { o = dst(t, u); return p; }",
         {},
         {"p", "t", "u"},
         [](const Env& e) {
             const Vec4 &t = e.input("t"), &u = e.input("u");
             // Each lane has its own rule: a constant 1, the product of the y components, z of the
             // first argument and w of the second. Exchanging the two arguments would therefore
             // show in the last two lanes.
             return std::map<std::string, Vec4>{{"TEX0", {1, t[1] * u[1], t[2], u[3]}}};
         }},
        {"transpose",
         "uniform float4x3 m;\n"
         "float4 main(float4 p : POSITION, float4 t : TEXCOORD0, out float4 o : TEXCOORD0) : "
         "POSITION { o = float4(mul(transpose(m), t), 1); return p; }",
         {{"m", 12}},
         {"p", "t"},
         [](const Env& e) {
             const auto& m = e.uni("m");
             const Vec4& t = e.input("t");
             Vec4 r = {0, 0, 0, 1};
             // m is stored as four rows of three, so element (k, i) is at k * 3 + i. Row i of the
             // transposed matrix is column i of m: for i = 2 the entries used are m[2], m[5], m[8]
             // and m[11].
             for (int i = 0; i < 3; ++i)
                 for (int k = 0; k < 4; ++k)
                     r[i] += m[static_cast<size_t>(k * 3 + i)] * t[k];
             return std::map<std::string, Vec4>{{"TEX0", r}};
         }},
        {"reflect, any and all",
         "float4 main(float4 p : POSITION, float4 t : TEXCOORD0, float4 u : TEXCOORD1,"
         " out float4 o : TEXCOORD0) : POSITION {"
         " o = float4(reflect(t.xyz, normalize(u.xyz)), any(floor(t)) + 2 * all(floor(u)));"
         " return p; }",
         {},
         {"p", "t", "u"},
         [](const Env& e) {
             const Vec4 &t = e.input("t"), &u = e.input("u");
             float len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
             float n[3] = {u[0] / len, u[1] / len, u[2] / len};
             float d = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
             // floor turns values from 0 up to 1 into exact zeros, so both outcomes of any and all
             // occur. The last lane packs the two answers into one number: 1 for any alone, 2 for
             // all alone, 3 for both.
             bool any = false, all = true;
             for (int k = 0; k < 4; ++k) {
                 any = any || std::floor(t[k]) != 0;
                 all = all && std::floor(u[k]) != 0;
             }
             return std::map<std::string, Vec4>{
                 {"TEX0",
                  {t[0] - 2 * d * n[0], t[1] - 2 * d * n[1], t[2] - 2 * d * n[2],
                   (any ? 1.f : 0.f) + 2 * (all ? 1.f : 0.f)}}};
         }},
    };
    runCases(cases, false, 64);
    std::vector<ExecCase> pixel = {
        {"reflect in dx8ps",
         "float4 main(float4 t : TEXCOORD0, float4 c : COLOR0) : COLOR {"
         " return float4(reflect(c.xyz, t.xyz), c.a); }",
         {},
         {"t", "c"},
         [](const Env& e) {
             const Vec4 &t = e.input("t"), &c = e.input("c");
             // The normal is not scaled to length 1, since normalize does not exist in dx8ps; the
             // formula is applied to t as it comes. Inputs up to 0.3 keep the dot product at or
             // below 0.27, and the wider tolerance of 0.01 allows for coarser pixel arithmetic.
             float d = t[0] * c[0] + t[1] * c[1] + t[2] * c[2];
             return std::map<std::string, Vec4>{
                 {"COL0", {c[0] - 2 * d * t[0], c[1] - 2 * d * t[1], c[2] - 2 * d * t[2], c[3]}}};
         },
         0,
         0.3f,
         1e-2f},
    };
    runCases(pixel, true, 64);
}

// Runs the engine directly instead of through runCases, because it needs to know whether the pixel
// was dropped as well as its colour.
TEST(CgcExec, ClipDropsThePixelsTexkillDrops) {
#ifdef BW_CAN_RUN_OBJECTS
    cgc::CompileResult r = compile("sampler2D s;\n"
                                   "float4 main(float3 t : TEXCOORD0, float4 c : COLOR0) : COLOR {"
                                   " clip(t); return tex2D(s, t.xy) * c; }",
                                   "dx8ps");
    ASSERT_TRUE(r.ok) << r.listing;
    cgcexec::ExecProgram prog(r);
    ASSERT_TRUE(prog.ok()) << prog.error();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1, 1);
    int kept = 0, dropped = 0;
    for (int i = 0; i < 64; ++i) {
        Vec4 t = {d(rng), d(rng), d(rng), 1};
        Vec4 c = {0.5f, 0.25f, 1, 1};
        bool killed = false;
        Vec4 out = prog.runPixelNamed({{"t", t}, {"c", c}}, &killed);
        // One negative component is enough to drop the pixel, and exactly zero keeps it. Three
        // coordinates drawn from -1 to 1 are all non-negative about one time in eight, so roughly
        // 8 of the 64 pixels survive.
        bool want = t[0] < 0 || t[1] < 0 || t[2] < 0;
        EXPECT_EQ(killed, want) << t[0] << " " << t[1] << " " << t[2];
        (want ? dropped : kept)++;
        // A dropped pixel has no colour to compare, so the texture and colour check applies only
        // to the ones that are kept.
        if (!want) {
            Vec4 tex = cgcexec::testTexel(0, t[0], t[1]);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(out[k], tex[k] * c[k], 1e-2) << k;
        }
    }
    // Guards against a run in which all pixels went the same way, which would leave one side of
    // the rule untested.
    EXPECT_GT(kept, 0);
    EXPECT_GT(dropped, 0);
#else
    GTEST_SKIP() << "the assembler or the shader engines are not part of this build";
#endif
}

TEST(CgcLanguage, UnsupportedWordsAreRefusedByName) {
    const char* head = "float4 main(float4 p : POSITION) : POSITION { ";
    // Each pair is a function body and the message it must cause. The loop rows compare i with
    // p.x, a run-time value, which is why unrolling cannot decide them; the same statements with
    // constant conditions are accepted in BreakAndContinueUnderCompileTimeConditions.
    const char* cases[][2] = {
        {"for (int i = 0; i < 4; i++) { if (p.x > i) break; p += 1; } return p;",
         "break and continue are supported only under conditions known at compile time"},
        {"for (int i = 0; i < 4; i++) { if (p.x > i) continue; p += 1; } return p;",
         "break and continue are supported only under conditions known at compile time"},
        {"break; return p;", "break outside a loop"},
        {"switch (p.x) { default: break; } return p;", "switch is not supported"},
        {"do { p += 1; } while (p.x < 3); return p;", "do loops are not supported"},
    };
    for (auto& c : cases) {
        std::string src = std::string(head) + c[0] + " }";
        SCOPED_TRACE(src);
        cgc::CompileResult r = compile(src, "dx8vs");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(c[1]), std::string::npos) << r.listing;
    }
    cgc::CompileResult t =
        compile("typedef float4 colour; float4 main(float4 p : POSITION) : POSITION { return p; }",
                "dx8vs");
    EXPECT_NE(t.listing.find("typedef is not supported"), std::string::npos) << t.listing;
}

TEST(CgcIntrinsics, WhatAProfileCannotDoIsRefusedByName) {
    struct Case {
        const char* profile;
        const char* source;
        const char* message;
    };
    // The start of a pixel entry with a sampler, a texture coordinate and a colour in scope, left
    // open for the statements in the table. The dx8vs row reuses it.
    const char* ps = "sampler2D s; float4 main(float4 t : TEXCOORD0, float4 c : COLOR0) : COLOR { ";
    // The two dx8ps clip rows pass a colour and a shortened coordinate, while
    // ClipDropsThePixelsTexkillDrops compiles clip on a whole float3 coordinate. The other rows
    // expect the function to be named as the source wrote it, together with the profile.
    const Case cases[] = {
        {"dx8ps", "return frac(c);", "frac is not available in profile dx8ps"},
        {"dx8ps", "return sin(c);", "sin is not available in profile dx8ps"},
        {"dx8ps", "return pow(c, c);", "pow is not available in profile dx8ps"},
        {"dx8ps", "return lit(c.x, c.y, c.z);", "lit is not available in profile dx8ps"},
        {"dx8ps", "return tex2Dproj(s, t);", "tex2Dproj is not available in profile dx8ps"},
        {"dx8ps", "if (true) discard; return c;", "discard is not available in profile dx8ps"},
        {"dx8ps", "clip(c.xyz); return c;", "clip in profile dx8ps takes only"},
        {"dx8ps", "clip(t.xy); return c;", "clip in profile dx8ps takes only"},
        {"dx8vs", "clip(t.xyz); return c;", "clip is not available in profile dx8vs"},
    };
    for (const Case& c : cases) {
        std::string src = std::string(ps) + c.source + " }";
        SCOPED_TRACE(src);
        cgc::CompileResult r = compile(src, c.profile);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing;
    }
    // Texture lookups need samplers and a position in scope, so these rows are wrapped in a vertex
    // entry of their own below.
    const char* vs[][2] = {
        {"tex2D(s, p.xy)", "tex2D is not available in profile dx8vs"},
        {"texCUBE(e, p.xyz)", "texCUBE is not available in profile dx8vs"},
    };
    for (auto& c : vs) {
        std::string src = std::string("sampler2D s; samplerCUBE e;"
                                      " float4 main(float4 p : POSITION) : POSITION { return ") +
                          c[0] + "; }";
        cgc::CompileResult r = compile(src, "dx8vs");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(c[1]), std::string::npos) << r.listing;
    }
    // Constant arguments fold whatever the profile.
    cgc::CompileResult folded = compile(
        "float4 main(float4 c : COLOR0) : COLOR { return c * frac(1.25) * cos(0); }", "dx8ps");
    // frac and cos are refused in dx8ps on run-time values, but here they reduce to 0.25 and 1
    // before code is generated, so a single constant factor of 0.25 is left.
    EXPECT_TRUE(folded.ok) << folded.listing;
}

} // namespace

namespace {

// Reads the struct array in two ways: by an unrolled loop counter, where the register is known,
// and by k.x at run time, where the address must step over a whole Light to reach the next color.
// The runtime bindings test compiles it as well.
const char* kLights = R"(
struct Light { float3 dir; float4 color; };
struct Extra { float4 tint; };
struct Material { float4 diffuse; Extra extra; };
uniform Light lights[2];
uniform Material mat;
uniform float4x4 mvp;
float4 main(float4 p : POSITION, float3 n : NORMAL, float4 k : TEXCOORD0,
            out float4 col : COLOR0, out float4 pick : TEXCOORD0) : POSITION {
    float4 sum = 0;
    for (int i = 0; i < 2; i++)
        sum += lights[i].color * max(dot(n, lights[i].dir), 0);
    col = sum * mat.diffuse + mat.extra.tint;
    pick = lights[k.x].color;
    return mul(mvp, p);
}
)";

TEST(CgcExec, UniformStructArraysAndNestedStructs) {
    // Uniforms are listed member by member, since the object names each leaf separately, down to
    // "mat.extra.tint" two levels deep.
    std::vector<ExecCase> cases = {
        {"two lights from a struct array, nested struct member",
         kLights,
         {{"lights[0].dir", 3},
          {"lights[0].color", 4},
          {"lights[1].dir", 3},
          {"lights[1].color", 4},
          {"mat.diffuse", 4},
          {"mat.extra.tint", 4},
          {"mvp", 16}},
         {"p", "n", "k"},
         [](const Env& e) {
             Vec4 sum = {0, 0, 0, 0};
             const Vec4& n = e.input("n");
             for (int i = 0; i < 2; ++i) {
                 // The prefix "lights[0]." or "lights[1]." to which a member name is added,
                 // matching the binding names listed above.
                 std::string l = "lights[" + std::to_string(i) + "].";
                 const auto &d = e.uni(l + "dir"), &c = e.uni(l + "color");
                 float f = std::max(0.f, n[0] * d[0] + n[1] * d[1] + n[2] * d[2]);
                 for (int k = 0; k < 4; ++k)
                     sum[k] += c[k] * f;
             }
             Vec4 col;
             for (int k = 0; k < 4; ++k)
                 col[k] = sum[k] * e.uni("mat.diffuse")[k] + e.uni("mat.extra.tint")[k];
             // k holds 0 or 1 after wholeIndexes. Reading color rather than dir by a run-time
             // index tests the offset of the second member as well as the step between elements.
             const auto& pc =
                 e.uni("lights[" + std::to_string(static_cast<int>(e.input("k")[0])) + "].color");
             return std::map<std::string, Vec4>{{"HPOS", mulRows(e.uni("mvp"), 4, e.input("p"))},
                                                {"COL0", col},
                                                {"TEX0", {pc[0], pc[1], pc[2], pc[3]}}};
         },
         -2,
         2,
         1e-3f,
         [](Env& e, std::mt19937& rng) { wholeIndexes(e, "k", 2, rng); }},
    };
    runCases(cases, false);
}

#ifdef BW_HAVE_RUNTIME
// The bindings reader finds every parameter of objects that use the new
// constructs, with the kind and resource the object gives.
TEST(CgcBindings, TheRuntimeReadsEveryNewKindOfName) {
    // Each row gives a program and some of its parameters with the type number the runtime must
    // report. In the rows below 22 goes with float3, 23 with float4, 35 with float3x4 and 39 with
    // float4x4.
    struct Case {
        const char* source;
        const char* profile;
        std::vector<std::pair<std::string, int>> names; // name and value type
    };
    const Case cases[] = {
        {kLights,
         "dx8vs",
         {{"lights[0].dir", 22},
          {"lights[1].color", 23},
          {"mat.diffuse", 23},
          {"mat.extra.tint", 23},
          {"mvp", 39},
          {"p", 23}}},
        {kSkinning, "dx8vs", {{"bones[0]", 35}, {"bones[23]", 35}, {"IN.idx", 23}}},
        {"struct VIn { float4 pos : POSITION; uniform float4x4 m; };\n"
         "float4 main(VIn IN, uniform float4 k : register(c9)) : POSITION {"
         " return mul(IN.m, IN.pos) * k; }",
         "dx8vs",
         {{"IN.m", 39}, {"k", 23}, {"IN.pos", 23}}},
        {"sampler base : register(s1); samplerCUBE env;\n"
         "float4 main(float2 uv : TEXCOORD1, float3 r : TEXCOORD2) : COLOR {"
         " return tex2D(base, uv) * texCUBE(env, r); }",
         "dx8ps",
         {{"base", 41}, {"env", 44}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        cgc::CompileResult r = compile(c.source, c.profile);
        ASSERT_TRUE(r.ok) << r.listing;
        cgcexec::ObjectInfo info = cgcexec::readObject(r.object);
        // The second argument depends on the profile, 5 for dx8vs and 6 for dx8ps, so it must
        // change together with the profile of the row.
        cgiBindings* b =
            cgiParseBindingsText(r.object.c_str(), std::string(c.profile) == "dx8vs" ? 5 : 6);
        ASSERT_NE(b, nullptr) << r.object;
        for (const auto& [name, type] : c.names) {
            const cgiBinding* found = nullptr;
            for (const cgiBinding* x = b->Bindings; x; x = x->Next)
                if (name == x->Name) found = x;
            ASSERT_NE(found, nullptr) << name << "\n" << r.object;
            EXPECT_EQ(found->ValueType, type) << name;
            const cgcexec::Binding* ours = info.find(name);
            ASSERT_NE(ours, nullptr) << name;
            // The resource check applies to constants only; samplers and varying inputs do not
            // live in c registers and would have other numbers.
            if (ours->resource.rfind("c[", 0) == 0) {
                EXPECT_EQ(found->Resource, 24) << name;
            }
        }
        int vars = 0, bindings = 0;
        for (const cgcexec::Binding& v : info.vars) {
            (void)v;
            ++vars;
        }
        for (const cgiBinding* x = b->Bindings; x; x = x->Next)
            ++bindings;
        // Equal counts show that the runtime read as many parameters as the object lists, so a
        // line it skipped would be noticed even when the row above does not name it.
        EXPECT_EQ(bindings, vars) << r.object;
        cgiFreeBindings(b);
    }
}
#endif

} // namespace

namespace {

// Four-bone skinning with the last weight implied, lighting of the skinned
// normal and linear fog: the shape of a character program of the era.
const char* kSkinnedLitFogged = R"(
uniform float3x4 bones[26];
uniform float4x4 viewproj;
uniform float3 lightDir;
uniform float4 fogParams;
struct VIn { float4 pos : POSITION; float4 w : BLENDWEIGHT; float4 idx : BLENDINDICES;
             float3 n : NORMAL; float2 uv : TEXCOORD0; };
struct VOut { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; float fog : FOG; };
VOut main(VIn IN) {
    float3 p = 0, n = 0;
    float last = 1;
    for (int i = 0; i < 3; i++) {
        float3x4 b = bones[IN.idx[i]];
        p += mul(b, IN.pos) * IN.w[i];
        n += mul((float3x3)b, IN.n) * IN.w[i];
        last -= IN.w[i];
    }
    float3x4 b3 = bones[IN.idx.w];
    p += mul(b3, IN.pos) * last;
    n += mul((float3x3)b3, IN.n) * last;
    VOut o;
    o.pos = mul(viewproj, float4(p, 1));
    o.col = max(dot(normalize(n), lightDir), 0).xxxx;
    o.uv = IN.uv;
    o.fog = saturate((fogParams.y - o.pos.z) * fogParams.x);
    return o;
}
)";

TEST(CgcExec, SkinnedLitFoggedCharacter) {
    // The palette of 26 bones takes 26 x 3 = 78 constant registers, and viewproj, lightDir and
    // fogParams add 4 + 1 + 1, for 84 of the 96 a dx8vs program can address. A compiler that
    // wasted constants would fail to fit it.
    std::vector<ExecCase> cases = {
        {"four bones, lighting, fog",
         kSkinnedLitFogged,
         join(arrayUniforms("bones", 26, 12),
              {{"viewproj", 16}, {"lightDir", 3}, {"fogParams", 4}}),
         {"IN.pos", "IN.w", "IN.idx", "IN.n", "IN.uv"},
         [](const Env& e) {
             Vec4 p = {0, 0, 0, 1};
             float n[3] = {0, 0, 0};
             const Vec4 &pos = e.input("IN.pos"), &w = e.input("IN.w"), &nn = e.input("IN.n");
             float last = 1;
             for (int i = 0; i < 4; ++i) {
                 // The fourth weight is what the first three leave over. It is read only at i = 3,
                 // after all three have been subtracted: weights 0.5, 0.3 and 0.1 leave 0.1.
                 // Random weights may leave a negative rest, which the shader computes in the same
                 // way.
                 float wi = i < 3 ? w[i] : last;
                 if (i < 3) last -= w[i];
                 const auto& b =
                     e.uni("bones[" + std::to_string(static_cast<int>(e.input("IN.idx")[i])) + "]");
                 Vec4 q = mulRows(b, 3, pos);
                 for (int r = 0; r < 3; ++r) {
                     p[r] += q[r] * wi;
                     n[r] += (b[r * 4] * nn[0] + b[r * 4 + 1] * nn[1] + b[r * 4 + 2] * nn[2]) * wi;
                 }
             }
             Vec4 hpos = mulRows(e.uni("viewproj"), 4, p);
             float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
             const auto& l = e.uni("lightDir");
             // Dividing the dot product by the length gives the same number as normalizing n
             // first, as the shader does.
             float d = std::max(0.f, (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / len);
             const auto& f = e.uni("fogParams");
             // Fog falls linearly with the transformed z: with fogParams.x = 0.5, fogParams.y = 2
             // and z = 1.5 it is (2 - 1.5) x 0.5 = 0.25, then limited to 0 to 1.
             float fog = std::min(1.f, std::max(0.f, (f[1] - hpos[2]) * f[0]));
             const Vec4& uv = e.input("IN.uv");
             return std::map<std::string, Vec4>{{"HPOS", hpos},
                                                {"COL0", {d, d, d, d}},
                                                {"TEX0", {uv[0], uv[1], kAny, kAny}},
                                                {"FOGCOORD", {fog, kAny, kAny, kAny}}};
         },
         -1,
         1,
         2e-3f,
         [](Env& e, std::mt19937& rng) { wholeIndexes(e, "IN.idx", 26, rng); }},
    };
    runCases(cases, false, 64);
    cgc::CompileResult r = compile(kSkinnedLitFogged, "dx8vs");
    ASSERT_TRUE(r.ok);
    // The entry returns a struct, so its members are listed under the function's name, here
    // "main.fog", and the FOG semantic must appear as the resource FOGCOORD.
    EXPECT_NE(r.object.find("//var float main.fog : $vout.FOG : FOGCOORD :"), std::string::npos)
        << r.object;
}

} // namespace

#ifdef BW_HAVE_RUNTIME
namespace {

TEST(CgcBindings, TheRuntimeReadsTheFogOutput) {
    cgc::CompileResult r = compile(kSkinnedLitFogged, "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    cgiBindings* b = cgiParseBindingsText(r.object.c_str(), 5);
    ASSERT_NE(b, nullptr);
    const cgiBinding* fog = nullptr;
    int n = 0;
    for (const cgiBinding* x = b->Bindings; x; x = x->Next) {
        ++n;
        if (std::string(x->Name) == "main.fog") fog = x;
    }
    ASSERT_NE(fog, nullptr) << r.object;
    EXPECT_EQ(fog->ValueType, 20); // float
    EXPECT_EQ(fog->Resource, 44);  // FOGCOORD
    // The runtime must find as many bindings as the object lists, so the fog line may not be
    // dropped or break off the reading of later ones.
    EXPECT_EQ(n, static_cast<int>(cgcexec::readObject(r.object).vars.size()));
    cgiFreeBindings(b);
}

} // namespace
#endif

namespace {

// Outputs of sincos need no value before the call.
TEST(CgcIntrinsics, SincosWritesItsOutputsWithoutAWarning) {
    cgc::CompileResult r =
        compile("float4 main(float4 p : POSITION, out float4 o : TEXCOORD0) : POSITION {"
                " float s, c; sincos(p.x, s, c); o = float4(s, c, 0, 1); return p; }",
                "dx8vs");
    ASSERT_TRUE(r.ok) << r.listing;
    // The listing must be completely empty. s and c have no value before the call, so treating
    // them as inputs would produce a warning here.
    EXPECT_EQ(r.listing, "");
}

} // namespace

namespace {

// Loops are unrolled, so a break or continue whose condition is known at
// compile time ends the loop or the iteration where the text says.
TEST(CgcExec, BreakAndContinueUnderCompileTimeConditions) {
    std::vector<ExecCase> cases = {
        {"break, continue and a while loop ended by break",
         "float4 main(float4 p : POSITION, out float4 o : TEXCOORD0) : POSITION {\n"
         "  float4 s = 0;\n"
         "  for (int i = 0; i < 10; i++) { if (i == 1) continue; if (i == 4) break; s.x += p.x * "
         "i; }\n"
         "  for (int j = 0; j < 3; j++) for (int k = 0; k < 3; k++) { if (k > j) break; s.y += "
         "p.y; }\n"
         "  float n = 1; while (true) { if (n > 50) break; n *= 3; }\n"
         "  s.z = n * p.z;\n"
         "  o = s; return p; }",
         {},
         {"p"},
         [](const Env& e) {
             // For i the passes 0, 2 and 3 count, since 1 is skipped and 4 ends the loop, giving
             // 5. The inner break leaves only the k loop, so j = 0, 1, 2 add 1 + 2 + 3 = 6. n goes
             // 1, 3, 9, 27, 81 and stops at the first value above 50.
             const Vec4& p = e.input("p");
             return std::map<std::string, Vec4>{
                 {"TEX0", {p[0] * (0 + 2 + 3), p[1] * 6, 81 * p[2], 0}}};
         }},
    };
    runCases(cases, false);
}

} // namespace

namespace {

// With the entry's name defined twice, the definition checked is the one
// compiled: a call in the other one must not reach lowering unchecked.
TEST(CgcEntry, TheEntryCheckedIsTheEntryCompiled) {
    const char* src =
        "void clip(inout float4 v, out float hit) { hit = 0; v = v * 2; }\n"
        "float4 main(float4 p : POSITION) : POSITION { float hit; clip(p, hit); return p; }\n"
        "float4 main(float4 p : POSITION, out float4 t : TEXCOORD0) : POSITION {\n"
        "  float hit; clip(p, hit); t = hit.xxxx; return p; }\n";
    cgc::CompileResult r = compile(src, "dx8vs");
    EXPECT_TRUE(r.ok) << r.listing;
    // Of the two definitions only the second has a TEXCOORD0 output, so this name in the object
    // shows which one was compiled. Both call a user function that shares its name with the
    // intrinsic clip but takes other arguments, and this must not be mistaken for the intrinsic.
    EXPECT_NE(r.object.find("$vout.TEXCOORD0"), std::string::npos) << r.object;
    EXPECT_EQ(r.listing.find("internal"), std::string::npos) << r.listing;
}

} // namespace

namespace {

// ---- constructs the engines' and emulators' programs of the era use ----

float dot3(const float* a, const float* b) {
    // Reads three floats from each pointer and ignores anything after them, so a Vec4, a uniform's
    // vector or a plain array of three can be passed alike.
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

TEST(CgcExec, ConstructsOfProgramsOfTheEra) {
    std::vector<ExecCase> cases = {
        {"a for variable counts a second loop and keeps its last value",
         "uniform float4 k[4];\n"
         "float4 main(float4 p : POSITION, out float4 c : COLOR0) : POSITION {\n"
         "  float4 s = 0;\n"
         "  for (int i = 0; i < 4; ++i) s += k[i] * p.x;\n"
         "  for (i = 1; i < 3; ++i) s += k[i];\n"
         "  for (int j = 0; j < 3; ++j) s += p;\n"
         "  for (int j = 5; j < 6; ++j) s += p;\n"
         "  c = float4(i, j, 0, 1) * 0.125;\n"
         "  return s; }",
         arrayUniforms("k", 4, 4),
         {"p"},
         [](const Env& e) {
             const Vec4& p = e.input("p");
             Vec4 s = {0, 0, 0, 0};
             for (int i = 0; i < 4; ++i)
                 for (int c = 0; c < 4; ++c)
                     s[c] += e.uni("k[" + std::to_string(i) + "]")[c] * p[0];
             // The second loop starts at 1 and reuses i, so it adds k[1] and k[2] unscaled on top
             // of the first sum.
             for (int i = 1; i < 3; ++i)
                 for (int c = 0; c < 4; ++c)
                     s[c] += e.uni("k[" + std::to_string(i) + "]")[c];
             // The two j loops run three times and once, adding p four times in all.
             for (int c = 0; c < 4; ++c)
                 s[c] += 4 * p[c];
             // The counters keep the value that ended their last loop, i = 3 and j = 6, although j
             // is declared twice. Scaled by 0.125 they become 0.375 and 0.75.
             return std::map<std::string, Vec4>{{"HPOS", s},
                                                {"COL0", {3 * 0.125f, 6 * 0.125f, 0, 0.125f}}};
         }},
        {"longer arguments of dot, cross, distance, reflect and mul are truncated",
         "uniform float4x4 M; uniform float3 L;\n"
         "float4 main(float4 p : POSITION, float4 n : NORMAL, out float4 t0 : TEXCOORD0,\n"
         "            out float4 t1 : TEXCOORD1, out float4 t2 : TEXCOORD2) : POSITION {\n"
         "  t0 = float4(cross(p, L), dot(L, n));\n"
         "  t1 = mul(n.xyz, M);\n"
         "  t2 = float4(reflect(n, L), distance(p, L));\n"
         "  return mul(M, n.xyz); }",
         {{"M", 16}, {"L", 3}},
         {"p", "n"},
         [](const Env& e) {
             const Vec4 &p = e.input("p"), &n = e.input("n");
             const std::vector<float>&m = e.uni("M"), &l = e.uni("L");
             // The cross product uses the first three components of p, and the dot product those
             // of n. The fourth random component of either must have no influence.
             Vec4 t0 = {p[1] * l[2] - p[2] * l[1], p[2] * l[0] - p[0] * l[2],
                        p[0] * l[1] - p[1] * l[0], dot3(l.data(), n.data())};
             Vec4 t1 = {0, 0, 0, 0}, pos = {0, 0, 0, 0};
             for (int c = 0; c < 4; ++c)
                 for (int r = 0; r < 3; ++r) {
                     // mul(n.xyz, M) treats n as a row, so lane c sums over the first three rows
                     // of M. The next statement is mul(M, n.xyz), which sums over the first three
                     // columns. Mixing up the two orders would transpose the matrix.
                     t1[c] += n[r] * m[static_cast<size_t>(r * 4 + c)];
                     pos[c] += m[static_cast<size_t>(c * 4 + r)] * n[r];
                 }
             float nl = dot3(n.data(), l.data());
             float d2 = 0;
             Vec4 t2;
             for (int c = 0; c < 3; ++c) {
                 // L is random and not of length 1, so this is the plain formula n - 2(n.L)L with
                 // no normalizing.
                 t2[c] = n[c] - 2 * nl * l[c];
                 d2 += (p[c] - l[c]) * (p[c] - l[c]);
             }
             t2[3] = std::sqrt(d2);
             return std::map<std::string, Vec4>{
                 {"HPOS", pos}, {"TEX0", t0}, {"TEX1", t1}, {"TEX2", t2}};
         }},
        {"a flat brace list fills an array of vectors element after element",
         "float4 main(float4 p : POSITION, uniform float4 k : C6) : POSITION {\n"
         "  const float2 offsets[4] = { -0.3, 0.4, -0.3, -0.4, 0.3, -0.4, 0.3, 0.4 };\n"
         "  float3 m[2] = { 1, 2, 3, float2(4, 5), 6 };\n"
         "  float4 s = 0;\n"
         "  for (int i = 0; i < 4; i++) s.xy += offsets[i] * (i + 1);\n"
         "  s.zw = float2(dot(m[0], p.xyz), dot(m[1], p.xyz));\n"
         "  return s + k; }",
         {{"k", 4}},
         {"p"},
         [](const Env& e) {
             const float off[8] = {-0.3f, 0.4f, -0.3f, -0.4f, 0.3f, -0.4f, 0.3f, 0.4f};
             // The flat list 1, 2, 3, float2(4, 5), 6 is cut into threes. The float2 fits inside
             // the second element, so the result is (1, 2, 3) and (4, 5, 6).
             const float m0[3] = {1, 2, 3}, m1[3] = {4, 5, 6};
             const Vec4& p = e.input("p");
             Vec4 s = {0, 0, dot3(m0, p.data()), dot3(m1, p.data())};
             // Weighting each offset by i + 1 exposes elements filled in the wrong order. The x
             // sum is -0.3 - 0.6 + 0.9 + 1.2 = 1.2 and the y sum is 0.4 - 0.8 - 1.2 + 1.6 = 0.
             for (int i = 0; i < 4; ++i) {
                 s[0] += off[2 * i] * static_cast<float>(i + 1);
                 s[1] += off[2 * i + 1] * static_cast<float>(i + 1);
             }
             for (int c = 0; c < 4; ++c)
                 s[c] += e.uni("k")[c];
             return std::map<std::string, Vec4>{{"HPOS", s}};
         }},
    };
    runCases(cases, false);
    std::vector<ExecCase> pixel = {
        {"tex1D and tex3D are the lookup of the unit of their coordinate set",
         "sampler1D ramp; sampler3D noise;\n"
         "float4 main(float d : TEXCOORD0, float3 n : TEXCOORD2, float4 c : COLOR0) : COLOR {"
         " return tex1D(ramp, d) * c + tex3D(noise, n) * 0.5; }",
         {},
         {"d", "n", "c"},
         [](const Env& e) {
             // Neither sampler names a register, so the coordinate set decides the unit: TEXCOORD0
             // gives unit 0 and TEXCOORD2 gives unit 2. The second lane of d is used although the
             // shader declares a float, because the harness supplies four lanes for each input.
             Vec4 r = cgcexec::testTexel(0, e.input("d")[0], e.input("d")[1]);
             Vec4 q = cgcexec::testTexel(2, e.input("n")[0], e.input("n")[1]);
             for (int k = 0; k < 4; ++k)
                 r[k] = std::min(1.f, r[k] * e.input("c")[k] + q[k] * 0.5f);
             return std::map<std::string, Vec4>{{"COL0", r}};
         },
         0,
         1},
    };
    runCases(pixel, true);
}

TEST(CgcLanguage, ConstructsOfTheEraAreReadAsTheirAuthorsMeantThem) {
    // The bindings name the register a C6 semantic asks for, the unit and
    // kind of a 1D or 3D sampler, and the sizes truncation leaves.
    cgc::CompileResult r = compile("sampler1D ramp; sampler3D vol : register(s2);\n"
                                   "float4 main(float u : TEXCOORD0, float3 w : TEXCOORD2,\n"
                                   "            uniform float4 tint : C6) : COLOR {\n"
                                   "  return tex1D(ramp, u) * tint + tex3D(vol, w); }",
                                   "dx8ps");
    ASSERT_TRUE(r.ok) << r.listing;
    // The semantic C6 must place the uniform just as register(c6) would.
    EXPECT_NE(r.object.find("//var float4 tint :  : c[6] :"), std::string::npos) << r.object;
    EXPECT_NE(r.object.find("//var sampler1D ramp :  : texunit 0 :"), std::string::npos)
        << r.object;
    EXPECT_NE(r.object.find("//var sampler3D vol :  : texunit 2 :"), std::string::npos) << r.object;

    struct Case {
        const char* source;
        const char* profile;
        const char* message; // empty: compiles
    };
    // One boundary is easy to miss: { 1, float2(2, 3), 4 } has the four components that float2[2]
    // needs, but the float2 would straddle both elements, so it is counted as 3 elements and
    // refused. The struct row fits because 3 + 4 components match its 7 values.
    const Case cases[] = {
        // a for variable is visible after its loop but not before it
        {"float4 main(float4 p : POSITION) : POSITION {"
         " p.x = i; for (int i = 0; i < 2; ++i) p += 1; return p; }",
         "dx8vs", "undefined variable \"i\""},
        // and a loop's own variable does not leak out of the block it is in
        {"float4 main(float4 p : POSITION) : POSITION {"
         " { for (int i = 0; i < 2; ++i) p += 1; } return p * i; }",
         "dx8vs", "undefined variable \"i\""},
        // a variable of the enclosing scope stays what it was
        {"float4 main(float4 p : POSITION) : POSITION {"
         " float i = 7; for (int i = 0; i < 2; ++i) p += 1; float i = 2; return p * i; }",
         "dx8vs", "\"i\" is already defined in this scope"},
        // a brace list that does not fit the elements is still refused
        {"float4 main(float4 p : POSITION) : POSITION {"
         " float2 o[2] = { 1, 2, 3 }; return p * o[1].x; }",
         "dx8vs", "gives 3 elements for float2[2], which has 2"},
        {"float4 main(float4 p : POSITION) : POSITION {"
         " float2 o[2] = { 1, float2(2, 3), 4 }; return p * o[1].x; }",
         "dx8vs", "gives 3 elements for float2[2], which has 2"},
        {"float4 main(float4 p : POSITION) : POSITION {"
         " float4 o[2] = { 1, 2, 3, 4, 5, 6, 7 }; return p * o[1].x; }",
         "dx8vs", "gives 7 elements"},
        // a struct takes a flat list as well
        {"struct L { float3 dir; float4 col; };\n"
         "float4 main(float4 p : POSITION) : POSITION {"
         " L l = { 0, 0, 1, 1, 1, 1, 1 }; return p * l.dir.z * l.col; }",
         "dx8vs", ""},
        // lookups and sampler kinds must agree
        {"sampler2D s; float4 main(float u : TEXCOORD0) : COLOR { return tex1D(s, u); }", "dx8ps",
         "tex1D: the first argument must be a sampler1D"},
        {"sampler3D s; float4 main(float2 u : TEXCOORD0) : COLOR { return tex3D(s, u); }", "dx8ps",
         "tex3D: the coordinates must be a float3"},
        {"sampler1D s; float4 main(float4 p : POSITION) : POSITION { return tex1D(s, p.x); }",
         "dx8vs", "tex1D is not available in profile dx8vs"},
        // truncation never makes a longer vector out of a scalar
        {"float4 main(float4 p : POSITION) : POSITION { return dot(p, 2); }", "dx8vs",
         "dot: operands must be vectors of one size"},
        {"float4 main(float4 p : POSITION) : POSITION { return float4(cross(p.xy, p), 1); }",
         "dx8vs", "cross: operands must be float3"},
        // what ps.1.1 cannot do is named as the source wrote it
        {"float4 main(float3 n : TEXCOORD0) : COLOR { return float4(normalize(n), 1); }", "dx8ps",
         "normalize is not available in profile dx8ps"},
        {"float4 main(float3 n : TEXCOORD0) : COLOR { return length(n); }", "dx8ps",
         "length is not available in profile dx8ps"},
        {"float4 main(float4 c : COLOR0) : COLOR { return sqrt(c); }", "dx8ps",
         "sqrt is not available in profile dx8ps"},
        // a register semantic lands on the register and is checked like one
        {"float4 main(float4 p : POSITION, uniform float4 k : C8) : COLOR { return k; }", "dx8ps",
         "outside c0 to c7"},
        {"float4 main(float4 p : POSITION, uniform float4 k : C4,"
         " uniform float4 j : register(c4)) : POSITION { return p * k * j; }",
         "dx8vs", "are bound to the same constant register"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        cgc::CompileResult x = compile(c.source, c.profile);
        // An empty message means the program must compile, so ok is expected exactly when the
        // first character is the terminating zero.
        EXPECT_EQ(x.ok, !*c.message) << x.listing;
        if (*c.message) {
            EXPECT_NE(x.listing.find(c.message), std::string::npos) << x.listing;
        }
    }
}

} // namespace

namespace {

const char* kBrokenNeighbour = R"(uniform float4x4 mvp;
float4 vmain(float4 p : POSITION) : POSITION { return mul(mvp, p); }
void fmain(float4 c : COLOR0, uniform sampler2DShadow depth : TEXUNIT1,
           out float4 o : COLOR) {
    o = shadow2DProj(depth, c) * c;
}
float4 helper(float4 v) { return v * (v + ; }
float4 usesHelper(float4 p : POSITION) : POSITION { return helper(p) + helper(p); }
float4 later(float4 p : POSITION) : POSITION { return p; }
)";

TEST(CgcEntry, AFunctionThatDoesNotParseFailsOnlyTheEntriesThatUseIt) {
    struct Case {
        const char* entry;
        bool ok;
        const char* message; // the one error, with its line, for failures
    };
    // vmain stands before the broken functions and later stands after them, so the pair shows that
    // the parser skips a bad body and goes on reading correctly. usesHelper parses by itself and
    // fails only through the function it calls.
    const Case cases[] = {
        {"vmain", true, ""},
        {"later", true, ""},
        {"fmain", false, "hostile.cg(3) : error C1008: unknown type \"sampler2DShadow\""},
        {"usesHelper", false,
         "hostile.cg(7) : error C1001: syntax error: an expression, found \";\""},
        {"helper", false, "hostile.cg(7) : error C1001: syntax error: an expression, found \";\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        cgc::CompileResult r = compile(kBrokenNeighbour, "dx8vs", c.entry);
        EXPECT_EQ(r.ok, c.ok) << r.listing;
        if (!c.ok) {
            // usesHelper calls helper twice. The second search starts behind the first hit, so a
            // repeated report of the same error would be found.
            size_t at = r.listing.find(c.message);
            EXPECT_NE(at, std::string::npos) << r.listing;
            // Reported once, however often the function is called.
            EXPECT_EQ(r.listing.find(c.message, at + 1), std::string::npos) << r.listing;
        } else {
            EXPECT_EQ(r.listing.find("error"), std::string::npos) << r.listing;
        }
    }
    // With no entry named every function is checked, the broken ones too.
    cgc::CompileResult all = compile(kBrokenNeighbour, "dx8vs", "");
    EXPECT_FALSE(all.ok);
    EXPECT_NE(all.listing.find("sampler2DShadow"), std::string::npos) << all.listing;
    // A function whose braces never close cannot be skipped: the file fails.
    cgc::CompileResult open =
        compile(std::string(kBrokenNeighbour) + "float4 f(float4 v) { (", "dx8vs", "vmain");
    EXPECT_FALSE(open.ok);
    EXPECT_NE(open.listing.find("hostile.cg(10) : error C1001"), std::string::npos) << open.listing;
}

} // namespace

namespace {

// ---- struct constructors, varying members without semantics -------------

TEST(CgcExec, StructsBuiltByAConstructorCall) {
    std::vector<ExecCase> cases = {
        {"a returned struct built member by member, a member truncated",
         "struct Out { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; };\n"
         "Out main(float4 p : POSITION, float4 t : TEXCOORD0) {\n"
         "  Out o = Out(p * 2, t.wzyx, t + p);\n"
         "  return o; }",
         {},
         {"p", "t"},
         [](const Env& e) {
             // The constructor fills members in order of declaration. The third value is a float4
             // for a float2 member, so only its x and y arrive and the other two lanes of TEX0 are
             // not compared.
             const Vec4 &p = e.input("p"), &t = e.input("t");
             return std::map<std::string, Vec4>{{"HPOS", {p[0] * 2, p[1] * 2, p[2] * 2, p[3] * 2}},
                                                {"COL0", {t[3], t[2], t[1], t[0]}},
                                                {"TEX0", {t[0] + p[0], t[1] + p[1], kAny, kAny}}};
         },
         0,
         1},
        {"a constructed struct as an argument, an assignment and a nested member",
         "struct Pair { float4 a; float b; };\n"
         "struct Wrap { Pair q; float3 c; };\n"
         "float4 scaled(Pair q) { return q.a * q.b; }\n"
         "float4 main(float4 p : POSITION, uniform float4 k, out float4 c : COLOR0) : POSITION {\n"
         "  Wrap w;\n"
         "  w = Wrap(Pair(k, p.x), p.yzw);\n"
         "  c = float4(w.c, w.q.b);\n"
         "  return scaled(Pair(p, k.y)) + scaled(w.q); }",
         {{"k", 4}},
         {"p"},
         [](const Env& e) {
             const Vec4& p = e.input("p");
             const std::vector<float>& k = e.uni("k");
             // The sum of two calls to scaled: Pair(p, k.y) gives p * k.y, and w.q, built as
             // Pair(k, p.x), gives k * p.x. The colour then shows that p.yzw and p.x ended up in
             // the right members of the nested struct.
             Vec4 pos;
             for (int i = 0; i < 4; ++i)
                 pos[i] = p[i] * k[1] + k[i] * p[0];
             return std::map<std::string, Vec4>{{"HPOS", pos}, {"COL0", {p[1], p[2], p[3], p[0]}}};
         },
         0,
         1},
    };
    runCases(cases, false);
}

TEST(CgcLanguage, AStructConstructorTakesOneValuePerMember) {
    const char* head = "struct S { float4 a; float2 b; };\n"
                       "sampler2D tex;\n"
                       "float4 main(float4 p : POSITION) : POSITION {\n";
    struct Case {
        const char* body;
        const char* message;
    };
    // The count is checked in both directions, one value too few and one too many. T is declared
    // nowhere, so T(p) is reported as an undefined function and not as an unknown struct.
    const Case cases[] = {
        {"S s = S(p); return s.a; }",
         "hostile.cg(4) : error C1031: constructor of struct S takes 2 values, one for each "
         "member, given 1"},
        {"S s = S(p, p.xy, p); return s.a; }",
         "hostile.cg(4) : error C1031: constructor of struct S takes 2 values, one for each "
         "member, given 3"},
        {"S s = S(p, tex); return s.a; }",
         "hostile.cg(4) : error C1020: member \"b\" of struct S is a float2; a sampler2D cannot "
         "initialise it"},
        {"return T(p).a; }", "hostile.cg(4) : error C1008: undefined function \"T\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        cgc::CompileResult r = compile(std::string(head) + c.body, "dx8vs");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing;
    }
    // A float4 for the float2 member is truncated with the usual warning.
    cgc::CompileResult r =
        compile(std::string(head) + "S s = S(p, p); return s.a + s.b.x; }", "dx8vs");
    EXPECT_TRUE(r.ok) << r.listing;
    // Truncation inside a constructor must give the same warning as in an assignment, not an
    // error, although the sampler for the same member above is refused.
    EXPECT_NE(r.listing.find("warning C7002: implicit truncation of float4 to float2"),
              std::string::npos)
        << r.listing;
}

// The varying struct a vertex and a pixel entry share, as emulator shader
// files write it: its members name no semantic.
const char* kSharedVaryings =
    "struct coords { float2 omega; float3 shade; };\n"
    "void vmain(float4 p : POSITION, float2 t : TEXCOORD0, uniform float4 k,\n"
    "           out float4 op : POSITION, out float2 ot : TEXCOORD0, out coords co) {\n"
    "  op = p; ot = t;\n"
    "  co = coords(t * k.xy, p.xyz * k.z); }\n"
    "float4 fmain(in coords co, float2 t : TEXCOORD0, uniform sampler2D s0,\n"
    "             uniform sampler2D s1, uniform sampler2D s2) : COLOR {\n"
    "  return float4(tex2D(s0, t).rgb * co.shade + tex2D(s1, co.omega).rgb, 0.25); }\n";

TEST(CgcExec, VaryingMembersWithoutSemanticsTakeTheFreeTexcoords) {
    std::vector<ExecCase> vertex = {
        {"a vertex program's outputs",
         // The harness compiles "main": it calls the entry with its parameters.
         std::string(kSharedVaryings) +
             "void main(float4 p : POSITION, float2 t : TEXCOORD0, uniform float4 k,\n"
             "  out float4 op : POSITION, out float2 ot : TEXCOORD0, out coords co) {\n"
             "  vmain(p, t, k, op, ot, co); }\n",
         {{"k", 4}},
         {"p", "t"},
         [](const Env& e) {
             const Vec4 &p = e.input("p"), &t = e.input("t");
             const std::vector<float>& k = e.uni("k");
             // TEXCOORD0 is taken by ot, so the two members without a semantic move on to the next
             // free sets, omega to TEX1 and shade to TEX2. The unused lanes of each are left open.
             return std::map<std::string, Vec4>{
                 {"HPOS", p},
                 {"TEX0", {t[0], t[1], kAny, kAny}},
                 {"TEX1", {t[0] * k[0], t[1] * k[1], kAny, kAny}},
                 {"TEX2", {p[0] * k[2], p[1] * k[2], p[2] * k[2], kAny}}};
         }},
    };
    runCases(vertex, false);
    std::vector<ExecCase> pixel = {
        {"a pixel program's inputs",
         std::string(kSharedVaryings) +
             "float4 main(in coords co, float2 t : TEXCOORD0, uniform sampler2D s0,\n"
             "            uniform sampler2D s1, uniform sampler2D s2) : COLOR {\n"
             "  return fmain(co, t, s0, s1, s2); }\n",
         {},
         {"t", "co.omega", "co.shade"},
         [](const Env& e) {
             // The units follow the coordinate sets: t arrives in set 0 and is read through s0,
             // co.omega in set 1 and is read through s1. s2 is passed along but not read.
             Vec4 a = cgcexec::testTexel(0, e.input("t")[0], e.input("t")[1]);
             Vec4 b = cgcexec::testTexel(1, e.input("co.omega")[0], e.input("co.omega")[1]);
             const Vec4& s = e.input("co.shade");
             Vec4 r;
             for (int k = 0; k < 3; ++k)
                 r[k] = std::min(1.f, a[k] * s[k] + b[k]);
             r[3] = 0.25f;
             return std::map<std::string, Vec4>{{"COL0", r}};
         },
         0,
         1},
    };
    runCases(pixel, true);
}

TEST(CgcBindings, BothEntriesBindAnUnnamedMemberToTheSameTexcoord) {
    struct Side {
        const char* entry;
        const char* profile;
        const char* omega; // the binding line of the member
        const char* shade;
    };
    // Both entries must put a member on the same TEXn, the vertex side as an output and the pixel
    // side as an input, because this shared register is what carries the value from one program to
    // the other.
    const Side sides[] = {
        {"vmain", "dx8vs", "//var float2 co.omega : $vout.TEXCOORD1 : TEX1",
         "//var float3 co.shade : $vout.TEXCOORD2 : TEX2"},
        {"fmain", "dx8ps", "//var float2 co.omega : $vin.TEXCOORD1 : TEX1",
         "//var float3 co.shade : $vin.TEXCOORD2 : TEX2"},
    };
    for (const Side& s : sides) {
        SCOPED_TRACE(s.entry);
        cgc::CompileResult r = compile(kSharedVaryings, s.profile, s.entry);
        ASSERT_TRUE(r.ok) << r.listing;
        EXPECT_NE(r.object.find(s.omega), std::string::npos) << r.object;
        EXPECT_NE(r.object.find(s.shade), std::string::npos) << r.object;
        // The binding is chosen by the compiler, so it must be announced, with the line of the
        // struct and the register that was picked.
        EXPECT_NE(r.listing.find("hostile.cg(1) : warning C7003: varying \"co.omega\" has no "
                                 "semantic; it is bound to TEXCOORD1"),
                  std::string::npos)
            << r.listing;
    }
}

TEST(CgcBindings, AnUnnamedVaryingMemberThatCannotBeBoundIsNamed) {
    struct Case {
        const char* what;
        std::string source;
        const char* profile;
        const char* message;
    };
    // Cases where no register can be chosen. A second output of the same struct would claim the
    // registers already given to the first; eight explicit outputs use up TEXCOORD0 to 7; a vertex
    // input has no default to fall back on; and in dx8ps the four available sets are taken.
    const Case cases[] = {
        {"one struct for two outputs",
         "struct V { float4 a; };\n"
         "void main(float4 p : POSITION, out float4 op : POSITION, out V x, out V y) {\n"
         "  op = p; x.a = p; y.a = p * 2; }",
         "dx8vs",
         "hostile.cg(2) : error C1300: varying \"y.a\" needs a semantic: struct V already gave "
         "its members without one the registers of \"x\""},
        {"every texture coordinate taken",
         "struct V { float4 a; };\n"
         "void main(float4 p : POSITION, out float4 op : POSITION, out V x,\n"
         "  out float4 t0 : TEXCOORD0, out float4 t1 : TEXCOORD1, out float4 t2 : TEXCOORD2,\n"
         "  out float4 t3 : TEXCOORD3, out float4 t4 : TEXCOORD4, out float4 t5 : TEXCOORD5,\n"
         "  out float4 t6 : TEXCOORD6, out float4 t7 : TEXCOORD7) {\n"
         "  op = p; x.a = p; t0 = t1 = t2 = t3 = t4 = t5 = t6 = t7 = p; }",
         "dx8vs",
         "hostile.cg(1) : error C1300: varying \"x.a\" needs a semantic: TEXCOORD0 to TEXCOORD7 "
         "are all taken"},
        {"a vertex input reads the stream by its semantic",
         "struct A { float4 pos : POSITION; float4 w; };\n"
         "float4 main(A IN) : POSITION { return IN.pos * IN.w; }",
         "dx8vs", "hostile.cg(1) : error C1300: varying input \"IN.w\" needs a semantic"},
        {"a pixel program has texture coordinate sets 0 to 3",
         "struct V { float4 a; };\n"
         "float4 main(V v, float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 t2 : TEXCOORD2,\n"
         "  float4 t3 : TEXCOORD3) : COLOR { return v.a * t0 * t1 * t2 * t3; }",
         "dx8ps", "hostile.cg(1) : error C1300: profile dx8ps has texture coordinate sets 0 to 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cgc::CompileResult r = compile(c.source, c.profile);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing;
    }
}

} // namespace

namespace {

TEST(CgcExec, ARowTimesAColumnIsANumber) {
    std::vector<ExecCase> cases = {
        {"float1x4 by float4x1, and a float4x1 from a matrix by a column",
         "float4 main(float4 p : POSITION, uniform float4x4 m) : POSITION {\n"
         "  float1x4 r = float1x4(p.x, p.y, p.z, 1);\n"
         "  float4x1 c = mul(m, float4x1(p.w, p.z, p.y, p.x));\n"
         "  float d = mul(r, c);\n"
         "  float4 k = mul(float4(r[0]), m);\n"
         "  return float4(d, k.y, mul(float1x4(p), c), 1); }",
         {{"m", 16}},
         {"p"},
         [](const Env& e) {
             const Vec4& p = e.input("p");
             const std::vector<float>& m = e.uni("m");
             // c is m times the reversed position, since the shader builds the column as (p.w,
             // p.z, p.y, p.x). The reversed order makes a swapped row and column visible.
             Vec4 c = mulRows(m, 4, {p[3], p[2], p[1], p[0]});
             Vec4 r = {p[0], p[1], p[2], 1};
             float d = 0, pc = 0, ky = 0;
             for (int i = 0; i < 4; ++i) {
                 // A 1x4 row times a 4x1 column is a 1x1 matrix, which the shader stores directly
                 // in a float.
                 d += r[i] * c[i];
                 pc += p[i] * c[i];
                 // Lane y of the row r times m, which is r against column 1 of m, stored at
                 // indexes 1, 5, 9 and 13.
                 ky += r[i] * m[static_cast<size_t>(i * 4 + 1)];
             }
             return std::map<std::string, Vec4>{{"HPOS", {d, ky, pc, 1}}};
         }},
    };
    runCases(cases, false);
    // Only a 1x1 matrix is a number; a longer row is not silently a vector.
    cgc::CompileResult r = compile("float4 main(float4 p : POSITION) : POSITION {\n"
                                   "  float1x4 r = float1x4(p); float4 v = r; return v; }",
                                   "dx8vs");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.listing.find("hostile.cg(2) : error C1020: type mismatch in initialiser of "
                             "\"v\": float1x4 where float4 is expected"),
              std::string::npos)
        << r.listing;
}

} // namespace

namespace {

TEST(CgcExec, AVectorConditionSelectsLaneByLane) {
    std::vector<ExecCase> cases = {
        {"comparisons of vectors joined by && and a select of half3s",
         "float4 main(float4 p : POSITION, float4 q : TEXCOORD0, out float4 c : COLOR0,\n"
         "            out float4 t : TEXCOORD1) : POSITION {\n"
         "  half3 D = p.xyz, B = q.xyz, H = p.zyx;\n"
         "  c = float4(D < B && B != H ? D : H, 1);\n"
         "  float4 s = p > q ? p : 0.5;\n"
         "  t = !(p >= 0) ? -1 : q;\n"
         "  return (p.xy < q.zw).xyxy ? s : q; }",
         {},
         {"p", "q"},
         [](const Env& e) {
             const Vec4 &p = e.input("p"), &q = e.input("q");
             Vec4 c, t, s, pos;
             for (int k = 0; k < 3; ++k) {
                 // H is p.zyx, so lane k reads p[2 - k]: the outer two lanes swap and the middle
                 // one stays. Each lane makes its own choice between D and H.
                 float d = p[k], b = q[k], h = p[2 - k];
                 c[k] = d < b && b != h ? d : h;
             }
             c[3] = 1;
             for (int k = 0; k < 4; ++k) {
                 s[k] = p[k] > q[k] ? p[k] : 0.5f;
                 // The negation is kept as written. Both branches mix a scalar with a vector
                 // somewhere in this program, and the scalar must be spread over all lanes of the
                 // select.
                 t[k] = !(p[k] >= 0) ? -1 : q[k];
             }
             // The two-lane condition is widened by .xyxy, so lanes 0 and 2 compare p.x with q.z,
             // and lanes 1 and 3 compare p.y with q.w.
             for (int k = 0; k < 4; ++k)
                 pos[k] = p[k % 2] < q[2 + k % 2] ? s[k] : q[k];
             return std::map<std::string, Vec4>{{"HPOS", pos}, {"COL0", c}, {"TEX1", t}};
         }},
    };
    runCases(cases, false);
    struct Refusal {
        const char* body;
        const char* message;
    };
    // With one answer per lane, an operand such as k++ has no single answer to whether it runs, so
    // operands that assign are refused. The last row nests nine selects, which is meant to end in
    // a size error instead of unbounded growth.
    const Refusal refusals[] = {
        {"return p > 0 ? p.xy : p;",
         "error C1020: ?: with a bool4 condition takes scalars or vectors of 4 components, not "
         "float2"},
        {"float4 k = 0; return p > 0 ? k++ : p;",
         "error C1200: ?: with a bool4 condition is not supported where an operand assigns or "
         "calls a function"},
        {"return (p > 0 ? p > 1 ? p > 2 ? p > 3 ? p > 4 ? p > 5 ? p > 6 ? p > 7 ? p > 8 ? p : p : "
         "p : p : p : p : p : p : p : p);",
         "error C5002: the ?: selects of vector conditions are too large"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.body);
        cgc::CompileResult r =
            compile(std::string("float4 main(float4 p : POSITION) : POSITION {\n") + c.body + " }",
                    "dx8vs");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.listing.find(std::string("hostile.cg(2) : ") + c.message), std::string::npos)
            << r.listing;
    }
}

} // namespace
