// Matching the vertex layout with the program's inputs, the declaration tokens, the structure
// text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "RuntimePrograms.h"
#include "shaderbind/ShaderProgram.h"

namespace {

// Checks how BindStreams matches an application's vertex layout with the inputs of a program, and
// what is then derived from the match: the Direct3D 8 declaration tokens, the stream records and a
// structure text. BindStreams has to come first, because the rest reads the records it leaves.
// BuildStreamDeclaration also gives spare registers to records that have none, which changes the
// text asked for afterwards. A layout is an array that ends with an element of type -1 and a null
// name.
const StreamElement kSceneLayout[] = {
    {D3DVSDT_FLOAT4, "position", 0},
    {D3DVSDT_FLOAT2, "texcoord0", 0},
    {-1, nullptr, 0},
};

struct DeclarationCase {
    const char* what;
    std::vector<ParamDesc> inputs;
    std::vector<StreamElement> layout; // empty: no declaration
    // 0 when the layout fits; -2 when an input is missing from it or a stream number is out of
    // range.
    int bindResult;
    // Compared after a successful bind. 0x20000000 plus a number selects a stream, and 0x40000000
    // carries the data type from bit 16 and the register in the low bits: 0x40010008 is
    // D3DVSDT_FLOAT2 (1) in register 8. 0xFFFFFFFF ends the list.
    std::vector<DWORD> tokens;
};

class Declarations : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(Declarations, TokensFollowTheLayoutAndTheProgramsRegisters) {
    const DeclarationCase& c = GetParam();
    SCOPED_TRACE(c.what);
    RuntimePrograms runtime;
    RecordingDevice device;
    cgProgramHandle* handle = runtime.Add(ShaderVertexProfile, c.inputs);
    ShaderProgram program(&device, handle, ShaderVertexProfile);
    // The row is const, so the end marker is added to a copy.
    std::vector<StreamElement> layout = c.layout;
    // An empty layout gets no end marker and is passed as null below, which means no declaration
    // rather than one without elements.
    if (!layout.empty()) layout.push_back({-1, nullptr, 0});
    EXPECT_EQ(program.BindStreams(layout.empty() ? nullptr : layout.data()), c.bindResult);
    if (c.bindResult == 0) {
        EXPECT_EQ(program.BuildStreamDeclaration(), c.tokens);
    }
}

// In the second row the program reads just register 0, so texcoord0 takes the lowest free one, 1,
// and its token is 0x40010001. The fourth row lists stream 1 before stream 0, yet the tokens come
// out by stream number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Declarations,
    ::testing::Values(DeclarationCase{"both inputs read",
                                      {Input("IN.position", 0, cgFloat4ValueType),
                                       Input("IN.texcoord0", 8, cgFloat2ValueType)},
                                      {kSceneLayout[0], kSceneLayout[1]},
                                      0,
                                      {0x20000000, 0x40030000, 0x40010008, 0xFFFFFFFF}},
                      DeclarationCase{"unread texcoord0 gets the spare register 1",
                                      {Input("IN.position", 0, cgFloat4ValueType)},
                                      {kSceneLayout[0], kSceneLayout[1]},
                                      0,
                                      {0x20000000, 0x40030000, 0x40010001, 0xFFFFFFFF}},
                      DeclarationCase{"an undeclared input is refused",
                                      {Input("IN.position", 0, cgFloat4ValueType),
                                       Input("IN.normal", 2, cgFloat3ValueType)},
                                      {kSceneLayout[0], kSceneLayout[1]},
                                      -2,
                                      {}},
                      DeclarationCase{
                          "streams in order, each with its registers",
                          {Input("IN.position", 0, cgFloat4ValueType),
                           Input("IN.texcoord0", 8, cgFloat2ValueType)},
                          {{D3DVSDT_FLOAT2, "texcoord0", 1}, {D3DVSDT_FLOAT4, "position", 0}},
                          0,
                          {0x20000000, 0x40030000, 0x20000001, 0x40010008, 0xFFFFFFFF}},
                      DeclarationCase{"without declaration the inputs make stream 0",
                                      {Input("IN.position", 0, cgFloat4ValueType),
                                       Input("IN.texcoord0", 8, cgFloat2ValueType)},
                                      {},
                                      0,
                                      {0x20000000, 0x40030000, 0x40010008, 0xFFFFFFFF}},
                      DeclarationCase{"a stream number past 15 is refused",
                                      {Input("IN.position", 0, cgFloat4ValueType)},
                                      {{D3DVSDT_FLOAT4, "position", 16}},
                                      -2,
                                      {}}),
    [](const ::testing::TestParamInfo<DeclarationCase>& info) {
        return "Case" + std::to_string(info.index);
    });

class Streams : public ::testing::Test {
  protected:
    // Replaces the fixture's program, so a reference from an earlier call is no longer valid.
    ShaderProgram& Make(const std::vector<ParamDesc>& inputs, int profile = ShaderVertexProfile) {
        program = std::make_unique<ShaderProgram>(&device, runtime.Add(profile, inputs), profile);
        return *program;
    }
    // The program holds on to the device and a runtime entry, so both are declared before it and
    // outlive it.
    RuntimePrograms runtime;
    RecordingDevice device;
    std::unique_ptr<ShaderProgram> program;
};

