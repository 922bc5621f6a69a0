// The bindings grammar: which comment lines it accepts, and what its actions record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cg/cgiParseData.h"
#include "cg_internal.h"
#include "cgiCompilerBindings.h"
#include "cgiLexer.h"

namespace {

// Runs small binding comments through the grammar and compares the resulting record with expected
// values. Parse loads the text into the scanner, makes a fresh record the parse target, runs the
// grammar and returns the result code together with the record, which Parsed frees. Most checks
// then walk the record's linked lists of bindings, constants and semantic uses, whose order is the
// order of reading. Scanner text, parse state and arena aren't passed between the calls but shared
// behind them, so one parse must finish before the next begins.
struct Parsed {
    int result;
    cgiBindings* bindings;
    // A copy would free the same record twice, so Parse hands the struct out behind a unique_ptr.
    ~Parsed() { cgiFreeBindings(bindings); }
};

// Runs the grammar alone, to see its result code (the reader's entry points drop it).
std::unique_ptr<Parsed> Parse(const char* text, int profile = cgDX8VSProfile) {
    cgiLexSetText(text);
    cgiBindings* bindings = cgiNewBindings();
    // The profile is part of the parse state and must be set before cgiParse, since the same
    // resource name can resolve differently under another profile.
    cgiSetParseState(bindings, profile);
    int result = cgiParse();
    // The arena goes before any test looks at the record. Names and numbers in the record must
    // therefore not point into arena memory, and the checks below rely on that.
    cgiFreeParseArena();
    return std::unique_ptr<Parsed>(new Parsed{result, bindings});
}

int CountBindings(const cgiBindings* bindings) {
    int count = 0;
    for (cgiBinding* binding = bindings->Bindings; binding; binding = binding->Next)
        count++;
    return count;
}

TEST(BindingsGrammar, AcceptsAndRejectsLines) {
    struct Case {
        const char* text;
        int result;
    };
    // Result 0 means accepted, 1 rejected. Several rows differ from an accepted one in a single
    // detail: "a float4 here" passes but "uses var here" fails, since var opens a statement; "c[5]
    // = 2" passes with one number but "c[4] =" fails with none. The last row fails because it has
    // only one number after the resource where a var statement needs two.
    const Case cases[] = {
        {"#profile dx8vs\n#program test\n#var float4 p :  : c[0] : 0 : 1\n", 0},
        {"//profile dx8vs\nmov oPos, v0\n//program main\n", 0},
        // A line holding only its mark is empty for the scanner, and no line form is empty.
        {"#\n", 1},
        {"//\n", 1},
        // Free commentary of words, numbers and plain characters.
        {"// compiled by cgc 1.0 - $Id 3.5 @\n", 0},
        {"// note: here\n", 1},
        {"// a.b\n", 1},
        {"// a, b\n", 1},
        {"// a = b\n", 1},
        {"// a[1]\n", 1},
        {"// f(x)\n", 1},
        {"// uses var here\n", 1},
        // A type word begins nothing but a var type; elsewhere it is a word like others.
        {"// a float4 here\n", 0},
        {"// default\n", 1},
        // No comment lines at all: the end comes before any line.
        {"vs.1.1\nmov oPos, v0\n", 1},
        {"", 1},
        // The last line must end with its line feed.
        {"#profile dx8vs", 1},
        {"#semantic main.x : POSITION semantic y\n", 0},
        {"#const c[4] = 0 1 0.5 1 const c[5] = 2\n", 0},
        {"#const c[4] =\n", 1},
        {"#var float4 p : : c[0] : 0\n", 1},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text);
        EXPECT_EQ(parsed->result, c.result) << "input: " << c.text;
        if (c.result != 0) {
            EXPECT_STREQ(cgiLastParseMessage(), "parse error") << "input: " << c.text;
        }
    }
}

