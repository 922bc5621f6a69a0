// The collision mask and the burn map, checked against the geometry of the loaded map: a CPU
// ray cast from the camera under the map says where the globe straddles the map surface.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "SceneHarness.h"
#include "app/Input.h"
#include "app/OrbitCamera.h"
#include "mmsystem.h"
#include "scene/Effect.h"
#include "scene/MapMesh.h"
#include "scene/Shots.h"

namespace {

const double kTan = std::tan(3.14159265358979323846 / 7.0); // half the under-map field of view

struct V3 {
    double x, y, z;
};
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 Along(V3 o, V3 d, double t) {
    return {o.x + d.x * t, o.y + d.y * t, o.z + d.z * t};
}

// The map's triangles as the device draws them (first attribute range).
std::vector<V3> MapTriangles() {
    std::vector<V3> out;
    BYTE* vdata = nullptr;
    BYTE* idata = nullptr;
    if (FAILED(g_mapMesh.vertexBuffer->Lock(0, 0, &vdata, D3DLOCK_READONLY))) return out;
    if (FAILED(g_mapMesh.indexBuffer->Lock(0, 0, &idata, D3DLOCK_READONLY))) {
        g_mapMesh.vertexBuffer->Unlock();
        return out;
    }
    const SceneVertex* v = reinterpret_cast<const SceneVertex*>(vdata);
    const WORD* idx = reinterpret_cast<const WORD*>(idata);
    const D3DXATTRIBUTERANGE& r = g_mapMesh.attributeRanges[0];
    for (DWORD i = r.FaceStart * 3; i < (r.FaceStart + r.FaceCount) * 3; ++i)
        out.push_back({v[idx[i]].x, v[idx[i]].y, v[idx[i]].z});
    g_mapMesh.indexBuffer->Unlock();
    g_mapMesh.vertexBuffer->Unlock();
    return out;
}

// Where a ray meets the map (the smallest positive parameter), or a negative value.
double HitMap(const std::vector<V3>& tris, V3 origin, V3 dir) {
    double best = -1;
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        const V3 e1 = tris[i + 1] - tris[i], e2 = tris[i + 2] - tris[i];
        const V3 p = Cross(dir, e2);
        const double det = Dot(e1, p);
        if (std::fabs(det) < 1e-12) continue;
        const V3 s = origin - tris[i];
        const double u = Dot(s, p) / det;
        const V3 q = Cross(s, e1);
        const double v = Dot(dir, q) / det;
        if (u < 0 || v < 0 || u + v > 1) continue;
        const double t = Dot(e2, q) / det;
        if (t > 0 && (best < 0 || t < best)) best = t;
    }
    return best;
}

// The ray of the under-map camera through the centre of pixel (px, py) of a 512 by 512 target:
// view x runs against world x, view y with world z, the view direction is world +y.
void UnderMapRay(int px, int py, V3* origin, V3* dir) {
    const double nx = px / 256.0 - 1.0, ny = 1.0 - py / 256.0;
    *origin = {0, -10, 0};
    *dir = {-nx * kTan, 1.0, ny * kTan};
}

// The under-map screen position of a world point, and the burn map's texel for it.
void BurnMapPixel(V3 p, double* bx, double* by) {
    const double scale = 2.0 * (p.y + 10.0) * kTan;
    *bx = (0.5 + p.x / scale) * 512.0;
    *by = (0.5 - p.z / scale) * 512.0;
}

bool IsWhite(uint32_t argb) {
    return (argb & 0xFFFFFF) == 0xFFFFFF;
}
bool IsBlack(uint32_t argb) {
    return (argb & 0xFFFFFF) == 0;
}

class CollisionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SCENE();
        // A reset frame clears the burn map; then no automatic shot may disturb the test.
        g_resetRequested = 1;
        SceneHarness::RenderOneFrame();
        g_shots.ResetAll();
        tris = MapTriangles();
        ASSERT_FALSE(tris.empty());
    }
    void Frame() {
        g_lastAutoShotTime = timeGetTime(); // not due: this frame starts at this very time
        SceneHarness::RenderOneFrame();
    }
    double GroundHeight(double x, double z) {
        const double t = HitMap(tris, {x, -10, z}, {0, 1, 0});
        return t < 0 ? -1e9 : t - 10.0;
    }
    std::vector<V3> tris;
};

