// Block coverage against a plain per-pixel evaluation of the edges in 64 bits: the masks of
// every block, and the row ranges, which must hold every covered block and never grow wider
// than the blocks each edge alone allows.
#include "coverage.h"
#include "setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using bwd3d::TriSetup;

bool Inside(const TriSetup& t, int64_t x, int64_t y) {
    for (int e = 0; e < 3; ++e)
        if (t.ea[e] * x + t.eb[e] * y + t.ec[e] < 0) return false;
    return true;
}

uint32_t ReferenceCoverage(const TriSetup& t, int bx, int by) {
    uint32_t mask = 0;
    for (int ly = 0; ly < 4; ++ly)
        for (int lx = 0; lx < 4; ++lx)
            if (Inside(t, bx + lx, by + ly)) mask |= 1u << (ly * 4 + lx);
    return mask;
}

uint32_t ReferenceRect(int bx, int by, int x0, int x1, int y0, int y1) {
    uint32_t mask = 0;
    for (int ly = 0; ly < 4; ++ly)
        for (int lx = 0; lx < 4; ++lx)
            if (bx + lx >= x0 && bx + lx <= x1 && by + ly >= y0 && by + ly <= y1)
                mask |= 1u << (ly * 4 + lx);
    return mask;
}

// Whether the block's best lane for each edge, taken alone, is inside that edge.
bool EachEdgeAllows(const TriSetup& t, int bx, int by) {
    for (int e = 0; e < 3; ++e) {
        int64_t best = INT64_MIN;
        for (int ly = 0; ly < 4; ++ly)
            for (int lx = 0; lx < 4; ++lx)
                best = std::max(best, t.ea[e] * (bx + lx) + t.eb[e] * (by + ly) + t.ec[e]);
        if (best < 0) return false;
    }
    return true;
}

struct Vertex {
    float x, y;
};

// The triangle as the device sets it up, or false when set-up drops it.
bool SetUpTriangle(Vertex a, Vertex b, Vertex c, bwd3d::RasterRect clip, TriSetup* t) {
    bwd3d::ScreenVertex v[3] = {};
    const Vertex p[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        v[i].x = p[i].x;
        v[i].y = p[i].y;
        v[i].q = 1.f;
    }
    bwd3d::SetupParams params{clip, D3DCULL_NONE, 0, 0};
    return bwd3d::SetupTriangle(v[0], v[1], v[2], params, t, nullptr);
}

