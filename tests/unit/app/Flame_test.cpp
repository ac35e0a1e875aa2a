// The flame control: geometry, palette, the frame rules and the host timer.
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

#include "app/CFlameCtrl.h"

using lpd::CFlameCtrl;

namespace {

// Kept in a global so that a test can change the number between frames. The value outlives a test,
// so the tests that install ConstantRand set it before they call Advance.
int constantRand = 0;
int ConstantRand() {
    return constantRand;
}

// Each test gets a fresh control, but the generator state is static in CFlameCtrl and carries over
// from test to test, so a test that depends on it must set it first.
struct FlameFixture : ::testing::Test {
    CFlameCtrl flame;
    void StartAt(int w, int h) {
        flame.resize(w, h);
        flame.Start(1);
    }
    // Copies the pixels as rows[r][x], with row 0 as the base line, so a frame can still be
    // compared after Advance has changed the control.
    std::vector<std::vector<int>> Snapshot() const {
        std::vector<std::vector<int>> rows(std::size_t(flame.Params().height));
        for (int r = 0; r < flame.Params().height; ++r)
            for (int x = 0; x < flame.Params().width; ++x)
                rows[std::size_t(r)].push_back(flame.Pixel(r, x));
        return rows;
    }
};

// Works out independently where the control's generator must stand after a number of steps. The
// unsigned 32-bit arithmetic wraps modulo 2^32, which the recurrence relies on.
uint32_t Lcg(uint32_t s, long steps) {
    while (steps-- > 0)
        s = s * 1664525u + 1013904223u;
    return s;
}

} // namespace

TEST_F(FlameFixture, GeometryOf82By63) {
    StartAt(82, 63);
    EXPECT_EQ(flame.Params().width, 82);
    EXPECT_EQ(flame.Params().height, 63);
    EXPECT_EQ(flame.Params().baseWidth, 54);
    EXPECT_EQ(flame.Margin(), 14);
    EXPECT_EQ(flame.BurnEnd(), 69);
    EXPECT_EQ(flame.Params().flameHeight, 47); // three quarters until the host sets it

    // Let the fire reach the top rows, then cut it to 90 per cent.
    flame.SetFlameHeight(100);
    EXPECT_EQ(flame.Params().flameHeight, 63);
    // A pixel climbs one row per frame and cools at random on the way, so reaching row 60 takes
    // far more than 60 frames.
    for (int i = 0; i < 400; ++i)
        flame.Advance();
    auto hot = [&](int r) {
        for (int x = 0; x < 82; ++x)
            if (flame.Pixel(r, x) > CFlameCtrl::COLD) return true;
        return false;
    };
    // Without heat up here, the check for cold rows after the cut would pass even if the cut
    // cleared nothing.
    ASSERT_TRUE(hot(60)) << "the fire should reach near the top before the cut";
    auto before = Snapshot();
    flame.SetFlameHeight(90);
    EXPECT_EQ(flame.Params().flameHeight, 56);
    auto after = Snapshot();
    // 90 per cent of 63 is 56.7, cut to 56. Rows 57 to 62 must be cold at once, with no Advance in
    // between.
    for (int r = 57; r <= 62; ++r)
        for (int x = 0; x < 82; ++x)
            EXPECT_EQ(after[r][x], CFlameCtrl::COLD) << r << "," << x;
    for (int r = 0; r <= 56; ++r)
        EXPECT_EQ(after[r], before[r]) << "row " << r << " must stay";

    // From now on the rows above the flame never warm up again.
    for (int i = 0; i < 100; ++i)
        flame.Advance();
    for (int r = 57; r <= 62; ++r)
        EXPECT_FALSE(hot(r)) << r;
}

