// A generated vertex program and a generated cascade linked together and drawn, against the
// software device drawing the same triangles with the same states: the programs' outputs meet
// in the interpolation, the clip hooks put the pixels where Direct3D does, and the uniforms of
// both come from one state. The pictures agree to within kChannelTolerance per channel, every
// pixel but those whose centres lie next to an edge, where the devices' vertex snapping decides.
#include "d3d8_fixture.h"
#include "ff_program.h"
#include "ff_uniforms.h"
#include "gl_program.h"
#include "gl_rig.h"
#include "pipeline.h"
#include "texture_stages.h"
#include "vertex_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The software device interpolates in float and rounds each channel to a byte; GL drivers
// interpolate at their own precision (a GPU's to about 1e-4 of the range). Two steps of 255
// hold both; llvmpipe stays within one.
constexpr int kChannelTolerance = 2;
// Sampled pictures also go through the two bilinear filters, whose weights carry a few bits
// and round their own ways: within 8, as the devices' pictures are compared. llvmpipe stays
// within 3.
constexpr int kSampledChannelTolerance = 8;
constexpr int kSize = 16;
constexpr float kEdgeBand = 0.125f; // pixels, see the comparison

D3DMATRIX Matrix(std::initializer_list<float> v) {
    D3DMATRIX m;
    std::copy(v.begin(), v.end(), &m.m[0][0]);
    return m;
}

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR diffuse;
};

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
};

struct TexVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};

struct DrawCase {
    const char* name;
    DWORD fvf;
    std::vector<uint8_t> bytes;
    UINT stride;
    UINT triangles;
    std::function<void(IDirect3DDevice8*)> states;
    bool texture = false; // kTexels on stage 0, on both devices
};

// A 4 by 4 texture of distinct colours, as 0xAARRGGBB.
const std::vector<uint32_t> kTexels = {
    0xff102030, 0xff804020, 0xfff0e0d0, 0xff20c040, 0xff3050f0, 0xffa0a0a0, 0xff000000, 0xffffffff,
    0xff70f010, 0xff105070, 0xffe04080, 0xff808000, 0xff00ffff, 0xff602090, 0xffc0c040, 0xff4080c0};

void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}

template <class V> std::vector<uint8_t> Bytes(std::initializer_list<V> v) {
    std::vector<uint8_t> b(v.size() * sizeof(V));
    std::memcpy(b.data(), v.begin(), b.size());
    return b;
}

