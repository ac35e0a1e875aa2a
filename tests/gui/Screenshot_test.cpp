// What the user sees: the main window with jobs, the tray menu, the About box, the
// queue dialogs, the printer definition and translation dialogs and the help window,
// drawn and checked for their pictures. With LPD_SCREENSHOT_DIR set, each picture is
// also saved there as a PNG.
#include <QAbstractButton>
#include <QApplication>
#include <QFontDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <ctime>
#include <gtest/gtest.h>

#include "ControlById.h"
#include "GuiSupport.h"
#include "ModalSupport.h"
#include "QueueRig.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "app/CAboutDlg.h"
#include "print/PrintScheduler.h"
#include "print/PrinterQuestions.h"
#include "ui/CHelpWindow.h"
#include "ui/CLpdView.h"
#include "ui/CPrintTypeDlg.h"
#include "ui/CPrinterDefDlg.h"
#include "ui/CQueueSetupDlg.h"
#include "ui/CServerSettingsDlg.h"
#include "ui/CTranslationDlg.h"

using lpd::JobState;
using lpdtest::CountPixels;
using lpdtest::FrameRig;

namespace {

// Shows windows and dialogs filled with fixed data, waits until they are exposed and a little
// longer for painting, then checks both a picture of them and the live widgets. Pixel counts tell
// whether something was drawn at all, while the geometry helpers look for cut-off text, overlaps,
// uneven gaps and list lines that are too wide. Those helpers measure in dialog coordinates and
// need the dialog laid out and still visible, so they run before it is closed. Saving a picture is
// a side step: with no screenshot path the checks run just the same.
void Save(const QImage& image, const char* name) {
    QString path = lpdtest::ScreenshotPath(QString::fromLatin1(name));
    if (!path.isEmpty()) {
        // A picture that cannot be written fails the test with its path, but the test still goes
        // on to its own checks.
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
}

// Under a real display the screen shows what the window manager composed;
// offscreen the widget draws itself.
QImage Picture(QWidget& w) {
    // grabWindow reads pixels from the screen, so the window has to be exposed and painted before
    // this is called, and something lying over it may end up in the picture. The callers crop the
    // result with widget coordinates, which match image pixels at a device pixel ratio of 1.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return w.screen()->grabWindow(w.winId()).toImage();
    return w.grab().toImage();
}

// Every text of a dialog shows whole: labels and buttons get at least the room they ask
// for, edits hold their text, and every control lies inside the dialog.
void ExpectNothingCutOff(QWidget& dlg) {
    QRect inside = dlg.rect();
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // findChildren also returns the children of windows the dialog owns. Those have another
        // window(), and measuring them against this dialog's rectangle would mean nothing. Hidden
        // controls are left out because their geometry need not have been laid out.
        if (!w->isVisible() || w->window() != &dlg) continue;
        // A widget's own position is relative to its parent, such as a group box, so it is mapped
        // to the dialog before it is compared.
        QRect r(w->mapTo(&dlg, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(r)) << w->objectName().toStdString();
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // The comparison is strict because the frame and margins of an edit take some of its
            // width: text exactly as wide as the edit would already be cut. An empty edit measures
            // 0 and passes.
            EXPECT_LT(e->fontMetrics().horizontalAdvance(e->text()), e->width())
                << e->objectName().toStdString();
        }
    }
}

// Every line of a list fits its width: no tab column runs out of sight.
void ExpectLinesFit(QListWidget& list) {
    QStyleOptionViewItem option;
    // The option takes over the viewport's font and style state, so the delegate's size hint is
    // worked out with the list's own font and not a default one.
    option.initFrom(list.viewport());
    for (int i = 0; i < list.count(); ++i) {
        int want = list.itemDelegate()->sizeHint(option, list.model()->index(i, 0)).width();
        // A fatal check ends only this helper, at the first line that is too wide; the calling
        // test carries on. An empty list passes.
        ASSERT_LE(want, list.viewport()->width()) << i;
    }
}

// Controls in one column of a dialog stand at the style's spacing, not spread apart: no
// gap between two neighbours is more than twice the dialog's layout spacing.
void ExpectEvenSpacing(QWidget& dlg, std::initializer_list<const char*> column) {
    std::vector<int> gaps;
    QWidget* prev = nullptr;
    for (const char* name : column) {
        QWidget* w = dlg.findChild<QWidget*>(name);
        ASSERT_TRUE(w) << name;
        // A gap runs from the bottom of one control to the top of the next: with one at y 10 and
        // 20 high and the next at y 36, it is 36 - 30 = 6. The names have to be given from top to
        // bottom, because a wrong order gives a negative gap, which passes.
        if (prev)
            gaps.push_back(w->mapTo(&dlg, QPoint(0, 0)).y() -
                           (prev->mapTo(&dlg, QPoint(0, 0)).y() + prev->height()));
        prev = w;
    }
    // The limit is built from this value, so it has to be positive. A grid layout, for one,
    // answers -1 when its horizontal and vertical spacing differ. With a spacing of 6, gaps up to
    // 12 pass.
    int spacing = dlg.layout()->spacing();
    ASSERT_GT(spacing, 0);
    for (int g : gaps)
        EXPECT_LE(g, 2 * spacing) << "gaps in the column " << *column.begin() << " " << gaps.size();
}

// Blue has to stand out from red and not be too dark; green is not looked at. White fails since
// 255 is not above 255 + 50, and so does any grey, while (40, 60, 160) passes because 160 is above
// both 90 and 100.
bool Bluish(QColor c) {
    return c.blue() > c.red() + 50 && c.blue() > 100;
}

// Nothing cut off: every button, label and field of the dialog lies inside it, is at
// least as wide as its text needs, and overlaps no other control.
void ExpectLaidOut(QWidget& dlg) {
    // Unlike ExpectNothingCutOff, this gathers the controls first so that they can be compared
    // with one another. The inner edit of a spin box is a QLineEdit as well and is gathered with
    // the rest.
    std::vector<QWidget*> controls;
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
            qobject_cast<QLineEdit*>(w))
            controls.push_back(w);
    }
    // With no controls the loop below would pass without having checked anything.
    ASSERT_FALSE(controls.empty());
    for (QWidget* w : controls) {
        QRect r(w->mapTo(&dlg, QPoint(0, 0)), w->size());
        std::string name = w->objectName().toStdString();
        EXPECT_TRUE(dlg.rect().contains(r)) << name;
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // Buttons are held to their full size hint, which is stricter than the minimum asked
            // of the other controls. The next check also fails a button that has no text, such as
            // one with only a picture.
            EXPECT_GE(w->width(), w->sizeHint().width()) << name;
            EXPECT_GT(b->fontMetrics().horizontalAdvance(b->text()), 0) << name;
        }
        for (QWidget* o : controls) {
            // A control nested in another overlaps it by design, so such pairs are skipped. The
            // remaining pairs are met twice, once from each side, so one overlap is reported under
            // both names.
            if (o == w || o->isAncestorOf(w) || w->isAncestorOf(o)) continue;
            QRect ro(o->mapTo(&dlg, QPoint(0, 0)), o->size());
            EXPECT_FALSE(r.intersects(ro)) << name << " overlaps " << o->objectName().toStdString();
        }
    }
}

} // namespace

