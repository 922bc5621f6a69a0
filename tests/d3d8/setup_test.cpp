// Triangle set-up against a plain copy of the set-up as it was first written, kept here as the
// reference: every triangle it keeps or drops, its edges, box and planes must come out the same
// bit for bit, over random and awkward triangles, every cull mode, flat varyings, with and
// without perspective. Also the four-at-a-time outcodes and projection against the one-vertex
// forms.
#include "clip.h"
#include "setup.h"
#include "vertex_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using bwd3d::RasterRect;
using bwd3d::ScreenVertex;
using bwd3d::SetupParams;
using bwd3d::TriSetup;

namespace reference {

bool Snap(const ScreenVertex* const v[3], int32_t X[3], int32_t Y[3]) {
    for (int i = 0; i < 3; ++i) {
        float x = v[i]->x, y = v[i]->y;
        if (!(std::fabs(x) <= bwd3d::kMaxScreenCoord) || !(std::fabs(y) <= bwd3d::kMaxScreenCoord))
            return false;
        X[i] = int32_t(std::lrint(x * 16.f));
        Y[i] = int32_t(std::lrint(y * 16.f));
    }
    return true;
}

void Plane(double a0, double a1, double a2, double x1, double y1, double x2, double y2, double inv,
           float* base, float* d) {
    double d1 = a1 - a0, d2 = a2 - a0;
    d[0] = float((d1 * y2 + d2 * -y1) * inv);
    d[1] = float((d1 * -x2 + d2 * x1) * inv);
    *base = float(a0);
}

bool SetupTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const SetupParams& params, TriSetup* out, float* planes) {
    const ScreenVertex* v[3] = {&a, &b, &c};
    int32_t X[3], Y[3];
    if (!Snap(v, X, Y)) return false;
    int64_t area = int64_t(X[1] - X[0]) * (Y[2] - Y[0]) - int64_t(X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return false;
    if (params.cull == D3DCULL_CCW && area < 0) return false;
    if (params.cull == D3DCULL_CW && area > 0) return false;
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }
    const double invD = 1.0 / (double(area) * (1.0 / 256));
    int32_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    int32_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    int32_t px0 = std::max((minX + 15) >> 4, int32_t(params.clip.x0));
    int32_t px1 = std::min(maxX >> 4, int32_t(params.clip.x1 - 1));
    int32_t py0 = std::max((minY + 15) >> 4, int32_t(params.clip.y0));
    int32_t py1 = std::min(maxY >> 4, int32_t(params.clip.y1 - 1));
    if (px0 > px1 || py0 > py1) return false;
    out->minX = px0;
    out->maxX = px1;
    out->minY = py0;
    out->maxY = py1;
    for (int e = 0; e < 3; ++e) {
        int i = e, j = e == 2 ? 0 : e + 1;
        int32_t dx = X[j] - X[i], dy = Y[j] - Y[i];
        int64_t A = -dy, B = dx;
        int64_t C = -(A * X[i] + B * Y[i]);
        bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        out->ea[e] = A * 16;
        out->eb[e] = B * 16;
        out->ec[e] = C - (topLeft ? 0 : 1);
    }
    if ((px1 - px0) <= 1 && (py1 - py0) <= 1) {
        bool any = false;
        for (int32_t y = py0; y <= py1 && !any; ++y)
            for (int32_t x = px0; x <= px1 && !any; ++x) {
                bool inside = true;
                for (int e = 0; e < 3; ++e)
                    inside &= out->ea[e] * x + out->eb[e] * y + out->ec[e] >= 0;
                any = inside;
            }
        if (!any) return false;
    }
    double x0 = double(X[0]) / 16, y0 = double(Y[0]) / 16;
    double x1 = double(X[1]) / 16 - x0, y1 = double(Y[1]) / 16 - y0;
    double x2 = double(X[2]) / 16 - x0, y2 = double(Y[2]) / 16 - y0;
    out->x0 = float(x0);
    out->y0 = float(y0);
    float d[2];
    Plane(v[0]->z, v[1]->z, v[2]->z, x1, y1, x2, y2, invD, &out->z0, d);
    out->zdx = d[0];
    out->zdy = d[1];
    out->perspective = !(v[0]->q == v[1]->q && v[0]->q == v[2]->q);
    if (out->perspective) {
        Plane(v[0]->q, v[1]->q, v[2]->q, x1, y1, x2, y2, invD, &out->q0, d);
        out->qdx = d[0];
        out->qdy = d[1];
    } else {
        out->q0 = 1.f;
        out->qdx = out->qdy = 0.f;
    }
    const int n = params.varyings;
    const float* v0 = v[0]->var;
    const float* v1 = v[1]->var;
    const float* v2 = v[2]->var;
    const uint64_t flat = params.flatMask;
    if (out->perspective) {
        for (int k = 0; k < n; ++k) {
            float* p = planes + 3 * k;
            if (flat & (uint64_t(1) << k)) {
                float value = a.var[k];
                p[0] = value * out->q0;
                p[1] = value * out->qdx;
                p[2] = value * out->qdy;
                continue;
            }
            Plane(v0[k], v1[k], v2[k], x1, y1, x2, y2, invD, &p[0], &p[1]);
        }
    } else {
        float firstQ = a.q;
        double s = 1.0 / double(v[0]->q);
        for (int k = 0; k < n; ++k) {
            float* p = planes + 3 * k;
            if (flat & (uint64_t(1) << k)) {
                p[0] = a.var[k] / firstQ;
                p[1] = p[2] = 0.f;
                continue;
            }
            Plane(v0[k] * s, v1[k] * s, v2[k] * s, x1, y1, x2, y2, invD, &p[0], &p[1]);
        }
    }
    return true;
}

} // namespace reference

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Everything set-up writes for a kept triangle, as words, so that a difference names its field.
std::vector<int64_t> Fields(const TriSetup& t) {
    std::vector<int64_t> f;
    for (int e = 0; e < 3; ++e)
        f.insert(f.end(), {t.ea[e], t.eb[e], t.ec[e]});
    f.insert(f.end(),
             {t.minX, t.minY, t.maxX, t.maxY, Bits(t.x0), Bits(t.y0), Bits(t.zdx), Bits(t.zdy),
              Bits(t.z0), Bits(t.qdx), Bits(t.qdy), Bits(t.q0), int64_t(t.perspective)});
    return f;
}

