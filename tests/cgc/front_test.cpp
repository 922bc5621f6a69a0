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