TEST(BindingsGrammar, ProfileProgramAndVariableReachTheRecord) {
    auto parsed = Parse("#profile dx8vs\n#program test\n#var float4 p :  : c[0] : 0 : 1\n");
    ASSERT_EQ(parsed->result, 0);
    // Success leaves the message null, so the text of an earlier failed parse must not linger.
    EXPECT_EQ(cgiLastParseMessage(), nullptr);
    EXPECT_STREQ(parsed->bindings->ProfileText, "dx8vs");
    EXPECT_STREQ(parsed->bindings->ProgramName, "test");
    ASSERT_EQ(CountBindings(parsed->bindings), 1);
    EXPECT_STREQ(parsed->bindings->Bindings->Name, "p");
}

TEST(BindingsGrammar, AnErrorKeepsWhatCameBeforeAndReadsNothingAfter) {
    auto parsed = Parse("#profile dx8vs\n#oops : here\n#program test\n");
    // "#oops" alone would be free commentary; the colon after it is what breaks the line, as in
    // "// note: here" above.
    EXPECT_EQ(parsed->result, 1);
    EXPECT_STREQ(parsed->bindings->ProfileText, "dx8vs");
    // Without a program statement the name is an empty string, not null.
    EXPECT_STREQ(parsed->bindings->ProgramName, "");
}

TEST(BindingsGrammar, VariableFieldsResolveByConnectorAndProfile) {
    struct Case {
        const char* line;
        int profile;
        const char* name;
        int valueType;
        // Depends on name, connector and profile together. POSITION gives 8 after $vin under
        // profile 5, 41 after $vin under profile 4, 33 after $vout under profile 5, and 41 with no
        // connector.
        int resource;
        // The register number for c, written either "c[4]" or "c 7". A texunit number goes into
        // the resource instead: "texunit 2" gives resource 2 with index 0.
        int resourceIndex;
        int number;
        int flag;
        const char* semantic; // null: none
        // 0 for a bare semantic, 1 after $vin, 2 after $vout. Not checked when the semantic is
        // null.
        int semanticKind;
    };
    // In the half3 row the binding name keeps its whole path, "s.m[2].x", while the semantic
    // "COLOR.y[1]" is cut to "COLOR" and "c[3], 2 .x[0]" yields just index 3. Blank and unknown
    // resources both give 53, and so does COLOR2 after $vout under profile 5, though profile 6
    // resolves it to 37.
    const Case cases[] = {
        {"#var float4 p : $vin.POSITION : ATTR0 : 0 : 1\n", 5, "p", 23, 8, 0, 0, 1, "POSITION", 1},
        {"#var float4 p : $vin.POSITION : POSITION : 0 : 1\n", 5, "p", 23, 8, 0, 0, 1, "POSITION",
         1},
        {"#var float4 p : $vin.POSITION : POSITION : 0 : 1\n", 4, "p", 23, 41, 0, 0, 1, "POSITION",
         1},
        {"#var float4 p : $vout.POSITION : POSITION : 0 : 1\n", 5, "p", 23, 33, 0, 0, 1, "POSITION",
         2},
        {"#var float4 p : POSITION : POSITION : 0 : 1\n", 5, "p", 23, 41, 0, 0, 1, "POSITION", 0},
        {"#var float f : $vout.FOG : FOG : 1 : 1\n", 5, "f", 20, 10, 0, 1, 1, "FOG", 2},
        {"#var float4 c2 : $vout.COLOR2 : COLOR2 : 0 : 1\n", 6, "c2", 23, 37, 0, 0, 1, "COLOR2", 2},
        {"#var float4 c2 : $vout.COLOR2 : COLOR2 : 0 : 1\n", 5, "c2", 23, 53, 0, 0, 1, "COLOR2", 2},
        {"#var float4x4 m :  : c[0], 4 : 1 : 1\n", 5, "m", 39, 24, 0, 1, 1, nullptr, 0},
        {"#var float4 k :  : c[4] : 2 : 0\n", 5, "k", 23, 24, 4, 2, 0, nullptr, 0},
        {"#var float4 k :  : c 7 : 2 : 0\n", 5, "k", 23, 24, 7, 2, 0, nullptr, 0},
        {"#var sampler2D t :  : texunit 2 : 3 : 1\n", 6, "t", 41, 2, 0, 3, 1, nullptr, 0},
        {"#var sampler2D t :  : texunit : 3 : 1\n", 6, "t", 41, 0, 0, 3, 1, nullptr, 0},
        {"#var float4 e :  :  : 0 : 1\n", 5, "e", 23, 53, 0, 0, 1, nullptr, 0},
        {"#var float4 u :  : NOSUCH : 0 : 1\n", 5, "u", 23, 53, 0, 0, 1, nullptr, 0},
        {"#var half3 s.m[2].x : COLOR.y[1] : c[3], 2 .x[0] : 5 : 0\n", 5, "s.m[2].x", 2, 24, 3, 5,
         0, "COLOR", 0},
        {"#var float4 v : $vin.TEXCOORD0 : ATTR8 : -1 : 0\n", 5, "v", 23, 16, 0, -1, 0, "TEXCOORD0",
         1},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.line, c.profile);
        ASSERT_EQ(parsed->result, 0) << c.line;
        // Has to stop the test on failure, because the next lines dereference the first binding.
        ASSERT_EQ(CountBindings(parsed->bindings), 1) << c.line;
        const cgiBinding* binding = parsed->bindings->Bindings;
        EXPECT_STREQ(binding->Name, c.name) << c.line;
        EXPECT_EQ(binding->ValueType, c.valueType) << c.line;
        EXPECT_EQ(binding->Resource, c.resource) << c.line << " profile " << c.profile;
        EXPECT_EQ(binding->ResourceIndex, c.resourceIndex) << c.line;
        EXPECT_EQ(binding->Number, c.number) << c.line;
        EXPECT_EQ(binding->Flag, c.flag) << c.line;
        // A negative number marks the binding as skipped, yet it stays in the list with its other
        // fields filled; the row with -1 covers this.
        EXPECT_EQ(binding->Skip, c.number < 0) << c.line;
        if (c.semantic == nullptr) {
            // A blank semantic field leaves a null pointer, not a semantic with an empty name.
            EXPECT_EQ(binding->Semantic, nullptr) << c.line;
        } else {
            ASSERT_NE(binding->Semantic, nullptr) << c.line;
            EXPECT_STREQ(binding->Semantic->Name, c.semantic) << c.line;
            EXPECT_EQ(binding->Semantic->Kind, c.semanticKind) << c.line;
        }
    }
}