// Checks every block of the triangle's box, for the rows [ry0, ry1] of a band.
void CheckTriangle(const TriSetup& t, int ry0, int ry1, int* covered) {
    for (int by = ry0 & ~3; by <= ry1; by += 4) {
        const int x0 = t.minX & ~3, x1 = t.maxX;
        int rx0 = x0, rx1 = x1;
        bwd3d::RowBlocks(t, by, &rx0, &rx1);
        ASSERT_EQ(rx0 % 4, 0) << by;
        ASSERT_GE(rx0, x0) << by;
        ASSERT_LE(rx1, x1) << by;
        if (x1 - x0 >= 12) {
            // Wide rows are narrowed to exactly the blocks that each edge allows on its own.
            int first = INT32_MAX, last = INT32_MIN;
            for (int bx = x0; bx <= x1; bx += 4)
                if (EachEdgeAllows(t, bx, by)) {
                    first = std::min(first, bx);
                    last = bx;
                }
            if (first == INT32_MAX) {
                EXPECT_LT(rx1, rx0) << "row " << by;
            } else {
                EXPECT_EQ(rx0, first) << "row " << by;
                EXPECT_EQ(std::min(rx1, x1) & ~3, last) << "row " << by;
            }
        }
        // The same with the blocks covered whole: exactly those of a wide row, and no block
        // that is not.
        int wx0 = x0, wx1 = x1, in0 = 0, in1 = 0;
        bwd3d::RowBlocks(t, by, &wx0, &wx1, &in0, &in1);
        EXPECT_EQ(wx0, rx0) << "row " << by;
        EXPECT_EQ(wx1, rx1) << "row " << by;
        for (int bx = x0; bx <= x1; bx += 4) {
            const bool whole = ReferenceCoverage(t, bx, by) == 0xffff;
            const bool inside = in0 <= in1 && bx >= in0 && bx <= in1;
            if (x1 - x0 >= bwd3d::kWholeBlocksFrom)
                ASSERT_EQ(inside, whole) << bx << "," << by;
            else
                ASSERT_FALSE(inside) << bx << "," << by;
            ASSERT_EQ(bwd3d::BlockMask(t, bx, by, ry0, ry1, in0, in1),
                      ReferenceCoverage(t, bx, by) &
                          ReferenceRect(bx, by, t.minX, t.maxX, ry0, ry1))
                << "with whole blocks, " << bx << "," << by;
        }
        // The row walk gives BlockMask's masks, over the narrowed row and over the whole one.
        for (const bool narrowed : {true, false}) {
            int fx0 = x0, fx1 = x1, fin0 = 0, fin1 = -4;
            if (narrowed) bwd3d::WalkedRow(t, by, &fx0, &fx1, &fin0, &fin1);
            std::vector<uint32_t> walked(size_t((x1 - x0) / 4 + 1), 0u);
            int last = INT32_MIN;
            bwd3d::RowWalker(t).Row(by, fx0, fx1, ry0, ry1, fin0, fin1, [&](int bx, uint32_t mask) {
                ASSERT_GT(bx, last);
                ASSERT_NE(mask, 0u);
                last = bx;
                walked[size_t((bx - x0) / 4)] = mask;
            });
            for (int bx = x0; bx <= x1; bx += 4)
                ASSERT_EQ(walked[size_t((bx - x0) / 4)], bwd3d::BlockMask(t, bx, by, ry0, ry1))
                    << (narrowed ? "narrowed " : "whole ") << bx << "," << by;
        }
        for (int bx = x0 - 4; bx <= x1 + 4; bx += 4) {
            const uint32_t cover = ReferenceCoverage(t, bx, by);
            ASSERT_EQ(bwd3d::Coverage(t, bx, by), cover) << bx << "," << by;
            const uint32_t want = cover & ReferenceRect(bx, by, t.minX, t.maxX, ry0, ry1);
            if (bx < x0 || bx > x1) continue;
            ASSERT_EQ(bwd3d::BlockMask(t, bx, by, ry0, ry1), want) << bx << "," << by;
            if (want) {
                ++*covered;
                ASSERT_TRUE(bx >= rx0 && bx <= rx1)
                    << "covered block " << bx << "," << by << " outside " << rx0 << ".." << rx1;
            }
        }
    }
}

// Every band of 16 rows the triangle touches, and a short box as one band.
void CheckBands(const TriSetup& t, int* covered) {
    if (t.maxY - t.minY < 64) CheckTriangle(t, t.minY, t.maxY, covered);
    for (int y = t.minY & ~15; y <= t.maxY; y += 16)
        CheckTriangle(t, std::max(t.minY, y), std::min(t.maxY, y + 15), covered);
}

TEST(D3d8Coverage, RectMaskKeepsTheLanesInsideTheRectangle) {
    for (int x0 = -6; x0 <= 10; ++x0)
        for (int w = 0; w <= 9; ++w)
            for (int y0 : {-5, 0, 1, 2, 3, 4, 7})
                for (int h : {0, 1, 2, 3, 8}) {
                    const int bx = 0, by = 0;
                    ASSERT_EQ(bwd3d::RectMask(bx, by, x0, x0 + w, y0, y0 + h),
                              ReferenceRect(bx, by, x0, x0 + w, y0, y0 + h))
                        << x0 << " " << w << " " << y0 << " " << h;
                }
}

TEST(D3d8Coverage, RandomTrianglesMatchThePerPixelEdges) {
    std::mt19937 rng(20261221);
    const bwd3d::RasterRect clip{0, 0, 640, 480};
    // Sizes from fractions of a pixel (finely tessellated far meshes) to several times the
    // target; positions on a 1/16 grid, or on pixel centres so that edges pass through them.
    const float sizes[] = {0.7f, 3.f, 12.f, 60.f, 300.f, 2500.f};
    int tested = 0, covered = 0;
    for (float size : sizes)
        for (int n = 0; n < (size > 100.f ? 40 : 250); ++n) {
            std::uniform_real_distribution<float> centre(-40.f, 680.f), spread(-size, size);
            const float cx = centre(rng), cy = centre(rng);
            const bool onCentres = n % 3 == 0;
            auto point = [&] {
                float x = cx + spread(rng), y = cy + spread(rng);
                if (onCentres) return Vertex{std::round(x), std::round(y)};
                return Vertex{std::round(x * 16) / 16, std::round(y * 16) / 16};
            };
            TriSetup t;
            if (!SetUpTriangle(point(), point(), point(), clip, &t)) continue;
            ++tested;
            CheckBands(t, &covered);
            if (HasFatalFailure()) return;
        }
    EXPECT_GT(tested, 400);
    EXPECT_GT(covered, 10000);
}

