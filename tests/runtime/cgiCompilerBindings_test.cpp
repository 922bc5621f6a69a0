// Bindings records: the reader's entry points and the record operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cg_internal.h"
#include "cgiCompilerBindings.h"

namespace {

// Checks the record that the bindings reader builds, by parsing short listings and walking the
// linked lists that hang from the result. A unique_ptr with its own deleter holds each record, and
// the raw pointers taken from it are read while that owner is still in scope. Most tests use the
// text entry point and one uses a stream. The last two build a record by hand, to check that the
// add operations copy their inputs and that broken preconditions end the process.
struct BindingsDeleter {
    // A unique_ptr skips its deleter when it holds null, so an empty owner does not reach
    // cgiFreeBindings, for which null is fatal.
    void operator()(cgiBindings* bindings) const { cgiFreeBindings(bindings); }
};
using Bindings = std::unique_ptr<cgiBindings, BindingsDeleter>;

// The first six lines carry a comment mark and become statements. The two instruction lines have
// no mark and leave nothing in the record.
const char* const VertexExample = "//profile dx8vs\n"
                                  "//program test\n"
                                  "//semantic test.worldviewproj_matrix\n"
                                  "//var float4x4 worldviewproj_matrix :  : c[0], 4 : 1 : 1\n"
                                  "//var float4 position : $vin.POSITION : ATTR0 : 0 : 1\n"
                                  "//const c[4] = 0 1 0.5 1\n"
                                  "vs.1.1\n"
                                  "m4x4 oPos, v0, c0\n";

TEST(BindingsRecords, TheVertexExampleYieldsItsRecord) {
    Bindings bindings(cgiParseBindingsText(VertexExample, cgDX8VSProfile));
    EXPECT_STREQ(bindings->ProfileText, "dx8vs");
    EXPECT_STREQ(bindings->ProgramName, "test");

    const cgiSemanticUse* use = bindings->Uses;
    ASSERT_NE(use, nullptr);
    // The scanner splits a dotted name into separate tokens, so the reader has to join them again
    // to give this one string.
    EXPECT_STREQ(use->Name, "test.worldviewproj_matrix");
    EXPECT_EQ(use->Semantic, nullptr);
    EXPECT_EQ(use->Next, nullptr);

    const cgiBinding* matrix = bindings->Bindings;
    ASSERT_NE(matrix, nullptr);
    EXPECT_STREQ(matrix->Name, "worldviewproj_matrix");
    // 39 is the number the scanner gives the type word float4x4, and 23 below is float4.
    EXPECT_EQ(matrix->ValueType, 39);
    // Nothing stands between the first two colons of the statement, which gives a null semantic
    // rather than one with an empty name.
    EXPECT_EQ(matrix->Semantic, nullptr);
    // c[0] splits into resource 24 and index 0. The constant c[4] further down gets the same
    // resource with index 4.
    EXPECT_EQ(matrix->Resource, 24);
    EXPECT_EQ(matrix->ResourceIndex, 0);
    EXPECT_EQ(matrix->Number, 1);
    EXPECT_FALSE(matrix->Skip);

    const cgiBinding* position = matrix->Next;
    ASSERT_NE(position, nullptr);
    EXPECT_STREQ(position->Name, "position");
    EXPECT_EQ(position->ValueType, 23);
    ASSERT_NE(position->Semantic, nullptr);
    // The "$vin." prefix is not kept in the name; it survives as Kind 1.
    EXPECT_STREQ(position->Semantic->Name, "POSITION");
    EXPECT_EQ(position->Semantic->Kind, 1);
    EXPECT_EQ(position->Resource, 8);
    EXPECT_EQ(position->ResourceIndex, 0);
    EXPECT_EQ(position->Number, 0);
    EXPECT_EQ(position->Next, nullptr);

    const cgiConstant* constant = bindings->Constants;
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->Resource, 24);
    EXPECT_EQ(constant->Index, 4);
    // This has to be an ASSERT, since the next check reads four values through the pointer.
    ASSERT_EQ(constant->Count, 4);
    EXPECT_EQ(std::vector<double>(constant->Values, constant->Values + 4),
              (std::vector<double>{0, 1, 0.5, 1}));
    EXPECT_EQ(constant->Next, nullptr);
}

TEST(BindingsRecords, APixelSamplerBindsToItsTextureUnit) {
    Bindings bindings(cgiParseBindingsText("//profile dx8ps\n"
                                           "//var sampler2D tex0 :  : texunit 0 : 2 : 1\n",
                                           cgDX8PSProfile));
    ASSERT_NE(bindings->Bindings, nullptr);
    EXPECT_EQ(bindings->Bindings->ValueType, 41);
    // Zero is a real resource code here, the one for texunit, so it must not be read as "no
    // resource".
    EXPECT_EQ(bindings->Bindings->Resource, 0);
    EXPECT_EQ(bindings->Bindings->ResourceIndex, 0);
}

TEST(BindingsRecords, TheSecondProfileStatementWins) {
    Bindings bindings(
        cgiParseBindingsText("#profile dx8ps\n#profile dx8vs\n#program a\n#program b\n", 5));
    EXPECT_STREQ(bindings->ProfileText, "dx8vs");
    EXPECT_STREQ(bindings->ProgramName, "b");
}