TEST(Screenshots, MainWindowWithJobs) {
    // The zone is fixed before any row is made, so that whatever is drawn as local time is the
    // same on every machine. tzset makes the C library take up the new value. The setting stays in
    // force for later tests in the same process.
    setenv("TZ", "UTC", 1);
    tzset();
    FrameRig rig;
    rig.queues.Add("lp", lpd::QueueState::Online);
    rig.queues.Add("as400", lpd::QueueState::Paused);
    rig.AddJob("report.txt", "lp", JobState::Printing, 48213, 3, 2, "jsmith", 1766214309);
    lpd::JobRow* receiving =
        rig.AddJob("-", "lp", JobState::ReceivingPrint, 10240, 1, 1, "", 1766214321);
    // Of 10240 bytes 8192 are still to come, so 2048 have arrived. That is the "2KB - 10KB"
    // expected in the Size column further down.
    receiving->bytesLeft = 8192;
    rig.AddJob("QPRINT", "as400", JobState::Idle, 1025, 1, 1, "QSYSOPR", 1766214000);
    rig.AddJob("invoice.ps", "lp", JobState::Error, 0, 0, 0, "mary", 1766213000);
    rig.jobsInUse = 4;
    // The title is set before the frame exists; the windowTitle check below therefore also shows
    // that a new frame picks up the current title.
    rig.doc.UpdateTitle(true);
    lpd::CMainFrame& frame = rig.Make();
    frame.resize(880, 300); // every column in view at its starting width
    frame.move(40, 40);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QTest::qWait(300);
    QImage shot = Picture(frame);
    Save(shot, "main-window.png");

    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(frame.windowTitle(), "Online - Varnix LPD");
    // Each row starts with the job picture: blue text lines on a white page.
    lpd::CLpdView* view = frame.View();
    // The cell rectangle is in viewport coordinates and is moved to the frame's before cropping.
    // It is then clipped to the picture, because QImage::copy fills whatever lies outside the
    // image with blank pixels.
    for (int r = 0; r < 4; ++r) {
        QRect cell = view->visualRect(view->model()->index(r, 0));
        QRect onShot(view->viewport()->mapTo(&frame, cell.topLeft()), cell.size());
        QImage part = shot.copy(onShot.intersected(shot.rect()));
        EXPECT_GT(CountPixels(part, Bluish), 4) << "row " << r;
    }
    // The tool bar shows its pictures; only About is enabled yet, the others are greyed.
    QRect bar(frame.ToolBar()->mapTo(&frame, QPoint(0, 0)), frame.ToolBar()->size());
    // A greyed picture has nearly equal channels, so it cannot pass: (190, 190, 190) has enough
    // red but far too much green.
    auto red = [](QColor c) { return c.red() > 180 && c.green() < 90; };
    EXPECT_EQ(CountPixels(shot.copy(bar), red), 0) << "Stop All is disabled and drawn grey";
    EXPECT_GT(CountPixels(shot.copy(bar), Bluish), 20) << "the About button";
    // Rows are addressed in the order they were added above. Row 2 is QPRINT: the job itself is
    // Idle, but its queue as400 was added as Paused, and that is what Progress shows.
    EXPECT_EQ(view->model()->index(1, lpd::JobRowModel::Size).data().toString(), "2KB - 10KB");
    EXPECT_EQ(view->model()->index(2, lpd::JobRowModel::Progress).data().toString(), "Paused");
}

