// The main frame and the tray icon: tray pictures and menu, icon mode, caption, bars
// and placement saved on close and restored, the About box and the first-run question.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include "GuiSupport.h"
#include "app/CAboutDlg.h"
#include "app/CFlameCtrl.h"
#include "app/CRunAsIconDlg.h"
#include "ui/CLpdView.h"

using lpdtest::FrameRig;
using lpdtest::RecordingShell;

namespace {

// The scheduler's side of WM_TRAY_STATE: a signal the frame's slot is connected to.
class SchedulerStub : public QObject {
    Q_OBJECT
  signals:
    // Declared with Q_OBJECT inside a .cpp, so the class links only because the .moc file is
    // included at the end of this file. The int carries the same numbers SetTrayState takes: 1 for
    // idle, 2 for busy.
    void trayStateWanted(int state);
};

// Runs several passes because handling one event can post another, as a window state change does.
// It adds no delay of its own, so code that depends on a timer needs a real wait such as qWait.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

} // namespace

// Follows the tray through idle, busy, busy again and idle by counting shell calls. The recorded
// list grows from 1 to 2, stays at 2 for the repeated state, reaches 3 on the return to idle and 4
// when the frame is destroyed.
TEST(Tray, StateFollowsTheSchedulersSignal) {
    FrameRig rig;
    lpd::CMainFrame& frame = rig.Make();
    SchedulerStub scheduler;
    QObject::connect(&scheduler, &SchedulerStub::trayStateWanted, &frame,
                     &lpd::CMainFrame::SetTrayState);

    // Created idle: the icon is added with the tip "Varnix LPD".
    ASSERT_EQ(rig.shell.calls.size(), 1u);
    EXPECT_EQ(rig.shell.calls[0].op, RecordingShell::Add);
    EXPECT_TRUE(rig.shell.calls[0].setTip);
    EXPECT_EQ(rig.shell.calls[0].tip, "Varnix LPD");
    EXPECT_EQ(frame.TrayState(), 1);
    EXPECT_EQ(frame.Tray().ShownResource(), lpd::IDI_TRAY_IDLE);
    EXPECT_EQ(rig.shell.menu, frame.Tray().Menu());

    emit scheduler.trayStateWanted(2);
    ASSERT_EQ(rig.shell.calls.size(), 2u);
    EXPECT_EQ(rig.shell.calls[1].op, RecordingShell::Modify);
    EXPECT_FALSE(rig.shell.calls[1].setTip); // the busy icon has no tip of its own
    // The recorded tip is still the one from the Add call, since a Modify without a tip leaves the
    // earlier text in place.
    EXPECT_EQ(rig.shell.tip, "Varnix LPD");
    EXPECT_EQ(frame.Tray().ShownResource(), lpd::IDI_TRAY_BUSY);
    EXPECT_EQ(frame.TrayState(), 2);

    emit scheduler.trayStateWanted(2); // the current state: no shell call at all
    EXPECT_EQ(rig.shell.calls.size(), 2u);

    emit scheduler.trayStateWanted(1);
    ASSERT_EQ(rig.shell.calls.size(), 3u);
    EXPECT_EQ(rig.shell.calls[2].op, RecordingShell::Modify);
    EXPECT_TRUE(rig.shell.calls[2].setTip);
    EXPECT_EQ(frame.Tray().ShownResource(), lpd::IDI_TRAY_IDLE);

    // The frame's end removes the icon.
    rig.window.reset();
    // The shell belongs to the rig and not to the window, so its calls can still be read here. The
    // frame reference must not be used after the reset.
    ASSERT_EQ(rig.shell.calls.size(), 4u);
    EXPECT_EQ(rig.shell.calls[3].op, RecordingShell::Delete);
}

// A refused Add must leave the tray marked as not shown. The next state change then sends a second
// Add instead of a Modify, which would address an icon the shell does not have.
TEST(Tray, ARefusedIconIsAddedAgainAtTheNextChange) {
    FrameRig rig;
    // Set before Make, because creating the frame already tries to add the icon.
    rig.shell.refuse = true; // the task bar is not there yet
    lpd::CMainFrame& frame = rig.Make();
    EXPECT_FALSE(frame.Tray().Shown());
    rig.shell.refuse = false;
    frame.SetTrayState(2);
    // Two calls: the refused Add made at creation and the one caused by SetTrayState(2).
    ASSERT_EQ(rig.shell.calls.size(), 2u);
    EXPECT_EQ(rig.shell.calls[1].op, RecordingShell::Add);
    EXPECT_TRUE(frame.Tray().Shown());
    EXPECT_EQ(frame.Tray().ShownResource(), lpd::IDI_TRAY_BUSY);
}