struct MaskCase {
    const char* what;
    double x, z, aboveGround; // the globe's centre relative to the map surface under it
    bool straddles;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.what;
}

class CollisionMask : public CollisionFixture, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(CollisionMask, WhiteExactlyWhereTheGlobeCrossesTheSurface) {
    const MaskCase& c = GetParam();
    const V3 centre = {c.x, GroundHeight(c.x, c.z) + c.aboveGround, c.z};
    g_shots.Fire(D3DXVECTOR4(float(centre.x), float(centre.y), float(centre.z), 0),
                 D3DXVECTOR4(0, 0, 0, 0));
    Frame();
    Pixels mask;
    ASSERT_TRUE(SceneHarness::Read(g_collisionMaskTexture, &mask));
    ASSERT_EQ(mask.width, 512);

    int white = 0, checked = 0, wrong = 0;
    const double r = 0.1;
    for (int py = 0; py < 512; ++py) {
        for (int px = 0; px < 512; ++px) {
            const uint32_t pixel = mask.At(px, py);
            V3 o, d;
            UnderMapRay(px, py, &o, &d);
            const double dd = Dot(d, d);
            const V3 oc = o - centre;
            const double b = Dot(oc, d), cc = Dot(oc, oc) - r * r;
            const double disc = b * b - dd * cc;
            white += IsWhite(pixel);
            // The distance of the ray from the centre; near the rim the polygonal globe and
            // the sphere disagree, so those pixels are not judged.
            const double missDistance = std::sqrt(std::max(0.0, cc + r * r - b * b / dd));
            if (disc <= 0 || missDistance > r * 0.97) {
                if (missDistance > r * 1.03) {
                    ++checked;
                    wrong += !IsBlack(pixel);
                }
                continue;
            }
            const double len = std::sqrt(dd);
            const double enter = (-b - std::sqrt(disc)) / dd, exit = (-b + std::sqrt(disc)) / dd;
            const double ground = HitMap(tris, o, d);
            const double tolerance = 0.004 / len; // faceting of the globe and depth precision
            if (ground > 0 &&
                (std::fabs(ground - enter) < tolerance || std::fabs(ground - exit) < tolerance))
                continue;
            ++checked;
            const bool crosses = ground > 0 && enter < ground && ground < exit;
            wrong += crosses ? !IsWhite(pixel) : !IsBlack(pixel);
        }
    }
    EXPECT_GT(checked, 512 * 512 - 400);
    EXPECT_EQ(wrong, 0) << c.what;
    if (c.straddles)
        EXPECT_GT(white, 20) << c.what;
    else
        EXPECT_EQ(white, 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Shots, CollisionMask,
    ::testing::Values(MaskCase{"centred on the surface", 0.3, -0.4, 0.0, true},
                      MaskCase{"half way in, on a slope", 1.9, 0.6, 0.05, true},
                      MaskCase{"just below the surface", -1.6, 1.2, -0.06, true},
                      MaskCase{"wholly above", 0.3, -0.4, 0.25, false},
                      MaskCase{"wholly below", -1.6, 1.2, -0.3, false}),
    [](const auto& info) { return std::to_string(info.index); });

// A globe flying deep under the surface leaves a black mask in every frame, also when its
// velocity lies in a plane of the globe's symmetry, where the copies of one vertex (the seam,
// the poles) are as much ahead of the centre as behind it, up to rounding.
struct DeepCase {
    const char* what;
    double x, z, depth; // where it starts, and how far under the surface
    float vx, vy, vz;
};
void PrintTo(const DeepCase& c, std::ostream* os) {
    *os << c.what;
}

class DeepFlight : public CollisionFixture, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(DeepFlight, MaskStaysBlackInEveryFrame) {
    const DeepCase& c = GetParam();
    g_shots.Fire(D3DXVECTOR4(float(c.x), float(GroundHeight(c.x, c.z) - c.depth), float(c.z), 0),
                 D3DXVECTOR4(c.vx, c.vy, c.vz, 0));
    int white = 0, firstFrame = -1;
    for (int frame = 0; frame < 40 && g_shots.IsActive(0); ++frame) {
        Frame();
        Pixels mask;
        ASSERT_TRUE(SceneHarness::Read(g_collisionMaskTexture, &mask));
        int n = 0;
        for (uint32_t p : mask.argb)
            n += !IsBlack(p);
        if (n > 0 && firstFrame < 0) firstFrame = frame;
        white += n;
    }
    EXPECT_EQ(white, 0) << c.what << ", first in frame " << firstFrame;
}

INSTANTIATE_TEST_SUITE_P(
    Shots, DeepFlight,
    ::testing::Values(DeepCase{"in the plane x = 0, as a centre-column click flies", 0.0, -1.6, 1.1,
                               0.0f, -2.0f, -4.58f},
                      DeepCase{"in the plane x = 0, towards the starting camera", 0.0, -1.0, 1.1,
                               0.0f, -2.0f, 4.58f},
                      DeepCase{"level along x, its poles across the velocity", -1.5, 0.3, 0.9, 5.0f,
                               0.0f, 0.0f}),
    [](const auto& info) { return std::to_string(info.index); });

// A shot falling straight through the map leaves its mark around the crossing point, in the
// burn map's layout (the texture coordinates of map.x); the mark stays until a reset.
TEST_F(CollisionFixture, BurnMarkLiesWhereThePathCrossesTheMapAndNeverFades) {
    const double x = 1.1, z = -0.7;
    const V3 crossing = {x, GroundHeight(x, z), z};
    g_shots.Fire(D3DXVECTOR4(float(x), float(crossing.y + 0.6), float(z), 0),
                 D3DXVECTOR4(0, -5.0f, 0, 0));
    for (int i = 0; i < 40; ++i) // 0.64 s: well past the surface
        Frame();
    Pixels burn;
    ASSERT_TRUE(SceneHarness::Read(g_burnMapTexture, &burn));
    double bx, by;
    BurnMapPixel(crossing, &bx, &by);
    int white = 0, stray = 0, grey = 0;
    for (int py = 0; py < 512; ++py) {
        for (int px = 0; px < 512; ++px) {
            const uint32_t p = burn.At(px, py);
            if (IsBlack(p)) continue;
            if (!IsWhite(p)) ++grey;
            ++white;
            // The globe's radius is 0.1: about 5.3 burn-map pixels at this distance.
            if (std::hypot(px - bx, py - by) > 8.0) ++stray;
        }
    }
    EXPECT_GT(white, 40);
    EXPECT_EQ(stray, 0) << "marks away from the crossing at (" << bx << ", " << by << ")";
    EXPECT_EQ(grey, 0) << "a mark is white for good, never partly";
    EXPECT_TRUE(IsWhite(burn.At(int(std::lround(bx)), int(std::lround(by)))));

    // The scorch map spreads it; nothing fades while no shot flies.
    Pixels scorch;
    ASSERT_TRUE(SceneHarness::Read(g_scorchMapTexture, &scorch));
    EXPECT_FALSE(IsBlack(scorch.At(int(std::lround(bx)), int(std::lround(by)))));
    for (int i = 0; i < 30; ++i)
        Frame();
    Pixels later;
    ASSERT_TRUE(SceneHarness::Read(g_burnMapTexture, &later));
    EXPECT_EQ(later.argb, burn.argb) << "the burn map changed with no shot flying";

    // The space bar's reset: no marks, no scorch, no flames in that frame.
    g_resetRequested = 1;
    SceneHarness::RenderOneFrame();
    Pixels cleared, scorchCleared, flame;
    ASSERT_TRUE(SceneHarness::Read(g_burnMapTexture, &cleared));
    ASSERT_TRUE(SceneHarness::Read(g_scorchMapTexture, &scorchCleared));
    ASSERT_TRUE(SceneHarness::Read(g_flameTextures[1 - g_pingPong], &flame));
    for (const Pixels* p : {&cleared, &scorchCleared, &flame}) {
        int lit = 0;
        for (uint32_t v : p->argb)
            lit += !IsBlack(v);
        EXPECT_EQ(lit, 0);
    }
}

// A click aims a shot from just below the eye; on the centre column of the starting camera its
// velocity has x exactly 0, a plane of symmetry of the globe. Every mark it leaves lies on ground
// that the globe's path passes within the globe's radius of, and the crossings found by a ray
// cast along the path are marked.
struct ClickCase {
    int x, y; // the cursor, in client pixels
};
void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << "click at (" << c.x << ", " << c.y << ")";
}

