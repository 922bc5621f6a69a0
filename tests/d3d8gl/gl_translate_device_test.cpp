// Translated vertex programs against the software device's own vertex stage (not the bare
// engine): the same program, vertices and states through BuildVertexSetup / ShadeVertices and
// through GL, GL capturing the varyings and clip distances by transform feedback. Colours and
// fog factors agree to kTolerance (llvmpipe gives them exactly: they are copies and clamps);
// clip distances to kTolerance of max(1, |value|), since GL may fuse the plane's products.
// Also: every pairing of translated and generated fixed-function programs links, smooth and
// flat.
#include "clip.h"
#include "d3d8_fixture.h"
#include "device.h"
#include "ff_program.h"
#include "gl_rig.h"
#include "glsl_interface.h"
#include "glsl_translate.h"
#include "pipeline.h"
#include "shader_tokens.h"
#include "texture_stages.h"
#include "vertex_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tok;
using glrig::I;

namespace {

// Runs each vertex program twice over the same six points, once through the software device's
// vertex stage and once as translated GLSL, and compares the results float by float. A Case
// supplies the program tokens and the device states; the planes worked out from those states feed
// both the software outcodes and the GL uniform, so the two sides share one source. Two further
// tests link shader pairs and draw a flat triangle on both devices. The captured floats are found
// by fixed offsets, so the feedback names, kCaptured and the indices in the comparison have to
// change together.
constexpr float kTolerance = 1e-5f;
// Must equal the number of rows in kInput, as it sizes the draw, the software arrays and the
// feedback buffer.
constexpr int kVertices = 6;
// Captured per vertex: bw_D0, bw_D1, bw_Fog, gl_ClipDistance[0..5].
constexpr int kCaptured = 4 + 4 + 1 + 6;

// Three tightly packed float4s, 48 bytes in all. kDecl reads them in this order as v0, v1 and v2,
// and the GL attribute offsets of 16 bytes per register rely on the same layout.
struct Vertex {
    float pos[4];
    float a[4];
    float b[4];
};

// Colours and fog values well outside [0, 1] (and inside), positions on both sides of the
// planes below.
const Vertex kInput[kVertices] = {
    {{0.5f, 0.25f, 0.5f, 1}, {2.5f, -1.5f, 0.5f, 1.75f}, {-3, 0.25f, 4, -0.5f}},
    {{-0.75f, 0.5f, 0.25f, 1}, {0.125f, 1, 0, -2}, {1.5f, 1.5f, -0.25f, 3}},
    {{0.25f, -0.9f, 0.75f, 2}, {-0.5f, 0.75f, 9, 0.5f}, {0.75f, -8, 0.5f, 0.25f}},
    {{1.5f, 0.5f, -0.5f, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}},
    {{-0.25f, -0.25f, 0.9f, 1.5f}, {-7, 0.5f, 1.25f, 0.0f}, {0.5f, 2, -2, 1.125f}},
    {{0.9f, 0.9f, 0.1f, 1}, {0.3f, 0.6f, 0.9f, 1.2f}, {-0.1f, 1.1f, 0.4f, -4}},
};

// Consecutive D3DVSD_REG entries advance through the stream by each type's size, so v0, v1 and v2
// start at bytes 0, 16 and 32 of a Vertex.
const DWORD kDecl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4),
                       D3DVSD_REG(1, D3DVSDT_FLOAT4), D3DVSD_REG(2, D3DVSDT_FLOAT4), D3DVSD_END()};

