// The hardware device against the reference device: the same calls on both, the pictures read
// back through the API (LockRect, CopyRects) compared. Where nothing is left to a rasteriser's
// rounding (one texel per pixel, flat colours away from edges) they must agree exactly;
// elsewhere every channel within 8. Skips where no OpenGL 3.3 context can be made.
#include "gl_execution.h"
#include "gl_rig.h"

#include "device.h"

#include <d3d8.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A made-up handle, not a window that exists. The pictures are read from the back buffer and
// nothing here calls Present.
HWND Window() {
    return reinterpret_cast<HWND>(uintptr_t(0x1000));
}

// Has to be a macro, used directly in the test body: GTEST_SKIP returns from the function it
// stands in, so inside a helper it would leave only the helper. The last call is reached only when
// the probe found a context.
#define BW_REQUIRE_HAL()                                                                           \
    do {                                                                                           \
        glrig::DrawOnTheCallingThread();                                                           \
        const bwd3d::gl::HalProbe& probe_ = bwd3d::gl::ProbeHal();                                 \
        if (!probe_.available) GTEST_SKIP() << "no OpenGL 3.3 context here: " << probe_.why;       \
        bwd3d::OfferHalOnEveryRenderer(true);                                                      \
    } while (0)

// Pixels as 32-bit ARGB, row after row from the top, with no padding between rows. At does no
// range check, and argb is empty when the surface could not be locked.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    uint32_t At(int x, int y) const { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

// A Direct3D object, a device and its back buffer, all released together at the end of the scope.
// Creation may fail: hr then holds the reason and device stays null, so tests look at hr before
// they draw. Do not copy an object of this class, as both copies would release the same
// interfaces.
class Devices {
  public:
    Devices(D3DDEVTYPE type, UINT w, UINT h, D3DFORMAT format = D3DFMT_A8R8G8B8) {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = format;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = Window();
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        hr =
            d3d->CreateDevice(0, type, Window(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        // Without a device there is nothing to set up, and the object can still be destroyed
        // normally. The device search test depends on this, since it asks for devices that must be
        // refused.
        if (device) {
            device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
            // Direct3D 8 starts with lighting on, which would replace the vertex colours that most
            // scenes draw with.
            device->SetRenderState(D3DRS_LIGHTING, FALSE);
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        }
    }
    ~Devices() {
        if (backBuffer) backBuffer->Release();
        if (device) device->Release();
        d3d->Release();
    }
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    IDirect3DSurface8* backBuffer = nullptr;
    HRESULT hr = E_FAIL;
};

// Copies a surface out through a read-only lock. If the lock fails, the picture has its size but
// no pixels, which the scene test catches by checking the pixel count.
Picture Read(IDirect3DSurface8* s) {
    Picture p;
    D3DSURFACE_DESC desc;
    s->GetDesc(&desc);
    p.width = int(desc.Width);
    p.height = int(desc.Height);
    D3DLOCKED_RECT lr;
    if (FAILED(s->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Rows are found through Pitch, which may be larger than the width times the pixel
            // size.
            const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch;
            uint32_t v;
            // The 5 and 6 bit channels are moved to the top of their bytes and the low bits stay
            // zero. White, 0xffff, therefore reads as 0xfff8fcf8, not 0xffffffff. Expected values
            // for this format must allow for that; two pictures read this way compare fairly.
            if (desc.Format == D3DFMT_R5G6B5) {
                uint16_t c;
                std::memcpy(&c, row + x * 2, 2);
                v = 0xff000000u | ((c >> 11) << 19) | (((c >> 5) & 63) << 10) | ((c & 31) << 3);
            } else {
                // Every other format is taken to have four bytes per pixel and is copied
                // unchanged, the top byte included.
                std::memcpy(&v, row + x * 4, 4);
            }
            p.argb.push_back(v);
        }
    s->UnlockRect();
    return p;
}

// Pixels with a channel (alpha included when `alpha`) more than `tolerance` apart.
int Differ(const Picture& a, const Picture& b, int tolerance, bool alpha, std::string* first) {
    // Pictures of different sizes give -1. That would pass a test for an upper limit, so a caller
    // with such a test has to check the sizes itself, as the scene test does.
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint32_t p = a.At(x, y), q = b.At(x, y);
            // Goes through blue, green and red, then alpha if asked. The limit itself still
            // passes: with a tolerance of 8, 0x10 against 0x18 is accepted and 0x10 against 0x19
            // is not.
            for (int shift = 0; shift < (alpha ? 32 : 24); shift += 8)
                if (std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)) > tolerance) {
                    // Only the first differing pixel, in row order, is described; the rest are
                    // just counted.
                    if (n++ == 0 && first) {
                        char buf[96];
                        std::snprintf(buf, sizeof buf, "(%d, %d): REF %08x HAL %08x", x, y,
                                      unsigned(p), unsigned(q));
                        *first = buf;
                    }
                    // Leaves the channel loop, so that a pixel with several wrong channels counts
                    // once.
                    break;
                }
        }
    return n;
}

