/*
 * Pins down how a shot moves, when it leaves its box and how its slot becomes free again, first on
 * a single Shot and then on the slots of a ShotList. Each test fires with a chosen position and
 * velocity, advances time by a number of milliseconds and reads the state back. Update's result
 * carries the outcome: 0 while flying, 1 on the update that leaves the box, -1 for a free slot. No
 * device is involved, so these tests run without the scene harness.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/Shots.h"

namespace {

// Every ordered comparison with NaN is false. A box check that only asked whether a coordinate is
// past a bound would keep such a shot flying, while the NaN cases below expect it to leave.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct BoxCase {
    const char* what;
    D3DXVECTOR4 position; // fired with zero velocity, so the update leaves it where it is
    int expected;         // Shot::Update: 0 still inside, 1 left the box
};

class ShotBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ShotBoxTest, BoundsAreInclusive) {
    const BoxCase& c = GetParam();
    Shot shot;
    ASSERT_EQ(shot.Fire(c.position, D3DXVECTOR4(0, 0, 0, 0)), 0);
    EXPECT_EQ(shot.Update(16), c.expected) << c.what;
    // Leaving must free the slot within the same update, not one frame later.
    EXPECT_EQ(shot.IsActive() != 0, c.expected == 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Box, ShotBoxTest,
    ::testing::Values(BoxCase{"x at 10 stays", {10.0f, 0, 0, 0}, 0},
                      BoxCase{"x past 10 leaves", {10.0001f, 0, 0, 0}, 1},
                      BoxCase{"x at -10 stays", {-10.0f, 0, 0, 0}, 0},
                      BoxCase{"x below -10 leaves", {-10.0001f, 0, 0, 0}, 1},
                      BoxCase{"y at -5 stays", {0, -5.0f, 0, 0}, 0},
                      BoxCase{"y below -5 leaves", {0, -5.0001f, 0, 0}, 1},
                      BoxCase{"y at 15 stays", {0, 15.0f, 0, 0}, 0},
                      BoxCase{"y past 15 leaves", {0, 15.0001f, 0, 0}, 1},
                      BoxCase{"z at 10 stays", {0, 0, 10.0f, 0}, 0},
                      BoxCase{"z below -10 leaves", {0, 0, -10.0001f, 0}, 1},
                      BoxCase{"NaN x leaves", {kNaN, 0, 0, 0}, 1},
                      BoxCase{"NaN y leaves", {0, kNaN, 0, 0}, 1},
                      BoxCase{"NaN z leaves", {0, 0, kNaN, 0}, 1},
                      BoxCase{"NaN w alone stays (w is set to 0)", {0, 0, 0, kNaN}, 0}));

TEST(Shot, MovesByVelocityTimesElapsedSeconds) {
    Shot shot;
    ASSERT_EQ(shot.Fire(D3DXVECTOR4(9.0f, 1.0f, -2.0f, 0), D3DXVECTOR4(1.0f, -4.0f, 2.0f, 0)), 0);
    EXPECT_EQ(shot.Update(1000), 0);
    EXPECT_FLOAT_EQ(shot.Position()->x, 10.0f); // exactly on the bound: still flying
    EXPECT_FLOAT_EQ(shot.Position()->y, -3.0f);
    EXPECT_FLOAT_EQ(shot.Position()->z, 0.0f);
    // A 500 ms frame moves it by half its velocity.
    Shot half;
    half.Fire(D3DXVECTOR4(0, 0, 0, 0), D3DXVECTOR4(2.0f, 4.0f, -6.0f, 0));
    half.Update(500);
    EXPECT_FLOAT_EQ(half.Position()->x, 1.0f);
    EXPECT_FLOAT_EQ(half.Position()->y, 2.0f);
    EXPECT_FLOAT_EQ(half.Position()->z, -3.0f);
}

TEST(Shot, ZeroElapsedKeepsPositionAndClearsW) {
    Shot shot;
    // Both w values are nonzero so that clearing them can be seen.
    shot.Fire(D3DXVECTOR4(1.5f, 2.5f, -3.5f, 7.0f), D3DXVECTOR4(5.0f, 5.0f, 5.0f, 9.0f));
    EXPECT_EQ(shot.Position()->w, 7.0f); // stored as given until the first update
    EXPECT_EQ(shot.Velocity()->w, 0.0f); // the velocity's w is dropped at once
    EXPECT_EQ(shot.Update(0), 0);
    EXPECT_EQ(shot.Position()->x, 1.5f);
    EXPECT_EQ(shot.Position()->y, 2.5f);
    EXPECT_EQ(shot.Position()->z, -3.5f);
    EXPECT_EQ(shot.Position()->w, 0.0f);
}

TEST(Shot, FreeSlotAndBusySlot) {
    Shot shot;
    EXPECT_EQ(shot.Update(16), -1);
    ASSERT_EQ(shot.Fire(D3DXVECTOR4(1, 2, 3, 0), D3DXVECTOR4(0, 0, 0, 0)), 0);
    // The refused shot differs in position and velocity, so a partial overwrite would show in the
    // checks below.
    EXPECT_EQ(shot.Fire(D3DXVECTOR4(4, 5, 6, 0), D3DXVECTOR4(1, 1, 1, 0)), -1);
    EXPECT_EQ(shot.Position()->x, 1.0f); // the refused fire changed nothing
    EXPECT_EQ(shot.Velocity()->x, 0.0f);
    shot.Reset();
    EXPECT_EQ(shot.IsActive(), 0);
    EXPECT_EQ(shot.Update(16), -1);
}

TEST(Shot, FallingShotPassesThroughTheMapAndLeavesBelowTheBox) {
    Shot shot;
    shot.Fire(D3DXVECTOR4(0, 10.0f, 0, 0), D3DXVECTOR4(0, -5.0f, 0, 0));
    DWORD flown = 0;
    // Each step falls 0.08: after 187 updates y is about -4.96, and update 188 takes it to about
    // -5.04, at 3008 ms. The upper limit of 3016 leaves room for one more step from rounding.
    while (shot.Update(16) == 0) {
        flown += 16;
        ASSERT_LT(flown, 10000u) << "the shot never left the box";
    }
    // The loop body skips the update that returned 1, so its 16 ms are added here.
    flown += 16;
    // 15 units at 5 per second: just over three seconds.
    EXPECT_GT(flown, 3000u);
    EXPECT_LE(flown, 3016u);
    EXPECT_LT(shot.Position()->y, -5.0f);
}

TEST(ShotList, TenFlyAndTheEleventhIsRefused) {
    ShotList list;
    EXPECT_EQ(list.Count(), 10);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(list.Fire(D3DXVECTOR4(float(i), 0, 0, 0), D3DXVECTOR4(0, 0, 0, 0)), 0);
    // The eleventh shot's x is 9 and its velocity 1, so the loop below would notice it in any slot
    // but the last by position, and in every slot by velocity.
    EXPECT_EQ(list.Fire(D3DXVECTOR4(9, 9, 9, 0), D3DXVECTOR4(1, 1, 1, 0)), -1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(list.IsActive(i), 0);
        EXPECT_EQ(list.Position(i)->x, float(i));
        EXPECT_EQ(list.Velocity(i)->x, 0.0f);
    }
}

TEST(ShotList, NextFireTakesTheLowestFreeSlot) {
    ShotList list;
    for (int i = 0; i < 10; ++i) {
        // Slots 3 and 7 are sent out of the box by their first update.
        const float speed = (i == 3 || i == 7) ? 100000.0f : 0.0f;
        // At 100000 units per second, 16 ms carry the shot 1600 units, far past the bound at 10;
        // the others stand still and keep their slots.
        list.Fire(D3DXVECTOR4(0, 0, 0, 0), D3DXVECTOR4(speed, 0, 0, 0));
    }
    list.UpdateAll(16);
    EXPECT_EQ(list.IsActive(3), 0);
    EXPECT_EQ(list.IsActive(7), 0);
    // Slots 3 and 7 are both free now, so this tells the lowest free slot from the most recently
    // freed or the highest one.
    ASSERT_EQ(list.Fire(D3DXVECTOR4(1, 2, 3, 0), D3DXVECTOR4(0, 0, 0, 0)), 0);
    EXPECT_NE(list.IsActive(3), 0);
    EXPECT_EQ(list.Position(3)->y, 2.0f);
    EXPECT_EQ(list.IsActive(7), 0);
    list.ResetAll();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(list.IsActive(i), 0);
}

} // namespace
