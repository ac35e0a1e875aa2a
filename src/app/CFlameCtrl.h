// The flame animation of the About box and the installer's welcome page: a small
// fire simulation on an 8-bit indexed picture with a 224-colour palette.
//
// The picture is kept as a bottom-up indexed bitmap: pixel row 0 is the bottom row
// (the base line, the fire's fuel) and every row takes a multiple of four bytes.
// Each frame, the rows above the base line copy the row below them with random
// cooling and sideways drift; the base line gains random heat and is smoothed.
#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QObject>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <vector>

class QFrame;
class QPainter;

namespace lpd {

class CFlameCtrl : public QWidget {
    Q_OBJECT
  public:
    static constexpr int COLD = 16; // the coldest pixel value (drawn black)
    static constexpr int PALETTE_SIZE = 256;

    explicit CFlameCtrl(QWidget* parent = nullptr);
    ~CFlameCtrl() override;

    // Builds the palette for the style (1 red, 2 green, 3 blue; others red) and the
    // surfaces for the control's current size. Calling it again rebuilds everything.
    void Start(int style);
    // Sets the computed flame rows to percent of the height and clears the rows above.
    void SetFlameHeight(int percent);
    // Computes the next frame into the bitmap.
    void Advance();
    // Copies the picture into the painter at (0, 0); without one, redraws the control
    // at once. Draws nothing before Start.
    void Paint(QPainter* painter = nullptr);

    // The run-time library's generator (std::rand) by default; tests may replace it.
    using RandFunction = int (*)();
    void SetRandFunction(RandFunction f) { rand_ = f ? f : DefaultRand; }
    // The control's own generator, shared by every instance.
    static uint32_t GeneratorState();
    static void SetGeneratorState(uint32_t state);

    // The simulation's fields, with their values after construction. width and
    // height are set by Start; baseWidth and flameHeight are fixed by Start when 0.
    struct Fields {
        int width = 0;          // client width in pixels
        int height = 0;         // client height in pixels
        int coolingRange = 6;   // a rising pixel loses a random 0..coolingRange of heat
        int sparkSetting = 385; // a spark starts with chance 1 in (400 - sparkSetting)
        int heatCap = 223;      // the hottest value is heatCap + 16 = 239
        int heatBias = 20;      // fixed part of the base line's heat change per frame
        int baseWidth = 0;      // width of the burning part; 0: two thirds of the width
        int smoothRadius = 1;   // radius of the base line's box filter; 0: off
        int driftRange = 1;     // largest sideways step; also the width of the cold ends
        int heatJitter = 50;    // random part of the base line's heat change: 1..heatJitter
        int flameHeight = 0;    // rows computed above the base line; 0: three quarters
    };
    Fields& Params() { return f; }
    const Fields& Params() const { return f; }

    // The first column of the burning part and the first column after it.
    int Margin() const { return (f.width - f.baseWidth) / 2; }
    int BurnEnd() const { return f.baseWidth + Margin() + 1; }

    // The base line (empty before Start); tests and hosts may preset it.
    std::vector<uint8_t>& BaseLine() { return baseLine; }
    // Pixel value at row r (0 = bottom) and column x; -1 outside the picture.
    int Pixel(int r, int x) const;
    // Palette entry as 0xAARRGGBB (entries 0..255); the bitmap's colour table.
    QRgb Colour(int index) const { return colours[index]; }
    bool HasPalette() const { return hasPalette; }
    const QImage& Bitmap() const { return bitmap; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static int DefaultRand();
    void BuildPalette(int style);
    void CreateSurfaces();
    void Release();
    // Address of pixel (r, x) in the bottom-up bitmap, as a flat offset from row 0.
    uint8_t* RowPointer(int r) { return bitmap.bits() + qsizetype(f.height - 1 - r) * stride; }
    void StoreFlat(int64_t offset, uint8_t value);

    Fields f;
    std::vector<uint8_t> baseLine;
    QVector<QRgb> colours;
    bool hasPalette = false;
    QImage bitmap; // Format_Indexed8, colour table = colours
    qsizetype stride = 0;
    RandFunction rand_ = DefaultRand;
};

// The hosts' side of the animation: Start with style 1, flame height 90 per cent, then
// a 33 ms timer whose every tick advances and paints one frame. The timer is a single
// repeating Qt timer: a slow frame delays the next tick but never queues more, so ticks
// never pile up behind slow drawing.
class FlameAnimation : public QObject {
    Q_OBJECT
  public:
    static constexpr int TIMER_ID = 1105;  // the hosts' timer number
    static constexpr int INTERVAL_MS = 33; // about 30 frames a second

    explicit FlameAnimation(CFlameCtrl& flame, QObject* parent = nullptr);
    void Begin();
    void End();
    bool Running() const { return timer_.isActive(); }
    long Ticks() const { return ticks_; }

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    CFlameCtrl& flame_;
    QBasicTimer timer_;
    long ticks_ = 0;
};

// Makes `frame` the sunken box that holds a flame: a one-pixel panel drawn one pixel
// inside the frame's edges, and a pixel between the panel and the flame. At a fractional
// screen scale (125 %) a line on a widget's last pixel column falls outside what is
// painted of the widget, and a line next to the flame shares a screen pixel with it that
// the flame paints over: either cut the box's sides off.
void FrameFlame(QFrame& frame);

} // namespace lpd