// One row of the table: states is called on a fresh device before the vertex setup is built, and
// name also becomes part of the test's name.
struct Case {
    const char* name;
    std::vector<DWORD> tokens;
    std::function<void(IDirect3DDevice8*)> states;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Table fog is turned off explicitly so that the vertex mode is the one in force; the comparison
// looks at bw_Fog just when the setup reports vertex fog.
void Fog(IDirect3DDevice8* d) {
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
}

// Bit i of enabled switches on plane i. Mask 0x2D is binary 101101, which is planes 0, 2, 3 and 5.
void Planes(IDirect3DDevice8* d, DWORD enabled) {
    const float planes[6][4] = {{1, 0, 0, 0.5f},  {0, -1, 0, 0.25f}, {0.5f, 0.5f, -1, 0.1f},
                                {0, 0, 1, -0.3f}, {-1, 1, 0, 0},     {0, 0, 0, 1}};
    // Sets all six planes whatever the mask, so a disabled plane still holds real coefficients and
    // using it by mistake would change the distances.
    for (DWORD i = 0; i < 6; ++i)
        d->SetClipPlane(i, planes[i]);
    d->SetRenderState(D3DRS_CLIPPING, TRUE);
    d->SetRenderState(D3DRS_CLIPPLANEENABLE, enabled);
}

const std::vector<Case>& Cases() {
    // Built on the first call, so the suite's instantiation can use it during static
    // initialisation without depending on the order of other globals.
    static const std::vector<Case> cases = {
        {"colours_outside_unit_range_saturate_per_vertex",
         Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}), I(D3DSIO_MOV, {Dst(OD(0)), Src(V(1))}),
             I(D3DSIO_MOV, {Dst(OD(1)), Src(V(2))})}),
         [](IDirect3DDevice8*) {}},
        {"scaled_colours_saturate_per_vertex",
         Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}),
             I(D3DSIO_ADD, {Dst(OD(0)), Src(V(1)), Src(V(2))}),
             I(D3DSIO_MUL, {Dst(OD(1), kRgb), Src(V(2)), Src(V(1))})}),
         [](IDirect3DDevice8*) {}},
        {"vertex_fog_without_ofog_is_a_factor_of_one",
         Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}), I(D3DSIO_MOV, {Dst(OD(0)), Src(V(1))}),
             I(D3DSIO_MOV, {Dst(OD(1)), Src(V(2))})}),
         Fog},
        {"vertex_fog_by_ofog_saturates",
         Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}), I(D3DSIO_MOV, {Dst(OD(1)), Src(V(2))}),
             I(D3DSIO_MOV, {Dst(OFog(), kX), Src(V(1), Swz(3, 3, 3, 3))})}),
         Fog},
        {"one_user_plane", Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))})}),
         [](IDirect3DDevice8* d) { Planes(d, 1); }},
        {"scattered_user_planes",
         Vs({I(D3DSIO_MUL, {Dst(OPos()), Src(V(0)), Src(V(0), Swz(3, 3, 3, 3))})}),
         [](IDirect3DDevice8* d) { Planes(d, 0x2D); }},
        {"all_user_planes", Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0), Swz(1, 0, 2, 3))})}),
         [](IDirect3DDevice8* d) { Planes(d, 0x3F); }},
    };
    return cases;
}

class GlTranslatedVertexStage : public ::testing::TestWithParam<Case> {};