TEST(Screenshots, TrayMenu) {
    FrameRig rig;
    lpd::CMainFrame& frame = rig.Make();
    QMenu* menu = frame.Tray().Menu();
    // popup returns at once, where exec would block until the menu closes, so the test can take
    // its picture while the menu is open.
    menu->popup(QPoint(60, 60));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(200);
    QImage shot = Picture(*menu);
    Save(shot, "tray-menu.png");
    ASSERT_FALSE(shot.isNull());
    // Open is the default entry and drawn in bold.
    EXPECT_EQ(menu->defaultAction(), frame.Tray().OpenAction());
    QFont bold = menu->font();
    bold.setBold(true);
    // This is only a lower bound: the entry needs room for the word in the bold font, whatever
    // else the style adds around it.
    EXPECT_GE(menu->actionGeometry(frame.Tray().OpenAction()).width(),
              QFontMetrics(bold).horizontalAdvance("Open"));
    // An open popup takes mouse and keyboard input, so it is hidden before the rig goes away.
    menu->hide();
}

TEST(Screenshots, AboutBox) {
    lpd::CAboutDlg dlg;
    dlg.SetVersionText("Version 1.0");
    dlg.move(80, 80);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(3000); // let the fire burn up to its full height
    QImage shot = Picture(dlg);
    Save(shot, "about-box.png");
    ASSERT_FALSE(shot.isNull());
    QWidget* flame = dlg.findChild<QWidget*>("flame");
    QRect flameRect(flame->mapTo(&dlg, QPoint(0, 0)), flame->size());
    // Strong red with little blue covers reds, oranges and yellows but not white, whose blue is
    // 255. More than one pixel in twenty has to match: in an area of 200 by 100, more than 1000 of
    // the 20000.
    int fiery =
        CountPixels(shot.copy(flameRect), [](QColor c) { return c.red() > 200 && c.blue() < 120; });
    EXPECT_GT(fiery, flameRect.width() * flameRect.height() / 20);
    QWidget* logo = dlg.findChild<QWidget*>("logo");
    QRect logoRect(logo->mapTo(&dlg, QPoint(0, 0)), logo->size());
    EXPECT_GT(CountPixels(shot.copy(logoRect), Bluish), 100);
    dlg.accept();
}

