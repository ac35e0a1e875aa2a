// The installer's and uninstaller's pages and the setup window, driven by their
// controls' names and dialog ids. With LPD_SCREENSHOT_DIR set, each page's picture is saved there.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "ControlById.h"
#include "GuiSupport.h"
#include "app/CAboutDlg.h"
#include "app/CFlameCtrl.h"
#include "app/setup/CFarewellDlg.h"
#include "app/setup/CInstallDoneDlg.h"
#include "app/setup/COverwriteDlg.h"
#include "app/setup/CSetupWnd.h"
#include "app/setup/CStartInstallDlg.h"
#include "app/setup/CUninstallDlg.h"
#include "app/setup/CWelcomeDlg.h"
#include "app/setup/DetachedProcess.h"
#include "app/setup/SetupDriver.h"

using lpdtest::RecordingMessages;
using namespace lpd;

namespace {

// The search covers nested children too. A missing name is recorded as a failure together with
// that name, but EXPECT_NE does not leave the function, so the caller then receives null.
template <class T> T* Find(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

template <class T> T* Find(QWidget* w, int id) {
    return lpdtest::ById<T>(w, id);
}

// The child is looked up as a plain QWidget and then cast, so one helper serves buttons and labels
// alike. A missing child or another kind of widget fails both casts and gives "<no name>", which
// makes the comparison fail with the control named in the output.
QString Text(QWidget* w, const char* name) {
    QWidget* child = w->findChild<QWidget*>(QString::fromLatin1(name));
    if (auto* b = qobject_cast<QAbstractButton*>(child)) return lpdtest::Shown(b->text());
    if (auto* l = qobject_cast<QLabel*>(child)) return lpdtest::Shown(l->text());
    return QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Launches nothing. Each call is kept as one line, such as "xdg-open /media/dist/README.TXT in
// /media/dist", and reported as a success so that the page carries on as if the program had
// started.
struct RecordingStarter final : ProcessStarter {
    bool Start(const QString& program, const QStringList& arguments,
               const QString& workingDirectory) override {
        started.push_back(program + ' ' + arguments.join(' ') + " in " + workingDirectory);
        return true;
    }
    std::vector<QString> started;
};

} // namespace

TEST(SetupPages, CarryTheirTextsUnderTheirIds) {
    // The lambdas below capture these objects by reference, so they are declared first and outlive
    // each page built from them.
    StartInstallFields fields;
    QString home = QStringLiteral("/home/u/Vlpd");
    RecordingMessages messages;
    RecordingStarter starter;
    struct Case {
        // A factory rather than a finished page: each dialog is built in its own pass of the loop
        // and is gone before the next one is made.
        std::function<QDialog*()> make;
        const char* title;
        std::vector<std::pair<const char*, const char*>> texts;
    } cases[] = {
        {[] { return new CWelcomeDlg; },
         "Welcome",
         {{"welcomeText", "Welcome to the HOT WORLD of  Varnix W32 LPD version 1.0"},
          {"adviceText", "It is a good idea to exit all Windows programs before running the "
                         "installation program."},
          {"instructionText",
           "Click Cancel to quit Setup and then close all running programs, or click "
           "Next to continue with the installation."},
          {"nextButton", "Next"},
          {"cancelButton", "Cancel"}}},
        {[&] { return new CStartInstallDlg(fields, messages); },
         "Start Installation",
         {{"introText", "Select where to install Varnix W32 LPD"},
          {"destDirLabel", "Destination Directory:"},
          {"destDirBrowseButton", "Browse"},
          {"addIconCheck", "Add program icon to the Program Folder"},
          {"addStartupCheck", "Add program to startup directory ( Automatic start on next boot )"},
          {"programFolderLabel", "Program Folder:"},
          {"programFolderBrowseButton", "Browse"},
          {"installButton", "Install"},
          {"cancelButton", "Cancel"}}},
        {[&] { return new CInstallDoneDlg(QStringLiteral("/d/README.TXT"), starter); },
         "Installation Completed",
         {{"doneText", "Installation is completed. When Ok is pressed, a folder with Varnix W32 "
                       "LPD files will pop-up, and Varnix W32 LPD will be started."},
          {"viewReadmeButton", "View README file"},
          {"okButton", "Ok"}}},
        {[] { return new COverwriteDlg(QStringLiteral("/home/u/Vlpd/lpd.html")); },
         "Warning!",
         {{"questionText", "File already exists. Should it be overwritten ?"},
          {"yesButton", "Yes"},
          {"yesToAllButton", "YES TO ALL"},
          {"noButton", "NO"}}},
        {[&] { return new CUninstallDlg(home, messages); },
         "Uninstallation",
         {{"introText", "You have started the uninstallation program for Varnix W32 LPD"},
          {"confirmText", "If Ok is pressed, Varnix W32 LPD will be removed from Your Computer."},
          {"homeDirLabel", "Home catalog for Varnix W32 LPD:"},
          {"browseButton", "Browse"},
          {"okButton", "Ok"},
          {"cancelButton", "Cancel"}}},
        {[] { return new CFarewellDlg; },
         "Farewell",
         {{"farewellText", "Varnix W32 LPD has been removed from Your Computer."},
          {"okButton", "Ok"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The title, the texts and the default button can be read without showing the page, so a
        // run without screenshots opens no window here.
        std::unique_ptr<QDialog> dlg(c.make());
        EXPECT_EQ(dlg->windowTitle(), QString::fromLatin1(c.title));
        for (const auto& [name, text] : c.texts)
            EXPECT_EQ(Text(dlg.get(), name), text) << name;
        // Enter confirms: the OK button is the default one.
        EXPECT_TRUE(Find<QPushButton>(dlg.get(), lpd::IDC_OK)->isDefault());
        // With LPD_SCREENSHOT_DIR set, each page's picture is kept there.
        const QString shots = qEnvironmentVariable("LPD_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            dlg->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
            // The file is named after the dialog's object name, so two pages with the same name
            // would overwrite each other's picture. save() creates no directories, so a missing
            // one fails the test here.
            EXPECT_TRUE(dlg->grab().save(shots + "/setup-" + dlg->objectName() + ".png"));
        }
    }
}

// The flame's box shows whole around the burning flame: its top and left lines darker,
// its bottom and right lines lighter than the dialog, on the pixels as drawn. ctest also
// runs this at screen scales of 125 % and 175 %, where a line on a widget's last pixel
// column used to be cut off.
TEST(FlameBox, ShowsWholeAroundTheFlame) {
    struct Case {
        const char* what;
        std::function<QDialog*()> make;
    } cases[] = {
        {"Welcome", [] { return new CWelcomeDlg; }},
        {"About", [] { return new CAboutDlg; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QDialog> dlg(c.make());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        // Both dialogs carry the flame under the same id, which lets one loop measure them.
        auto* flame = Find<CFlameCtrl>(dlg.get(), 1040);
        // The box is taken to be the flame's direct parent. A widget put between the two would be
        // measured in its place.
        QWidget* box = flame->parentWidget();
        QTest::qWait(300); // the fire burns
        const QImage shot = dlg->grab().toImage();
        // The grabbed picture is in device pixels while widget geometry is in logical ones. At 125
        // % this ratio is 1.25, so logical column 100 begins at device column 125.
        const qreal s = shot.devicePixelRatio();
        const int background = dlg->palette().color(QPalette::Window).lightness();
        // Both rectangles are mapped into the dialog's coordinates, the same origin as the
        // picture, so they can be compared with each other and used to find pixels.
        const QRect f(flame->mapTo(dlg.get(), QPoint(0, 0)), flame->size());
        const QRect b(box->mapTo(dlg.get(), QPoint(0, 0)), box->size());
        // The device pixels from logical coordinate `from` to `to` (exclusive) along a row
        // or column through the middle of the flame: one darker or lighter than the dialog.
        auto seen = [&](bool horizontal, int from, int to, bool dark) {
            const int across = int((horizontal ? f.center().y() : f.center().x()) * s);
            // The range is rounded outwards so that a line on a partly covered device pixel still
            // counts. At a ratio of 1.25, logical 10 to 12 becomes 12.5 to 15, and pixels 12, 13
            // and 14 are looked at.
            for (int d = int(std::floor(from * s)); d < int(std::ceil(to * s)); ++d) {
                const QColor px =
                    horizontal ? shot.pixelColor(d, across) : shot.pixelColor(across, d);
                // A dark line must be more than 40 below the background and a light one more than
                // 8 above it: with a background of 240, under 200 or over 248. Lightness ends at
                // 255, so the lighter test can only pass on a background of 246 or less.
                if (dark ? px.lightness() < background - 40 : px.lightness() > background + 8)
                    return true;
            }
            return false;
        };
        // Only the strip between the box's edge and the flame's edge is searched, so the fire's
        // own pixels cannot pass for a line.
        EXPECT_TRUE(seen(true, b.left(), f.left(), true)) << "left line";
        EXPECT_TRUE(seen(false, b.top(), f.top(), true)) << "top line";
        // QRect::right() is the last column inside the rectangle, not the one after it. A flame
        // starting at 10 and 82 wide has right() 91, so the strip begins at 92; the same + 1 makes
        // the box's end exclusive.
        EXPECT_TRUE(seen(true, f.right() + 1, b.right() + 1, false)) << "right line";
        EXPECT_TRUE(seen(false, f.bottom() + 1, b.bottom() + 1, false)) << "bottom line";
        // The box is the flame and its panel: 82 by 63 pixels of fire, nothing squeezed.
        EXPECT_EQ(flame->size(), QSize(82, 63));
        EXPECT_TRUE(b.contains(f));
        EXPECT_TRUE(dlg->rect().contains(b));
        dlg->reject();
    }
}

TEST(SetupPages, TheWelcomeFlameRunsWhileThePageIsShown) {
    CWelcomeDlg page;
    // The picture has to be there before the page is shown; the flame, by contrast, is only
    // checked for running afterwards.
    EXPECT_FALSE(Find<QLabel>(&page, 1041)->pixmap().isNull());
    EXPECT_EQ(&page.Flame(), Find<CFlameCtrl>(&page, 1040));
    EXPECT_EQ(page.Flame().parentWidget(), Find<QWidget>(&page, "flameFrame"));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_TRUE(page.Animation().Running());
    // Waiting for three ticks rather than one shows that the animation keeps repeating.
    EXPECT_TRUE(lpdtest::WaitFor([&] { return page.Animation().Ticks() >= 3; }, 3000));
    EXPECT_TRUE(page.Flame().HasPalette());
    QTest::mouseClick(Find<QPushButton>(&page, lpd::IDC_OK), Qt::LeftButton);
    EXPECT_EQ(page.result(), QDialog::Accepted);
    // Accepting the page must also stop the animation. The page is a local object, so its state
    // can still be read after it has closed.
    EXPECT_FALSE(page.Animation().Running());
}

TEST(SetupPages, BrowseShowsTheStoredFoldersAndKeepsTheBoxes) {
    // Both boxes start set, so the one cleared later can be told from the one left alone. The page
    // writes its result back into this object on OK.
    StartInstallFields fields{"/home/u/Vlpd", "/home/u/.local/share/applications", true, true};
    RecordingMessages messages;
    CStartInstallDlg page(fields, messages);
    QString answer;
    // Stands in for the directory dialog. It reads `answer` by reference, so the test sets the
    // outcome of each Browse just before the click; an empty answer plays a cancelled dialog and
    // leaves `path` untouched.
    page.SetDirectoryPicker([&](QWidget*, const QString&, QString& path) {
        if (answer.isEmpty()) return false;
        path = answer;
        return true;
    });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* dest = Find<QLineEdit>(&page, 1001);
    auto* folder = Find<QLineEdit>(&page, 1002);
    // The page opens with the stored values already in its controls.
    EXPECT_EQ(dest->text(), fields.destDir);
    EXPECT_EQ(folder->text(), fields.programFolder);
    EXPECT_TRUE(Find<QCheckBox>(&page, 1052)->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(&page, 1053)->isChecked());

    // Typed but not confirmed, then Browse for the destination: the folder box shows its
    // stored value again, the cleared box stays cleared, a final "/." is dropped.
    folder->setText(QStringLiteral("/typed/only"));
    // On the box itself: the row may be wider than its text, whose width depends on the
    // machine's default face.
    auto* iconBox = Find<QCheckBox>(&page, 1052);
    QTest::mouseClick(iconBox, Qt::LeftButton, {}, QPoint(6, iconBox->height() / 2));
    answer = QStringLiteral("/srv/Print.1/.");
    QTest::mouseClick(Find<QPushButton>(&page, 1065), Qt::LeftButton);
    // The picked folder now counts as stored even though OK has not been pressed: the next refresh
    // brings it back over typed text.
    EXPECT_EQ(dest->text(), QStringLiteral("/srv/Print.1"));
    EXPECT_EQ(folder->text(), fields.programFolder);
    EXPECT_FALSE(Find<QCheckBox>(&page, 1052)->isChecked());

    // A cancelled picker changes nothing but still refreshes.
    dest->setText(QStringLiteral("/typed/again"));
    // An empty answer makes the picker return false. The text typed above must still give way to
    // the stored folder, which is how the refresh shows.
    answer.clear();
    QTest::mouseClick(Find<QPushButton>(&page, 1066), Qt::LeftButton);
    EXPECT_EQ(dest->text(), QStringLiteral("/srv/Print.1"));

    // The dot inside the last name must survive; just a final "/." is cut off. The earlier
    // "/srv/Print.1" checks the same for the destination.
    answer = QStringLiteral("/home/u/.local/share/applications/Print.Tools");
    QTest::mouseClick(Find<QPushButton>(&page, 1066), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(&page, lpd::IDC_OK), Qt::LeftButton);
    EXPECT_EQ(page.result(), QDialog::Accepted);
    // OK hands over the picked folders and the boxes together. The icon box was cleared before
    // three Browse clicks, so its value has come through each refresh.
    EXPECT_EQ(fields.destDir, QStringLiteral("/srv/Print.1"));
    EXPECT_EQ(fields.programFolder, answer);
    EXPECT_FALSE(fields.addIcon);
    EXPECT_TRUE(fields.addStartup);
    EXPECT_TRUE(messages.shown.empty());
}

TEST(SetupPages, PathsOverEightyCharactersAreRefused) {
    // These values are shared by the three cases, and an accepted page changes them, so they are
    // set back at the end of each pass.
    StartInstallFields fields{"/home/u/Vlpd", "/home/u/apps", true, true};
    QString home = QStringLiteral("/home/u/Vlpd");
    RecordingMessages messages;
    struct Case {
        std::function<QDialog*()> make;
        // The id is only meaningful together with the page: 1001 is the destination on the install
        // page but the home directory on the uninstall page.
        int field;
    } cases[] = {
        {[&] { return new CStartInstallDlg(fields, messages); }, 1001},
        {[&] { return new CStartInstallDlg(fields, messages); }, 1002},
        {[&] { return new CUninstallDlg(home, messages); }, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::unique_ptr<QDialog> page(c.make());
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        auto* edit = Find<QLineEdit>(page.get(), c.field);
        // The prefix has 8 characters, so 73 more make 81, one over the limit.
        const QString tooLong = QStringLiteral("/home/u/") + QString(73, QLatin1Char('x'));
        ASSERT_EQ(tooLong.size(), 81);
        edit->setText(tooLong);
        // The recorder is shared by the cases, so it is emptied right before the click and the
        // count below covers this click alone.
        messages.shown.clear();
        QTest::mouseClick(Find<QPushButton>(page.get(), lpd::IDC_OK), Qt::LeftButton);
        // An ASSERT, because the next line reads the first element and must not run on an empty
        // list.
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, "Please enter no more than 80 characters.");
        EXPECT_TRUE(page->isVisible());
        // A refused page stays open and leaves the caller's values as they were.
        EXPECT_EQ(fields.destDir, QStringLiteral("/home/u/Vlpd"));
        EXPECT_EQ(fields.programFolder, QStringLiteral("/home/u/apps"));
        EXPECT_EQ(home, QStringLiteral("/home/u/Vlpd"));
        // Exactly 80 characters are accepted, which pins the limit from the other side.
        edit->setText(tooLong.left(80));
        QTest::mouseClick(Find<QPushButton>(page.get(), lpd::IDC_OK), Qt::LeftButton);
        EXPECT_EQ(page->result(), QDialog::Accepted);
        // Without this the second case would fail: the first leaves its 80-character path in
        // destDir, while the check after the refusal expects "/home/u/Vlpd".
        fields = {"/home/u/Vlpd", "/home/u/apps", true, true};
        home = QStringLiteral("/home/u/Vlpd");
    }
}

TEST(SetupPages, TheOverwriteAnswers) {
    // Closing the page without a button counts as No, so a file is not overwritten unless somebody
    // says so. YesToAll() is true just for button 1070; a plain Yes leaves it false.
    struct Case {
        int button; // 0: the page is closed
        OverwriteAnswer answer;
        bool yesToAll;
    } cases[] = {
        {lpd::IDC_OK, OverwriteAnswer::Yes, false},
        {1070, OverwriteAnswer::YesToAll, true},
        {lpd::IDC_CANCEL, OverwriteAnswer::No, false},
        {0, OverwriteAnswer::No, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button ? std::to_string(c.button) : "closed");
        COverwriteDlg page(QStringLiteral("/home/u/Vlpd/README.TXT"));
        // The page shows the path of the file in question, unchanged.
        EXPECT_EQ(Find<QLineEdit>(&page, 1001)->text(), "/home/u/Vlpd/README.TXT");
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        if (c.button)
            QTest::mouseClick(Find<QPushButton>(&page, c.button), Qt::LeftButton);
        else
            page.close();
        EXPECT_FALSE(page.isVisible());
        // The answer is read after the page has closed, which works because the local object
        // outlives its window.
        EXPECT_EQ(page.Answer(), c.answer);
        EXPECT_EQ(page.YesToAll(), c.yesToAll);
    }
}

TEST(SetupPages, ViewReadmeStartsTheViewerAndThePageStaysOpen) {
    RecordingStarter starter;
    CInstallDoneDlg page(QStringLiteral("/media/dist/README.TXT"), starter);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(Find<QPushButton>(&page, 1065), Qt::LeftButton);
    // The whole list is compared, so a second start would fail as well. The working directory is
    // the folder that holds the file.
    EXPECT_EQ(starter.started,
              std::vector<QString>{"xdg-open /media/dist/README.TXT in /media/dist"});
    EXPECT_TRUE(page.isVisible());
    // Viewing the file does not answer the page; it still takes OK to accept it.
    QTest::mouseClick(Find<QPushButton>(&page, lpd::IDC_OK), Qt::LeftButton);
    EXPECT_EQ(page.result(), QDialog::Accepted);
}

TEST(SetupWindow, RowsRunFromBlueToNearlyBlackInSixtyFourSteps) {
    // The expected values fit blue = 255 - 4 * floor(63 * y / height). For 768 rows, y = 12 gives
    // 0.98, step 0 and blue 255; y = 13 gives 1.07, step 1 and 251; the last row gives step 62 and
    // 7, short of black. With 10 rows, y = 9 gives step 56 and 31.
    struct Case {
        int y, height, blue;
    } cases[] = {
        {0, 768, 255}, {12, 768, 255}, {13, 768, 251}, {384, 768, 131},
        {767, 768, 7}, {0, 10, 255},   {9, 10, 31},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSetupWnd::RowColour(c.y, c.height), QColor(0, 0, c.blue))
            << c.y << " of " << c.height;
}

TEST(SetupWindow, TheFirstPaintRunsTheDriverOnce) {
    int runs = 0;
    QImage seen;
    // Allocated with new because WA_DeleteOnClose makes Qt delete the window when it closes; a
    // local object would be destroyed twice.
    auto* window = new CSetupWnd([&](CSetupWnd& w) {
        ++runs;
        // The picture is taken inside the driver since the window is gone afterwards. grab()
        // paints the window again, so the count of one below also shows that this second paint
        // does not start another run.
        seen = w.grab().toImage();
    });
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Turns null when the window is destroyed, so the test can watch for the deletion without
    // touching a dangling pointer.
    QPointer<CSetupWnd> alive(window);
    EXPECT_EQ(window->windowTitle(), "Setup");
    // The window covers the whole screen, including the space that panels would keep from
    // availableGeometry().
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(window->SetupPending());
    window->show();
    // The driver closes the window when it has run.
    EXPECT_TRUE(lpdtest::WaitFor([&] { return alive.isNull(); }, 5000));
    EXPECT_EQ(runs, 1);
    ASSERT_FALSE(seen.isNull());
    // The rightmost column is sampled because the title sits at the left and could cover the
    // gradient there.
    EXPECT_EQ(seen.pixelColor(seen.width() - 1, 0), QColor(0, 0, 255));
    EXPECT_EQ(seen.pixelColor(seen.width() - 1, seen.height() - 1),
              CSetupWnd::RowColour(seen.height() - 1, seen.height()));
    // The title is white, at the top left.
    bool white = false;
    // One pure white pixel in this area is enough. The gradient has no red or green in it, so
    // white can only come from the title.
    for (int y = 10; y < 50 && !white; ++y)
        for (int x = 10; x < 200 && !white; ++x)
            white = seen.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
}
