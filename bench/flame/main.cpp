// Measures what the flame animation costs: first frames computed and drawn back to
// back (CPU time per frame), then the real 33 ms host timer for a few seconds (share
// of one core). Run with QT_QPA_PLATFORM=offscreen or under a display.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cstdio>
#include <ctime>

#include "app/CFlameCtrl.h"

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BackToBack(int w, int h, int frames) {
    lpd::CFlameCtrl flame;
    flame.setFixedSize(w, h);
    flame.show();
    flame.Start(1);
    flame.SetFlameHeight(90);
    for (int i = 0; i < 100; ++i)
        flame.Advance(); // warm up to a burning fire

    double t0 = CpuSeconds();
    for (int i = 0; i < frames; ++i)
        flame.Advance();
    double advance = (CpuSeconds() - t0) / frames;

    t0 = CpuSeconds();
    for (int i = 0; i < frames; ++i) {
        flame.Advance();
        flame.Paint(); // synchronous redraw of the control's window
    }
    double both = (CpuSeconds() - t0) / frames;
    std::printf("%4dx%-4d Advance %7.1f us/frame, Advance+Paint %7.1f us/frame -> %.3f %% of one "
                "core at 30 fps\n",
                w, h, advance * 1e6, both * 1e6, both * 30 * 100);
}

void RealTimer(int w, int h, int ms) {
    lpd::CFlameCtrl flame;
    flame.setFixedSize(w, h);
    flame.show();
    lpd::FlameAnimation animation(flame);
    QElapsedTimer wall;
    wall.start();
    double t0 = CpuSeconds();
    animation.Begin();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    animation.End();
    double cpu = CpuSeconds() - t0;
    double seconds = double(wall.elapsed()) / 1000.0;
    std::printf(
        "%4dx%-4d host timer: %ld frames in %.2f s (%.1f fps), CPU %.3f s -> %.3f %% of one core\n",
        w, h, animation.Ticks(), seconds, double(animation.Ticks()) / seconds, cpu,
        cpu / seconds * 100);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    BackToBack(82, 63, 20000);
    BackToBack(300, 80, 5000);
    BackToBack(640, 480, 500);
    RealTimer(82, 63, 5000);
    RealTimer(300, 80, 5000);
    return 0;
}