// Names that are also statement or type words, in every place of a statement that holds a
// name, as the compiler writes them for parameters so named.
TEST(BindingsGrammar, NamesThatAreKeywordsAreRead) {
    const char* const words[] = {"profile",    "semantic", "program",  "var",
                                 "const",      "default",  "texobj1D", "texobj2D",
                                 "texobjCUBE", "half",     "float4x4", "sampler2D"};
    for (const char* word : words) {
        std::string w = word;
        // For "var" the third line begins "//var float4 var.var[2] : var : c[3] : 0 : 1 var float2
        // var : $vin.var". The scanner sees the same word as statement opener, name part and
        // semantic, so only its position can tell the grammar which one is meant.
        std::string text = "//profile dx8vs\n//program " + w + "\n//semantic " + w + "." + w +
                           " : " + w + " semantic " + w + "\n//var float4 " + w + "." + w +
                           "[2] : " + w + " : c[3] : 0 : 1 var float2 " + w + " : $vin." + w +
                           " : ATTR0 : 1 : 1\n//var float4 x : : " + w + " : 2 : 1\n";
        auto parsed = Parse(text.c_str());
        ASSERT_EQ(parsed->result, 0) << text;
        const cgiBindings* b = parsed->bindings;
        EXPECT_STREQ(b->ProgramName, word);
        ASSERT_NE(b->Uses, nullptr);
        EXPECT_EQ(std::string(b->Uses->Name), w + "." + w);
        ASSERT_NE(b->Uses->Semantic, nullptr);
        EXPECT_STREQ(b->Uses->Semantic->Name, word);
        ASSERT_NE(b->Uses->Next, nullptr);
        EXPECT_STREQ(b->Uses->Next->Name, word);
        // Two bindings come from the line with two var statements and one from the last line.
        ASSERT_EQ(CountBindings(b), 3) << text;
        const cgiBinding* first = b->Bindings;
        EXPECT_EQ(std::string(first->Name), w + "." + w + "[2]");
        EXPECT_EQ(first->ValueType, 23);
        EXPECT_EQ(first->Resource, 24);
        EXPECT_EQ(first->ResourceIndex, 3);
        ASSERT_NE(first->Semantic, nullptr);
        EXPECT_STREQ(first->Semantic->Name, word);
        // Both bindings use the word as their semantic; the bare one gets kind 0 and the one
        // behind $vin gets kind 1.
        EXPECT_EQ(first->Semantic->Kind, 0);
        const cgiBinding* second = first->Next;
        EXPECT_STREQ(second->Name, word);
        EXPECT_EQ(second->ValueType, 21);
        EXPECT_EQ(second->Resource, 8);
        ASSERT_NE(second->Semantic, nullptr);
        EXPECT_EQ(second->Semantic->Kind, 1);
        // An unknown resource name resolves to nothing, whatever its spelling.
        EXPECT_EQ(second->Next->Resource, 53);
    }
}