// The field order is fixed by kRhwFvf: position with rhw, diffuse colour, then one pair of texture
// coordinates. The size, 28 bytes, is passed as the stride of each draw that uses it.
struct RhwVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
constexpr DWORD kRhwFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Draws a rectangle given directly in pixels, since XYZRHW vertices skip the transformation. The
// corners run clockwise on screen, so the quad survives Direct3D's default culling of
// counterclockwise faces. The vertex format stays set after the call.
void Quad(IDirect3DDevice8* d, float x0, float y0, float x1, float y1, float z, D3DCOLOR c,
          float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    const RhwVertex q[4] = {{x0, y0, z, 1, c, u0, v0},
                            {x1, y0, z, 1, c, u1, v0},
                            {x1, y1, z, 1, c, u1, v1},
                            {x0, y1, z, 1, c, u0, v1}};
    d->SetVertexShader(kRhwFvf);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(RhwVertex)), D3D_OK);
}

// A texture whose every texel is different, so that one texel off shows.
IDirect3DTexture8* Numbered(IDirect3DDevice8* d, UINT w, UINT h, DWORD usage = 0,
                            D3DPOOL pool = D3DPOOL_MANAGED) {
    // Gives null when the texture cannot be created. Both sides must be at least 2, because the
    // colour ramps divide by w - 1 and h - 1.
    IDirect3DTexture8* t = nullptr;
    if (FAILED(d->CreateTexture(w, h, 1, usage, D3DFMT_A8R8G8B8, pool, &t))) return nullptr;
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    // Red grows with x, green with y, and blue mixes both. In a 32 x 32 texture, texel (1, 0) has
    // red 255 / 31 = 8, green 0 and blue 7, which with the fixed alpha makes 0x80080007.
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                0x80000000u | (x * 255 / (w - 1)) << 16 | (y * 255 / (h - 1)) << 8 |
                ((x * 7 + y * 13) & 0xff);
    t->UnlockRect(0);
    return t;
}

// Makes stage 0 output the texture's colour and alpha alone, so the vertex colour of a following
// Quad has no effect. The texture and these states stay on the device until something changes
// them.
void Textured(IDirect3DDevice8* d, IDirect3DBaseTexture8* t, DWORD filter = D3DTEXF_POINT) {
    d->SetTexture(0, t);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
}

// One entry of the comparison table. The draw function runs once on each device, so it must make
// its resources from the device it is given and release them itself.
struct Scene {
    const char* name;
    int tolerance; // per channel
    int allowed;   // pixels beyond it (edges a rasteriser may round either way)
    bool alpha;    // compare alpha too
    std::function<void(IDirect3DDevice8*)> draw;
};

// GoogleTest finds this by its name and parameter type and uses it to show the scene's name in
// messages; otherwise it would print the bytes of the struct.
void PrintTo(const Scene& s, std::ostream* os) {
    *os << s.name;
}

