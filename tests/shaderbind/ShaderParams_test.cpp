// Parameter lookups, the constant upload rules, texture stages and the literal constants.
#include <gtest/gtest.h>

#include <vector>

#include "RecordingDevice.h"
#include "RuntimePrograms.h"
#include "shaderbind/ShaderProgram.h"

namespace {

// Checks how a shader program finds its parameters by name and which device calls its uploads,
// texture settings and binds produce. Programs are built from hand-written parameter descriptions
// through RuntimePrograms, and a RecordingDevice keeps the calls so that their name, numbers and
// floats can be compared afterwards. The upload rules run as a table with a fresh program per row;
// the lookup tests share a fixture that describes one vertex program with several kinds of
// parameter. A handle must be looked up on a program before that program can set anything through
// it.
struct UploadCase {
    const char* what;
    int profile;
    ParamDesc param;
    // Number of array elements to send. The rows for parameters that are not arrays pass 0, and
    // the parameter is then sent whole: a float4x4 with count 0 still fills four registers.
    int count;
    // Index of the first array element to set. It moves the start register: an array at register
    // 20 with first 2 starts at 22.
    int first;
    std::vector<float> data;
    HRESULT result;
    // The one constant call expected, or none when name is empty.
    const char* call;
    DWORD reg;
    // Counted in registers of four floats, so a widened float3 is 1 and a float3x3 is 3.
    DWORD registers;
    // What the device should receive after widening, which can be longer than data: nine floats of
    // a float3x3 become twelve.
    std::vector<float> uploaded;
};

// Counts from 1 rather than 0, so no input value can be mistaken for a 0 added by widening, and
// each value tells its position in the data.
std::vector<float> Iota(int n) {
    std::vector<float> v;
    for (int i = 1; i <= n; ++i)
        v.push_back((float)i);
    return v;
}

const char* kVS = "SetVertexShaderConstant";
const char* kPS = "SetPixelShaderConstant";

class UploadRules : public ::testing::TestWithParam<UploadCase> {};

// The parameter is found under its own name, then set once, and the recorded call is compared with
// the row.
TEST_P(UploadRules, SendsTheRegistersTheParameterOccupies) {
    const UploadCase& c = GetParam();
    SCOPED_TRACE(c.what);
    RuntimePrograms runtime;
    RecordingDevice device;
    // The profile is given both to the runtime entry and to the program; the two must agree, since
    // the profile decides which constant call is used and which types are accepted.
    ShaderProgram program(&device, runtime.Add(c.profile, {c.param}), c.profile);
    ShaderParam handle = program.GetParameter(c.param.name.c_str());
    // The lookup has to succeed in the refused rows too. That way their -1 comes from the upload
    // rules and not from a null handle, which would also give -1.
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(program.SetParameter(handle, c.data.data(), c.count, c.first), c.result);
    // A refused upload must leave the device untouched. The return also keeps the checks below
    // from indexing an empty call list.
    if (c.call == nullptr) {
        EXPECT_TRUE(device.calls.empty());
        return;
    }
    // Several rows travel in a single call: a float3x3 is one call for three registers, not three
    // calls. The assertion ends the test before calls[0] is read if nothing was recorded.
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0].name, c.call);
    EXPECT_EQ(device.calls[0].a, c.reg);
    EXPECT_EQ(device.calls[0].b, c.registers);
    // Compares the whole list, so its length counts as well. The half type makes a call with zero
    // registers and an empty list.
    EXPECT_EQ(device.calls[0].floats, c.uploaded);
}

