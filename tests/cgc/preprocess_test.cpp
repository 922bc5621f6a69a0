// The preprocessor: macro expansion, conditionals, includes, its messages with the file
// and line they concern, and its bounds on hostile input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "driver.h"
#include "preprocess.h"

namespace {

using Files = std::map<std::string, std::string>;

// The map is captured by value because the reader outlives the call, and run's default argument is
// a temporary. Names must match a key exactly: nothing here folds "..", so the preprocessor has to
// ask for "dir/c.h" and not "dir/sub/../c.h".
cgc::FileReader readerOf(const Files& files) {
    return [files](const std::string& path, std::string& text) {
        auto it = files.find(path);
        if (it == files.end()) return false;
        text = it->second;
        return true;
    };
}

// What one run gives: text is for comparing with an expectation, while result keeps the untouched
// output with the origin of each line.
struct Output {
    std::string text; // the output, each line's blanks collapsed to one
    // The text of the diagnostics, warnings as well as errors; empty when nothing was reported.
    std::string listing;
    cgc::PreprocessResult result;
};

// Preprocesses source against files held in memory and tidies the output so that expectations need
// not match its exact spacing. The name serves both as the start for finding includes and as the
// file named in messages.
Output run(const std::string& source, const std::vector<std::string>& defines = {},
           const Files& files = {}, const std::string& name = "source.cg",
           const cgc::PreprocessLimits& limits = {}) {
    cgc::PreprocessOptions o;
    o.fileName = name;
    o.defines = defines;
    o.readFile = readerOf(files);
    cgc::Diagnostics diag(name);
    Output r;
    r.result = cgc::preprocess(source, o, diag, limits);
    r.listing = diag.text();
    std::string line;
    bool blank = false;
    for (char c : r.result.text) {
        if (c == ' ') {
            // A blank is only remembered here and written before the next character, so blanks at
            // the start or end of a line vanish and a run of them becomes one. Quotes get no
            // special treatment: blanks inside a string literal collapse too.
            blank = !line.empty();
            continue;
        }
        if (c == '\n') {
            r.text += line + "\n";
            line.clear();
            blank = false;
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += c;
    }
    // A last line without a newline is still kept. One final newline is then dropped, so that
    // expectations can end with their last token.
    r.text += line;
    if (!r.text.empty() && r.text.back() == '\n') r.text.pop_back();
    return r;
}

// Shared by three tests. The first two compare expected with the whole output; the one on mistakes
// takes it as the beginning of the listing.
struct Case {
    const char* what;
    const char* source;
    const char* expected;
    // Definitions as given to -D, without the option itself: NAME, NAME=VALUE or
    // NAME(params)=VALUE.
    std::vector<std::string> defines = {};
};

TEST(Preprocessor, ExpandsMacros) {
    // Tokens out of a macro come with blanks between them, so x+1 with the argument 2 is expected
    // as "2 + 1", and - before a macro for - stays two tokens. Directives and empty lines leave no
    // output line, which is why the third line's __LINE__ gives just "3". In the rescanning case g
    // becomes f, which then takes the (2) that follows in the source.
    const Case cases[] = {
        {"object-like", "#define A 1\nA", "1"},
        {"through another macro", "#define A B\n#define B 2\nA", "2"},
        {"a macro in its own body stays", "#define A A + 1\nA", "A + 1"},
        {"two macros naming each other", "#define A B\n#define B A\nA B", "A B"},
        {"function-like", "#define F(x, y) x * y\nF(1, 2)", "1 * 2"},
        {"nested invocations", "#define F(x) (x)\nF(F(1))", "( ( 1 ) )"},
        {"commas inside parentheses", "#define F(x) x\nF((a, b))", "( a , b )"},
        {"a name without arguments", "#define F(x) x\nF + 1", "F + 1"},
        {"arguments over several lines", "#define F(x, y) x + y\nF(1,\n 2)\nz", "1 + 2\nz"},
        {"an empty argument", "#define F(x) [x]\nF()", "[ ]"},
        {"no parameters", "#define F() 7\nF()", "7"},
        {"stringizing", "#define S(x) #x\nS(a  +  b)", "\"a + b\""},
        {"pasting", "#define P(a, b) a ## b\nP(x, 1) P(, y) P(z, )", "x1 y z"},
        {"pasting makes a macro name", "#define AB 5\n#define P(a,b) a##b\nP(A,B)", "5"},
        {"pasted arguments are not expanded first",
         "#define X 1\n#define P(a) a ## 2\n#define Q(a) a\nP(X) Q(X)", "X2 1"},
        {"rescanning takes the following text", "#define f(x) x+1\n#define g f\ng(2)", "2 + 1"},
        {"undef", "#define A 1\n#undef A\nA", "A"},
        {"line number", "\n\n__LINE__", "3"},
        {"comments are blanks", "#define A /* c */ 1 // x\nA /* two\nlines */ B", "1\nB"},
        {"backslash joins lines", "#define A 1 \\\n + 2\nA", "1 + 2"},
        {"expansions do not glue to neighbours", "#define M -\n-M", "- -"},
        {"operators in bodies stay whole", "#define ADD(a, b) a += b && c\nADD(x, y)",
         "x += y && c"},
        {"pragma and line pass through", "#pragma pack\n#line 7\nx", "#pragma pack\n#line 7\nx"},
        {"redefinition replaces", "#define A 1\n#define A 2\nA", "2"},
        {"the same definition again", "#define A(x) x+1\n#define A(x) x+1\nA(2)", "2 + 1"},
        {"-D without a value is 1", "A", "1", {"A"}},
        {"-D with a value", "A", "5", {"A=5"}},
        {"-D with an empty value", "[A]", "[]", {"A="}},
        {"-D function-like", "F(3)", "3 * 2", {"F(x)=x * 2"}},
        {"-D comes before the source's own", "#undef A\nA", "A", {"A=5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output r = run(c.source, c.defines);
        // Only errors are ruled out, since the case that redefines A with another value also draws
        // a warning.
        EXPECT_EQ(r.listing.find(": error"), std::string::npos) << r.listing;
        EXPECT_EQ(r.text, c.expected);
    }
    // A different definition of a defined name is worth a warning; the same one is not.
    EXPECT_EQ(run("#define A 1\n#define A 2\n").listing,
              "source.cg(2) : warning C0102: macro \"A\" redefined\n");
    EXPECT_EQ(run("#define A(x) x+1\n#define A(x) x+1\n").listing, "");
    // Parameter names count as part of a definition: x+1 over x and y+1 over y mean the same but
    // are still reported as different.
    EXPECT_EQ(run("#define A(x) x+1\n#define A(y) y+1\n").listing,
              "source.cg(2) : warning C0102: macro \"A\" redefined\n");
}

TEST(Preprocessor, ChoosesConditionalGroups) {
    // The arithmetic case mixes bases and precedence: 16 plus octal 010, which is 8, minus 0x8 is
    // 16 again, and 6 & 3 | 8 ^ 1 is 2 | 9, which is 11. In the elif case the second #elif is true
    // as well, but a group was already taken, so c must not appear. The skipped group holds an
    // unknown directive, an #error and a missing include, none of which may be reported.
    const Case cases[] = {
        {"if and else", "#if 1\na\n#else\nb\n#endif", "a"},
        {"elif", "#if 0\na\n#elif 2 > 1\nb\n#elif 1\nc\n#else\nd\n#endif", "b"},
        {"else after nothing taken", "#if 0\na\n#elif 0\nb\n#else\nc\n#endif", "c"},
        {"ifdef and ifndef", "#ifdef X\na\n#endif\n#ifndef X\nb\n#endif", "b"},
        {"ifdef with -D", "#ifdef X\na\n#endif\n#ifndef X\nb\n#endif", "a", {"X"}},
        {"defined in both forms",
         "#define X\n#if defined(X) && defined X && !defined(Y)\na\n#endif", "a"},
        {"defined does not expand its name",
         "#define X Y\n#if defined(X) && !defined(Y)\na\n#endif", "a"},
        {"nested groups inside a skipped one",
         "#if 0\n#if 1\na\n#else\nb\n#endif\n#else\nc\n#endif", "c"},
        {"a skipped group is not read",
         "#if 0\n#foo\n#error no\n#include \"missing.h\"\n#define Z 1\n#endif\nZ", "Z"},
        {"arithmetic",
         "#if (1 << 4) + 010 - 0x8 == 16 && -1 < 0 && !0 && ~0 == -1 && 7 / 2 == 3 && "
         "7 % 4 == 3 && (1 ? 2 : 3) == 2 && (0 || 3) == 1 && (6 & 3 | 8 ^ 1) == 11\nyes\n#endif",
         "yes"},
        {"precedence", "#if 1 + 2 * 3 == 7 && 1 - 1 - 1 == -1 && 2 < 3 == 1\nyes\n#endif", "yes"},
        {"suffixes", "#if 1u + 2L + 3ul == 6\nyes\n#endif", "yes"},
        {"an unknown name is 0", "#if UNKNOWN\na\n#else\nb\n#endif", "b"},
        {"macros in the expression",
         "#define N 3\n#define TWICE(x) ((x) * 2)\n#if TWICE(N) == 6\na\n#endif", "a"},
        {"values from -D", "#if LEVEL >= 2\nhigh\n#else\nlow\n#endif", "high", {"LEVEL=2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output r = run(c.source, c.defines);
        // Stricter than the expansion test: not even a warning may appear.
        EXPECT_EQ(r.listing, "");
        EXPECT_EQ(r.text, c.expected);
    }
}

TEST(Preprocessor, ReportsMistakesWithTheirLine) {
    const Case cases[] = {
        {"endif alone", "a\n#endif", "source.cg(2) : error C0102: #endif without #if"},
        {"else alone", "#else", "source.cg(1) : error C0102: #else without #if"},
        {"unterminated if", "#if 1\na", "source.cg(1) : error C0102: unterminated #if"},
        {"two elses", "#if 1\n#else\n#else\n#endif",
         "source.cg(3) : error C0102: #else after #else"},
        {"elif after else", "#if 1\n#else\n#elif 1\n#endif",
         "source.cg(3) : error C0102: #elif after #else"},
        {"define without a name", "#define",
         "source.cg(1) : error C0102: #define expects a macro name"},
        {"define of defined", "#define defined 1",
         "source.cg(1) : error C0102: \"defined\" cannot be a macro name"},
        {"parameter twice", "#define F(x, x) x",
         "source.cg(1) : error C0102: parameter \"x\" of macro \"F\" appears twice"},
        {"open parameter list", "#define F(x", "source.cg(1) : error C0102: missing ')'"},
        {"variadic", "#define F(...) x",
         "source.cg(1) : error C0102: variadic macros are not supported"},
        {"stringizing a non-parameter", "#define S(x) #y",
         "source.cg(1) : error C0102: \"#\" in macro \"S\" is not followed by a parameter"},
        {"pasting at the start", "#define P ## x",
         "source.cg(1) : error C0102: \"##\" cannot begin or end"},
        {"argument count", "#define F(x) x\n\nF(1, 2)",
         "source.cg(3) : error C0102: macro \"F\" takes 1 argument, given 2"},
        {"open argument list", "#define F(x) x\nF(1",
         "source.cg(2) : error C0102: unterminated argument list of macro \"F\""},
        {"bad paste", "#define P(a, b) a ## b\nP(+, /)",
         "source.cg(2) : error C0102: pasting \"+\" and \"/\" does not give a valid"},
        {"division by zero", "#if 1 / 0\n#endif",
         "source.cg(1) : error C0102: division by zero in #if expression"},
        {"real number in if", "#if 1.5\n#endif",
         "source.cg(1) : error C0102: \"1.5\" is not an integer"},
        {"empty if", "#if\n#endif", "source.cg(1) : error C0102: #if with no expression"},
        {"open parenthesis", "\n#if (1\n#endif", "source.cg(2) : error C0102: expected \")\""},
        {"trailing tokens", "#if 1 2\n#endif",
         "source.cg(1) : error C0102: \"2\" in #if expression"},
        {"defined without a name", "#if defined\n#endif",
         "source.cg(1) : error C0102: \"defined\" expects a macro name"},
        {"ifdef without a name", "#ifdef\n#endif",
         "source.cg(1) : error C0102: #ifdef expects a macro name"},
        {"undef without a name", "#undef 3",
         "source.cg(1) : error C0102: #undef expects a macro name"},
        {"system header", "#include <lib.h>",
         "source.cg(1) : error C0102: #include <...> names a system"},
        {"include without quotes", "#include lib",
         "source.cg(1) : error C0102: #include expects a file name"},
        {"missing include", "\n#include \"missing.h\"",
         "source.cg(2) : error C0002: cannot open the include file \"missing.h\""},
        {"error directive", "#error stop  here", "source.cg(1) : error C0102: #error stop here"},
        {"unknown directive", "#assert x",
         "source.cg(1) : error C0102: unknown preprocessor directive #assert"},
        {"unterminated comment", "a\n/* open", "source.cg(2) : error C0101: unterminated comment"},
        {"bad -D", "a", "cgc(0) : error C0001: -D expects NAME or NAME=VALUE, not \"3X\"", {"3X"}},
        {"empty -D",
         "a",
         "cgc(0) : error C0001: -D expects NAME or NAME=VALUE, not \"=1\"",
         {"=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output r = run(c.source, c.defines);
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix. The expected message must come first; the rest of its line and later
        // messages are left open.
        EXPECT_EQ(r.listing.rfind(c.expected, 0), 0u) << r.listing;
    }
}

TEST(Preprocessor, IncludesFilesBesideTheIncludingFile) {
    // The keys are full paths as the preprocessor should ask for them, with the including file's
    // folder in front and ".." already folded away.
    const Files files = {
        {"dir/sub/a.h", "#include \"b.h\"\n#include \"../c.h\"\na\n"},
        {"dir/sub/b.h", "b\n"},
        {"dir/c.h", "#pragma once\nc\n"},
        {"dir/guarded.h", "#ifndef G\n#define G\ng\n#endif\n"},
        {"dir/name.h", "n\n"},
    };
    Output r = run("#include \"sub/a.h\"\n#include \"c.h\"\n#include \"guarded.h\"\n"
                   "#include \"guarded.h\"\n#define H \"name.h\"\n#include H\nmain\n",
                   {}, files, "dir/main.cg");
    EXPECT_EQ(r.listing, "");
    EXPECT_EQ(r.text, "b\n#pragma once\nc\na\ng\nn\nmain");
    // Each output line knows its file and line.
    std::vector<std::string> origins;
    // The origin holds an index into result.files, not a name; at() throws if that index is out of
    // range.
    for (const cgc::LineOrigin& o : r.result.lines)
        origins.push_back(r.result.files.at(static_cast<size_t>(o.file)) + ":" +
                          std::to_string(o.line));
    EXPECT_EQ(origins,
              (std::vector<std::string>{"dir/sub/b.h:1", "dir/c.h:1", "dir/c.h:2", "dir/sub/a.h:3",
                                        "dir/guarded.h:3", "dir/name.h:1", "dir/main.cg:7"}));
}

// A name not found beside the including file is looked for from the current folder; one
// beside it wins, and an absolute name is looked for nowhere else.
TEST(Preprocessor, IncludesFromTheCurrentFolderWhatIsNotBesideTheFile) {
    // both.h exists in two places so that the output shows which one won. only_here.h is found
    // only from the current folder, and the file it includes must then be looked for relative to
    // it.
    const Files files = {
        {"tmp/both.h", "beside\n"},
        {"both.h", "current\n"},
        {"only_here.h", "#include \"inc/deeper.h\"\nhere\n"},
        {"inc/deeper.h", "deeper\n"},
        {"/abs/x.h", "x\n"},
        {"abs/x.h", "wrong\n"},
    };
    Output r =
        run("#include \"both.h\"\n#include \"only_here.h\"\nmain\n", {}, files, "tmp/cgtmp_1.cg");
    EXPECT_EQ(r.listing, "");
    EXPECT_EQ(r.text, "beside\ndeeper\nhere\nmain");
    // Files are listed in the order they are first opened, the main source at index 0, under the
    // path where they were found rather than the name written in the directive.
    EXPECT_EQ(r.result.files, (std::vector<std::string>{"tmp/cgtmp_1.cg", "tmp/both.h",
                                                        "only_here.h", "inc/deeper.h"}));
    // Both messages are expected from one run, so a missing include must not stop the
    // preprocessor. Each quotes the name as the source wrote it, not the paths that were tried.
    Output absent = run("#include \"/abs/y.h\"\n#include \"none.h\"\n", {}, files, "tmp/m.cg");
    EXPECT_NE(absent.listing.find("tmp/m.cg(1) : error C0002: cannot open the include file "
                                  "\"/abs/y.h\""),
              std::string::npos)
        << absent.listing;
    EXPECT_NE(absent.listing.find("tmp/m.cg(2) : error C0002: cannot open the include file "
                                  "\"none.h\""),
              std::string::npos)
        << absent.listing;
}

TEST(Preprocessor, MessagesNameTheIncludedFile) {
    // The main source is the same single #include for each case; only the headers behind it
    // differ.
    struct IncludeCase {
        const char* what;
        Files files;
        const char* expected;
    };
    const IncludeCase cases[] = {
        {"error directive",
         {{"h.h", "a\n#error in header\n"}},
         "h.h(2) : error C0102: #error in header"},
        {"unterminated if", {{"h.h", "\n#if 1\n"}}, "h.h(2) : error C0102: unterminated #if"},
        {"cycle",
         {{"h.h", "#include \"i.h\"\n"}, {"i.h", "\n#include \"h.h\"\n"}},
         "i.h(2) : error C0102: #include \"h.h\" includes itself"},
        {"the main file",
         {{"h.h", "#include \"main.cg\"\n"}},
         "h.h(1) : error C0102: #include \"main.cg\" includes itself"},
        {"missing",
         {{"h.h", "\n\n#include \"nope.h\"\n"}},
         "h.h(3) : error C0002: cannot open the include file \"nope.h\""},
    };
    for (const IncludeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Output r = run("#include \"h.h\"\n", {}, c.files, "main.cg");
        EXPECT_EQ(r.listing.rfind(c.expected, 0), 0u) << r.listing;
    }
}

// The later phases name the file and line each preprocessed line came from.
TEST(Preprocessor, CompilerMessagesNameTheOriginalFileAndLine) {
    struct CompileCase {
        const char* what;
        const char* source;
        Files files;
        const char* expected;
    };
    const CompileCase cases[] = {
        {"in a header",
         "#include \"lib/h.h\"\nfloat4 main(float4 p : POSITION) : POSITION { return f(p); }\n",
         {{"src/lib/h.h", "// helper\n\nfloat4 f(float4 v) { return v + ; }\n"}},
         "src/lib/h.h(3) : error C1001: syntax error"},
        {"after a header",
         "#include \"h.h\"\n#define K 2\n\nfloat4 main(float4 p : POSITION) : POSITION\n"
         "{ return p * K + ; }\n",
         {{"src/h.h", "float4 f(float4 v) { return v; }\n\n\n"}},
         "src/main.cg(5) : error C1001: syntax error"},
        {"after a skipped group",
         "#if 0\nx\ny\n#endif\nfloat4 main(float4 p : POSITION) : POSITION\n"
         "{ return p + ; }\n",
         {},
         "src/main.cg(6) : error C1001: syntax error"},
    };
    for (const CompileCase& c : cases) {
        SCOPED_TRACE(c.what);
        cgc::CompileOptions o;
        // The folder in this name is what makes "lib/h.h" resolve to src/lib/h.h, the key in the
        // file map.
        o.fileName = "src/main.cg";
        o.profile = "dx8vs";
        o.readFile = readerOf(c.files);
        cgc::CompileResult r = cgc::compileSource(c.source, o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.listing.rfind(c.expected, 0), 0u) << r.listing;
    }
}

// Compiles the same program written out by hand and through macros, and requires identical
// objects, so neither the header nor the shifted lines may leave a trace in the output.
TEST(Preprocessor, ProgramsWithMacrosCompileAsTheirExpansion) {
    const char* expanded =
        "uniform float4x4 mvp;\n"
        "float4 main(float4 p : POSITION, float4 c : COLOR0, out float4 oc : COLOR0) : POSITION\n"
        "{ oc = c * 0.5; return mul(mvp, p); }\n";
    const char* withMacros =
        "#include \"common.h\"\n"
        "float4 main(float4 p : POSITION, float4 c : COLOR0, out float4 oc : COLOR0) : POSITION\n"
        "{ oc = SCALE(c); return TRANSFORM(p); }\n";
    const Files files = {{"common.h", "#ifndef COMMON_H\n#define COMMON_H\nuniform float4x4 mvp;\n"
                                      "#define TRANSFORM(v) mul(mvp, v)\n"
                                      "#if defined(HALF)\n#define SCALE(x) x * 0.5\n#else\n"
                                      "#define SCALE(x) x\n#endif\n#endif\n"}};
    cgc::CompileOptions o;
    o.profile = "dx8vs";
    o.readFile = readerOf(files);
    // HALF chooses the SCALE that multiplies by 0.5, as the hand-written text does. That text has
    // no directives, so the definition does not affect it.
    o.defines = {"HALF"};
    cgc::CompileResult a = cgc::compileSource(expanded, o);
    cgc::CompileResult b = cgc::compileSource(withMacros, o);
    ASSERT_TRUE(a.ok) << a.listing;
    ASSERT_TRUE(b.ok) << b.listing;
    EXPECT_EQ(a.object, b.object);
    // Without HALF, SCALE(c) is plain c. The object must now differ, which shows that the equality
    // above came from the definition and not from a compiler that ignores it.
    o.defines.clear();
    cgc::CompileResult c = cgc::compileSource(withMacros, o);
    ASSERT_TRUE(c.ok) << c.listing;
    EXPECT_NE(c.object, b.object);
}

// Hostile sources end in one clear error, quickly, whatever they are made of.
TEST(Preprocessor, HostileInputReachesABound) {
    // Each name stands for the one before it twice, so A40 would expand to 2 to the 40th tokens,
    // over a million million, from about forty short lines.
    std::string doubling;
    doubling += "#define A0 x\n";
    for (int i = 1; i <= 40; ++i)
        doubling += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                    std::to_string(i - 1) + "\n";
    doubling += "A40\n";
    // The same doubling through arguments: each of the 20000 nested calls repeats what is inside
    // it.
    std::string doublingArgs = "#define F(x) x x\n";
    for (int i = 0; i < 20000; ++i)
        doublingArgs += "F(";
    doublingArgs += "1" + std::string(20000, ')') + "\n";
    // This macro uses its argument once, so the text does not grow and only the depth of the
    // nesting can be refused.
    std::string nestedArgs = "#define F(x) x\n";
    for (int i = 0; i < 400; ++i)
        nestedArgs += "F(";
    nestedArgs += "1" + std::string(400, ')') + "\n";
    std::string parens =
        "#if " + std::string(20000, '(') + "1" + std::string(20000, ')') + "\n#endif\n";
    std::string negations = "#if " + std::string(20000, '!') + "1\n#endif\n";
    std::string openIfs;
    for (int i = 0; i < 20000; ++i)
        openIfs += "#if 1\n";
    // Two shapes that meet different bounds. The deep files form a chain, each including the next.
    // The wide ones include the next file twice, so t16.h would be reached 2 to the 16th, or
    // 65536, times while never more than 17 headers are open at once.
    Files deep, wide;
    for (int i = 0; i < 100; ++i)
        deep["h" + std::to_string(i) + ".h"] = "#include \"h" + std::to_string(i + 1) + ".h\"\n";
    for (int i = 0; i < 16; ++i)
        wide["t" + std::to_string(i) + ".h"] = "#include \"t" + std::to_string(i + 1) +
                                               ".h\"\n#include \"t" + std::to_string(i + 1) +
                                               ".h\"\n";
    wide["t16.h"] = "x\n";

    struct Hostile {
        const char* what;
        std::string source;
        // A part of the message that tells which bound was met; it may stand anywhere in the
        // listing.
        const char* message;
        Files files = {};
    };
    const Hostile cases[] = {
        {"doubling definitions", doubling, "too large"},
        {"arguments doubling at every level", doublingArgs, "macro expansion too large"},
        {"nested arguments", nestedArgs, "macro arguments nested too deeply"},
        {"nested parentheses", parens, "#if expression nested too deeply"},
        {"chained negations", negations, "#if expression nested too deeply"},
        {"open conditionals", openIfs, "unterminated #if"},
        {"deep includes", "#include \"h0.h\"\n", "#include nested too deeply", deep},
        {"many includes", "#include \"t0.h\"\n", "too many #include directives", wide},
        {"a file including itself twice",
         "#include \"source.cg\"\n#include \"source.cg\"\n",
         "includes itself",
         {{"source.cg", "#include \"source.cg\"\n"}}},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        // Smaller bounds than the compiler's own keep the test quick; the kind of bound met
        // is the same.
        cgc::PreprocessLimits small;
        // The limit on work is 262144 and the one on output tokens 65536; the other limits keep
        // their defaults.
        small.work = 1u << 18;
        small.outputTokens = 1u << 16;
        Output r = run(c.source, {}, c.files, "source.cg", small);
        // Only the first 300 characters are shown on a failure, as these listings may be long.
        EXPECT_NE(r.listing.find(": error C0102: "), std::string::npos) << r.listing.substr(0, 300);
        EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing.substr(0, 300);
    }
    // The compiler's own bounds, through the whole compile.
    cgc::CompileOptions o;
    // No limits are passed here, so the defaults apply. With h0.h to h30.h open, 31 headers
    // besides the main source, the include of h31.h is the one refused, and the message names
    // h30.h, not the line in the main source where the chain began.
    o.readFile = readerOf(deep);
    cgc::CompileResult r = cgc::compileSource("\n#include \"h0.h\"\n", o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.listing.rfind("h30.h(1) : error C0102: #include nested too deeply", 0), 0u)
        << r.listing;
    // A long flat expression is no hostile input: it is evaluated.
    std::string longSum = "#if 1";
    for (int i = 0; i < 20000; ++i)
        longSum += " + 1";
    longSum += " == 20001\nyes\n#endif\n";
    Output sum = run(longSum);
    EXPECT_EQ(sum.listing, "");
    EXPECT_EQ(sum.text, "yes");
}

// The command line: -D in both spellings, includes beside the source file on disk.
TEST(Preprocessor, CommandLineDefinesAndIncludesFromDisk) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "cgc_preprocess_command_line";
    // Clears what an interrupted earlier run may have left, so that the folder starts out empty.
    fs::remove_all(dir);
    fs::create_directories(dir / "inc");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the compiler is started.
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    // A file that cannot be opened reads as empty text, so an absent listing and an empty one
    // compare alike.
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    write(dir / "inc" / "scale.h", "#define SCALE(x) ((x) * K)\n");
    write(dir / "main.cg", "#include \"inc/scale.h\"\n"
                           "float4 main(float4 c : COLOR0) : COLOR {\n"
                           "#ifdef HALF\n    return SCALE(c) * 0.5;\n#else\n"
                           "    return SCALE(c);\n#endif\n}\n");
    // Runs the compiler through the shell and returns its exit code. The extra arguments come last
    // and unquoted: the shell splits them into words, and a bare -D really is the final word, with
    // no value after it.
    auto cgc = [&](const std::string& args) {
        std::string cmd = std::string("\"") + BW_CGC_EXE + "\" \"" + (dir / "main.cg").string() +
                          "\" -profile dx8ps -q -o \"" + (dir / "out.obj").string() + "\" -l \"" +
                          (dir / "out.lst").string() + "\" " + args;
        // Removes the object of the case before, so that finding one afterwards means this run
        // wrote it. Removing a file that is not there is no error.
        fs::remove(dir / "out.obj");
        int st = std::system(cmd.c_str());
        // A process that did not exit normally gives -1, which matches no expected code in the
        // table.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    struct Case {
        const char* args;
        int exit;
        const char* inObject;  // null: no object
        const char* inListing; // null: empty listing
    };
    const Case cases[] = {
        {"-D K=1", 0, "mov r0, v0", nullptr},
        {"-DK=1 -DHALF", 0, "mov_d2", nullptr},
        {"-D K=0.5 -D HALF=1", 0, "//const c[0] = 0.25 0.25 0.25 0.25", nullptr},
        {"", 1, nullptr, "main.cg(6) : error C1008: undefined variable \"K\""},
        {"-D", 1, nullptr, "error C0001: option -D needs a value"},
        {"-D 9=1", 1, nullptr, "error C0001: -D expects NAME or NAME=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // These checks do not stop the test on failure, so the remaining cases still run and the
        // folder is removed at the end.
        EXPECT_EQ(cgc(c.args), c.exit) << read(dir / "out.lst");
        if (c.inObject)
            EXPECT_NE(read(dir / "out.obj").find(c.inObject), std::string::npos)
                << read(dir / "out.obj");
        else
            EXPECT_FALSE(fs::exists(dir / "out.obj"));
        if (c.inListing)
            EXPECT_NE(read(dir / "out.lst").find(c.inListing), std::string::npos)
                << read(dir / "out.lst");
        else
            EXPECT_EQ(read(dir / "out.lst"), "");
    }
    fs::remove_all(dir);
}

} // namespace