// The first entry is also drawn by the HalComparison test through its index. It must stay first,
// and must stay a picture in which neighbouring pixels differ.
const Scene kScenes[] = {
    {"one texel per pixel, point sampled", 0, 0, true,
     [](IDirect3DDevice8* d) {
         IDirect3DTexture8* t = Numbered(d, 32, 32);
         Textured(d, t);
         // Direct3D 8 has pixel centres at whole coordinates, so the half pixel offset puts each
         // centre on a texel centre. Pixel 0 lies 0.5 into a quad 32 wide and samples u = 0.5 /
         // 32, the middle of texel 0. Without the offset the samples would fall on texel borders,
         // where rounding decides.
         Quad(d, -0.5f, -0.5f, 31.5f, 31.5f, 0.5f, 0xffffffff);
         t->Release();
     }},
    {"a texture drawn into a target, then sampled (rows stay in order)", 0, 0, true,
     [](IDirect3DDevice8* d) {
         IDirect3DTexture8* src = Numbered(d, 32, 32);
         IDirect3DTexture8* rt = nullptr;
         d->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt);
         IDirect3DSurface8 *level = nullptr, *back = nullptr, *depth = nullptr;
         rt->GetSurfaceLevel(0, &level);
         // These two calls each add a reference, which is why back and depth are released at the
         // end. They are kept to put the original target back.
         d->GetRenderTarget(&back);
         d->GetDepthStencilSurface(&depth);
         d->SetRenderTarget(level, nullptr);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff203040, 1.f, 0);
         Textured(d, src);
         // The upper left quarter of the target, mirrored left to right.
         Quad(d, -0.5f, -0.5f, 15.5f, 15.5f, 0.5f, 0xffffffff, 1, 0, 0, 1);
         // The texture has to stop being the render target before it can be sampled in the draw
         // below.
         d->SetRenderTarget(back, depth);
         Textured(d, rt);
         Quad(d, -0.5f, -0.5f, 31.5f, 31.5f, 0.5f, 0xffffffff);
         level->Release();
         back->Release();
         depth->Release();
         rt->Release();
         src->Release();
     }},
    {"depth test, write mask and culling", 0, 40, false,
     [](IDirect3DDevice8* d) {
         d->SetRenderState(D3DRS_ZENABLE, TRUE);
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
         // Fractions such as .3 and .7 keep the edges away from pixel centres, which are at whole
         // numbers. This quad covers pixels 3 to 20 in both directions.
         Quad(d, 2.3f, 2.3f, 20.7f, 20.7f, 0.5f, 0xffff0000);
         // Behind the first: hidden where they overlap.
         Quad(d, 10.3f, 10.3f, 28.7f, 28.7f, 0.7f, 0xff00ff00);
         // In front but wound the other way: culled.
         const RhwVertex ccw[3] = {{4, 25, 0.1f, 1, 0xff0000ff, 0, 0},
                                   {14, 30, 0.1f, 1, 0xff0000ff, 0, 0},
                                   {14, 25, 0.1f, 1, 0xff0000ff, 0, 0}};
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(RhwVertex));
         // With the culling turned round, the same triangle is now drawn. At depth 0.1 it is in
         // front of both quads.
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(RhwVertex));
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
         // Only green written, depth tested against both.
         d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
         // Depth 0.6 is behind the red quad at 0.5 and in front of the green one at 0.7. The strip
         // fails on red, changes nothing on green, which is already full, and turns the background
         // at its two ends from 0xff102030 to 0xff10ff30.
         Quad(d, 0.3f, 14.3f, 31.7f, 17.7f, 0.6f, 0xffffffff);
         d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
     }},
    {"blending and the alpha test", 1, 40, true,
     [](IDirect3DDevice8* d) {
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         // Alpha 0x80 is 128 / 255, so over the background red becomes (255 * 128 + 16 * 127) /
         // 255, about 135.97. The scene's tolerance of 1 leaves room for either rounding.
         Quad(d, 2.3f, 2.3f, 28.7f, 28.7f, 0.5f, 0x80ff8000);
         // The source is now multiplied by itself and added to what is there. Its red, 0x40, adds
         // 64 * 64 / 255, about 16; sums above 255 are clamped.
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
         Quad(d, 8.3f, 0.3f, 20.7f, 31.7f, 0.5f, 0xff4080c0);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         d->SetRenderState(D3DRS_ALPHAREF, 0x7f);
         Quad(d, 0.3f, 20.3f, 15.7f, 31.7f, 0.5f, 0x7fffffff);  // fails: 0x7f is not above
         Quad(d, 16.3f, 20.3f, 31.7f, 31.7f, 0.5f, 0x80ffff00); // passes
         d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
     }},
    {"transformed, indexed strip and fan with a base vertex and a stray index", 8, 40, false,
     [](IDirect3DDevice8* d) {
         struct V {
             float x, y, z;
             D3DCOLOR c;
         };
         // The first two vertices are filler that the base vertex index must skip. If it were
         // ignored, the strip would start with these and look quite different.
         const V verts[8] = {{0, 0, 0, 0},
                             {0, 0, 0, 0},
                             {-0.9f, -0.9f, 0.5f, 0xffff0000},
                             {-0.9f, 0.1f, 0.5f, 0xff00ff00},
                             {0.1f, -0.9f, 0.5f, 0xff0000ff},
                             {0.1f, 0.1f, 0.5f, 0xffffffff},
                             {0.8f, 0.8f, 0.5f, 0xffffff00},
                             {0.2f, 0.9f, 0.5f, 0xff00ffff}};
         IDirect3DVertexBuffer8* vb = nullptr;
         d->CreateVertexBuffer(sizeof verts, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &vb);
         BYTE* p = nullptr;
         vb->Lock(0, 0, &p, 0);
         std::memcpy(p, verts, sizeof verts);
         vb->Unlock();
         // The strip uses the first four entries. The fan starts at entry 3 and reads 3, 3, 4, 1,
         // 5, 9: its first triangle repeats an index and has no area, and its last needs 9, which
         // with the base of 2 would be vertex 11 of 8.
         const WORD idx[] = {0, 1, 2, 3, 3, 4, 1, 5, 9};
         IDirect3DIndexBuffer8* ib = nullptr;
         d->CreateIndexBuffer(sizeof idx, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib);
         ib->Lock(0, 0, &p, 0);
         std::memcpy(p, idx, sizeof idx);
         ib->Unlock();
         // The fan's triangles 3, 4, 1 and 3, 1, 5 wind opposite ways, so any culling would drop
         // one of them.
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         d->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
         d->SetStreamSource(0, vb, sizeof(V));
         // The 2 is added to every index, so index 0 means verts[2], the red one.
         d->SetIndices(ib, 2);
         d->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 0, 4, 0, 2);
         // A fan through 3, 4, 1, 5 and a last vertex outside the range: that triangle goes.
         d->DrawIndexedPrimitive(D3DPT_TRIANGLEFAN, 0, 6, 3, 4);
         // The buffers are taken off the device first, so that it keeps no reference to them after
         // the releases below.
         d->SetStreamSource(0, nullptr, 0);
         d->SetIndices(nullptr, 0);
         ib->Release();
         vb->Release();
     }},
    {"flat shading takes each strip and fan triangle's first vertex", 0, 60, true,
     [](IDirect3DDevice8* d) {
         d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         // Every vertex has its own colour, so a triangle coloured from the wrong one cannot pass.
         // Direct3D takes the first vertex of a strip triangle, OpenGL by default the last: the
         // first triangle here is red by the one rule and blue by the other.
         const RhwVertex strip[6] = {
             {1.3f, 1.3f, 0.5f, 1, 0xffff0000, 0, 0},  {1.3f, 14.7f, 0.5f, 1, 0xff00ff00, 0, 0},
             {10.3f, 1.3f, 0.5f, 1, 0xff0000ff, 0, 0}, {10.3f, 14.7f, 0.5f, 1, 0xffffff00, 0, 0},
             {20.3f, 1.3f, 0.5f, 1, 0xffff00ff, 0, 0}, {30.7f, 14.7f, 0.5f, 1, 0xff00ffff, 0, 0}};
         d->SetVertexShader(kRhwFvf);
         d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 4, strip, sizeof(RhwVertex));
         // The white centre belongs to all three triangles. A device that took the colour from it
         // would paint the whole fan white.
         const RhwVertex fan[5] = {{16.1f, 24.1f, 0.5f, 1, 0xffffffff, 0, 0},
                                   {2.3f, 17.3f, 0.5f, 1, 0xffff0000, 0, 0},
                                   {29.7f, 17.3f, 0.5f, 1, 0xff00ff00, 0, 0},
                                   {29.7f, 30.7f, 0.5f, 1, 0xff0000ff, 0, 0},
                                   {2.3f, 30.7f, 0.5f, 1, 0xffffff00, 0, 0}};
         d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 3, fan, sizeof(RhwVertex));
         // The same strip again through indices, over the first: the same colours.
         const WORD idx[6] = {0, 1, 2, 3, 4, 5};
         d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, 6, 4, idx, D3DFMT_INDEX16, strip,
                                   sizeof(RhwVertex));
         // ... and the fan's last two triangles, through indices, moved down a row.
         RhwVertex lower[5];
         for (int i = 0; i < 5; ++i) {
             lower[i] = fan[i];
             lower[i].y += 1.f;
         }
         const WORD fanIdx[4] = {0, 2, 3, 4};
         d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLEFAN, 0, 5, 2, fanIdx, D3DFMT_INDEX16, lower,
                                   sizeof(RhwVertex));
     }},
    {"a vertex program clipped by a user plane", 8, 60, true,
     [](IDirect3DDevice8* d) {
         // vs.1.1: mov oPos, v0 / mov oD0, v5
         const DWORD program[] = {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000,
                                  0x00000001, 0xD00F0000, 0x90E40005, 0x0000FFFF};
         // Stream 0 supplies a three-float position to v0, then a colour to v5, which is the
         // layout of the vertex struct below. The missing fourth position component is filled with
         // 1, so w is 1 in the clip test.
         const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                               D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};
         DWORD vs = 0;
         // On failure this returns from the lambda only. The test records the failure and carries
         // on with reading the picture back.
         ASSERT_EQ(d->CreateVertexShader(decl, program, &vs, 0), D3D_OK);
         d->SetVertexShader(vs);
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         // In clip space, as a program's output is clipped: keeps x >= -0.2.
         const float plane[4] = {1, 0, 0, 0.2f};
         d->SetClipPlane(0, plane);
         // A bit mask with one bit per plane: bit 0 turns on plane 0, which was just set. At w = 1
         // the cut is at x = -0.2, which is 0.8 * 16 = 12.8 in pixels, so column 13 is the first
         // one kept.
         d->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
         struct V {
             float x, y, z;
             D3DCOLOR c;
         };
         const V tris[6] = {{-0.9f, -0.9f, 0.5f, 0xffff0000}, {-0.9f, 0.9f, 0.5f, 0xff00ff00},
                            {0.9f, -0.9f, 0.5f, 0xff0000ff},  {0.9f, 0.9f, 0.5f, 0xffffff00},
                            {0.9f, -0.8f, 0.5f, 0xff00ffff},  {-0.8f, 0.9f, 0.5f, 0xffff00ff}};
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tris, sizeof(V));
         d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
         // Puts a fixed-function format in place first, so that the program is no longer current
         // when it is deleted.
         d->SetVertexShader(kRhwFvf);
         d->DeleteVertexShader(vs);
     }},
    {"a vertex program shaded flat", 1, 60, true,
     [](IDirect3DDevice8* d) {
         // vs.1.1: mov oPos, v0 / mov oD0, v5
         const DWORD program[] = {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000,
                                  0x00000001, 0xD00F0000, 0x90E40005, 0x0000FFFF};
         const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                               D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};
         DWORD vs = 0;
         ASSERT_EQ(d->CreateVertexShader(decl, program, &vs, 0), D3D_OK);
         d->SetVertexShader(vs);
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
         struct V {
             float x, y, z;
             D3DCOLOR c;
         };
         // Flat shading has to take the first vertex of each triangle here as well: the first one
         // comes out red and the second yellow, with none of the other four colours showing.
         const V tris[6] = {{-0.9f, -0.9f, 0.5f, 0xffff0000}, {-0.9f, 0.9f, 0.5f, 0xff00ff00},
                            {0.9f, -0.9f, 0.5f, 0xff0000ff},  {0.9f, 0.9f, 0.5f, 0xffffff00},
                            {0.9f, -0.8f, 0.5f, 0xff00ffff},  {-0.8f, 0.9f, 0.5f, 0xffff00ff}};
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tris, sizeof(V));
         d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
         d->SetVertexShader(kRhwFvf);
         d->DeleteVertexShader(vs);
     }},
    {"a vertex program clipped by a user plane through its first vertex, shaded flat", 1, 60, true,
     [](IDirect3DDevice8* d) {
         // vs.1.1: mov oPos, v0 / mov oD0, v5
         const DWORD program[] = {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000,
                                  0x00000001, 0xD00F0000, 0x90E40005, 0x0000FFFF};
         const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                               D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};
         DWORD vs = 0;
         ASSERT_EQ(d->CreateVertexShader(decl, program, &vs, 0), D3D_OK);
         d->SetVertexShader(vs);
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
         // In clip space, as a program's output is clipped: keeps x >= -0.2, so the first
         // triangle starts at a new vertex and keeps its first vertex's colour.
         const float plane[4] = {1, 0, 0, 0.2f};
         d->SetClipPlane(0, plane);
         d->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
         struct V {
             float x, y, z;
             D3DCOLOR c;
         };
         // The plane cuts off the first two vertices of the first triangle, leaving its blue one
         // and two new ones on the plane. The result must still be red although the red vertex is
         // gone. In the second triangle the yellow first vertex survives and only the last is cut
         // off.
         const V tris[6] = {{-0.9f, -0.9f, 0.5f, 0xffff0000}, {-0.9f, 0.9f, 0.5f, 0xff00ff00},
                            {0.9f, -0.9f, 0.5f, 0xff0000ff},  {0.9f, 0.9f, 0.5f, 0xffffff00},
                            {0.9f, -0.8f, 0.5f, 0xff00ffff},  {-0.8f, 0.9f, 0.5f, 0xffff00ff}};
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tris, sizeof(V));
         d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
         d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
         d->SetVertexShader(kRhwFvf);
         d->DeleteVertexShader(vs);
     }},
    {"a target without alpha blends and samples as alpha 1", 1, 0, true,
     [](IDirect3DDevice8* d) {
         IDirect3DTexture8* rt = nullptr;
         d->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt);
         IDirect3DSurface8 *level = nullptr, *back = nullptr, *depth = nullptr;
         rt->GetSurfaceLevel(0, &level);
         d->GetRenderTarget(&back);
         d->GetDepthStencilSurface(&depth);
         d->SetRenderTarget(level, nullptr);
         // The unused byte cleared to 0: it must still read as 1.
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00406080, 1.f, 0);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         // These factors show which alpha the target is taken to have. With 1, the source counts 0
         // and the target 1, so the white quad below leaves 0x406080 as it is; with the 0 from the
         // clear, the quad would turn white.
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVDESTALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
         Quad(d, 4.3f, 4.3f, 27.7f, 27.7f, 0.5f, 0xffffffff);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
         d->SetRenderTarget(back, depth);
         Textured(d, rt);
         // The texture's alpha goes straight into the back buffer, whose alpha is compared, so a
         // sampled alpha of 0 would show up here.
         Quad(d, -0.5f, -0.5f, 31.5f, 31.5f, 0.5f, 0xffffffff);
         level->Release();
         back->Release();
         depth->Release();
         rt->Release();
     }},
    {"lit by a directional and a point light, fogged by vertex distance", 8, 40, false,
     [](IDirect3DDevice8* d) {
         struct V {
             // The normals below are partly longer than 1. D3DRS_NORMALIZENORMALS is off by
             // default and not set here, so their length has its effect on the lighting.
             float x, y, z, nx, ny, nz;
         };
         // A fan of four triangles tilted differently, so that each is lit differently.
         const V fan[6] = {{0, 0, 0.5f, 0, 0, -1},
                           {-0.9f, -0.9f, 0.2f, -0.5f, 0, -1},
                           {0.9f, -0.9f, 0.9f, 0.5f, 0, -1},
                           {0.9f, 0.9f, 0.2f, 0, 0.5f, -1},
                           {-0.9f, 0.9f, 0.9f, 0, -0.5f, -1},
                           {-0.9f, -0.9f, 0.2f, -0.5f, 0, -1}};
         D3DMATERIAL8 m{};
         m.Diffuse = {0.8f, 0.6f, 0.4f, 1};
         m.Ambient = {0.2f, 0.2f, 0.3f, 1};
         d->SetMaterial(&m);
         D3DLIGHT8 sun{};
         sun.Type = D3DLIGHT_DIRECTIONAL;
         sun.Diffuse = {1, 1, 1, 1};
         // The light travels towards positive z while the normals point towards negative z, so
         // every vertex faces it.
         sun.Direction = {0.3f, -0.2f, 1};
         D3DLIGHT8 lamp{};
         lamp.Type = D3DLIGHT_POINT;
         lamp.Diffuse = {0, 0.5f, 1, 1};
         lamp.Position = {0.5f, 0.5f, -0.5f};
         lamp.Range = 10;
         // The other two attenuation factors stay 0 from the initialiser, so the lamp is equally
         // strong at any distance within its range, and the whole fan is well inside 10.
         lamp.Attenuation0 = 1;
         d->SetLight(0, &sun);
         d->SetLight(1, &lamp);
         d->LightEnable(0, TRUE);
         d->LightEnable(1, TRUE);
         d->SetRenderState(D3DRS_LIGHTING, TRUE);
         d->SetRenderState(D3DRS_AMBIENT, 0xff404040);
         d->SetRenderState(D3DRS_FOGENABLE, TRUE);
         d->SetRenderState(D3DRS_FOGCOLOR, 0xff80c0ff);
         d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
         // Fog distances are floats handed over as the bits of a DWORD. Linear fog keeps (end - z)
         // / (end - start) of the lit colour: at the fan's centre, z = 0.5, that is 0.7 / 1.1,
         // about 64 percent, and less at the farther corners.
         d->SetRenderState(D3DRS_FOGSTART, bwd3d::FloatBits(0.1f));
         d->SetRenderState(D3DRS_FOGEND, bwd3d::FloatBits(1.2f));
         d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         d->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
         EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 4, fan, sizeof(V)), D3D_OK);
         d->SetRenderState(D3DRS_FOGENABLE, FALSE);
         d->SetRenderState(D3DRS_LIGHTING, FALSE);
     }},
    {"a texture changed after its first draw is drawn changed", 0, 0, true,
     [](IDirect3DDevice8* d) {
         IDirect3DTexture8* t = Numbered(d, 16, 16);
         Textured(d, t);
         // Drawing once before the change matters: a device that holds its own copy of the texture
         // must notice that the copy is out of date.
         Quad(d, -0.5f, -0.5f, 15.5f, 15.5f, 0.5f, 0xffffffff);
         D3DLOCKED_RECT lr;
         t->LockRect(0, &lr, nullptr, 0);
         // Only the diagonal is overwritten, so the second quad has to show old and new texels
         // together, while the first must keep the old picture.
         for (int y = 0; y < 16; ++y)
             reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[y] =
                 0xffff00ff;
         t->UnlockRect(0);
         // Covers pixels 16 to 31, again one texel per pixel: pixel (16, 16) shows texel (0, 0),
         // now 0xffff00ff.
         Quad(d, 15.5f, 15.5f, 31.5f, 31.5f, 0.5f, 0xffffffff);
         t->Release();
     }},
    {"stage cascade: modulate, add, texture factor, temp", 1, 0, true,
     [](IDirect3DDevice8* d) {
         IDirect3DTexture8* t = Numbered(d, 32, 32);
         d->SetTexture(0, t);
         d->SetTexture(1, t);
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80406080);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
         d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
         d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
         // Every texel has alpha 0x80 and so has the texture factor, so the sum is 256 and must be
         // clamped to 255 instead of wrapping to 0.
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_ADD);
         d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
         d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
         // The result goes to the temporary register, not to the current colour. Stage 1 therefore
         // has to name D3DTA_TEMP to read it.
         d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_LERP);
         // In a LERP this argument is the weight. The factor's alpha, 0x80, is copied to all three
         // colour channels, so the result is about half stage 0's colour and half the inverted
         // texture.
         d->SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
         d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
         d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
         d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEMP);
         // By default stage 1 reads the second set of coordinates, and these vertices have only
         // one.
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         d->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
         Quad(d, -0.5f, -0.5f, 31.5f, 31.5f, 0.5f, 0xffc08040);
         t->Release();
     }},
};