TEST_F(FlameFixture, ColdEndsOfTheBaseLine) {
    StartAt(82, 63);
    flame.SetFlameHeight(90);
    bool burning = false;
    for (int frame = 0; frame < 60; ++frame) {
        flame.Advance();
        for (int x = 0; x <= 14; ++x)
            ASSERT_EQ(flame.Pixel(0, x), CFlameCtrl::COLD) << x;
        for (int x = 68; x <= 81; ++x)
            ASSERT_EQ(flame.Pixel(0, x), CFlameCtrl::COLD) << x;
        // Fuel is random, so one column may be cold in a given frame; it is enough that some
        // column burns in one of the 60 frames.
        for (int x = 15; x <= 67; ++x)
            burning |= flame.Pixel(0, x) > CFlameCtrl::COLD;
    }
    EXPECT_TRUE(burning);
}

TEST_F(FlameFixture, PaletteOfTheThreeStyles) {
    StartAt(82, 63);
    struct Case {
        // Index 48 is the first step above black and index 111, 63 steps later, is full red. Green
        // is full by 175 and blue by 239, which makes yellow and then white.
        int index, r, g, b;
    } red[] = {{239, 255, 255, 255}, {175, 255, 255, 0}, {111, 255, 0, 0}, {48, 3, 0, 0}};
    for (auto c : red) {
        QRgb v = flame.Colour(c.index);
        EXPECT_EQ(qRed(v), c.r) << c.index;
        EXPECT_EQ(qGreen(v), c.g) << c.index;
        EXPECT_EQ(qBlue(v), c.b) << c.index;
    }
    // The mask drops the alpha byte. Heat up to 47 is drawn black, so a pixel can be warmer than
    // cold and still not be visible.
    for (int i = 16; i <= 47; ++i)
        EXPECT_EQ(flame.Colour(i) & 0xFFFFFF, 0u) << i;
    EXPECT_EQ(flame.Bitmap().colorTable().size(), 256);
    EXPECT_EQ(flame.Bitmap().colorTable()[111], flame.Colour(111));

    flame.Start(2); // green fire
    EXPECT_EQ(flame.Colour(111) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(flame.Colour(239) & 0xFFFFFF, 0xFFFFFFu);
    flame.Start(3); // blue fire
    EXPECT_EQ(flame.Colour(111) & 0xFFFFFF, 0x0000FFu);
    flame.Start(7); // anything else is red
    EXPECT_EQ(flame.Colour(111) & 0xFFFFFF, 0xFF0000u);
    // The bitmap holds its own colour table, so a new style must reach it as well as Colour().
    EXPECT_EQ(flame.Bitmap().colorTable()[111], flame.Colour(111));
}

TEST_F(FlameFixture, PaintBeforeStartDrawsNothingAndAfterStartDrawsBottomUp) {
    flame.resize(82, 63);
    QImage target(82, 63, QImage::Format_RGB32);
    target.fill(qRgb(1, 2, 3));
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&target);
        flame.Paint(&p);
        flame.Advance(); // nothing to advance either
    }
    for (int y = 0; y < 63; ++y)
        for (int x = 0; x < 82; ++x)
            ASSERT_EQ(target.pixel(x, y), qRgb(1, 2, 3));
    flame.Paint(); // no window drawing either, and no crash

    flame.Start(1);
    flame.SetFlameHeight(90);
    for (int i = 0; i < 30; ++i)
        flame.Advance();
    {
        QPainter p(&target);
        flame.Paint(&p);
    }
    // Row 0 (the base line) is the bottom line of the picture.
    for (int x = 0; x < 82; ++x) {
        // Picture line y shows row 62 - y. The alpha bits are added because an RGB32 image reports
        // its pixels as opaque.
        EXPECT_EQ(target.pixel(x, 62), flame.Colour(flame.Pixel(0, x)) | 0xFF000000u) << x;
        EXPECT_EQ(target.pixel(x, 0), flame.Colour(flame.Pixel(62, x)) | 0xFF000000u) << x;
    }
}

