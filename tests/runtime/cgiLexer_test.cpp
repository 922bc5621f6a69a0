// The bindings scanner: which lines it reads and the tokens it makes of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Cg/cgiParseData.h"
#include "cgiLexer.h"

namespace {

// One token as text: its number and, where it has one, its value.
std::string Describe(int token) {
    switch (token) {
    case cgiTokIdent:
        return std::string("IDENT ") + cgiLexValue.String->Text;
    case cgiTokType:
        return "TYPE " + std::to_string(cgiLexValue.Integer);
    case cgiTokInteger:
        return "INTEGER " + std::to_string(cgiLexValue.Integer);
    case cgiTokFloat: {
        char text[64];
        snprintf(text, sizeof text, "FLOAT %g", cgiLexValue.Number);
        return text;
    }
    case cgiTokCharacter:
        return std::string("CHARACTER ") + cgiLexValue.Character;
    case '\n':
        return "newline";
    case cgiTokProfile:
        return "PROFILE";
    case cgiTokSemantic:
        return "SEMANTIC";
    case cgiTokProgram:
        return "PROGRAM";
    case cgiTokVar:
        return "VAR";
    case cgiTokVin:
        return "VIN";
    case cgiTokVout:
        return "VOUT";
    case cgiTokConst:
        return "CONST";
    case cgiTokDefault:
        return "DEFAULT";
    default:
        return std::string(1, (char)token);
    }
}

std::vector<std::string> Tokens(const char* text) {
    cgiLexSetText(text);
    std::vector<std::string> tokens;
    for (int token = cgiLex(); token != cgiTokEnd; token = cgiLex()) {
        tokens.push_back(Describe(token));
        if (tokens.size() > 10000) break;
    }
    cgiFreeParseArena();
    return tokens;
}

using List = std::vector<std::string>;

TEST(BindingsLexer, TokenSequences) {
    struct Case {
        const char* text;
        List tokens;
    };
    const Case cases[] = {
        {"mov oPos, v0\nadd r0, r1, c[3]\n", {}},
        {"#profile dx8vs\n", {"PROFILE", "IDENT dx8vs", "newline"}},
        {"//var\n", {"VAR", "newline"}},
        {"  //var\n", {}},
        {"#1e5\n", {"INTEGER 1", "IDENT e5", "newline"}},
        {"#.5\n", {".", "INTEGER 5", "newline"}},
        {"#1.2.3\n", {"FLOAT 1.2", ".", "INTEGER 3", "newline"}},
        {"#1.5 -0.25 2. -1 7\n",
         {"FLOAT 1.5", "FLOAT -0.25", "FLOAT 2", "INTEGER -1", "INTEGER 7", "newline"}},
        {"#1.5e3 2.5e 3.5e+ 4.0E-2\n",
         {"FLOAT 1500", "FLOAT 2.5", "IDENT e", "FLOAT 3.5", "FLOAT 0.04", "newline"}},
        {"#- x\n", {"INTEGER 0", "IDENT x", "newline"}},
        {"#$vin.POSITION\n", {"VIN", ".", "IDENT POSITION", "newline"}},
        {"#$vout.COLOR\n", {"VOUT", ".", "IDENT COLOR", "newline"}},
        {"#$x\n", {"CHARACTER $", "IDENT x", "newline"}},
        {"#texunit 0\n", {"IDENT texunit", "INTEGER 0", "newline"}},
        {"#c[4]\n", {"IDENT c", "[", "INTEGER 4", "]", "newline"}},
        {"#var float4x4\n", {"VAR", "TYPE 39", "newline"}},
        {"#var float4x4a\n", {"VAR", "IDENT float4x4a", "newline"}},
        {"#profiles programx vars\n",
         {"IDENT profiles", "IDENT programx", "IDENT vars", "newline"}},
        {"#default\n", {"DEFAULT", "newline"}},
        {"#(),:=\t\r@\n", {"(", ")", ",", ":", "=", "CHARACTER @", "newline"}},
        {"//program test", {"PROGRAM", "IDENT test"}},
        {"#a   \n#b\n", {"IDENT a", "newline", "IDENT b", "newline"}},
        {"#a\nmov r0, v0\n// b\n", {"IDENT a", "newline", "IDENT b", "newline"}},
        {"#_x9\n", {"IDENT _x9", "newline"}},
        {"/x\n/ /y\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << "input: " << c.text;
}

// The statement words and the type words are valid Cg names, and the compiler writes names
// into its statements: a word is a keyword only where a statement or a var type begins.
TEST(BindingsLexer, KeywordsOnlyWhereAStatementOrAVarTypeBegins) {
    struct Case {
        const char* text;
        List tokens;
    };
    const Case cases[] = {
        // At the start of a line, and after the last token of a statement on a line that
        // chains them (a name, an integer, a real number).
        {"#program var\n", {"PROGRAM", "IDENT var", "newline"}},
        {"#profile program\n", {"PROFILE", "IDENT program", "newline"}},
        {"#semantic a semantic b\n", {"SEMANTIC", "IDENT a", "SEMANTIC", "IDENT b", "newline"}},
        {"#x 1 var 2.5 const\n", {"IDENT x", "INTEGER 1", "VAR", "FLOAT 2.5", "CONST", "newline"}},
        // After a statement word, a type word, '.', ':', '[' or any other character: a name.
        {"#semantic semantic\n", {"SEMANTIC", "IDENT semantic", "newline"}},
        {"#const default\n", {"CONST", "IDENT default", "newline"}},
        {"#var float4 program\n", {"VAR", "TYPE 23", "IDENT program", "newline"}},
        {"#var float4 texobj2D\n", {"VAR", "TYPE 23", "IDENT texobj2D", "newline"}},
        {"#var float4 float4\n", {"VAR", "TYPE 23", "IDENT float4", "newline"}},
        {"#IN.var\n", {"IDENT IN", ".", "IDENT var", "newline"}},
        {"#: profile\n", {":", "IDENT profile", "newline"}},
        {"#@program\n", {"CHARACTER @", "IDENT program", "newline"}},
        {"#$vin.semantic\n", {"VIN", ".", "IDENT semantic", "newline"}},
        // Type words begin nothing but a var type.
        {"#float4x4 half texobj2D sampler2D\n",
         {"IDENT float4x4", "IDENT half", "IDENT texobj2D", "IDENT sampler2D", "newline"}},
        {"#var half2\n#half2\n", {"VAR", "TYPE 1", "newline", "IDENT half2", "newline"}},
        // The connector words have no name form, so they are keywords everywhere.
        {"#a $vout\n", {"IDENT a", "VOUT", "newline"}},
        // A line that ends without its line feed still ends: the next line starts afresh.
        {"#a\n#var", {"IDENT a", "newline", "VAR"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << "input: " << c.text;
}

TEST(BindingsLexer, SettingAnInputDropsThePartlyScannedLine) {
    cgiLexSetText("#a b c\n");
    ASSERT_EQ(cgiLex(), cgiTokIdent);
    EXPECT_EQ(Tokens("#x\n"), (List{"IDENT x", "newline"}));
}

TEST(BindingsLexer, ReadsLinesFromAStream) {
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fputs("vs.1.1\n//program test\n#var\n", fp);
    rewind(fp);
    cgiLexSetFile(fp);
    std::vector<std::string> tokens;
    for (int token = cgiLex(); token != cgiTokEnd; token = cgiLex())
        tokens.push_back(Describe(token));
    cgiFreeParseArena();
    fclose(fp);
    EXPECT_EQ(tokens, (List{"PROGRAM", "IDENT test", "newline", "VAR", "newline"}));
}

TEST(BindingsLexer, ALongTextLineArrivesInPiecesLikeAStreamLine) {
    // The first piece holds 4094 characters: the mark, 4092 letters and a blank. The rest of
    // the line arrives as a line of its own, read only because it begins with a mark.
    std::string text = "#" + std::string(4092, 'a') + " #b\n#c\n";
    cgiLexSetText(text.c_str());
    ASSERT_EQ(cgiLex(), cgiTokIdent);
    EXPECT_EQ(std::string(cgiLexValue.String->Text), std::string(4092, 'a'));
    ASSERT_EQ(cgiLex(), cgiTokIdent);
    EXPECT_STREQ(cgiLexValue.String->Text, "b");
    EXPECT_EQ(cgiLex(), '\n');
    ASSERT_EQ(cgiLex(), cgiTokIdent);
    EXPECT_STREQ(cgiLexValue.String->Text, "c");
    EXPECT_EQ(cgiLex(), '\n');
    EXPECT_EQ(cgiLex(), cgiTokEnd);
    cgiFreeParseArena();
}

TEST(BindingsLexer, ScanFloatLengths) {
    struct Case {
        const char* text;
        int length;
    };
    const Case cases[] = {{"1.5", 3},    {"-0.25x", 5}, {"2.", 2},   {".5", 2},   {"7", 0},
                          {"-1", 0},     {"1e5", 0},    {"1.e5", 4}, {"1.5e", 3}, {"1.5e+", 5},
                          {"1.5e-x", 5}, {"1.2.3", 3},  {"abc", 0},  {"-", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(cgiScanFloat(c.text), c.length) << c.text;
}

TEST(BindingsLexerDeathTest, NullInputIsAFatalCheck) {
    EXPECT_DEATH(cgiLexSetText(nullptr), "assertion \"buf != NULL\" failed : file "
                                         "\"runtime/cgBindParse/src/cgiLexer\", line ");
    EXPECT_DEATH(cgiLexSetFile(nullptr), "\"fp != NULL\"");
}

} // namespace