// Guard floats after the planes: set-up must write exactly 3 per varying.
constexpr int kGuard = 16;
constexpr uint32_t kGuardBits = 0x7fc0dead;

struct Outcome {
    bool kept;
    std::vector<int64_t> fields;
    std::vector<uint32_t> planes; // 3 per varying, then the guard
};

template <class F> Outcome Run(F setup, const ScreenVertex v[3], const SetupParams& params) {
    Outcome o;
    TriSetup t;
    std::memset(&t, 0, sizeof t);
    std::vector<float> planes(size_t(3 * params.varyings + kGuard));
    for (float& p : planes)
        std::memcpy(&p, &kGuardBits, 4);
    o.kept = setup(v[0], v[1], v[2], params, &t, planes.data());
    if (o.kept) o.fields = Fields(t);
    for (size_t i = 0; i < planes.size(); ++i) {
        // What follows a dropped triangle's planes is never read; only the guard must hold.
        if (!o.kept && i < size_t(3 * params.varyings)) continue;
        o.planes.push_back(Bits(planes[i]));
    }
    return o;
}

// Compares one triangle, and says which one when they differ.
void Compare(const ScreenVertex v[3], const SetupParams& params, int* kept) {
    Outcome want = Run(reference::SetupTriangle, v, params);
    Outcome got = Run(bwd3d::SetupTriangle, v, params);
    *kept += want.kept;
    ASSERT_EQ(want.kept, got.kept)
        << "(" << v[0].x << "," << v[0].y << ") (" << v[1].x << "," << v[1].y << ") (" << v[2].x
        << "," << v[2].y << ") cull " << params.cull;
    ASSERT_EQ(want.fields, got.fields);
    ASSERT_EQ(want.planes, got.planes)
        << "varyings " << params.varyings << " flat " << params.flatMask;
}