TEST_F(FlameFixture, WithoutDriftOrCoolingTheFrameRisesOneRow) {
    StartAt(40, 30);
    flame.Params().driftRange = 0;
    flame.Params().coolingRange = 0;
    for (int i = 0; i < 4; ++i)
        flame.Advance();
    auto old = Snapshot();
    flame.Advance();
    auto now = Snapshot();
    // Row 1 rises from this frame's base line, every higher row from last frame's row.
    EXPECT_NE(now[0], old[0]);
    // The new base line is made before row 1 is filled, so both hold the same values.
    EXPECT_EQ(now[1], now[0]);
    for (int r = 2; r <= flame.Params().flameHeight; ++r)
        EXPECT_EQ(now[r], old[r - 1]) << r;
    // Row 2 must take row 1 as it was in the last frame. If it took the new row 1, one base line
    // would fill the whole flame in a single frame.
    EXPECT_NE(now[2], now[1]);
}

TEST_F(FlameFixture, RisingPixelsCoolAndDriftWithinTheirRanges) {
    StartAt(82, 63);
    flame.SetFlameHeight(90);
    for (int i = 0; i < 40; ++i)
        flame.Advance();
    for (int frame = 0; frame < 10; ++frame) {
        auto old = Snapshot();
        flame.Advance();
        auto now = Snapshot();
        // Columns 0 and 81 are left out because the search below reads x - 1 and x + 1.
        for (int r = 1; r <= 56; ++r)
            for (int x = 1; x < 81; ++x) {
                int v = now[r][x];
                ASSERT_GE(v, CFlameCtrl::COLD);
                ASSERT_LE(v, 239);
                // Drift can send two pixels to one place and none to another, and a place that
                // receives none keeps its old value.
                if (v == old[r][x]) continue; // possibly not written this frame
                bool fromBelow = false;
                for (int dx = -1; dx <= 1; ++dx) {
                    // row 1 rises from this frame's base line
                    int src = r == 1 ? now[0][x + dx] : old[r - 1][x + dx];
                    // A pixel loses at most 6 on its way up: a source of 100 allows 94 to 100.
                    fromBelow |= v <= src && v >= std::max(CFlameCtrl::COLD, src - 6);
                }
                ASSERT_TRUE(fromBelow) << "row " << r << " column " << x;
            }
    }
}

TEST_F(FlameFixture, ThreeGeneratorStepsPerFlamePixel) {
    StartAt(82, 63);
    flame.SetFlameHeight(90);
    // Set after Start and SetFlameHeight, so that only the steps of one frame are counted.
    CFlameCtrl::SetGeneratorState(12345);
    flame.Advance();
    // Rows 1 to 56 of 82 pixels take 3 * 82 * 56 = 13776 steps. The exact match also shows that
    // making the base line takes no steps from this generator.
    EXPECT_EQ(CFlameCtrl::GeneratorState(), Lcg(12345, 3L * 82 * 56));
}

TEST_F(FlameFixture, FuelChangeAndHeatCap) {
    StartAt(82, 63);
    flame.SetRandFunction(ConstantRand);
    flame.Params().smoothRadius = 0; // off: the base line is not filtered
    struct Case {
        int rand, before, after;
    } cases[] = {
        {1, 100, 97},   // 1 % 50 + 1 + (20 - 25) = -3
        {1, 17, 16},    // never below 16
        {1, 239, 239},  // already at the cap: stays
        {49, 100, 145}, // 49 % 50 + 1 - 5 = +45
        {49, 200, 239}, // clamped to the cap
        {49, 238, 239},
    };
    // 238 + 45 is 283, which would wrap to 27 in a byte, so the cap has to apply before the sum is
    // stored.
    for (auto c : cases) {
        constantRand = c.rand; // neither value starts a spark (1 in 15)
        // This is a reference to the control's own line: values written here are the fuel for the
        // next Advance, and its result is read back the same way.
        auto& base = flame.BaseLine();
        std::fill(base.begin(), base.end(), uint8_t(16));
        base[30] = uint8_t(c.before);
        base[40] = uint8_t(c.before);
        flame.Advance();
        EXPECT_EQ(base[30], c.after) << "rand " << c.rand << " from " << c.before;
        EXPECT_EQ(base[40], c.after);
        EXPECT_EQ(base[31], c.rand == 1 ? 16 : 16 + 45) << "an unfiltered neighbour";
    }
}

