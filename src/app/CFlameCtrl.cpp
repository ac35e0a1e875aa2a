// The flame animation control.
#include "app/CFlameCtrl.h"

#include <QFrame>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cstdlib>

namespace lpd {

namespace {

constexpr int HOT = 239; // the hottest pixel value (drawn white)

// The control's own quick generator (Numerical Recipes' LCG), shared by all instances.
uint32_t generatorState = 0x2545F491u;

inline uint32_t Step() {
    generatorState = generatorState * 1664525u + 1013904223u;
    return generatorState;
}

// Modulo that yields 0 for a modulus below 1, so odd field values cannot divide by 0.
inline int SafeMod(int value, int modulus) {
    return modulus > 0 ? value % modulus : 0;
}

// Colours of the entries no flame pixel uses (0..15 and 240..255): the 16 VGA colours.
constexpr QRgb fixedColours[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

} // namespace

CFlameCtrl::CFlameCtrl(QWidget* parent) : QWidget(parent) {}

CFlameCtrl::~CFlameCtrl() {
    Release();
}

int CFlameCtrl::DefaultRand() {
    return std::rand();
}

uint32_t CFlameCtrl::GeneratorState() {
    return generatorState;
}
void CFlameCtrl::SetGeneratorState(uint32_t state) {
    generatorState = state;
}

QSize CFlameCtrl::sizeHint() const {
    return {82, 63};
}

void CFlameCtrl::Release() {
    bitmap = QImage();
    stride = 0;
    baseLine.clear();
    baseLine.shrink_to_fit();
}

void CFlameCtrl::Start(int style) {
    BuildPalette(style);
    CreateSurfaces();
    // A true-colour display realises no palettes, so there is nothing to announce.
}

void CFlameCtrl::BuildPalette(int style) {
    colours.resize(PALETTE_SIZE);
    for (int i = 0; i < 16; ++i) {
        colours[i] = fixedColours[i];
        colours[240 + i] = fixedColours[i];
    }
    int red = 767, green = 511, blue = 255; // style 1 and any other: a red fire
    if (style == 2) {
        green = 767, red = 511, blue = 255;
    } else if (style == 3) {
        blue = 767, green = 511, red = 255;
    }
    auto channel = [](int start, int k) { return std::clamp(start - 4 * k, 0, 255); };
    for (int k = 0; k <= 223; ++k)
        colours[HOT - k] = qRgb(channel(red, k), channel(green, k), channel(blue, k));
    hasPalette = true;
    if (!bitmap.isNull()) bitmap.setColorTable(colours);
}

void CFlameCtrl::CreateSurfaces() {
    Release();
    f.width = width();
    f.height = height();
    if (f.flameHeight == 0) f.flameHeight = int(f.height * 0.75);
    if (f.baseWidth == 0) f.baseWidth = (2 * f.width) / 3;
    if (f.width <= 0 || f.height <= 0) return;
    baseLine.assign(std::size_t(f.width), COLD);
    // QImage lays rows out top-down, each a multiple of four bytes like a device-
    // independent bitmap; row r of the bottom-up picture is image line height-1-r.
    bitmap = QImage(f.width, f.height, QImage::Format_Indexed8);
    bitmap.setColorTable(colours);
    stride = bitmap.bytesPerLine();
    std::fill_n(bitmap.bits(), bitmap.sizeInBytes(), uint8_t(COLD));
}

void CFlameCtrl::SetFlameHeight(int percent) {
    if (!hasPalette || bitmap.isNull()) return;
    f.flameHeight = int(percent * 0.01 * f.height);
    for (int r = std::max(f.flameHeight + 1, 0); r < f.height; ++r)
        std::fill_n(RowPointer(r), f.width, uint8_t(COLD));
}

int CFlameCtrl::Pixel(int r, int x) const {
    if (bitmap.isNull() || r < 0 || r >= f.height || x < 0 || x >= f.width) return -1;
    return bitmap.constBits()[qsizetype(f.height - 1 - r) * stride + x];
}

// A drifting pixel that leaves its row lands where the flat bottom-up buffer puts it:
// in the row's spare bytes or on the edge pixel of the neighbouring row. Offsets
// outside the whole buffer are dropped.
void CFlameCtrl::StoreFlat(int64_t offset, uint8_t value) {
    if (offset < 0 || offset >= int64_t(stride) * f.height) return;
    int r = int(offset / stride);
    int x = int(offset % stride);
    RowPointer(r)[x] = value;
}

void CFlameCtrl::Advance() {
    if (f.width <= 0 || f.height <= 0 || bitmap.isNull()) return;
    const int width = f.width;
    const int margin = Margin();
    const int burnEnd = BurnEnd();
    const int lastBurning = std::min(burnEnd, width); // fuel columns stay inside the line
    const int firstBurning = std::max(margin, 0);

    // Cold ends of the burning part, then the base line becomes the bottom row.
    for (int x = 0; x < width; ++x)
        if (x < margin + f.driftRange || x >= burnEnd - f.driftRange)
            baseLine[std::size_t(x)] = COLD;
    std::copy(baseLine.begin(), baseLine.end(), RowPointer(0));

    // Rising heat, top row first, so every row is computed from last frame's row below.
    const int driftMod = f.driftRange + 1;
    const int coolMod = f.coolingRange + 1;
    const int top = std::min(f.flameHeight, f.height - 1);
    for (int r = top; r >= 1; --r) {
        const uint8_t* below = RowPointer(r - 1);
        uint8_t* row = RowPointer(r);
        const bool leftToRight = (rand_() & 1) == 0;
        for (int i = 0; i < width; ++i) {
            const int x = leftToRight ? i : width - 1 - i;
            const uint32_t g1 = Step(), g2 = Step(), g3 = Step();
            const int d = SafeMod(int(g1 >> 5), driftMod);
            const int c = SafeMod(int(g2 >> 5), coolMod);
            const int target = (g3 & 32) ? x + d : x - d;
            const int v = below[x] - c;
            const uint8_t out = uint8_t(v > COLD ? v : COLD);
            if (target >= 0 && target < width)
                row[target] = out;
            else
                StoreFlat(int64_t(r) * stride + target, out);
        }
    }

    // Spark: five hottest base line bytes somewhere in the burning part.
    if (SafeMod(rand_(), 400 - f.sparkSetting) == 0 && 400 - f.sparkSetting > 0 &&
        f.baseWidth > 5) {
        const int start = rand_() % (f.baseWidth - 5) + margin;
        for (int x = start; x < start + 5; ++x)
            if (x >= 0 && x < width) baseLine[std::size_t(x)] = HOT;
    }

    // Fuel: random heat gain (or small loss) per column of the burning part.
    const int capValue = f.heatCap + 16;
    for (int x = firstBurning; x < lastBurning; ++x) {
        uint8_t& b = baseLine[std::size_t(x)];
        if (b < capValue) {
            const int v =
                b + (SafeMod(rand_(), f.heatJitter) + 1) + (f.heatBias - f.heatJitter / 2);
            b = uint8_t(std::clamp(v, COLD, std::min(capValue, HOT)));
        } else {
            b = uint8_t(std::clamp(capValue, COLD, HOT));
        }
    }

    // Box filter over the burning part, in place, left to right.
    const int s = f.smoothRadius;
    if (s > 0) {
        const int from = std::max(margin + s, s);
        const int to = std::min(burnEnd - s - 1, width - 1 - s);
        for (int x = from; x <= to; ++x) {
            int sum = 0;
            for (int k = x - s; k <= x + s; ++k)
                sum += baseLine[std::size_t(k)];
            baseLine[std::size_t(x)] = uint8_t(sum / (2 * s + 1));
        }
    }
}

void CFlameCtrl::Paint(QPainter* painter) {
    if (!hasPalette || bitmap.isNull() || f.width == 0 || f.height == 0) return;
    if (painter)
        painter->drawImage(0, 0, bitmap);
    else
        repaint(0, 0, f.width, f.height);
}

void CFlameCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Paint(&p);
}

FlameAnimation::FlameAnimation(CFlameCtrl& flame, QObject* parent)
    : QObject(parent), flame_(flame) {}

void FlameAnimation::Begin() {
    flame_.Start(1);
    flame_.SetFlameHeight(90);
    timer_.start(INTERVAL_MS, Qt::PreciseTimer, this);
}

void FlameAnimation::End() {
    timer_.stop();
}

void FlameAnimation::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    ++ticks_;
    flame_.Advance();
    flame_.Paint();
}

void FrameFlame(QFrame& frame) {
    frame.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame.setLineWidth(1);
    // The contents margins hold the panel's line and the pixel outside it (the panel is
    // drawn around the contents, so it lies one pixel inside the frame's edges); the
    // layout keeps a pixel between the line and the flame, so that the two never share
    // a screen pixel, which the flame would paint over.
    frame.setContentsMargins(2, 2, 2, 2);
    if (frame.layout()) frame.layout()->setContentsMargins(1, 1, 1, 1);
}

} // namespace lpd