TEST(BindingsRecords, OneNameMakesOneSemanticPerConnectorKind) {
    Bindings bindings(cgiParseBindingsText("#var float4 a : $vin.COLOR : ATTR3 : 0 : 1\n"
                                           "#var float4 b : COLOR : COL0 : 1 : 1\n"
                                           "#var float4 c : $vin.COLOR : ATTR4 : 2 : 1\n",
                                           cgDX8VSProfile));
    // A semantic is identified by name and kind together. Statement a creates COLOR with kind 1, b
    // has no prefix and creates COLOR with kind 0, and c finds the first one again, so three
    // bindings share two semantics, listed in order of first use.
    const cgiSemantic* first = bindings->Semantics;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->Next, nullptr);
    EXPECT_EQ(first->Next->Next, nullptr);
    EXPECT_STREQ(first->Name, "COLOR");
    EXPECT_EQ(first->Kind, 1);
    EXPECT_STREQ(first->Next->Name, "COLOR");
    EXPECT_EQ(first->Next->Kind, 0);
    const cgiBinding* a = bindings->Bindings;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->Next, nullptr);
    ASSERT_NE(a->Next->Next, nullptr);
    EXPECT_EQ(a->Semantic, first);
    EXPECT_EQ(a->Next->Semantic, first->Next);
    EXPECT_EQ(a->Next->Next->Semantic, first);
}

TEST(BindingsRecords, ANegativeNumberMarksTheBindingSkipped) {
    Bindings bindings(
        cgiParseBindingsText("#var float4 unused :  : c[2] : -1 : 0\n", cgDX8VSProfile));
    // The binding stays in the list with its number intact; skipping is a flag, not a removal.
    ASSERT_NE(bindings->Bindings, nullptr);
    EXPECT_TRUE(bindings->Bindings->Skip);
    EXPECT_EQ(bindings->Bindings->Number, -1);
}

TEST(BindingsRecords, TextWithoutCommentLinesGivesAnEmptyRecord) {
    Bindings bindings(cgiParseBindingsText("vs.1.1\nmov oPos, v0\n", cgDX8VSProfile));
    // The two texts are empty strings while the lists are null, so a caller can print the texts
    // without a null check but must test the lists.
    EXPECT_STREQ(bindings->ProfileText, "");
    EXPECT_STREQ(bindings->ProgramName, "");
    EXPECT_EQ(bindings->Semantics, nullptr);
    EXPECT_EQ(bindings->Uses, nullptr);
    EXPECT_EQ(bindings->Bindings, nullptr);
    EXPECT_EQ(bindings->Constants, nullptr);
}

TEST(BindingsRecords, ReadsFromAStream) {
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fputs(VertexExample, fp);
    // Writing left the position at the end of the file, where the reader would find no lines.
    rewind(fp);
    Bindings bindings(cgiParseBindingsFile(fp, cgDX8VSProfile));
    // The caller closes the stream, and the record is read afterwards, so it must not depend on
    // the open file.
    fclose(fp);
    EXPECT_STREQ(bindings->ProgramName, "test");
    ASSERT_NE(bindings->Bindings, nullptr);
    ASSERT_NE(bindings->Bindings->Next, nullptr);
    EXPECT_NE(bindings->Constants, nullptr);
}

TEST(BindingsRecords, RecordOperationsCopyTheirInputs) {
    Bindings bindings(cgiNewBindings());
    std::string name = "POSITION";
    cgiSemantic* semantic = cgiAddSemantic(bindings.get(), name.c_str(), 2);
    ASSERT_NE(semantic, nullptr);
    // Adding an existing pair of name and kind returns null, not the existing semantic;
    // cgiFindSemantic is the way to get that one.
    EXPECT_EQ(cgiAddSemantic(bindings.get(), "POSITION", 2), nullptr);
    EXPECT_NE(cgiAddSemantic(bindings.get(), "POSITION", 0), nullptr);
    name[0] = 'X';
    EXPECT_EQ(cgiFindSemantic(bindings.get(), "POSITION", 2), semantic);
    EXPECT_EQ(cgiFindSemantic(bindings.get(), "POSITION", 1), nullptr);

    double values[] = {1, 2};
    cgiAddConstant(bindings.get(), 24, 3, 2, values);
    // Changing the caller's array after the call shows that the constant holds its own values.
    values[0] = 9;
    ASSERT_NE(bindings->Constants, nullptr);
    EXPECT_EQ(bindings->Constants->Values[0], 1);
    EXPECT_EQ(bindings->Constants->Count, 2);
}

TEST(BindingsRecordsDeathTest, BrokenPreconditionsAreFatal) {
    const char* module = "file \"runtime/cgBindParse/src/cgiCompilerBindings\"";
    EXPECT_DEATH(cgiFreeBindings(nullptr),
                 std::string("assertion \"bindings != NULL\" failed : ") + module);
    EXPECT_DEATH(cgiParseBindingsText(nullptr, 5), "\"str != NULL\"");
    Bindings bindings(cgiNewBindings());
    // Kinds 0, 1 and 2 are accepted in these tests; 3 is the first value past them.
    EXPECT_DEATH(cgiAddSemantic(bindings.get(), "x", 3), "Shouldn't be here\" == NULL\" failed");
    double value = 0;
    EXPECT_DEATH(cgiAddConstant(bindings.get(), 24, 0, 0, &value), "\"nvalues >= 1\"");
}

} // namespace