TEST_P(GlTranslatedVertexStage, AgreesWithSoftwareDevice) {
    BW_REQUIRE_GL();
    const Case& c = GetParam();
    bwtest::DeviceFixture fx;
    // The states go in first, because the vertex setup and the clip planes below are taken from
    // the device as it then stands.
    c.states(fx.device);
    DWORD handle = 0;
    ASSERT_EQ(fx.device->CreateVertexShader(kDecl, c.tokens.data(), &handle, 0), D3D_OK);
    ASSERT_EQ(fx.device->SetVertexShader(handle), D3D_OK);
    // The COM interface offers no access to the internal state, so the test casts down to the
    // implementing class.
    auto& device = *static_cast<bwd3d::Device*>(fx.device);
    const bwd3d::DeviceState& st = device.State();

    // Describes the draw as user memory instead of bound streams. In a point list each vertex is
    // its own primitive, so both counts are 6, and the data is 6 * 48 = 288 bytes.
    bwd3d::DrawCall call;
    call.type = D3DPT_POINTLIST;
    call.primCount = kVertices;
    call.vertexCount = kVertices;
    call.upData = reinterpret_cast<const uint8_t*>(kInput);
    call.upStride = sizeof(Vertex);
    call.upBytes = sizeof kInput;
    bwd3d::VertexSetup setup;
    std::string error;
    ASSERT_TRUE(bwd3d::BuildVertexSetup(device, call, 0, kVertices, &setup, &error)) << error;
    // Puts the diffuse colour in var[0..3] and the specular in var[4..7]. The comparison below
    // uses these indices directly, with var[7] being the specular alpha.
    bwd3d::VaryingLayout layout;
    layout.diffuse = 0;
    layout.specular = 4;
    layout.count = 8;
    bwd3d::ClipVertex sw[kVertices];
    bwd3d::ShadeVertices(setup, layout, 0, kVertices, sw);
    // SetUserClipPlanes fills in the object MakeViewport returns, so it has to come second. The
    // result serves the outcodes, the GL uniform and the expected distances.
    bwd3d::Viewport planes = bwd3d::MakeViewport(st.viewport);
    bwd3d::SetUserClipPlanes(st, true, &planes);
    uint32_t outcodes[kVertices];
    bwd3d::ScreenVertex screen[kVertices];
    bwd3d::OutcodeAndProject(sw, kVertices, planes, layout.count, outcodes, screen);

    bwd3d::gl::GlslShader shader;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(c.tokens.data(), c.tokens.size(), &shader, &error))
        << error;
    // The order of the names fixes each vertex's float offsets: bw_D0 at 0, bw_D1 at 4, bw_Fog at
    // 8 and the clip distances from 9 to 14.
    static const std::vector<const char*> kFeedback = {"bw_D0",
                                                       "bw_D1",
                                                       "bw_Fog",
                                                       "gl_ClipDistance[0]",
                                                       "gl_ClipDistance[1]",
                                                       "gl_ClipDistance[2]",
                                                       "gl_ClipDistance[3]",
                                                       "gl_ClipDistance[4]",
                                                       "gl_ClipDistance[5]"};
    std::string log;
    // The pixel source is empty because rasterisation is discarded and only the captured vertex
    // outputs matter.
    GLuint program = glrig::Link(shader.source, "", kFeedback, &log);
    ASSERT_NE(program, 0u) << log;
    GLuint vao, vbo, tfb, fbo, rb;
    // A draw needs a complete framebuffer even when nothing is rasterised; a single pixel is
    // enough.
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof kInput, kInput, GL_STATIC_DRAW);
    for (int r = 0; r < 3; ++r) {
        // Attribute locations equal the v register numbers, and bit r of inputsRead says whether
        // the program reads v[r]. A program that reads just v0 gets one enabled array.
        if (!(shader.inputsRead & (1u << r))) continue;
        glEnableVertexAttribArray(GLuint(r));
        glVertexAttribPointer(GLuint(r), 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<void*>(sizeof(float) * 4 * size_t(r)));
    }
    glGenBuffers(1, &tfb);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, tfb);
    // Room for 15 floats for each of 6 vertices, 360 bytes.
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, sizeof(float) * kCaptured * kVertices, nullptr,
                 GL_STATIC_READ);
    // Transform feedback writes to the indexed binding point, which must be set before the capture
    // begins.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, tfb);
    glUseProgram(program);
    // Uploads only the first userPlanes entries, the same ones the loop below compares. glUniform
    // acts on the program in use, hence the glUseProgram before it.
    glUniform4fv(glGetUniformLocation(program, bwd3d::gl::kUserClipPlanes), planes.userPlanes,
                 &planes.user[0][0]);
    glEnable(GL_RASTERIZER_DISCARD);
    // The feedback mode has to match the draw's primitive type, and the capture has to end before
    // the buffer is read back.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kVertices);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    std::vector<float> gl(size_t(kCaptured) * kVertices);
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(sizeof(float) * gl.size()),
                       gl.data());
    for (int r = 0; r < 3; ++r)
        glDisableVertexAttribArray(GLuint(r));
    glDeleteBuffers(1, &tfb);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    // Checked after the deletions so that an error from any of the GL calls above stops the test
    // before values are compared.
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Taken from the software setup, not from the case, so the choice of what to compare follows
    // what the device decided.
    const bool fog = setup.fog.kind == bwd3d::FogKind::Vertex;
    for (int v = 0; v < kVertices; ++v) {
        const float* got = gl.data() + size_t(v) * kCaptured;
        for (int k = 0; k < 4; ++k) {
            // In the first case vertex 0 has v1 = (2.5, -1.5, 0.5, 1.75), so both sides should
            // hold (1, 0, 0.5, 1).
            EXPECT_TRUE(glrig::Close(got[k], sw[v].var[k], kTolerance))
                << "bw_D0."
                << "xyzw"[k] << " of vertex " << v << ": GL " << got[k] << ", software "
                << sw[v].var[k];
            // Under fog the software device's specular alpha is the fog factor.
            if (k == 3 && fog) continue;
            EXPECT_TRUE(glrig::Close(got[4 + k], sw[v].var[4 + k], kTolerance))
                << "bw_D1."
                << "xyzw"[k] << " of vertex " << v << ": GL " << got[4 + k] << ", software "
                << sw[v].var[4 + k];
        }
        if (fog) {
            EXPECT_TRUE(glrig::Close(got[8], sw[v].var[7], kTolerance))
                << "bw_Fog of vertex " << v << ": GL " << got[8] << ", software " << sw[v].var[7];
        }
        for (int i = 0; i < planes.userPlanes; ++i) {
            const float* u = planes.user[i];
            const float* p = sw[v].pos;
            // Recomputed from the software clip position. For plane 0 and vertex 1 in the
            // one-plane case: -0.75 + 0.5 = -0.25, which is outside.
            const float want = u[0] * p[0] + u[1] * p[1] + u[2] * p[2] + u[3] * p[3];
            EXPECT_TRUE(glrig::Close(got[9 + i], want, kTolerance))
                << "clip distance " << i << " of vertex " << v << ": GL " << got[9 + i]
                << ", software plane . position " << want;
            // The software device's outcode puts the vertex on the side GL puts it.
            const bool outside = (outcodes[v] >> (7 + i)) & 1;
            EXPECT_EQ(got[9 + i] < 0.0f, outside) << "plane " << i << " of vertex " << v;
        }
    }
}