class ClickMark : public CollisionFixture, public ::testing::WithParamInterface<ClickCase> {
  protected:
    void TearDown() override {
        OrbitAround(g_orbitDistance, g_orbitYaw, g_orbitPitch, D3DXVECTOR4(0, 0.5f, 0, 0));
        g_shots.ResetAll();
    }
};

TEST_P(ClickMark, MarksLieOnlyWhereThePathCrossesTheMap) {
    const ClickCase& c = GetParam();
    OrbitAround(5.0f, 0.0f, 0.31415927f, D3DXVECTOR4(0, 0.5f, 0, 0)); // the starting camera
    HandleInput(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(c.x, c.y));
    HandleInput(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
    ASSERT_NE(g_shots.IsActive(0), 0);
    const D3DXVECTOR4 p = *g_shots.Position(0), v = *g_shots.Velocity(0);
    if (c.x == 256) {
        ASSERT_EQ(v.x, 0.0f) << "the centre column's shot flies in the plane x = 0";
    }
    const V3 start = {p.x, p.y, p.z}, dir = {v.x, v.y, v.z};
    // Until it leaves its box, or lies 2 under the lowest ground: a globe that deep must leave
    // no mark, and one that tears does so long before.
    for (int i = 0; i < 400 && g_shots.IsActive(0) && g_shots.Position(0)->y > -2.0f; ++i)
        Frame();
    ASSERT_TRUE(g_shots.IsActive(0) == 0 || g_shots.Position(0)->y <= -2.0f)
        << "the shot is still above the ground";

    // Where the path crosses the surface, walking on from one crossing to the next.
    std::vector<V3> crossings;
    for (double t0 = 0;;) {
        const V3 from = Along(start, dir, t0);
        const double t = HitMap(tris, from, dir);
        if (t < 0) break;
        crossings.push_back(Along(from, dir, t));
        t0 += t + 1e-4;
    }
    ASSERT_FALSE(crossings.empty()) << "the click at (" << c.x << ", " << c.y << ") misses the map";

    Pixels burn;
    ASSERT_TRUE(SceneHarness::Read(g_burnMapTexture, &burn));
    const double speed = std::sqrt(Dot(dir, dir));
    int lit = 0, stray = 0;
    std::string where;
    for (int ty = 0; ty < 512; ++ty) {
        for (int tx = 0; tx < 512; ++tx) {
            if (IsBlack(burn.At(tx, ty))) continue;
            ++lit;
            // The ground this texel stands for: the under-map ray through it.
            const V3 o = {0, -10, 0};
            const V3 d = {(tx / 512.0 - 0.5) * 2 * kTan, 1.0, (0.5 - ty / 512.0) * 2 * kTan};
            const double t = HitMap(tris, o, d);
            const V3 ground = Along(o, d, t);
            // Its distance from the path; a texel and the globe's facets add a little.
            const double off =
                std::sqrt(Dot(Cross(ground - start, dir), Cross(ground - start, dir))) / speed;
            if (t < 0 || off > 0.1 + 0.05) {
                if (stray++ == 0)
                    where = "(" + std::to_string(tx) + ", " + std::to_string(ty) + "), " +
                            std::to_string(off) + " from the path";
            }
        }
    }
    EXPECT_EQ(stray, 0) << "of " << lit << " marked texels, first at " << where;
    for (const V3& x : crossings) {
        double bx, by;
        BurnMapPixel(x, &bx, &by);
        bool marked = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                marked = marked ||
                         IsWhite(burn.At(int(std::lround(bx)) + dx, int(std::lround(by)) + dy));
        EXPECT_TRUE(marked) << "no mark at the crossing (" << x.x << ", " << x.y << ", " << x.z
                            << "), texel (" << bx << ", " << by << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Clicks, ClickMark,
                         ::testing::Values(ClickCase{256, 300}, ClickCase{256, 386},
                                           ClickCase{256, 450}, ClickCase{200, 386}),
                         [](const auto& info) {
                             return std::to_string(info.param.x) + "_" +
                                    std::to_string(info.param.y);
                         });

} // namespace