// Vertex rows of three floats get a 0 as fourth: 1 to 6 in a float2x3 at register 5 become {1, 2,
// 3, 0} and {4, 5, 6, 0} in registers 5 and 6. The array row sets three elements from index 2 of
// an array at register 20, hence registers 22 to 24. The pixel profile differs: a scalar 7 goes
// out as {0, 0, 0, 7}, and five elements still send just the first register.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadRules,
    ::testing::Values(UploadCase{"vertex float4x4 fills four registers in order",
                                 ShaderVertexProfile, Uniform("m", 4, cgFloat4x4ValueType), 0, 0,
                                 Iota(16), D3D_OK, kVS, 4, 4, Iota(16)},
                      UploadCase{"vertex float3 is widened with 0",
                                 ShaderVertexProfile,
                                 Uniform("v", 10, cgFloat3ValueType),
                                 0,
                                 0,
                                 {1, 2, 3},
                                 D3D_OK,
                                 kVS,
                                 10,
                                 1,
                                 {1, 2, 3, 0}},
                      UploadCase{"vertex float3x3 rows are widened one by one",
                                 ShaderVertexProfile,
                                 Uniform("m", 0, cgFloat3x3ValueType),
                                 0,
                                 0,
                                 Iota(9),
                                 D3D_OK,
                                 kVS,
                                 0,
                                 3,
                                 {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}},
                      UploadCase{"vertex float2x3 reads three floats per row",
                                 ShaderVertexProfile,
                                 Uniform("m", 5, cgFloat2x3ValueType),
                                 0,
                                 0,
                                 Iota(6),
                                 D3D_OK,
                                 kVS,
                                 5,
                                 2,
                                 {1, 2, 3, 0, 4, 5, 6, 0}},
                      UploadCase{"vertex array offset by the first element", ShaderVertexProfile,
                                 Uniform("a", 20, cgFloat4ValueType, 8), 3, 2, Iota(12), D3D_OK,
                                 kVS, 22, 3, Iota(12)},
                      UploadCase{"vertex half type covers no register",
                                 ShaderVertexProfile,
                                 Uniform("h", 3, cgHalf4ValueType),
                                 0,
                                 0,
                                 Iota(4),
                                 D3D_OK,
                                 kVS,
                                 3,
                                 0,
                                 {}},
                      UploadCase{"pixel scalar travels in w",
                                 ShaderPixelProfile,
                                 Uniform("s", 1, cgFloatValueType),
                                 0,
                                 0,
                                 {7},
                                 D3D_OK,
                                 kPS,
                                 1,
                                 1,
                                 {0, 0, 0, 7}},
                      UploadCase{"pixel float3 is refused",
                                 ShaderPixelProfile,
                                 Uniform("v", 2, cgFloat3ValueType),
                                 0,
                                 0,
                                 {1, 2, 3},
                                 -1,
                                 nullptr,
                                 0,
                                 0,
                                 {}},
                      UploadCase{"pixel float4 array sends one register whatever the count",
                                 ShaderPixelProfile, Uniform("a", 3, cgFloat4ValueType, 8), 5, 0,
                                 Iota(20), D3D_OK, kPS, 3, 1, Iota(4)},
                      UploadCase{"other profile refuses",
                                 cgARBVP1Profile,
                                 Uniform("v", 0, cgFloat4ValueType),
                                 0,
                                 0,
                                 Iota(4),
                                 -1,
                                 nullptr,
                                 0,
                                 0,
                                 {}}),
    [](const ::testing::TestParamInfo<UploadCase>& info) {
        // GoogleTest accepts no spaces in test names, so the index is used here and the readable
        // text is shown by the trace in the test body.
        return "Case" + std::to_string(info.index);
    });

// A program with a member uniform, a plain uniform, a sampler, a vertex input and an output.
class Lookups : public ::testing::Test {
  protected:
    // The program's initialiser uses the runtime and the device, so both must stay declared above
    // it. Members are destroyed in reverse order, which also lets the program go first.
    RuntimePrograms runtime;
    RecordingDevice device;
    ShaderProgram program{
        &device,
        runtime.Add(ShaderVertexProfile, {Uniform("params.color", 8, cgFloat4ValueType),
                                          Uniform("worldviewproj_matrix", 0, cgFloat4x4ValueType),
                                          Sampler("tex0", 2),
                                          Input("IN.position", 0, cgFloat4ValueType),
                                          {cgVaryingParam, "OUT.tex",
                                           (cgResource)(cgTex0Resource + 3), -1, cgFloat2ValueType},
                                          Literal(12, 1.0, 0.5, 0.0, 2.0)}),
        ShaderVertexProfile};
};

// The first three lookups filter by kind and accept either the full name or the part after the
// dot. GetNamedParameter works the other way round: it takes the full name alone, but finds a
// uniform, an output and a literal alike.
TEST_F(Lookups, EachLookupFindsItsKindsByFullOrMemberName) {
    EXPECT_NE(program.GetParameter("params.color"), nullptr);
    EXPECT_NE(program.GetParameter("color"), nullptr);
    EXPECT_NE(program.GetParameter("tex0"), nullptr) << "samplers are uniforms too";
    // The name matches the member part of IN.position, but that is a vertex input and so no result
    // for a uniform lookup.
    EXPECT_EQ(program.GetParameter("position"), nullptr);
    EXPECT_EQ(program.GetParameter("nothing"), nullptr);

    EXPECT_NE(program.GetTextureParameter("tex0"), nullptr);
    EXPECT_EQ(program.GetTextureParameter("color"), nullptr);
    EXPECT_EQ(program.GetTextureParameter("tex"), nullptr) << "an output has no texture stage";

    EXPECT_NE(program.GetVaryingParameter("position"), nullptr);
    EXPECT_NE(program.GetVaryingParameter("IN.position"), nullptr);
    EXPECT_EQ(program.GetVaryingParameter("tex"), nullptr) << "outputs are not vertex inputs";

    EXPECT_EQ(program.GetNamedParameter("color"), nullptr);
    EXPECT_NE(program.GetNamedParameter("params.color"), nullptr);
    EXPECT_NE(program.GetNamedParameter("OUT.tex"), nullptr);
    // A literal is named after its register, here 12.
    EXPECT_NE(program.GetNamedParameter("$C[12]$"), nullptr);
}

