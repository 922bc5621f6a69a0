// Lines by the diamond-exit rule (with and without D3DRS_LASTPIXEL), line strips, and
// triangles drawn as wireframe or points: the exact pixels, culling and shading.
#include "d3d8_fixture.h"

#include <set>
#include <utility>
#include <vector>

namespace {

using bwtest::DeviceFixture;
using bwtest::RhwVertex;
using Pixels = std::set<std::pair<int, int>>;

constexpr D3DCOLOR kBack = 0xff000000;

Pixels Lit(DeviceFixture& f) {
    Pixels out;
    const std::vector<uint32_t> px = f.Pixels(f.backBuffer);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (px[size_t(y * 16 + x)] != kBack) out.insert({x, y});
    return out;
}

std::string Show(const Pixels& p) {
    std::string s;
    for (auto [x, y] : p)
        s += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    return s;
}

void Begin(DeviceFixture& f) {
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBack, 1.f, 0);
    f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    f.device->SetVertexShader(bwtest::kRhwFvf);
}

Pixels Row(int y, int x0, int x1) {
    Pixels p;
    for (int x = x0; x <= x1; ++x)
        p.insert({x, y});
    return p;
}

// Pixel centres lie on whole coordinates. A pixel is lit when the segment leaves its diamond
// |x - cx| + |y - cy| < 1/2; with D3DRS_LASTPIXEL the pixel whose diamond holds the end is
// lit too.
TEST(D3d8Lines, DiamondExitRule) {
    struct Case {
        const char* name;
        float x0, y0, x1, y1;
        Pixels without, with; // the pixels without and with the last pixel
    } cases[] = {
        {"horizontal", 1, 5, 6, 5, Row(5, 1, 5), Row(5, 1, 6)},
        {"leftwards", 6, 5, 1, 5, Row(5, 2, 6), Row(5, 1, 6)},
        // Starting inside the first diamond, past its centre: it still leaves it.
        {"starts past a centre", 1.3f, 5, 4, 5, Row(5, 1, 3), Row(5, 1, 4)},
        // Starting where the first diamond is left: that pixel is not lit.
        {"starts on an exit", 1.5f, 5, 4.2f, 5, Row(5, 2, 3), Row(5, 2, 4)},
        // Ending past the last centre but inside its diamond: lit only as the last pixel.
        {"ends inside a diamond", 1, 5, 3.6f, 5, Row(5, 1, 3), Row(5, 1, 4)},
        {"diagonal",
         1,
         1,
         5,
         5,
         {{1, 1}, {2, 2}, {3, 3}, {4, 4}},
         {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        // Steeper than 45 degrees: one pixel per row, at x = 3.2 + (y - 1) / 5 rounded.
        {"steep",
         3.2f,
         1,
         4.4f,
         7,
         {{3, 1}, {3, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}},
         {{3, 1}, {3, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}}},
        {"upwards",
         9,
         12,
         9,
         8,
         {{9, 12}, {9, 11}, {9, 10}, {9, 9}},
         {{9, 12}, {9, 11}, {9, 10}, {9, 9}, {9, 8}}},
        {"shorter than a pixel, inside one diamond", 4.1f, 4.1f, 4.25f, 4.15f, {}, {{4, 4}}},
        {"a point", 4, 4, 4, 4, {}, {}},
    };
    for (const Case& c : cases)
        for (bool last : {false, true}) {
            DeviceFixture f;
            Begin(f);
            f.device->SetRenderState(D3DRS_LASTPIXEL, last);
            RhwVertex l[2] = {{c.x0, c.y0, 0.5f, 1, 0xffffffff, 0, 0},
                              {c.x1, c.y1, 0.5f, 1, 0xffffffff, 0, 0}};
            ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_LINELIST, 1, l, sizeof(RhwVertex)), D3D_OK);
            const Pixels& want = last ? c.with : c.without;
            EXPECT_EQ(Lit(f), want)
                << c.name << (last ? " with" : " without") << " the last pixel: " << Show(Lit(f));
        }
}