TEST(BindingsGrammar, TheReaderPassesOnWhetherEveryLineWasRead) {
    struct Case {
        const char* text;
        int result;
        int bindings; // read before the unreadable line, or all
    };
    // In the second case the line for b lacks its semantic field, so only a is kept; c is never
    // reached although its own line is well formed.
    const Case cases[] = {
        {"//profile dx8vs\n//var float4 a :  : c[0] : 0 : 1\n", 0, 1},
        {"//var float4 a :  : c[0] : 0 : 1\n//var float4 b : c[1] : 1 : 1\n"
         "//var float4 c :  : c[2] : 2 : 1\n",
         1, 1},
        {"//var float4 a :  : c[0] : 0 : 1\n// f(x)\n//var float4 c :  : c[2] : 2 : 1\n", 1, 1},
        {"vs.1.1\n", 1, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a reader that never stores its result fails
        // the check.
        int result = -1;
        cgiBindings* bindings = cgiParseBindingsText(c.text, cgDX8VSProfile, &result);
        EXPECT_EQ(result, c.result) << c.text;
        // The reader returns a record to count and free even when the result is 1.
        EXPECT_EQ(CountBindings(bindings), c.bindings) << c.text;
        cgiFreeBindings(bindings);
    }
}

TEST(BindingsGrammar, SeveralStatementsOnOneLineKeepTheirOrder) {
    auto parsed = Parse("#var float a :  : c[0] : 0 : 1 var float b :  : c[1] : 1 : 1 "
                        "var float c :  : c[2] : 2 : 1\n"
                        "#const c[4] = 1 2 const c[5] = 3\n");
    ASSERT_EQ(parsed->result, 0);
    std::vector<std::string> names;
    for (cgiBinding* binding = parsed->bindings->Bindings; binding; binding = binding->Next)
        names.push_back(binding->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    const cgiConstant* first = parsed->bindings->Constants;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Index, 4);
    ASSERT_NE(first->Next, nullptr);
    EXPECT_EQ(first->Next->Index, 5);
    // The number list of c[4] ends at the word const, which opens the next statement, so 3 belongs
    // to c[5] alone.
    EXPECT_EQ(first->Next->Count, 1);
}

TEST(BindingsGrammar, ConstantsCopyTheirNumbersInOrder) {
    auto parsed = Parse("#const c[4] = 1 -2 3 4\n#const c[9] = 0.5 1.5e1 7 -0.25 9\n");
    ASSERT_EQ(parsed->result, 0);
    const cgiConstant* constant = parsed->bindings->Constants;
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->Resource, 24);
    EXPECT_EQ(constant->Index, 4);
    // The count must be right before the vector below is built from it, or the copy would read
    // past the stored numbers.
    ASSERT_EQ(constant->Count, 4);
    EXPECT_EQ(std::vector<double>(constant->Values, constant->Values + 4),
              (std::vector<double>{1, -2, 3, 4}));
    constant = constant->Next;
    ASSERT_NE(constant, nullptr);
    // Five numbers stay in one constant; a list isn't split or cut at four.
    ASSERT_EQ(constant->Count, 5);
    EXPECT_EQ(std::vector<double>(constant->Values, constant->Values + 5),
              (std::vector<double>{0.5, 15, 7, -0.25, 9}));
}