TEST_F(Lookups, EveryLookupMakesItsOwnHandle) {
    ShaderParam a = program.GetParameter("color");
    ShaderParam b = program.GetParameter("color");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // The handles differ but point at the same parameter, so either can be used to set it.
    EXPECT_EQ(a->Node, b->Node);
    // Releasing one leaves the other usable; the program frees the rest (ASan watches).
    program.ReleaseParameter(a);
    // Releasing null must be harmless.
    program.ReleaseParameter(nullptr);
    const float color[4] = {1, 2, 3, 4};
    EXPECT_EQ(program.SetParameter(b, color, 0, 0), D3D_OK);
}

// Register, columns, rows and array size are written through pointers, and which of them are
// written depends on the parameter.
TEST_F(Lookups, ParameterInfoReportsRegisterShapeAndArraySize) {
    // 99 is a value no parameter here would report, so an output left untouched can be told from
    // one set to 0.
    int reg = 99, columns = 99, rows = 99, arraySize = 99;
    program.GetParameterInfo(program.GetParameter("worldviewproj_matrix"), &reg, &columns, &rows,
                             &arraySize);
    EXPECT_EQ((std::vector<int>{reg, columns, rows, arraySize}), (std::vector<int>{0, 4, 4, 1}));

    // A sampler is no constant: register -1, and columns are left alone.
    columns = 99;
    // Rows and array size still hold 4 and 1 from the matrix, so the zeros expected below show
    // that they are overwritten.
    program.GetParameterInfo(program.GetParameter("tex0"), &reg, &columns, &rows, &arraySize);
    EXPECT_EQ((std::vector<int>{reg, columns, rows, arraySize}), (std::vector<int>{-1, 99, 0, 0}));

    // A missing name sets register and rows to 0 and leaves the other two alone. Register 0 is
    // therefore no sign of success: the matrix above reports it as well. Rows tell them apart, 4
    // against 0.
    reg = columns = rows = arraySize = 99;
    program.GetParameterInfoByName("missing", &reg, &columns, &rows, &arraySize);
    EXPECT_EQ((std::vector<int>{reg, columns, rows, arraySize}), (std::vector<int>{0, 99, 0, 99}));
}