// Colours follow the line from end to end; flat shading takes the first vertex's.
TEST(D3d8Lines, ShadingAlongTheLine) {
    for (DWORD shade : {D3DSHADE_GOURAUD, D3DSHADE_FLAT}) {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_SHADEMODE, shade);
        RhwVertex l[2] = {{0, 8, 0.5f, 1, 0xff000000, 0, 0}, {16, 8, 0.5f, 1, 0xffff00ff, 0, 0}};
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_LINELIST, 1, l, sizeof(RhwVertex)), D3D_OK);
        // At the centre x the colour is x / 16 of the way: 0.25 * 255 = 63.75, 0.75 * 255 = 191.25.
        const uint32_t at4 = shade == D3DSHADE_FLAT ? 0xff000000u : 0xff400040u;
        const uint32_t at12 = shade == D3DSHADE_FLAT ? 0xff000000u : 0xffbf00bfu;
        EXPECT_EQ(f.Pixel(4, 8), at4) << shade;
        EXPECT_EQ(f.Pixel(12, 8), at12) << shade;
    }
}

// A strip's joints are lit once, by the segment that leaves them; only the strip's last end
// is a last pixel.
TEST(D3d8Lines, StripJointsLitOnce) {
    DeviceFixture f;
    Begin(f);
    f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const D3DCOLOR c = 0xff400000;
    RhwVertex s[3] = {{1, 2, 0.5f, 1, c, 0, 0}, {5, 2, 0.5f, 1, c, 0, 0}, {5, 6, 0.5f, 1, c, 0, 0}};
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, s, sizeof(RhwVertex)), D3D_OK);
    Pixels want = Row(2, 1, 5);
    for (int y = 3; y <= 6; ++y)
        want.insert({5, y});
    EXPECT_EQ(Lit(f), want) << Show(Lit(f));
    for (auto [x, y] : want)
        EXPECT_EQ(f.Pixel(x, y), 0xff400000u) << x << "," << y;
}

// The edges of the triangle (2, 2), (12, 2), (2, 12): each edge leaves out its last pixel,
// which the next edge lights.
Pixels TriangleEdges() {
    Pixels p = Row(2, 2, 11);
    for (int k = 0; k < 10; ++k)
        p.insert({12 - k, 2 + k}); // the slanted edge from (12, 2)
    for (int y = 3; y <= 12; ++y)
        p.insert({2, y}); // up the left edge from (2, 12)
    return p;
}

TEST(D3d8FillMode, WireframeAndPointTriangles) {
    struct Case {
        const char* name;
        DWORD fill;
        bool reversed; // counter-clockwise, culled by the default D3DCULL_CCW
        DWORD cull;
        Pixels want;
    } cases[] = {
        {"wireframe", D3DFILL_WIREFRAME, false, D3DCULL_CCW, TriangleEdges()},
        {"wireframe, culled", D3DFILL_WIREFRAME, true, D3DCULL_CCW, {}},
        {"wireframe, reversed, no culling", D3DFILL_WIREFRAME, true, D3DCULL_NONE, TriangleEdges()},
        {"wireframe, culled clockwise", D3DFILL_WIREFRAME, false, D3DCULL_CW, {}},
        {"points", D3DFILL_POINT, false, D3DCULL_CCW, {{2, 2}, {12, 2}, {2, 12}}},
        {"points, culled", D3DFILL_POINT, true, D3DCULL_CCW, {}},
    };
    for (const Case& c : cases) {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_FILLMODE, c.fill);
        f.device->SetRenderState(D3DRS_CULLMODE, c.cull);
        RhwVertex t[3] = {{2, 2, 0.5f, 1, 0xffffffff, 0, 0},
                          {12, 2, 0.5f, 1, 0xffffffff, 0, 0},
                          {2, 12, 0.5f, 1, 0xffffffff, 0, 0}};
        if (c.reversed) std::swap(t[1], t[2]);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(RhwVertex)), D3D_OK);
        EXPECT_EQ(Lit(f), c.want) << c.name << ": " << Show(Lit(f));
    }
}