TEST(Tray, MenuAndMouseEvents) {
    FrameRig rig;
    lpd::CMainFrame& frame = rig.Make();
    lpd::CTrayIcon& tray = frame.Tray();
    QStringList texts;
    for (QAction* a : tray.Menu()->actions())
        texts << (a->isSeparator() ? "|" : a->text());
    EXPECT_EQ(texts, (QStringList{"&Open", "&About LPD...", "|", "&Exit"}));
    EXPECT_EQ(tray.Menu()->defaultAction(), tray.OpenAction()); // shown in bold
    EXPECT_EQ(tray.OpenAction()->statusTip(), "Open the LPD Window");
    EXPECT_EQ(tray.ExitAction()->statusTip(), "Stop program Varnix LPD");

    // Only this icon's right-button-up and left double click count.
    EXPECT_EQ(tray.HandleIconEvent(155, lpd::TRAY_RBUTTONUP), 0);
    // Here the icon id 154 is the right one but the event is not handled, while the line before
    // has a handled event with the wrong id. Both return 0 and open no menu.
    EXPECT_EQ(tray.HandleIconEvent(154, 513), 0);
    EXPECT_EQ(rig.shell.popUps, 0);

    // Right button: the menu; Escape closes it without any command.
    QSignalSpy commands(&tray, &lpd::CTrayIcon::commandTriggered);
    // A return value of 1 means the event was acted on. The spy is attached before this call so
    // that it would catch a command sent by the menu merely opening or closing.
    EXPECT_EQ(tray.HandleIconEvent(154, lpd::TRAY_RBUTTONUP), 1);
    EXPECT_EQ(rig.shell.popUps, 1);
    ASSERT_TRUE(tray.Menu()->isVisible());
    QTest::keyClick(tray.Menu(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(tray.Menu()->isVisible());
    EXPECT_EQ(commands.count(), 0);

    // A double click on the icon of a hidden frame opens it in its normal state.
    frame.show();
    // Shown once and hidden again, so that the double click has to bring back a window that
    // already existed on screen.
    frame.hide();
    EXPECT_EQ(tray.HandleIconEvent(154, lpd::TRAY_LBUTTONDBLCLK), 1);
    ASSERT_EQ(commands.count(), 1);
    // The double click goes out as the same command as the Open entry of the menu.
    EXPECT_EQ(commands[0][0].toInt(), lpd::ID_TRAY_OPEN);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.isMinimized());
    // Opening the window leaves a request to refresh the title. Reading it clears it, so the
    // second call returns false.
    EXPECT_TRUE(frame.ConsumeTitleRefresh());
    EXPECT_FALSE(frame.ConsumeTitleRefresh()); // taken once

    // About from the tray reaches the About handler.
    int abouts = 0;
    frame.SetAboutHandler([&] { ++abouts; });
    tray.AboutAction()->trigger();
    EXPECT_EQ(abouts, 1);
}

// Hiding needs both icon mode and an available tray. With iconrun 1 and a tray, minimising gives
// SHOW_HIDDEN; if either is absent the window stays SHOW_MINIMIZED. In all three cases Open must
// restore it to SHOW_NORMAL.
TEST(Tray, MinimiseInIconModeHidesAndOpenBringsItBack) {
    struct Case {
        int iconrun;
        bool trayAvailable;
        bool hidden;
    } cases[] = {
        {1, true, true},   // icon mode: gone from the task bar, the tray brings it back
        {0, true, false},  // minimises normally
        {1, false, false}, // no tray: never hide a window nobody could bring back
    };
    for (const auto& c : cases) {
        FrameRig rig;
        rig.settings.iconrun = c.iconrun;
        // The tray's availability and iconrun are both set before Make, so the frame is created
        // under the conditions of this case.
        rig.shell.available = c.trayAvailable;
        lpd::CMainFrame& frame = rig.Make();
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        frame.showMinimized();
        Settle();
        EXPECT_EQ(frame.isHidden(), c.hidden) << c.iconrun << c.trayAvailable;
        EXPECT_EQ(frame.GetPlacement().showCmd, c.hidden ? lpd::SHOW_HIDDEN : lpd::SHOW_MINIMIZED);
        // Triggers the action directly instead of clicking an icon, so the same step also works in
        // the case without a tray.
        frame.Tray().OpenAction()->trigger();
        Settle();
        EXPECT_TRUE(frame.isVisible());
        EXPECT_FALSE(frame.isMinimized());
        EXPECT_EQ(frame.GetPlacement().showCmd, lpd::SHOW_NORMAL);
        // Without a tray the status bar shows the idle/busy picture instead.
        EXPECT_EQ(frame.findChild<QWidget*>("trayIndicator")->isVisible(), !c.trayAvailable);
    }
}

// With a tray the frame stays hidden at the start. Without one it must be visible even though
// iconrun is 1, or the user would have no way to reach the program.
TEST(Tray, IconModeStartsWithOnlyTheTrayIcon) {
    for (bool available : {true, false}) {
        FrameRig rig;
        rig.settings.iconrun = 1;
        rig.shell.available = available;
        lpd::CMainFrame& frame = rig.Make();
        frame.ApplyLoadedSettings();
        frame.ShowAtStart();
        EXPECT_EQ(frame.isVisible(), !available) << available;
        // Only the frame ends the program: closing the About box opened from the
        // tray while the frame is hidden must not.
        EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    }
}

// A new frame starts as offline. The caption then follows each UpdateTitle call in both
// directions, with the program name kept after the state.
TEST(MainFrame, CaptionFollowsTheDocumentTitle) {
    FrameRig rig;
    lpd::CMainFrame& frame = rig.Make();
    EXPECT_EQ(frame.windowTitle(), "Offline - Varnix LPD");
    rig.doc.UpdateTitle(true);
    EXPECT_EQ(frame.windowTitle(), "Online - Varnix LPD");
    rig.doc.UpdateTitle(false);
    EXPECT_EQ(frame.windowTitle(), "Offline - Varnix LPD");
}

// Both ids must lead to one save request and a closed window. The frame is shown first, so that
// its being invisible afterwards is the result of the command.
TEST(MainFrame, ExitFromTrayOrMenuSavesAndCloses) {
    for (int id : {lpd::ID_TRAY_EXIT, lpd::ID_APP_EXIT}) {
        FrameRig rig;
        lpd::CMainFrame& frame = rig.Make();
        frame.show();
        QSignalSpy saved(&frame, &lpd::CMainFrame::saveSettingsRequested);
        ASSERT_TRUE(frame.OnCommand(id));
        ASSERT_EQ(saved.count(), 1) << id;
        EXPECT_FALSE(frame.isVisible());
    }
}

// Reads the screen size and the large icon size of the current style before each test, since the
// clamping limit is computed from them. The 32 is only a starting value that SetUp replaces.
struct Placement : ::testing::Test {
    QSize screen;
    int icon = 32;
    void SetUp() override {
        screen = QGuiApplication::primaryScreen()->size();
        icon = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    }
};

// Carries a placement from one frame to another through the plain record, without a settings
// store. The first frame writes into first.frame, and the second starts from a copy of it.
TEST_F(Placement, BarsAndPlacementSavedOnCloseAndRestored) {
    FrameRig first;
    lpd::CMainFrame& a = first.Make();
    a.ApplyLoadedSettings(); // nothing stored: the fallback
    a.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a));
    a.setGeometry(150, 120, 600, 300);
    Settle();
    a.findChild<QAction*>("ID_VIEW_STATUS_BAR")->trigger();
    EXPECT_TRUE(a.statusBar()->isHidden());
    // The record already holds the new value here, before the window is closed. The tool bar's
    // field must be unaffected.
    EXPECT_EQ(first.frame.status_bar, 0);
    EXPECT_EQ(first.frame.knap_bar, 1);
    QSignalSpy saved(&a, &lpd::CMainFrame::saveSettingsRequested);
    a.close();
    ASSERT_EQ(saved.count(), 1);
    // True tells the receiver that the window was in its normal state, so its rectangle is worth
    // storing. Compare the test below that closes it maximised, hidden or minimised.
    EXPECT_TRUE(saved[0][0].toBool());
    lpd::PlacementRecord closed = a.GetPlacement();
    // The corner is compared with what the frame reports, not with 150 and 120, while the size
    // must match exactly. x2 and y2 are edges, not a width and height, so 600 and 300 come from
    // subtraction.
    EXPECT_EQ(first.frame.x1, closed.left);
    EXPECT_EQ(first.frame.y1, closed.top);
    EXPECT_EQ(first.frame.x2 - first.frame.x1, 600);
    EXPECT_EQ(first.frame.y2 - first.frame.y1, 300);
    EXPECT_EQ(first.frame.showCmd, 1);

    FrameRig second;
    second.frame = first.frame;
    lpd::CMainFrame& b = second.Make();
    b.ApplyLoadedSettings();
    EXPECT_TRUE(b.statusBar()->isHidden());
    EXPECT_FALSE(b.findChild<QAction*>("ID_VIEW_STATUS_BAR")->isChecked());
    EXPECT_FALSE(b.ToolBar()->isHidden());
    EXPECT_TRUE(b.findChild<QAction*>("ID_VIEW_TOOLBAR")->isChecked());
    EXPECT_EQ(b.geometry(), QRect(first.frame.x1, first.frame.y1, 600, 300));
    // Showing the bar again stores 1 at the next close.
    b.findChild<QAction*>("ID_VIEW_STATUS_BAR")->trigger();
    EXPECT_FALSE(b.statusBar()->isHidden());
    EXPECT_EQ(second.frame.status_bar, 1);
}