std::vector<DrawCase> Cases() {
    // A perspective view of two triangles in front of the camera, clockwise on screen.
    auto lit = [](IDirect3DDevice8* d) {
        const D3DMATRIX view = Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1});
        const D3DMATRIX proj =
            Matrix({1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1.0101f, 1, 0, 0, -0.10101f, 0});
        d->SetTransform(D3DTS_VIEW, &view);
        d->SetTransform(D3DTS_PROJECTION, &proj);
        D3DMATERIAL8 m{};
        m.Diffuse = {0.8f, 0.7f, 0.6f, 1};
        m.Ambient = {0.2f, 0.3f, 0.4f, 1};
        m.Specular = {1, 1, 1, 1};
        m.Power = 8;
        d->SetMaterial(&m);
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_POINT;
        l.Diffuse = {1, 0.9f, 0.8f, 1};
        l.Specular = {0.7f, 0.7f, 0.7f, 1};
        l.Position = {0.3f, 0.4f, -1.5f};
        l.Range = 20;
        l.Attenuation0 = 0.6f;
        l.Attenuation1 = 0.2f;
        d->SetLight(0, &l);
        d->LightEnable(0, TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, 0x00202020);
        d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
        d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
        d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        d->SetRenderState(D3DRS_FOGCOLOR, 0x00406080);
        d->SetRenderState(D3DRS_FOGSTART, bwd3d::FloatBits(2.5f));
        d->SetRenderState(D3DRS_FOGEND, bwd3d::FloatBits(5.5f));
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80a06040);
    };
    auto screen = [](IDirect3DDevice8* d) {
        d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
        d->SetRenderState(D3DRS_FOGDENSITY, bwd3d::FloatBits(2.0f));
        d->SetRenderState(D3DRS_FOGCOLOR, 0x00c08040);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_SPECULAR | D3DTA_COMPLEMENT);
    };
    auto textured = [](IDirect3DDevice8* d) {
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
        d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x00102030);
    };
    const float s = 1.0f / 3.0f; // keeps every edge off the pixel centres
    return {
        {"lit_fogged_perspective", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE,
         Bytes<LitVertex>({{-1.9f + s, 1.7f, 0.5f, 0, 0.3f, -1, 0xff30c0f0},
                           {1.8f, 1.2f + s, 2.5f, 0.2f, 0, -1, 0xffff8020},
                           {-1.2f, -1.9f + s, 0.0f, -0.3f, -0.2f, -1, 0xff20ff60},
                           {1.8f, 1.2f + s, 2.5f, 0.2f, 0, -1, 0xffff8020},
                           {1.6f + s, -1.8f, 1.0f, 0.4f, 0.1f, -1, 0xff8040ff},
                           {-1.2f, -1.9f + s, 0.0f, -0.3f, -0.2f, -1, 0xff20ff60}}),
         sizeof(LitVertex), 2, lit},
        {"pretransformed_table_fog", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         Bytes<ScreenVertex>({{0.7f + s, 0.2f, 0.1f, 1.0f, 0xffff0000, 0x20102040},
                              {15.2f, 2.6f + s, 0.9f, 0.25f, 0xff00ff00, 0x80f0f0f0},
                              {3.1f, 15.3f + s, 0.5f, 0.5f, 0xff0000ff, 0x40404040}}),
         sizeof(ScreenVertex), 1, screen},
        {"pretransformed_flat_shaded", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         Bytes<ScreenVertex>({{0.7f + s, 0.2f, 0.1f, 1.0f, 0xffff8000, 0x20102040},
                              {15.2f, 2.6f + s, 0.9f, 0.25f, 0xff00ff00, 0x80f0f0f0},
                              {3.1f, 15.3f + s, 0.5f, 0.5f, 0xff0000ff, 0x40404040}}),
         sizeof(ScreenVertex), 1,
         [screen](IDirect3DDevice8* d) {
             screen(d);
             d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
         }},
        {"textured_perspective_quad", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
         Bytes<TexVertex>({{1.2f + s, 0.6f, 0.5f, 1.0f, 0xffffffff, 0, 0},
                           {14.6f, 1.4f + s, 0.5f, 0.4f, 0xffc0ffc0, 1, 0},
                           {13.3f + s, 14.8f, 0.5f, 0.4f, 0xffffc0c0, 1, 1},
                           {1.2f + s, 0.6f, 0.5f, 1.0f, 0xffffffff, 0, 0},
                           {13.3f + s, 14.8f, 0.5f, 0.4f, 0xffffc0c0, 1, 1},
                           {0.7f, 13.9f + s, 0.5f, 1.0f, 0xffc0c0ff, 0, 1}}),
         sizeof(TexVertex), 2, textured, true},
    };
}

class FfDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(FfDraw, PicturesAgreeWithSoftwareDevice) {
    BW_REQUIRE_GL();
    const DrawCase& c = GetParam();
    bwtest::DeviceOptions options;
    options.width = options.height = kSize;
    bwtest::DeviceFixture fx(options);
    IDirect3DDevice8* d = fx.device;
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    c.states(d);
    if (c.texture) d->SetTexture(0, fx.MakeTexture(4, 4, kTexels));
    ASSERT_EQ(d->SetVertexShader(c.fvf), D3D_OK);
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, c.triangles, c.bytes.data(), c.stride),
              D3D_OK);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    const std::vector<uint32_t> sw = fx.Pixels(fx.backBuffer);

    auto& device = *static_cast<bwd3d::Device*>(d);
    const bwd3d::DeviceState& st = device.State();
    bwd3d::DrawCall call;
    call.vertexCount = 3 * c.triangles;
    call.upData = c.bytes.data();
    call.upStride = c.stride;
    call.upBytes = c.bytes.size();
    bwd3d::VertexSetup setup;
    std::string error;
    ASSERT_TRUE(bwd3d::BuildVertexSetup(device, call, 0, call.vertexCount, &setup, &error))
        << error;
    const bwd3d::Cascade cascade = bwd3d::BuildCascade(st);
    bwd3d::gl::FfSourceCache cache;
    std::string log;
    auto program =
        bwd3d::gl::GlslProgram::Link(cache.Vertex(bwd3d::gl::MakeFfVertexKey(
                                         setup, st, bwd3d::gl::CascadeStagesRead(cascade, st))),
                                     cache.Cascade(bwd3d::gl::MakeCascadeKey(cascade, st)), &log);
    ASSERT_TRUE(program) << log;

    GLuint target, fbo, vao, vbo;
    glGenRenderbuffers(1, &target);
    glBindRenderbuffer(GL_RENDERBUFFER, target);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kSize, kSize);
    glDepthRange(st.viewport.MinZ, st.viewport.MaxZ);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program->Use();
    const bwd3d::gl::FfUniforms uniforms(program->Id());
    uniforms.SetVertex(setup, st);
    uniforms.SetCascade(cascade, st);
    program->SetClipHooks(bwd3d::gl::ClipHooksFor(kSize, kSize, true, false));
    // The texture as the device would upload it: bytes B, G, R, A, filtered linearly, clamped.
    GLuint texture = 0;
    if (c.texture) {
        glGenTextures(1, &texture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     kTexels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(c.bytes.size()), c.bytes.data(), GL_STATIC_DRAW);
    for (const bwd3d::VertexElement& e : setup.elements) {
        const auto at = GLuint(e.reg);
        glEnableVertexAttribArray(at);
        void* offset = reinterpret_cast<void*>(size_t(e.offset));
        if (e.type == D3DVSDT_D3DCOLOR)
            glVertexAttribPointer(at, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(c.stride),
                                  offset);
        else
            glVertexAttribPointer(at, e.type - D3DVSDT_FLOAT1 + 1, GL_FLOAT, GL_FALSE,
                                  GLsizei(c.stride), offset);
    }
    // Direct3D's flat shading takes a triangle's first vertex.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(call.vertexCount));
    glProvokingVertex(GL_LAST_VERTEX_CONVENTION);
    // Drawn in Direct3D's row order: the first row read is the picture's top one.
    std::vector<uint8_t> gl(size_t(kSize) * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (const bwd3d::VertexElement& e : setup.elements)
        glDisableVertexAttribArray(GLuint(e.reg));
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    if (texture) glDeleteTextures(1, &texture);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &target);
    program.reset();

    // Where the vertices land on the screen, for the pixels next to an edge: the software
    // device snaps vertices to 1/16 pixel, GL drivers to a grid of their own, so a pixel whose
    // centre lies within kEdgeBand of an edge may be covered by either device alone.
    std::vector<bwd3d::ClipVertex> clip(call.vertexCount);
    bwd3d::ShadeVertices(setup, bwd3d::VaryingLayout{}, 0, call.vertexCount, clip.data());
    std::vector<float> sx, sy;
    for (const bwd3d::ClipVertex& v : clip) {
        const D3DVIEWPORT8& vp = st.viewport;
        const float q = setup.pretransformed ? 1.0f : 1.0f / v.pos[3];
        sx.push_back(setup.pretransformed ? v.pos[0]
                                          : float(vp.X) + (v.pos[0] * q + 1) * float(vp.Width) / 2);
        sy.push_back(setup.pretransformed
                         ? v.pos[1]
                         : float(vp.Y) + (1 - v.pos[1] * q) * float(vp.Height) / 2);
    }
    auto nearEdge = [&](float px, float py) {
        for (size_t i = 0; i < sx.size(); ++i) {
            const size_t j = i % 3 == 2 ? i - 2 : i + 1; // the next corner of the triangle
            const float ex = sx[j] - sx[i], ey = sy[j] - sy[i];
            const float len = std::sqrt(ex * ex + ey * ey);
            const float along = ((px - sx[i]) * ex + (py - sy[i]) * ey) / (len * len);
            const float across = std::fabs((px - sx[i]) * ey - (py - sy[i]) * ex) / len;
            if (along > -0.1f && along < 1.1f && across < kEdgeBand) return true;
        }
        return false;
    };
    const int tolerance = c.texture ? kSampledChannelTolerance : kChannelTolerance;
    int drawn = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            if (nearEdge(float(x), float(y))) continue;
            const uint32_t want = sw[size_t(y) * kSize + size_t(x)];
            const uint8_t* got = &gl[(size_t(y) * kSize + size_t(x)) * 4];
            drawn += (want & 0xffffff) != 0;
            for (int k = 0; k < 3; ++k) { // r, g, b
                const int w = int((want >> (16 - 8 * k)) & 0xff);
                EXPECT_LE(std::abs(int(got[k]) - w), tolerance)
                    << "pixel (" << x << ", " << y << ") "
                    << "rgb"[k] << ": GL " << int(got[k]) << ", software " << w;
            }
        }
    // The triangles must cover a good part of the picture for the comparison to mean anything.
    EXPECT_GT(drawn, kSize * kSize / 4);
}

INSTANTIATE_TEST_SUITE_P(Scenes, FfDraw, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