// Points of a point-filled triangle take the point size; flat wireframe takes the first
// vertex's colour on every edge.
TEST(D3d8FillMode, PointSizeAndFlatShading) {
    {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_FILLMODE, D3DFILL_POINT);
        const float size = 3.f;
        DWORD bits;
        std::memcpy(&bits, &size, 4);
        f.device->SetRenderState(D3DRS_POINTSIZE, bits);
        RhwVertex t[3] = {{3, 3, 0.5f, 1, 0xffffffff, 0, 0},
                          {12, 3, 0.5f, 1, 0xffffffff, 0, 0},
                          {3, 12, 0.5f, 1, 0xffffffff, 0, 0}};
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(RhwVertex)), D3D_OK);
        Pixels want;
        for (auto [cx, cy] : {std::pair{3, 3}, {12, 3}, {3, 12}})
            for (int y = cy - 1; y <= cy + 1; ++y)
                for (int x = cx - 1; x <= cx + 1; ++x)
                    want.insert({x, y});
        EXPECT_EQ(Lit(f), want) << Show(Lit(f));
    }
    for (DWORD shade : {D3DSHADE_FLAT, D3DSHADE_GOURAUD}) {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        f.device->SetRenderState(D3DRS_SHADEMODE, shade);
        RhwVertex t[3] = {{2, 2, 0.5f, 1, 0xffff0000, 0, 0},
                          {12, 2, 0.5f, 1, 0xff00ff00, 0, 0},
                          {2, 12, 0.5f, 1, 0xff0000ff, 0, 0}};
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(RhwVertex)), D3D_OK);
        ASSERT_EQ(Lit(f), TriangleEdges());
        if (shade == D3DSHADE_FLAT) {
            for (auto [x, y] : TriangleEdges())
                EXPECT_EQ(f.Pixel(x, y), 0xffff0000u) << x << "," << y;
        } else {
            // Each edge runs between its vertices' colours.
            EXPECT_EQ(f.Pixel(2, 2), 0xffff0000u);
            EXPECT_EQ(f.Pixel(12, 2), 0xff00ff00u);
            EXPECT_EQ(f.Pixel(2, 12), 0xff0000ffu);
        }
    }
}

// A triangle reaching behind the eye, drawn as wireframe: only its own edges show (none
// along the near plane), with its winding from clip space.
TEST(D3d8FillMode, WireframeClippedAtTheNearPlane) {
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    for (bool reversed : {false, true}) {
        DeviceFixture f;
        Begin(f);
        f.device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        // Identity transforms: clip space is the vertex itself, w = 1, so z < 0 is clipped.
        V t[3] = {{-0.75f, 0.75f, 0.5f, 0xffffffff},
                  {0.75f, 0.75f, -1.f, 0xffffffff},
                  {-0.75f, -0.75f, 0.5f, 0xffffffff}};
        if (reversed) std::swap(t[1], t[2]);
        f.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(V)), D3D_OK);
        const Pixels lit = Lit(f);
        if (reversed) {
            EXPECT_TRUE(lit.empty()) << Show(lit);
            continue;
        }
        // The left edge, x = 2 from row 2 to row 14 (screen x = 8 + 8 x), is whole.
        for (int y = 2; y <= 13; ++y)
            EXPECT_TRUE(lit.count({2, y})) << y;
        // The two edges to the clipped vertex stop where z reaches 0, at screen x = 8; no
        // edge joins their ends.
        for (auto [x, y] : lit)
            EXPECT_LE(x, 8) << x << "," << y;
        EXPECT_FALSE(lit.count({5, 6})) << "an edge along the near plane";
    }
}

TEST(D3d8FillMode, SameForEveryThreadCount) {
    std::vector<uint32_t> first;
    for (int threads : {1, 3, 8}) {
        DeviceFixture f({64, 64, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBack, 1.f, 0);
        f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
        f.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        f.device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        std::vector<RhwVertex> tris;
        for (int i = 0; i < 900; ++i)
            tris.push_back({float(i * 37 % 67) - 1.5f, float(i * 23 % 71) - 2.25f, 0.5f, 1,
                            0x10000000u | uint32_t(i * 2654435761u >> 12), 0, 0});
        f.device->SetVertexShader(bwtest::kRhwFvf);
        ASSERT_EQ(
            f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 300, tris.data(), sizeof(RhwVertex)),
            D3D_OK);
        std::vector<uint32_t> px = f.Pixels(f.backBuffer);
        if (first.empty())
            first = px;
        else
            EXPECT_EQ(px, first) << threads;
    }
}

} // namespace