TEST_F(Placement, TheRealStoreKeepsWhatTheFrameSaved) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // QSettings on Linux takes the user's settings folder from this variable, so it is set before
    // the store is created.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    lpd::SettingsStore store(QStringLiteral("lpdguitest"));
    {
        FrameRig rig;
        // Loaded before Make, so the frame is built on the stored values.
        store.LoadSettings(rig.settings, rig.frame);
        lpd::CMainFrame& frame = rig.Make();
        // The lambda holds references to the rig and the store, so both must live as long as the
        // frame can emit. The frame fills the rig's record; this connection is what gets it
        // written out.
        QObject::connect(&frame, &lpd::CMainFrame::saveSettingsRequested,
                         [&](bool normal) { store.SaveSettings(rig.settings, rig.frame, normal); });
        frame.ApplyLoadedSettings();
        frame.show();
        frame.setGeometry(210, 160, 640, 360);
        frame.findChild<QAction*>("ID_VIEW_TOOLBAR")->trigger();
        Settle();
        frame.close();
    }
    FrameRig next;
    // Reads into a fresh rig after the first one has gone out of scope, so these values can only
    // have come through the store.
    store.LoadSettings(next.settings, next.frame);
    EXPECT_EQ(next.frame.knap_bar, 0);
    EXPECT_EQ(next.frame.status_bar, 1);
    EXPECT_TRUE(next.frame.HasPlacement());
    lpd::CMainFrame& frame = next.Make();
    frame.ApplyLoadedSettings();
    EXPECT_TRUE(frame.ToolBar()->isHidden());
    EXPECT_EQ(frame.geometry().size(), QSize(640, 360));
    EXPECT_EQ(frame.geometry().topLeft(), QPoint(next.frame.x1, next.frame.y1));
    qunsetenv("XDG_CONFIG_HOME");
}