class HalScenes : public ::testing::TestWithParam<Scene> {};

// Draws the scene on the reference device, then on the hardware one, and compares what is read
// back. Each device is destroyed before the next is made; only the pictures outlive the loop.
TEST_P(HalScenes, AgreeWithTheReferenceDevice) {
    BW_REQUIRE_HAL();
    const Scene& scene = GetParam();
    Picture pictures[2];
    const D3DDEVTYPE types[2] = {D3DDEVTYPE_REF, D3DDEVTYPE_HAL};
    for (int i = 0; i < 2; ++i) {
        Devices dev(types[i], 32, 32);
        ASSERT_EQ(dev.hr, D3D_OK);
        D3DDEVICE_CREATION_PARAMETERS cp;
        dev.device->GetCreationParameters(&cp);
        // Makes sure that each device is of the type asked for, since two devices of the same type
        // would agree without showing anything.
        EXPECT_EQ(cp.DeviceType, types[i]);
        // This colour is the one the count at the end takes as untouched background, so the two
        // must be changed together.
        dev.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.f, 0);
        scene.draw(dev.device);
        pictures[i] = Read(dev.backBuffer);
        ASSERT_EQ(pictures[i].argb.size(), 32u * 32u);
    }
    std::string first;
    EXPECT_LE(Differ(pictures[0], pictures[1], scene.tolerance, scene.alpha, &first), scene.allowed)
        << first;
    // The scene draws something: a comparison of two cleared pictures proves nothing.
    int drawn = 0;
    for (uint32_t v : pictures[0].argb)
        drawn += v != 0xff102030;
    // Counting on the reference picture is enough, because the comparison above already ties the
    // other one to it. The limit is 32 of 1024 pixels.
    EXPECT_GT(drawn, 32);
}

