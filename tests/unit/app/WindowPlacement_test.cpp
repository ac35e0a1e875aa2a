// Window placement: loading with clamping or the fallback, saving only when normal.
#include <gtest/gtest.h>

#include "app/WindowPlacement.h"

using lpd::PlacementRecord;
using lpd::StoredPlacement;

namespace {
constexpr int M = lpd::PLACEMENT_MISSING;
const PlacementRecord current{0, lpd::SHOW_NORMAL, 10, 10, 500, 610};
} // namespace

TEST(WindowPlacement, AllSixValuesReplaceTheRecordWithTheCornerClamped) {
    struct Case {
        StoredPlacement stored;
        PlacementRecord expected;
    } cases[] = {
        // in range: taken as stored
        {{0, 1, 120, 80, 700, 500}, {0, 1, 120, 80, 700, 500}},
        // x1 2000 on a 1024 screen with 32-pixel icons: 992; right is not changed
        {{0, 1, 2000, 80, 2600, 500}, {0, 1, 992, 80, 2600, 500}},
        // exactly at the limit counts as beyond it
        {{0, 1, 992, 736, 1500, 900}, {0, 1, 992, 736, 1500, 900}},
        {{0, 1, 991, 735, 1500, 900}, {0, 1, 991, 735, 1500, 900}},
        {{0, 1, 100, 5000, 600, 5300}, {0, 1, 100, 736, 600, 5300}},
        // no lower bound
        {{0, 1, -300, -40, 200, 300}, {0, 1, -300, -40, 200, 300}},
        // flags and show state come from the store as well
        {{2, 3, 50, 60, 70, 80}, {2, 3, 50, 60, 70, 80}},
        // -2 is an ordinary value
        {{0, 1, -2, -2, 400, 400}, {0, 1, -2, -2, 400, 400}},
    };
    for (const auto& c : cases) {
        PlacementRecord got = lpd::LoadPlacement(c.stored, current, 1024, 768, 32, 32);
        EXPECT_EQ(got, c.expected) << c.stored[2] << "," << c.stored[3];
    }
}

TEST(WindowPlacement, AnyMissingValueFallsBackToTheAdjustedCurrentPlace) {
    // Each of the six keys missing alone, and a coordinate stored as -1.
    for (int missing = 0; missing < 6; ++missing) {
        StoredPlacement stored = {0, 1, 300, 300, 900, 700};
        stored[std::size_t(missing)] = M;
        PlacementRecord got = lpd::LoadPlacement(stored, current, 1024, 768, 32, 32);
        EXPECT_EQ(got, (PlacementRecord{0, 1, 100, 100, 500, 310})) << lpd::PLACEMENT_KEYS[missing];
    }
}

TEST(WindowPlacement, FallbackRules) {
    StoredPlacement none = {M, M, M, M, M, M};
    struct Case {
        PlacementRecord current, expected;
    } cases[] = {
        {{0, 1, 10, 10, 500, 610}, {0, 1, 100, 100, 500, 310}}, // tall, near the corner
        {{0, 1, 30, 40, 500, 290}, {0, 1, 30, 40, 500, 290}},   // 250 high: unchanged
        {{0, 1, 30, 40, 500, 291}, {0, 1, 30, 40, 500, 166}},   // 251 high: 125 off
        {{0, 1, 19, 20, 300, 200}, {0, 1, 100, 20, 300, 200}},  // only the left edge moves
        {{0, 1, 20, 19, 300, 200}, {0, 1, 20, 100, 300, 200}},  // only the top edge moves
        {{0, 1, -50, -50, 700, 150}, {0, 1, 100, 100, 700, 150}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lpd::LoadPlacement(none, c.current, 1024, 768, 32, 32), c.expected)
            << c.current.left << "," << c.current.top << "," << c.current.bottom;
}

TEST(WindowPlacement, SavedOnlyInTheNormalState) {
    StoredPlacement out = {7, 7, 7, 7, 7, 7};
    EXPECT_TRUE(lpd::PlacementToSave({0, lpd::SHOW_NORMAL, 11, 22, 333, 444}, &out));
    EXPECT_EQ(out, (StoredPlacement{0, 1, 11, 22, 333, 444}));
    for (int state : {lpd::SHOW_HIDDEN, lpd::SHOW_MINIMIZED, lpd::SHOW_MAXIMIZED}) {
        StoredPlacement untouched = {7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(lpd::PlacementToSave({0, state, 11, 22, 333, 444}, &untouched)) << state;
        EXPECT_EQ(untouched, (StoredPlacement{7, 7, 7, 7, 7, 7}));
    }
}

TEST(WindowPlacement, SavedPlacementLoadsBackUnchanged) {
    PlacementRecord normal{0, lpd::SHOW_NORMAL, 140, 90, 900, 560};
    StoredPlacement stored{};
    ASSERT_TRUE(lpd::PlacementToSave(normal, &stored));
    EXPECT_EQ(lpd::LoadPlacement(stored, current, 1920, 1080, 32, 32), normal);
}