TEST(BindingsGrammar, SemanticStatementsRecordUses) {
    auto parsed = Parse("#semantic main.pos : POSITION semantic x\n#semantic y : POSITION\n");
    ASSERT_EQ(parsed->result, 0);
    const cgiSemanticUse* use = parsed->bindings->Uses;
    ASSERT_NE(use, nullptr);
    EXPECT_STREQ(use->Name, "main.pos");
    ASSERT_NE(use->Semantic, nullptr);
    EXPECT_STREQ(use->Semantic->Name, "POSITION");
    EXPECT_EQ(use->Semantic->Kind, 0);
    const cgiSemanticUse* second = use->Next;
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->Name, "x");
    // A use with no colon part has a null semantic, which code walking the uses must expect.
    EXPECT_EQ(second->Semantic, nullptr);
    ASSERT_NE(second->Next, nullptr);
    // The second use of the same semantic refers to the first, not to a copy.
    EXPECT_EQ(second->Next->Semantic, use->Semantic);
    // Two of the three uses name POSITION, yet the record holds a single semantic. Uses share it,
    // so it must not be freed through each of them.
    EXPECT_EQ(parsed->bindings->Semantics->Next, nullptr);
}

TEST(BindingsGrammar, LongNamesAndManyNumbersUseTheArena) {
    // The longest name a line can carry needs a whole chunk of its own, and a long number
    // list outgrows several chunks.
    std::string name(4084, 'n');
    // "#program " takes 9 characters, so with the name and the line feed this line is 4094
    // characters long.
    std::string text = "#program " + name + "\n#const c[1] =";
    // Each number adds just two characters, which keeps the line at 1814 with its line feed; this
    // strains the list's storage, not the line length.
    for (int i = 0; i < 900; i++)
        text += " " + std::to_string(i % 10);
    text += "\n";
    auto parsed = Parse(text.c_str());
    ASSERT_EQ(parsed->result, 0);
    EXPECT_EQ(std::string(parsed->bindings->ProgramName), name);
    ASSERT_NE(parsed->bindings->Constants, nullptr);
    EXPECT_EQ(parsed->bindings->Constants->Count, 900);
    // The last number is 899 % 10 = 9, which shows that the tail of the list arrived in its place.
    EXPECT_EQ(parsed->bindings->Constants->Values[899], 9.0);
}

TEST(ParseArena, ServesAlignedPiecesOfEverySize) {
    // The sizes fall just below, on and above 4096, and the final 3 asks for a small piece again
    // after an oversized one.
    for (size_t size : {1, 7, 16, 100, 4000, 4095, 4096, 4097, 10000, 3}) {
        void* block = cgiParseAlloc(size);
        ASSERT_NE(block, nullptr);
        // Every piece must suit any ordinary type, even after an odd size such as 7.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        // Writes the whole piece, so one that is shorter than requested would be overrun here,
        // where a memory checker can report it.
        memset(block, 0xAB, size);
    }
    cgiFreeParseArena();
}

TEST(ParseArenaDeathTest, ZeroSizeIsAFatalCheck) {
    // The death test runs the call in a child process, so the abort doesn't end the test run. The
    // pattern accepts any line number, so edits to the parser source don't break it.
    EXPECT_DEATH(cgiParseAlloc(0),
                 "assertion \"size > 0\" failed : file \"gen/parser\", line [0-9]+");
}

} // namespace