TEST_F(FlameFixture, SmoothingRunsInPlaceLeftToRight) {
    StartAt(82, 63);
    flame.SetRandFunction(ConstantRand);
    constantRand = 1; // fuel -3, no spark
    auto& base = flame.BaseLine();
    std::fill(base.begin(), base.end(), uint8_t(16));
    base[30] = 130;
    flame.Advance();
    // After the fuel step 30 holds 127; each filtered value feeds the next one.
    EXPECT_EQ(base[28], 16);
    // Each value is the mean of three, rounded down: (16 + 16 + 127) / 3 = 53, then (53 + 127 +
    // 16) / 3 = 65, then (65 + 16 + 16) / 3 = 32. With a separate output line, 29, 30 and 31 would
    // each be 53.
    EXPECT_EQ(base[29], 53);
    EXPECT_EQ(base[30], 65);
    EXPECT_EQ(base[31], 32);
    EXPECT_EQ(base[32], 21);
    EXPECT_EQ(base[33], 17);
    EXPECT_EQ(base[34], 16);
}

TEST_F(FlameFixture, SparkSetsFiveHotBytes) {
    StartAt(82, 63);
    flame.SetRandFunction(ConstantRand);
    // With smoothing on, the spark would spread into its neighbours and its edges could not be
    // checked.
    flame.Params().smoothRadius = 0;
    constantRand = 30; // 30 % 15 == 0: spark at 30 % 49 + 14 = 44; fuel +26
    auto& base = flame.BaseLine();
    std::fill(base.begin(), base.end(), uint8_t(16));
    flame.Advance();
    for (int x = 44; x <= 48; ++x)
        EXPECT_EQ(base[x], 239) << x;
    // The bytes on either side get only the fuel step, 30 % 50 + 1 - 5 = 26, which proves the
    // spark is exactly five wide.
    EXPECT_EQ(base[43], 16 + 26);
    EXPECT_EQ(base[49], 16 + 26);
}

TEST_F(FlameFixture, FullHeightOnRowsWithoutSpareBytesStaysInsideTheBuffer) {
    StartAt(84, 40); // rows of exactly 84 bytes: drift spills into neighbouring rows
    // At 100 per cent the flame height equals the number of rows, one more than the last row's
    // index, so the top row is at the limit of what a frame may write.
    flame.SetFlameHeight(100);
    for (int i = 0; i < 200; ++i)
        flame.Advance();
    for (int r = 0; r < 40; ++r)
        for (int x = 0; x < 84; ++x) {
            ASSERT_GE(flame.Pixel(r, x), 16);
            ASSERT_LE(flame.Pixel(r, x), 239);
        }
}

TEST(FlameAnimation, HostStartsRedFireAtNinetyPercentAndTicksNeverPileUp) {
    CFlameCtrl flame;
    flame.resize(82, 63);
    lpd::FlameAnimation animation(flame);
    animation.Begin();
    EXPECT_TRUE(animation.Running());
    EXPECT_EQ(flame.Params().flameHeight, 56);
    EXPECT_EQ(flame.Colour(111) & 0xFFFFFF, 0xFF0000u);

    QEventLoop loop;
    QTimer::singleShot(10 * lpd::FlameAnimation::INTERVAL_MS, &loop, &QEventLoop::quit);
    loop.exec();
    // About ten ticks are due; asking for three leaves room for a slow machine.
    ASSERT_GE(animation.Ticks(), 3);
    bool burning = false;
    for (int x = 0; x < 82; ++x)
        burning |= flame.Pixel(0, x) > 16;
    EXPECT_TRUE(burning);

    // A stall of ten intervals is followed by one tick, not ten.
    long before = animation.Ticks();
    // Sleeping blocks the event loop, so no tick can be delivered until processEvents runs.
    QThread::msleep(10 * lpd::FlameAnimation::INTERVAL_MS);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Two are allowed because a regular tick may fall due just after the late one.
    EXPECT_LE(animation.Ticks() - before, 2);

    animation.End();
    EXPECT_FALSE(animation.Running());
}