// The prefix is empty, and the instances are numbered in table order, so moving a scene changes
// its test's name.
INSTANTIATE_TEST_SUITE_P(, HalScenes, ::testing::ValuesIn(kScenes));

// A picture flipped top to bottom or moved by a pixel (what a wrong row order or half-pixel
// offset would give) is far outside the tolerance the scenes use.
TEST(HalComparison, SeesAFlipOrAShiftByOnePixel) {
    BW_REQUIRE_HAL();
    Devices dev(D3DDEVTYPE_HAL, 32, 32);
    ASSERT_EQ(dev.hr, D3D_OK);
    // One device is enough here: the picture is altered in memory and compared with itself, which
    // tests the comparison and not the drawing.
    kScenes[0].draw(dev.device);
    const Picture p = Read(dev.backBuffer);
    Picture flipped = p, shifted = p;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Row y takes its pixels from row 31 - y. In the shifted copy each pixel takes its
            // left neighbour, and column 0, which has none, keeps its own.
            flipped.argb[size_t(y) * 32 + size_t(x)] = p.At(x, 31 - y);
            shifted.argb[size_t(y) * 32 + size_t(x)] = p.At(x > 0 ? x - 1 : 0, y);
        }
    EXPECT_GT(Differ(p, flipped, 8, true, nullptr), 500);
    // Compared with a tolerance of 0, the one this scene uses. A step of one pixel changes red by
    // 8 or 9 and blue mostly by 7, so a tolerance of 8 would hide many of the differences. All
    // columns but the first differ, 992 pixels.
    EXPECT_GT(Differ(p, shifted, 0, true, nullptr), 500);
}