// The left edge may go no further right than the screen width less one large icon. On a screen
// 1920 wide with 32-pixel icons, a stored 2920 becomes 1888.
TEST_F(Placement, StoredCornerIsClampedToTheScreen) {
    FrameRig rig;
    rig.frame = {};
    rig.frame.flags = 0;
    rig.frame.showCmd = 1;
    rig.frame.x1 = screen.width() + 1000;
    rig.frame.y1 = -300; // no lower bound
    rig.frame.x2 = screen.width() + 1600;
    rig.frame.y2 = 100;
    lpd::CMainFrame& frame = rig.Make();
    frame.ApplyLoadedSettings();
    lpd::PlacementRecord p = frame.GetPlacement();
    EXPECT_EQ(p.left, screen.width() - icon);
    EXPECT_EQ(p.top, -300);
    EXPECT_EQ(p.bottom, 100); // right and bottom are not changed
}

// A -1 in one coordinate discards the whole stored rectangle, even though the other three are
// usable here. The fallback moves the corner to 100, 100 and works from the window's current
// geometry.
TEST_F(Placement, MissingOrMinusOneFallsBackAndInvertedRectanglesStayUsable) {
    FrameRig rig;
    rig.frame = {};
    rig.frame.flags = 0;
    rig.frame.showCmd = 1;
    rig.frame.x1 = 300;
    rig.frame.y1 = -1; // a window one pixel above the screen counts as missing
    rig.frame.x2 = 900;
    rig.frame.y2 = 700;
    lpd::CMainFrame& frame = rig.Make();
    frame.setGeometry(10, 10, 490, 600); // rectangle 10, 10, 500, 610
    frame.ApplyLoadedSettings();
    // The right edge stays at 500, which gives a width of 400. The bottom goes from 610 to 310,
    // which gives a height of 210.
    EXPECT_EQ(frame.geometry(), QRect(100, 100, 400, 210)); // 100, 100, 500, 310

    FrameRig tiny;
    lpd::CMainFrame& small = tiny.Make();
    // The old edges are right 305 and bottom 65, so a corner at 100, 100 would turn the rectangle
    // upside down. The checks below ask just for a positive size, not for exact numbers.
    small.setGeometry(5, 5, 300, 60); // top moves to 100, below the old bottom
    small.ApplyLoadedSettings();
    EXPECT_EQ(small.geometry().topLeft(), QPoint(100, 100));
    EXPECT_GT(small.geometry().height(), 0);
    EXPECT_GT(small.geometry().width(), 0);
}