TEST(Screenshots, PrinterDefinition) {
    lpd::test::RecordingSpooler spooler;
    spooler.printers = {"LaserJet_4250_Office", "Printer B", "LPD PDF Output"};
    lpd::test::RecordingPageDeviceFactory devices;
    // Both doubles get the same list, so the printer named in the config exists in each of them.
    devices.printers = spooler.printers;
    devices.SetMetrics("Courier New", 71, {90, 10, 60});
    lpd::QueueConfig config;
    config.printerName = "LaserJet_4250_Office";
    config.topMargin = 70;
    config.bottomMargin = 70;
    config.leftMargin = 100;
    config.fontFace = "Courier New";
    config.fontHeight = -17;
    config.bannerFontFace = "DejaVu Sans";
    config.bannerPage = 1;
    lpd::PrinterQuestions questions;
    lpd::CPrinterDefDlg dlg(config, spooler, devices, questions);
    dlg.move(60, 60);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(300);
    QImage shot = Picture(dlg);
    Save(shot, "printer-definition.png");
    ASSERT_FALSE(shot.isNull());
    ExpectNothingCutOff(dlg);
    // The two columns are checked in separate calls, because a gap measured from the end of one
    // column to the start of the other would say nothing about spacing.
    ExpectEvenSpacing(
        dlg, {"fontNameLabel", "fontNameEdit", "landscapeCheck", "autoLinesCheck", "rasterGroup"});
    ExpectEvenSpacing(
        dlg, {"bannerGroup", "rawModeCheck", "translationCheck", "translationButton", "scsCheck"});
    EXPECT_EQ(lpdtest::ById<QLineEdit>(&dlg, 1073)->text(), "64");
    dlg.reject();
}

TEST(Screenshots, TranslationTable) {
    // The table starts with each byte standing for itself, and two entries are then changed. An
    // entry is a byte count followed by its bytes: 0x0a becomes the two bytes 0d 0a, and 0x41
    // becomes five, which gives the width check a longer line.
    lpd::TranslationTable table = lpd::IdentityTranslation();
    table[0x0a] = {2, {0x0d, 0x0a}};
    table[0x41] = {5, {0x61, 0x62, 0x63, 0x64, 0x65}};
    lpd::CTranslationTableDlg dlg(table);
    dlg.move(60, 60);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* list = lpdtest::ById<QListWidget>(&dlg, 1077);
    // The list has a row for each byte value in order, so row 0x0a is the entry changed above.
    // Scrolling it to the top brings it into the picture.
    list->scrollToItem(list->item(0x0a), QAbstractItemView::PositionAtTop);
    list->setCurrentRow(0x0a);
    QTest::qWait(300);
    QImage shot = Picture(dlg);
    Save(shot, "translation-table.png");
    ASSERT_FALSE(shot.isNull());
    ExpectNothingCutOff(dlg);
    ExpectLinesFit(*list);
    dlg.reject();
}

TEST(Screenshots, SingleByteTranslation) {
    lpd::CByteTranslationDlg dlg({3, {0x0d, 0x0a, 0xe9}});
    dlg.move(60, 60);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(300);
    QImage shot = Picture(dlg);
    Save(shot, "single-byte-translation.png");
    ASSERT_FALSE(shot.isNull());
    ExpectNothingCutOff(dlg);
    for (int id : {1077, 1078, 1080, 1081, 1082})
        ExpectLinesFit(*lpdtest::ById<QListWidget>(&dlg, id));
    dlg.reject();
}

TEST(Screenshots, PrintFontDialog) {
    lpd::test::RecordingSpooler spooler;
    lpd::test::RecordingPageDeviceFactory devices;
    lpd::QueueConfig config;
    config.printerName = "Printer A";
    config.fontFace = "Liberation Mono";
    config.fontHeight = -13;
    lpd::PrinterQuestions questions;
    lpd::CPrinterDefDlg dlg(config, spooler, devices, questions);
    dlg.move(60, 60);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Both are filled inside the callback, because the font dialog is gone by the time the click
    // below returns.
    QImage shot;
    QString title;
    // The callback has to be set up before the click: the click opens a modal dialog and does not
    // return until that closes. The reject at the end of the callback is what lets the test go on.
    lpdtest::WhenModal<QFontDialog>([&](QFontDialog* fd) {
        QTest::qWait(300);
        title = fd->windowTitle();
        shot = Picture(*fd);
        ExpectNothingCutOff(*fd);
        fd->reject();
    });
    QTest::mouseClick(lpdtest::ById<QPushButton>(&dlg, 1065), Qt::LeftButton);
    Save(shot, "print-font.png");
    // The picture is still null if the font dialog did not come up, so this also catches a button
    // that opens nothing.
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(title, "Print Font");
    dlg.reject();
}