// GLSL 3.30 links a vertex output with a pixel input only when both are flat or neither is;
// every vertex program, translated or generated, pairs with every pixel program under the
// same shade mode. The programs read and write every varying they share (colours, fog,
// coordinates), so a mismatch on any of them fails the link.
TEST(GlTranslatedInterface, EveryPairingLinksSmoothAndFlat) {
    BW_REQUIRE_GL();
    const std::vector<DWORD> vsTokens =
        Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}), I(D3DSIO_MOV, {Dst(OD(0)), Src(V(1))}),
            I(D3DSIO_MOV, {Dst(OD(1)), Src(V(2))}), I(D3DSIO_MOV, {Dst(OT(0)), Src(V(1))}),
            I(D3DSIO_MOV, {Dst(OFog(), kX), Src(V(2))})});
    const std::vector<DWORD> psTokens =
        Ps({I(D3DSIO_TEX, {Dst(T(0))}), I(D3DSIO_MUL, {Dst(R(0)), Src(T(0)), Src(V(0))}),
            I(D3DSIO_ADD, {Dst(R(0)), Src(R(0)), Src(V(1))})});
    bwd3d::gl::GlslShader vs, ps;
    std::string error;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(vsTokens.data(), vsTokens.size(), &vs, &error))
        << error;
    ASSERT_TRUE(bwd3d::gl::TranslatePixelShader(psTokens.data(), psTokens.size(), &ps, &error))
        << error;
    // The mode is switched in two ways: translated programs carry a second source text, while
    // generated ones take flatColors in their key. Both must change together for a pair to link.
    for (int flat = 0; flat < 2; ++flat) {
        // Enables both colours, vertex fog and one coordinate set, to match what the translated
        // vertex program writes.
        bwd3d::gl::FfVertexKey fk;
        fk.hasPosition = fk.hasDiffuse = fk.hasSpecular = 1;
        fk.diffuseOut = fk.specularOut = 1;
        fk.fogKind = uint8_t(bwd3d::FogKind::Vertex);
        fk.stage[0] = {bwd3d::gl::FfCoordGen::Set, 0, 2, 0, 2};
        fk.flatColors = uint8_t(flat);
        // Texture times diffuse plus specular, with vertex fog, so the cascade reads the colours,
        // the coordinate and the fog factor.
        bwd3d::gl::CascadeKey ck;
        ck.count = 1;
        ck.stage[0].colorOp = D3DTOP_MODULATE;
        ck.stage[0].colorArg[0] = D3DTA_TEXTURE;
        ck.stage[0].colorArg[1] = D3DTA_DIFFUSE;
        ck.stage[0].alphaOp = D3DTOP_SELECTARG1;
        ck.stage[0].alphaArg[0] = D3DTA_DIFFUSE;
        ck.stage[0].sampled = ck.stage[0].textured = 1;
        ck.specularAdd = 1;
        ck.fogKind = uint8_t(bwd3d::FogKind::Vertex);
        ck.flatColors = uint8_t(flat);
        // Index 0 is the translated program and index 1 the generated one, in both arrays. With
        // the two modes this makes 8 links.
        const std::string vertex[2] = {flat ? vs.flatSource : vs.source,
                                       bwd3d::gl::GenerateFixedFunctionVertexGlsl(fk)};
        const std::string pixel[2] = {flat ? ps.flatSource : ps.source,
                                      bwd3d::gl::GenerateCascadeGlsl(ck)};
        for (int v = 0; v < 2; ++v)
            for (int p = 0; p < 2; ++p) {
                std::string log;
                GLuint program = glrig::Link(vertex[v], pixel[p], {}, &log);
                // A non-fatal check, so one failing pair does not hide the results of the others.
                EXPECT_NE(program, 0u) << (v ? "generated" : "translated") << " vertex, "
                                       << (p ? "cascade" : "translated") << " pixel, "
                                       << (flat ? "flat" : "smooth") << ": " << log;
                if (program) glDeleteProgram(program);
            }
    }
}