TEST_F(Lookups, NullHandlesAndNonConstantsUploadNothing) {
    const float data[16] = {};
    EXPECT_EQ(program.SetParameter(nullptr, data, 0, 0), -1);
    EXPECT_EQ(program.SetParameterMatrices(nullptr, data, 0, 0), -1);
    // This handle is valid, but a sampler has no constant register to fill.
    EXPECT_EQ(program.SetParameter(program.GetParameter("tex0"), data, 0, 0), -1);
    EXPECT_EQ(program.SetTexture(nullptr, nullptr), -1);
    EXPECT_EQ(program.SetTextureWrap(nullptr, 1), -1);
    EXPECT_EQ(program.GetTextureStage(nullptr), -1);
    // Checked once at the end, so it covers all the calls above.
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(Lookups, SamplerStageDrivesTextureAndWrapState) {
    ShaderParam sampler = program.GetTextureParameter("tex0");
    EXPECT_EQ(program.GetTextureStage(sampler), 2);
    EXPECT_EQ(program.SetTexture(sampler, nullptr), D3D_OK);
    EXPECT_EQ(program.SetTextureWrap(sampler, D3DWRAP_U), D3D_OK);
    EXPECT_EQ(program.SetTextureStageState(sampler, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    ASSERT_EQ(device.calls.size(), 3u);
    EXPECT_EQ(device.calls[0].name, "SetTexture");
    EXPECT_EQ(device.calls[0].a, 2u);
    EXPECT_EQ(device.calls[1].name, "SetRenderState");
    // Wrapping is a render state in Direct3D 8, with one state per stage counted from D3DRS_WRAP0
    // = 128, so stage 2 gives 128 + 2 = 130.
    EXPECT_EQ(device.calls[1].a, 130u);
    EXPECT_EQ(device.calls[2].a, 2u);

    // An output bound to TEX3 is a varying, which has no stage.
    ShaderParam output = program.GetNamedParameter("OUT.tex");
    EXPECT_EQ(program.GetTextureStage(output), -1);
    EXPECT_EQ(program.SetTexture(output, nullptr), -1);
    EXPECT_EQ(program.GetTextureStageByName("tex0"), 2);
    EXPECT_EQ(program.SetTextureByName("nothing", nullptr), -1);
}

// Two matrices go out as two calls of their own. The second starts four registers on, at 0 + 4,
// and carries the floats 17 to 32.
TEST_F(Lookups, MatricesAreUploadedBlockByBlock) {
    std::vector<float> two = Iota(32);
    EXPECT_EQ(program.SetParameterMatrices(program.GetParameter("worldviewproj_matrix"), two.data(),
                                           2, 0),
              D3D_OK);
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0].a, 0u);
    EXPECT_EQ(device.calls[1].a, 4u);
    EXPECT_EQ(device.calls[1].floats, std::vector<float>(two.begin() + 16, two.end()));
}

TEST_F(Lookups, EveryBindUploadsTheLiteralsBeforeSettingTheShader) {
    // The second round shows that the literals are sent again and not remembered from the first
    // bind. Clearing the calls lets both rounds use the same indices.
    for (int bind = 0; bind < 2; ++bind) {
        device.calls.clear();
        EXPECT_EQ(program.Bind(), D3D_OK);
        // One literal and one shader call: the uniforms, which were never set, are not uploaded by
        // a bind.
        ASSERT_EQ(device.calls.size(), 2u);
        EXPECT_EQ(device.calls[0].name, "SetVertexShaderConstant");
        EXPECT_EQ(device.calls[0].a, 12u);
        EXPECT_EQ(device.calls[0].floats, (std::vector<float>{1.0f, 0.5f, 0.0f, 2.0f}));
        // No shader was ever created, so the device gets handle 0.
        EXPECT_EQ(device.calls[1].name, "SetVertexShader");
        EXPECT_EQ(device.calls[1].a, 0u);
    }
}

// Unlike a pixel scalar set by the application, a literal keeps its component order: 0.25 stays
// first and is not moved to w.
TEST(PixelLiterals, LiteralFillsOnePixelRegister) {
    RuntimePrograms runtime;
    RecordingDevice device;
    ShaderProgram program(&device, runtime.Add(ShaderPixelProfile, {Literal(3, 0.25, 0, 0, 1)}),
                          ShaderPixelProfile);
    EXPECT_EQ(program.Bind(), D3D_OK);
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0].name, "SetPixelShaderConstant");
    EXPECT_EQ(device.calls[0].a, 3u);
    EXPECT_EQ(device.calls[0].floats, (std::vector<float>{0.25f, 0, 0, 1}));
    EXPECT_EQ(device.calls[1].name, "SetPixelShader");
}

// Matrix type names give rows before columns, so Float3x4 is 3 rows of 4 columns with 12
// components. Half, sampler and unknown types have the shape 0 by 0.
TEST(ValueTypeSizes, ShapesAndComponentCounts) {
    struct Case {
        int type, columns, rows, components;
    } cases[] = {
        {cgFloatValueType, 1, 1, 1},     {cgFloat4ValueType, 4, 1, 4},
        {cgFloat1x1ValueType, 1, 1, 1},  {cgFloat3x4ValueType, 4, 3, 12},
        {cgFloat4x3ValueType, 3, 4, 12}, {cgFloat4x4ValueType, 4, 4, 16},
        {cgHalf4ValueType, 0, 0, 0},     {cgSampler2DValueType, 0, 0, 0},
        {cgUnknownValueType, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 proves that the zeros for types without a shape are really written.
        int columns = -1, rows = -1;
        ShaderValueTypeShape(c.type, &columns, &rows);
        EXPECT_EQ(columns, c.columns) << c.type;
        EXPECT_EQ(rows, c.rows) << c.type;
        // The second argument multiplies the size: two Float3x4 elements have 24 components, and a
        // type without a shape stays at 0.
        EXPECT_EQ(ShaderValueTypeComponents(c.type, 2), 2 * c.components) << c.type;
    }
}

} // namespace