class SetupCompare : public ::testing::Test {
  protected:
    std::mt19937_64 rng{20261221};

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // A coordinate: mostly in and around a 640 by 480 target, sometimes on exact sixteenths
    // or halves of a sixteenth (where rounding ties), sometimes at or past the fixed point's
    // reach.
    float Coord(float centre, float spread) {
        switch (Int(0, 9)) {
        case 0:
            return float(Int(-64 * 16, 700 * 16)) / 16.f;
        case 1:
            return (float(Int(-64 * 16, 700 * 16)) + 0.5f) / 16.f;
        case 2: {
            const float edge[] = {bwd3d::kMaxScreenCoord,
                                  -bwd3d::kMaxScreenCoord,
                                  std::nextafter(bwd3d::kMaxScreenCoord, 1e9f),
                                  1e30f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -0.f};
            return Int(0, 7) == 0 ? edge[Int(0, 6)] : Uniform(-20000.f, 20000.f);
        }
        default:
            return centre + Uniform(-spread, spread);
        }
    }

    void Vertices(ScreenVertex v[3], bool perspective, int varyings) {
        // Tiny triangles (far, finely tessellated meshes) down to huge ones.
        const float spreads[] = {0.3f, 1.f, 2.f, 4.f, 30.f, 300.f};
        float spread = spreads[Int(0, 5)];
        float cx = Uniform(-20.f, 660.f), cy = Uniform(-20.f, 500.f);
        float sharedQ = Uniform(0.01f, 4.f);
        for (int i = 0; i < 3; ++i) {
            std::memset(&v[i], 0, sizeof v[i]);
            v[i].x = Coord(cx, spread);
            v[i].y = Coord(cy, spread);
            v[i].z = Int(0, 20) == 0 ? Uniform(-2.f, 2.f) : Uniform(0.f, 1.f);
            v[i].q = perspective ? Uniform(0.001f, 10.f) : sharedQ;
            for (int k = 0; k < varyings; ++k)
                v[i].var[k] = Int(0, 10) == 0 ? 0.f : Uniform(-100.f, 100.f) * v[i].q;
        }
        // Shared vertices and lines: degenerate and sliver triangles.
        switch (Int(0, 15)) {
        case 0:
            v[2].x = v[0].x, v[2].y = v[0].y;
            break;
        case 1:
            v[2].x = 2 * v[1].x - v[0].x, v[2].y = 2 * v[1].y - v[0].y;
            break;
        case 2:
            v[1].q = v[0].q; // perspective with two equal q
            break;
        default:
            break;
        }
    }

    SetupParams Params(int varyings) {
        SetupParams p;
        const RasterRect rects[] = {{0, 0, 640, 480},
                                    {0, 0, 1, 1},
                                    {100, 50, 103, 52},
                                    {-0, 0, 16384, 16384},
                                    {320, 240, 640, 480}};
        p.clip = rects[Int(0, 4)];
        const DWORD culls[] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
        p.cull = culls[Int(0, 2)];
        p.varyings = varyings;
        p.flatMask = 0;
        if (varyings > 0 && Int(0, 3) == 0) {
            // Flat shading marks colours; a few random bits also stand for any mask given.
            int first = Int(0, varyings - 1);
            for (int k = first; k < std::min(varyings, first + 4); ++k)
                p.flatMask |= uint64_t(1) << k;
            if (Int(0, 1)) p.flatMask = rng() & ((uint64_t(1) << varyings) - 1);
        }
        return p;
    }
};

TEST_F(SetupCompare, RandomTrianglesMatchTheReferenceBitForBit) {
    int kept = 0, total = 0;
    for (int i = 0; i < 200000; ++i) {
        const int varyings = Int(0, 4) == 0 ? Int(0, bwd3d::kMaxVaryings) : Int(0, 8);
        const bool perspective = Int(0, 2) != 0;
        ScreenVertex v[3];
        Vertices(v, perspective, varyings);
        SetupParams p = Params(varyings);
        ++total;
        Compare(v, p, &kept);
        if (HasFatalFailure()) return;
    }
    // The table must exercise both outcomes in earnest, or it proves little.
    EXPECT_GT(kept, total / 10);
    EXPECT_LT(kept, total - total / 10);
}