// A flat triangle of a translated vertex and pixel program takes its first vertex's colour on
// both devices (GL drawing the flat forms with the first vertex convention), everywhere;
// within 1 of 255 per channel, as GL may round the colour's conversion differently.
TEST(GlTranslatedInterface, FlatTriangleTakesTheFirstVertexColourOnBothDevices) {
    BW_REQUIRE_GL();
    const std::vector<DWORD> vsTokens =
        Vs({I(D3DSIO_MOV, {Dst(OPos()), Src(V(0))}), I(D3DSIO_MOV, {Dst(OD(0)), Src(V(1))})});
    const std::vector<DWORD> psTokens = Ps({I(D3DSIO_MOV, {Dst(R(0)), Src(V(0))})});
    // Clip-space corners covering the target; the first colour is the one that must win.
    const Vertex tri[3] = {{{-1, -1, 0.5f, 1}, {0.2f, 0.4f, 0.6f, 1}, {}},
                           {{3, -1, 0.5f, 1}, {1, 0, 0, 1}, {}},
                           {{-1, 3, 0.5f, 1}, {0, 1, 1, 0}, {}}};
    // The first vertex's colour as ARGB bytes: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, or
    // 0x33, 0x66 and 0x99, with alpha 0xFF.
    const uint32_t want = 0xFF336699u;

    bwtest::DeviceFixture fx;
    DWORD vsHandle = 0, psHandle = 0;
    ASSERT_EQ(fx.device->CreateVertexShader(kDecl, vsTokens.data(), &vsHandle, 0), D3D_OK);
    ASSERT_EQ(fx.device->CreatePixelShader(psTokens.data(), &psHandle), D3D_OK);
    fx.device->SetVertexShader(vsHandle);
    fx.device->SetPixelShader(psHandle);
    fx.device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    fx.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Without culling the triangle is drawn whatever its winding.
    fx.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Clears to zero, so a pixel the triangle misses has alpha 0 and fails against the expected
    // 255.
    fx.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    fx.device->BeginScene();
    ASSERT_EQ(fx.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex)), D3D_OK);
    fx.device->EndScene();
    const std::vector<uint32_t> sw = fx.Pixels(fx.backBuffer);

    bwd3d::gl::GlslShader vs, ps;
    std::string error, log;
    ASSERT_TRUE(bwd3d::gl::TranslateVertexShader(vsTokens.data(), vsTokens.size(), &vs, &error))
        << error;
    ASSERT_TRUE(bwd3d::gl::TranslatePixelShader(psTokens.data(), psTokens.size(), &ps, &error))
        << error;
    GLuint program = glrig::Link(vs.flatSource, ps.flatSource, {}, &log);
    ASSERT_NE(program, 0u) << log;
    // Has to match the fixture's back buffer; the size check before the comparison fails
    // otherwise.
    constexpr int kSize = 16;
    GLuint vao, vbo, fbo, rb;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glViewport(0, 0, kSize, kSize);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof tri, tri, GL_STATIC_DRAW);
    for (int r = 0; r < 2; ++r) {
        glEnableVertexAttribArray(GLuint(r));
        glVertexAttribPointer(GLuint(r), 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<void*>(sizeof(float) * 4 * size_t(r)));
    }
    // The clip hook uniforms are not set, and GL starts uniforms at zero, so the position passes
    // through unshifted and unflipped.
    glUseProgram(program);
    // GL's default takes a flat colour from the last vertex, here (0, 1, 1, 0), while Direct3D
    // takes it from the first. The default is put back after the draw because this is context
    // state that would outlive the test.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glProvokingVertex(GL_LAST_VERTEX_CONVENTION);
    std::vector<uint8_t> gl(size_t(kSize) * kSize * 4);
    // A row is 64 bytes, a multiple of GL's default pack alignment of 4, so it has no padding. GL
    // returns the bottom row first, which makes no difference when one colour is expected
    // everywhere.
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
    for (int r = 0; r < 2; ++r)
        glDisableVertexAttribArray(GLuint(r));
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    glDeleteProgram(program);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    ASSERT_EQ(sw.size(), size_t(kSize) * kSize);
    auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
    for (size_t i = 0; i < sw.size(); ++i) {
        const uint8_t* g = &gl[i * 4];
        // Unpacks ARGB into red, green, blue, alpha, the order of GL's bytes.
        const int swc[4] = {int(sw[i] >> 16 & 255), int(sw[i] >> 8 & 255), int(sw[i] & 255),
                            int(sw[i] >> 24)};
        const int wantc[4] = {int(want >> 16 & 255), int(want >> 8 & 255), int(want & 255), 255};
        for (int k = 0; k < 4; ++k) {
            // Each device is held to the expected colour, not to the other, so a mistake common to
            // both still fails.
            EXPECT_TRUE(near(swc[k], wantc[k]))
                << "software pixel " << i << " channel " << k << ": " << swc[k];
            EXPECT_TRUE(near(g[k], wantc[k]))
                << "GL pixel " << i << " channel " << k << ": " << int(g[k]);
        }
    }
}

// The name generator must return unique names made of letters, digits and underscores, which
// limits what a Case may be called.
INSTANTIATE_TEST_SUITE_P(States, GlTranslatedVertexStage, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