TEST(HalResources, LockCopyAndRefreshReadWhatGlDrew) {
    BW_REQUIRE_HAL();
    Devices dev(D3DDEVTYPE_HAL, 16, 16);
    ASSERT_EQ(dev.hr, D3D_OK);
    IDirect3DDevice8* d = dev.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.f, 0);
    // The rectangle holds left, top, right and bottom, so this is rows 8 to 15. OpenGL counts rows
    // from the bottom, so a mix-up of the two orders would put the red in the upper half.
    const D3DRECT half{0, 8, 16, 16};
    d->Clear(1, &half, D3DCLEAR_TARGET, 0xffff0000, 1.f, 0);
    // Rows in Direct3D's order: the lower half is red.
    Picture p = Read(dev.backBuffer);
    EXPECT_EQ(p.At(3, 2), 0xff0000ffu);
    EXPECT_EQ(p.At(3, 12), 0xffff0000u);
    // A whole clear to the colour it had before the partial one must still clear the red.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.f, 0);
    p = Read(dev.backBuffer);
    EXPECT_EQ(p.At(3, 12), 0xff0000ffu);
    // Written through a lock, drawn over in part, read again: both survive.
    D3DLOCKED_RECT lr;
    // Locked for writing this time, and only pixel (5, 0) is changed. The rest of the surface must
    // come back with the blue that the clear left.
    ASSERT_EQ(dev.backBuffer->LockRect(&lr, nullptr, 0), D3D_OK);
    reinterpret_cast<uint32_t*>(lr.pBits)[5] = 0xff00ff00;
    dev.backBuffer->UnlockRect();
    // Covers pixels 8 to 15 in both directions, away from the pixel written through the lock.
    Quad(d, 7.5f, 7.5f, 15.5f, 15.5f, 0.5f, 0xffffffff);
    p = Read(dev.backBuffer);
    EXPECT_EQ(p.At(5, 0), 0xff00ff00u);
    EXPECT_EQ(p.At(10, 10), 0xffffffffu);
    // A pixel that neither the lock nor the quad touched.
    EXPECT_EQ(p.At(2, 10), 0xff0000ffu);
    // CopyRects out of a target GL drew into.
    IDirect3DSurface8* image = nullptr;
    ASSERT_EQ(d->CreateImageSurface(16, 16, D3DFMT_A8R8G8B8, &image), D3D_OK);
    // With no rectangles given, the whole surface is copied.
    ASSERT_EQ(d->CopyRects(dev.backBuffer, nullptr, 0, image, nullptr), D3D_OK);
    const Picture copy = Read(image);
    EXPECT_EQ(copy.At(10, 10), 0xffffffffu);
    EXPECT_EQ(copy.At(5, 0), 0xff00ff00u);
    image->Release();
}