// The uniform between the two inputs leaves no record and no gap.
TEST_F(Streams, RecordsWithoutDeclarationFollowTheParameterOrder) {
    ShaderProgram& p =
        Make({Input("IN.position", 0, cgFloat4ValueType), Uniform("m", 0, cgFloat4x4ValueType),
              Input("IN.texcoord0", 8, cgFloat2ValueType)});
    ASSERT_EQ(p.BindStreams(nullptr), 0);
    const std::vector<StreamRecord>& records = p.GetStreamRecords(0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].name, "position");
    EXPECT_EQ(records[0].type, D3DVSDT_FLOAT4);
    // Records number registers 8 higher than the inputs and tokens do: input register 0 is kept as
    // 8, and register 8 as 16 below.
    EXPECT_EQ(records[0].reg, 8);
    EXPECT_STREQ(records[1].name, "texcoord0");
    EXPECT_EQ(records[1].type, D3DVSDT_FLOAT2);
    EXPECT_EQ(records[1].reg, 16);
}

TEST_F(Streams, StructTextListsTheRegisteredRecordsOfEachStream) {
    ShaderProgram& p = Make(
        {Input("IN.position", 0, cgFloat4ValueType), Input("IN.texcoord0", 8, cgFloat2ValueType)});
    ASSERT_EQ(p.BindStreams(kSceneLayout), 0);
    EXPECT_STREQ(p.GetStreamStructText(), "struct stream0\n"
                                          "{\n"
                                          "    D3DXVECTOR4  position;\n"
                                          "    D3DXVECTOR2  texcoord0;\n"
                                          "}\n");
}

// No input reads the element of stream 1, so it has no register after the bind and its stream is
// left out of the text.
TEST_F(Streams, StreamWithoutRegistersHasNoBlockUntilSpareOnesAreGiven) {
    ShaderProgram& p = Make({Input("IN.position", 0, cgFloat4ValueType)});
    const StreamElement layout[] = {
        {D3DVSDT_FLOAT4, "position", 0}, {D3DVSDT_D3DCOLOR, "unused", 1}, {-1, nullptr, 0}};
    ASSERT_EQ(p.BindStreams(layout), 0);
    EXPECT_STREQ(p.GetStreamStructText(), "struct stream0\n{\n    D3DXVECTOR4  position;\n}\n");
    // Called for its effect on the records: the unread element gets a spare register, and the same
    // text query then shows stream 1.
    p.BuildStreamDeclaration();
    EXPECT_STREQ(p.GetStreamStructText(), "struct stream0\n{\n    D3DXVECTOR4  position;\n}\n"
                                          "struct stream1\n{\n    D3DCOLOR  unused;\n}\n");
}

TEST_F(Streams, RecordsPastTheSixteenthRegisterAreLeftOut) {
    // Without inputs no element can match, so all 17 wait for spare registers. The repeated name
    // is no obstacle to the bind.
    ShaderProgram& p = Make({});
    std::vector<StreamElement> layout(17, StreamElement{D3DVSDT_FLOAT1, "x", 0});
    // The element left without a register is put in a stream of its own, so that the stream as a
    // whole should vanish from tokens and text.
    layout[16].stream = 1;
    layout.push_back({-1, nullptr, 0});
    ASSERT_EQ(p.BindStreams(layout.data()), 0);
    const std::vector<DWORD> tokens = p.BuildStreamDeclaration();
    ASSERT_EQ(tokens.size(), 18u) << "stream 0, its 16 registers, end";
    // Token 0 selects the stream and tokens 1 to 16 hold registers 0 to 15, so this is the last
    // register, 0x0F, with D3DVSDT_FLOAT1 (0) as type.
    EXPECT_EQ(tokens[16], 0x4000000Fu);
    // -1 marks a record without a register.
    EXPECT_EQ(p.GetStreamRecords(1)[0].reg, -1);
    const std::string text = p.GetStreamStructText();
    EXPECT_EQ(text.find("stream1"), std::string::npos);
}

// The element name has 70 characters and the input 63, so they match only once the longer one is
// cut.
TEST_F(Streams, LongNamesAreStoredAndMatchedAsTheirFirst63Characters) {
    const std::string input(63, 'n');
    const std::string element(70, 'n');
    ShaderProgram& p = Make({Input(input.c_str(), 0, cgFloat4ValueType)});
    const StreamElement layout[] = {{D3DVSDT_FLOAT4, element.c_str(), 0}, {-1, nullptr, 0}};
    EXPECT_EQ(p.BindStreams(layout), 0);
    EXPECT_EQ(std::string(p.GetStreamRecords(0)[0].name), input);
    // 8 stands for input register 0 and proves the match; an unmatched record would hold -1 here.
    EXPECT_EQ(p.GetStreamRecords(0)[0].reg, 8);
}

// The result is -1, unlike the -2 of a layout that does not fit. The text is then null and not an
// empty string, so a caller has to test for it.
TEST_F(Streams, PixelProgramsHaveNoStreams) {
    ShaderProgram& p = Make({Sampler("tex0", 0)}, ShaderPixelProfile);
    EXPECT_EQ(p.BindStreams(kSceneLayout), -1);
    EXPECT_TRUE(p.GetStreamRecords(0).empty());
    EXPECT_EQ(p.GetStreamStructText(), nullptr);
}

} // namespace