// Every small triangle around one pixel centre on the sixteenth grid, in both windings: the
// boxes of one to a few pixels where set-up decides coverage itself.
TEST_F(SetupCompare, SmallTrianglesOnTheSnapGridMatch) {
    int kept = 0;
    const SetupParams params[] = {
        {{0, 0, 64, 64}, D3DCULL_NONE, 3, 0},
        {{0, 0, 64, 64}, D3DCULL_CW, 4, 0xf},
        {{0, 0, 64, 64}, D3DCULL_CCW, 1, 0},
    };
    for (int i = 0; i < 60000; ++i) {
        ScreenVertex v[3];
        for (int k = 0; k < 3; ++k) {
            std::memset(&v[k], 0, sizeof v[k]);
            v[k].x = 10.f + float(Int(-40, 40)) / 16.f;
            v[k].y = 10.f + float(Int(-40, 40)) / 16.f;
            v[k].z = Uniform(0.f, 1.f);
            v[k].q = i % 2 ? 1.f : Uniform(0.5f, 2.f);
            for (int j = 0; j < 4; ++j)
                v[k].var[j] = Uniform(0.f, 1.f);
        }
        Compare(v, params[i % 3], &kept);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(kept, 0);
}

// Clip-space vertices on and around every plane (w of either sign, zero or below the smallest
// projected w, x and y on the guard band's edges, NaN and infinities), in runs that do and do
// not fill the last group of four: outcodes and screen vertices as the one-vertex forms give
// them, and screen vertices left alone behind the eye.
TEST(OutcodeAndProject, MatchesTheOneVertexFormsBitForBit) {
    std::mt19937 rng(7);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    D3DVIEWPORT8 v8{8, 4, 640, 480, 0.25f, 0.75f};
    const bwd3d::Viewport vp = bwd3d::MakeViewport(v8);
    const float special[] = {0.f,
                             -0.f,
                             bwd3d::kClipMinW,
                             std::nextafter(bwd3d::kClipMinW, 0.f),
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -1.f,
                             1e-30f};
    uint32_t guardBits = 0;
    for (int round = 0; round < 4000; ++round) {
        const UINT count = UINT(rng() % 14);
        const int varyings = int(rng() % (bwd3d::kMaxVaryings + 1));
        std::vector<bwd3d::ClipVertex> verts(count);
        for (bwd3d::ClipVertex& cv : verts) {
            float w = rng() % 4 == 0 ? special[rng() % 8] : uniform(-2.f, 50.f);
            cv.pos[3] = w;
            for (int c = 0; c < 3; ++c)
                cv.pos[c] = uniform(-1.5f, 1.5f) * w;
            switch (rng() % 6) {
            case 0:
                cv.pos[0] = vp.guardX * w * (rng() % 2 ? 1.f : -1.f);
                break;
            case 1:
                cv.pos[1] = vp.guardY * w * (rng() % 2 ? 1.f : -1.f);
                break;
            case 2:
                cv.pos[2] = rng() % 2 ? w : -0.f;
                break;
            case 3:
                cv.pos[int(rng() % 3)] = special[rng() % 8];
                break;
            default:
                break;
            }
            for (float& f : cv.var)
                f = uniform(-4.f, 4.f);
        }
        // One entry more than the run, which nothing may write.
        const size_t room = count + 1;
        std::vector<uint32_t> wantCodes(room, 0xdeadu), gotCodes(room, 0xdeadu);
        std::vector<bwd3d::ScreenVertex> want(room), got(room);
        std::memset(want.data(), 0x5a, room * sizeof(bwd3d::ScreenVertex));
        std::memset(got.data(), 0x5a, room * sizeof(bwd3d::ScreenVertex));
        for (UINT i = 0; i < count; ++i) {
            wantCodes[i] = bwd3d::Outcode(verts[i].pos, vp);
            if (verts[i].pos[3] > 0.f) bwd3d::Project(verts[i], vp, varyings, &want[i]);
        }
        bwd3d::OutcodeAndProject(verts.data(), count, vp, varyings, gotCodes.data(), got.data());
        for (UINT i = 0; i < count; ++i)
            guardBits |= wantCodes[i];
        ASSERT_EQ(wantCodes, gotCodes) << "round " << round;
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), room * sizeof(bwd3d::ScreenVertex)))
            << "round " << round << ", " << count << " vertices, " << varyings << " varyings";
    }
    // Every plane was crossed somewhere.
    EXPECT_EQ(guardBits, 0x7fu);
}

} // namespace
