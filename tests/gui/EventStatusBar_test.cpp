// Event lines in the window: the main frame's status bar shows each one, also when the
// line is written on another thread; a line after the window is gone goes nowhere.
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

#include "GuiSupport.h"
#include "app/StatusBarEventSink.h"
#include "os/EventLog.h"

using lpdtest::FrameRig;

namespace {

TEST(EventStatusBar, TheFramesStatusBarShowsEachEventLine) {
    FrameRig rig;
    lpd::CMainFrame& frame = rig.Make();
    frame.show();
    lpd::StatusBarEventSink sink;
    lpd::EventLog log(&sink);
    log.QueueFound("early"); // before the frame is given: dropped
    sink.SetStatusBar(frame.statusBar());
    EXPECT_TRUE(frame.statusBar()->currentMessage().isEmpty());

    log.JobHeld({"lp", 12, "pc1", "joe"}, "printer not found: office");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return frame.statusBar()->currentMessage() ==
                   "job 12 of queue lp from host pc1 (user joe) held: printer not found: office";
        },
        2000))
        << frame.statusBar()->currentMessage().toStdString();

    // From the print thread: shown on the window's thread. Names are shown as UTF-8.
    std::thread printer([&] {
        log.JobPrinted({"lp", 12, "pc1", "j\xc3\xb8rgen"}, "office", 2, 100, 0.5);
    });
    printer.join();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return frame.statusBar()->currentMessage() ==
                   QString::fromUtf8(
                       "job 12 of queue lp from host pc1 (user j\xc3\xb8rgen) printed on "
                       "office: 2 pages, 100 bytes in 0.5 s");
        },
        2000))
        << frame.statusBar()->currentMessage().toStdString();

    rig.window.reset();
    log.QueueRemoved("lp"); // the bar is gone: nothing happens
    QCoreApplication::processEvents();
}

} // namespace