TEST(HalResources, ATargetTextureReleasedAndAnotherMadeDrawsTheNewOne) {
    BW_REQUIRE_HAL();
    Devices dev(D3DDEVTYPE_HAL, 8, 8);
    ASSERT_EQ(dev.hr, D3D_OK);
    IDirect3DDevice8* d = dev.device;
    // The second texture may well take the first one's address: it must not take its pixels.
    for (D3DCOLOR c : {0xffff0000u, 0xff00ff00u}) {
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = c;
        t->UnlockRect(0);
        Textured(d, t);
        Quad(d, -0.5f, -0.5f, 7.5f, 7.5f, 0.5f, 0xffffffff);
        // Without this the device would keep its reference, the texture would outlive the release
        // below, and its address could not be used again.
        d->SetTexture(0, nullptr);
        t->Release();
        // The quad covers the whole target, so in the second round any red must come from the
        // first texture's pixels.
        EXPECT_EQ(Read(dev.backBuffer).At(4, 4), c);
    }
}

// BRANDWAKE_DEVICE forces one device: the other is not available, as Direct3D reports a
// device type the machine lacks.
TEST(HalDeviceSearch, TheVariableForcesEitherDevice) {
    BW_REQUIRE_HAL();
    // For each value of the variable, which of the two device types must be on offer.
    struct Case {
        const char* value;
        bool hal, ref;
    } cases[] = {{"ref", false, true}, {"hal", true, false}};
    for (const Case& c : cases) {
        // Set before the Direct3D object is made in the inner loop, so each object starts with the
        // value in force. The probe in the macro above ran before the variable was first set here.
        setenv("BRANDWAKE_DEVICE", c.value, 1);
        for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
            const bool offered = type == D3DDEVTYPE_HAL ? c.hal : c.ref;
            Devices dev(type, 8, 8);
            EXPECT_EQ(dev.hr, offered ? D3D_OK : D3DERR_NOTAVAILABLE) << c.value << " " << type;
            // The capabilities query has to give the same answer as creating the device, so that a
            // program asking first is not told otherwise.
            D3DCAPS8 caps;
            EXPECT_EQ(dev.d3d->GetDeviceCaps(0, type, &caps),
                      offered ? D3D_OK : D3DERR_NOTAVAILABLE)
                << c.value << " " << type;
        }
    }
    // The environment belongs to the whole process, and a value left behind would reach the tests
    // that run after this one. The loop uses EXPECT and not ASSERT, so a failed check does not
    // skip this line.
    unsetenv("BRANDWAKE_DEVICE");
}

} // namespace