TEST(Screenshots, QueueDialogs) {
    lpdtest::QueueRig rig;
    for (const char* q : {"lp", "anyqueue", "as400-invoices", "raw"})
        rig.queues.Add(q, lpd::QueueState::Online);
    lpd::CQueueSetupDlg setup(rig.services);
    // The edit and the list of this dialog share the id 1072; the type asked for decides which of
    // them is found, as with the list below.
    lpdtest::ById<QLineEdit>(&setup, 1072)->setText("as400-invoices");
    setup.move(60, 60);
    setup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    QTest::qWait(200);
    QImage shot = Picture(setup);
    Save(shot, "queue-setup.png");
    ASSERT_FALSE(shot.isNull());
    ExpectLaidOut(setup);
    // The list shows every queue line whole.
    auto* list = lpdtest::ById<QListWidget>(&setup, 1072);
    ASSERT_NE(list, nullptr);
    // Whole lines have to lie inside the viewport, so this fails both when a name is too wide and
    // when the four queues need scrolling.
    for (int i = 0; i < list->count(); ++i)
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(i))));

    lpd::CPrintTypeDlg type;
    type.move(60, 60);
    type.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&type));
    QTest::qWait(200);
    shot = Picture(type);
    Save(shot, "print-type.png");
    ASSERT_FALSE(shot.isNull());
    ExpectLaidOut(type);
    // The first sentence reads on one line.
    auto* first = type.findChild<QLabel*>("typeText");
    // The label's height gives the line count: with a line spacing of 16, a height of 32 or more
    // would mean a second line.
    EXPECT_LT(first->height(), 2 * first->fontMetrics().lineSpacing());
}

TEST(Screenshots, HelpWindow) {
    lpd::ShowHelp(lpd::HELP_QUEUE_SETUP);
    // ShowHelp has already opened the window, which is why there is no show() here as in the other
    // tests.
    lpd::CHelpWindow* help = lpd::CHelpWindow::Instance();
    ASSERT_NE(help, nullptr);
    help->move(40, 40);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    QTest::qWait(300);
    QImage shot = Picture(*help);
    Save(shot, "help-window.png");
    ASSERT_FALSE(shot.isNull());
    // Text is drawn: a fair share of dark pixels in the browser.
    QTextBrowser* b = help->Browser();
    QRect page(b->viewport()->mapTo(help, QPoint(0, 0)), b->viewport()->size());
    // On a light page the dark pixels are the text. More than one in a hundred is asked for, so
    // 600 by 400 needs over 2400, which a blank page cannot reach.
    int dark = CountPixels(shot.copy(page), [](QColor c) { return c.lightness() < 100; });
    EXPECT_GT(dark, page.width() * page.height() / 100);
    help->close();
}

TEST(Screenshots, ServerSettings) {
    lpdtest::RecordingMessages messages;
    lpd::ServerSettingsValues values;
    values.port = 515;
    values.listen_address = "192.168.1.5";
    values.allow_hosts = "127.0.0.1, ::1, 192.168.1.0/24";
    values.idle_timeout = 60;
    values.output_dir = "/home/jane.doe/Documents/LPD-Output";
    // The apply handler is left empty because OK is not pressed in this test.
    lpd::CServerSettingsDlg dlg(values, {}, messages);
    dlg.move(60, 60);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(200);
    QImage shot = Picture(dlg);
    Save(shot, "server-settings.png");
    ASSERT_FALSE(shot.isNull());
    // The two helpers complement each other: the first finds overlapping controls, the second
    // measures whether the long address list and folder path fit their edits.
    ExpectLaidOut(dlg);
    ExpectNothingCutOff(dlg);
    // The hints read in at most three lines each.
    for (const char* hint : {"portHintLabel", "outputFolderHintLabel"}) {
        auto* label = dlg.findChild<QLabel*>(hint);
        ASSERT_NE(label, nullptr) << hint;
        EXPECT_LE(label->height(), 3 * label->fontMetrics().lineSpacing()) << hint;
    }
}