TEST(D3d8Coverage, AdversarialTrianglesMatchThePerPixelEdges) {
    const float m = bwd3d::kMaxScreenCoord;
    struct Case {
        const char* name;
        Vertex a, b, c;
        bwd3d::RasterRect clip;
    };
    const bwd3d::RasterRect screen{0, 0, 640, 480}, wide{0, 0, 1024, 1024};
    const Case cases[] = {
        // Edge values across the box far beyond 32 bits.
        {"huge, all corners far off", {-m, -m}, {m, -m}, {0, m}, wide},
        {"huge, one edge through the target", {-m, -m}, {m, 700.5f}, {-m, m}, wide},
        {"huge, steep edge", {300.25f, -m}, {301.f, m}, {-m, m}, wide},
        {"huge thin sliver", {-m, -m}, {m, m}, {m, m - 1.f / 16}, wide},
        {"far vertex, box clipped to the viewport",
         {-m, 10.f},
         {620.f, 0.f},
         {630.f, 470.f},
         screen},
        // Thin and nearly degenerate.
        {"horizontal sliver", {0.f, 10.5f}, {639.f, 10.5625f}, {639.f, 10.5f}, screen},
        {"vertical sliver", {33.f, 0.f}, {33.0625f, 479.f}, {33.f, 479.f}, screen},
        {"diagonal sliver", {0.f, 0.f}, {479.f, 479.f}, {479.0625f, 479.f}, screen},
        {"area of one sixteenth squared", {5.f, 5.f}, {5.0625f, 5.f}, {5.f, 5.0625f}, screen},
        // Edges through pixel centres: the top-left rule decides.
        {"flat top on a row of centres", {2.f, 3.f}, {30.f, 3.f}, {16.f, 29.f}, screen},
        {"flat bottom on a row of centres", {2.f, 29.f}, {16.f, 3.f}, {30.f, 29.f}, screen},
        {"vertical left and right on centres", {4.f, 4.f}, {4.f, 40.f}, {40.f, 4.f}, screen},
        {"diagonal through centres", {0.f, 0.f}, {64.f, 64.f}, {0.f, 64.f}, screen},
        {"other diagonal through centres", {64.f, 0.f}, {0.f, 64.f}, {64.f, 64.f}, screen},
        // At and across the viewport's edges.
        {"covers the whole viewport", {-700.f, -700.f}, {2000.f, 0.f}, {0.f, 2000.f}, screen},
        {"covers a viewport whose top is off the block grid",
         {-20.f, -20.f},
         {300.f, 0.f},
         {0.f, 300.f},
         {4, 2, 124, 93}},
        {"right and bottom edges", {600.f, 400.f}, {700.f, 500.f}, {600.f, 500.f}, screen},
        {"left of the viewport", {-30.f, 10.f}, {2.5f, 12.f}, {-30.f, 90.f}, screen},
    };
    int covered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool flip : {false, true}) {
            TriSetup t;
            const bool kept = flip ? SetUpTriangle(c.a, c.c, c.b, c.clip, &t)
                                   : SetUpTriangle(c.a, c.b, c.c, c.clip, &t);
            if (!kept) continue;
            CheckBands(t, &covered);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(covered, 1000);
}

// A triangle set up by hand with edges of the largest slope the fixed point allows, checked at
// blocks far from the triangle where the 64-bit values dwarf 32 bits.
TEST(D3d8Coverage, FarBlocksOfSteepEdgesStayOutside) {
    TriSetup t;
    ASSERT_TRUE(SetUpTriangle({-16000.f, -16000.f}, {16000.f, -15999.f}, {-16000.f, 16000.f},
                              {0, 0, 2048, 2048}, &t));
    for (int by : {-16384, -8000, 0, 8000, 16380})
        for (int bx : {-16384, -8000, 0, 8000, 16380})
            ASSERT_EQ(bwd3d::Coverage(t, bx, by), ReferenceCoverage(t, bx, by)) << bx << "," << by;
}

} // namespace