// In these three states the geometry is not the one the user chose for the normal window. The save
// request must carry false and the rectangle loaded at the start, 50, 60 to 650, 460, must
// survive.
TEST_F(Placement, MaximisedHiddenOrMinimisedAtCloseKeepsTheStoredPlacement) {
    for (int how = 0; how < 3; ++how) {
        FrameRig rig;
        rig.frame.flags = 0, rig.frame.showCmd = 1, rig.frame.x1 = 50, rig.frame.y1 = 60;
        rig.frame.x2 = 650, rig.frame.y2 = 460;
        lpd::CMainFrame& frame = rig.Make();
        frame.ApplyLoadedSettings();
        frame.show();
        if (how == 0)
            frame.showMaximized();
        else if (how == 1)
            frame.hide(); // icon mode: only the tray icon
        else
            frame.showMinimized(); // Exit from the tray while minimised
        // Lets the state change take effect before closing, because close decides from the state
        // the window is in at that moment.
        Settle();
        QSignalSpy saved(&frame, &lpd::CMainFrame::saveSettingsRequested);
        frame.close();
        ASSERT_EQ(saved.count(), 1);
        EXPECT_FALSE(saved[0][0].toBool()) << how;
        EXPECT_EQ(rig.frame.x1, 50);
        EXPECT_EQ(rig.frame.y2, 460);
    }
}

TEST(AboutBox, ShowsNameVersionLogoAndABurningFlame) {
    lpd::CAboutDlg dlg;
    dlg.SetVersionText("Version 1.0");
    EXPECT_EQ(dlg.windowTitle(), "About Varnix W32 LPD");
    auto* version = dlg.findChild<QLineEdit*>("version");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->isReadOnly());
    EXPECT_EQ(version->text(), "Version 1.0");
    EXPECT_NE(dlg.findChild<QWidget*>("logo"), nullptr);
    EXPECT_FALSE(dlg.Animation().Running()); // inert until the box opens

    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_TRUE(dlg.Animation().Running());
    // The cast drops the fraction: a flame widget 55 pixels high gives 49.5 and so 49.
    EXPECT_EQ(dlg.Flame().Params().flameHeight, int(0.9 * dlg.Flame().height()));
    // Waits for forty intervals but asks for more than five ticks, which leaves room for timers
    // that run late on a busy machine.
    QTest::qWait(40 * lpd::FlameAnimation::INTERVAL_MS);
    EXPECT_GT(dlg.Animation().Ticks(), 5);
    QImage picture = dlg.Flame().grab().toImage();
    // High red with low blue matches both red and yellow, but not white or grey, where blue is as
    // high as red.
    int fiery =
        lpdtest::CountPixels(picture, [](QColor c) { return c.red() > 200 && c.blue() < 120; });
    EXPECT_GT(fiery, 50) << "the flame should be drawn in reds and yellows";

    auto* ok = dlg.findChild<QPushButton*>("okButton");
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.Animation().Running()); // the timer ends with the window
}

// Runs the question once for each way to answer it. Closing the box counts as choosing the window,
// so it also gives 0.
TEST(RunAsIcon, AnswerSetsIconrun) {
    struct Case {
        const char* button; // null: the box is closed
        int iconrun;
    } cases[] = {{"iconButton", 1}, {"windowButton", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        lpd::Settings settings;
        settings.iconrun = c.iconrun ? 0 : 1; // the answer must change it
        // Queued before AskRunAsIcon because that call blocks in the box's own event loop. The
        // timer fires inside that loop, when the box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<lpd::CRunAsIconDlg*>(QApplication::activeModalWidget());
            // A failed ASSERT here leaves only the lambda, not the test, but it does keep the
            // lines below from using a null pointer.
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->windowTitle(), "Run as an icon?");
            if (c.button)
                dlg->findChild<QPushButton*>(c.button)->click();
            else
                dlg->reject();
        });
        // The answer must arrive both as the return value and in the settings object.
        EXPECT_EQ(lpd::AskRunAsIcon(settings, nullptr), c.iconrun);
        EXPECT_EQ(settings.iconrun, c.iconrun);
    }
}

#include "MainFrame_test.moc"
