// The program settings dialogs, driven by their controls' dialog ids: "Select Files
// and Directories", "Log data traffic", the EBCDIC translation editor and "Insert
// EBCDIC value".
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "ControlById.h"
#include "GuiSupport.h"
#include "net/TrafficLog.h"
#include "spool/Settings.h"
#include "spool/Strings.h"
#include "ui/CEbcdicEditDlg.h"
#include "ui/CFilesDirsDlg.h"
#include "ui/CHelpWindow.h"
#include "ui/CInsertEbcdicDlg.h"
#include "ui/CLogTrafficDlg.h"

using lpdtest::RecordingMessages;

namespace {

template <class T> T* Find(QWidget* dlg, int id) {
    return lpdtest::ById<T>(dlg, id);
}

void Click(QWidget* dlg, int button) {
    QTest::mouseClick(Find<QPushButton>(dlg, button), Qt::LeftButton);
}

// Clicks a line of a list as the user would.
void ClickRow(QListWidget* list, int row, bool twice = false) {
    // Mouse events are sent to a position, so the window must be on screen and laid out before a
    // row's rectangle means anything.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    list->scrollToItem(list->item(row));
    QApplication::processEvents();
    QRect r = list->visualItemRect(list->item(row));
    // A centre outside the viewport would make the click miss the row. This check names the row,
    // where a later one would just show a wrong value.
    EXPECT_TRUE(list->viewport()->rect().contains(r.center())) << row;
    // A double click is a click, then the second press that the system reports as one.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Runs `act` on the next modal dialog of type T once it is open (within 5 s).
template <class T> void WhenModal(std::function<void(T*)> act) {
    // Arm this before the click or key that opens the dialog, as that call returns only when the
    // dialog has closed. For the same reason `act` may capture the test's local variables by
    // reference.
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            // The timer is stopped before `act` because `act` can process events, for example in
            // ClickRow, and a second tick would run it again on the same dialog.
            timer->stop();
            act(d);
        } else if (++*tries > 500) {
            timer->deleteLater();
            timer->stop();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className();
        }
    });
    timer->start(10);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one. The traffic log test
    // compares with "" and relies on that.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The pickers give fixed answers.
class FakePickersDlg : public lpd::CFilesDirsDlg {
  public:
    using CFilesDirsDlg::CFilesDirsDlg;
    // An empty string plays the user who cancels the picker.
    QString directory, program;

  protected:
    bool ChooseDirectory(QString& path) override {
        // The path is overwritten even when the answer is false, so a dialog that ignored the
        // return value would show an emptied box.
        path = directory;
        return !directory.isEmpty();
    }
    bool ChooseProgram(QString& path) override {
        path = program;
        return !program.isEmpty();
    }
};

// The dialogs work on this object's settings, table and messages, so a test reads the outcome
// straight from these members. The paths lie in a temporary folder, and nothing is created in it
// beforehand: a test that needs a mapping file writes it first.
class SettingsDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.spooldir = Path("spool").toStdString();
        settings.editor = "/usr/bin/xdg-open";
        settings.ebcdic_name = Path("ebcdic52.map").toStdString();
        settings.logname = Path("log").toStdString();
        // 32 is the ASCII blank. An entry that still holds it was not set by a mapping file, which
        // the test of the 300-line file uses.
        table.fill(32);
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // The ids are in the order of showing, so comparing the whole vector also catches an
    // additional message.
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const auto& m : messages.shown)
            ids.push_back(m.id);
        return ids;
    }

    QTemporaryDir dir;
    lpd::Settings settings;
    lpd::EbcdicTable table{};
    RecordingMessages messages;
};

// What stands up to and including the last "/" is kept, and the rest gives way to "ebcdic52" with
// the country's ending. "/a.b/c/my.own.file" with Russian keeps "/a.b/c/" and becomes
// "/a.b/c/ebcdic52.rus"; the dots in the folder and in the old name play no part.
TEST_F(SettingsDialogs, ACountryKeepsTheMappingFilesDirectoryAndReplacesItsName) {
    struct Case {
        const char* mapping;
        const char* country;
        const char* result;
    } cases[] = {
        {"/home/op/Vlpd/ebcdic52.map", "Italy", "/home/op/Vlpd/ebcdic52.ita"},
        {"ebcdic52.map", "Danish/Norway", "ebcdic52.dk"}, // no directory: the bare name
        {"/a.b/c/my.own.file", "Russian", "/a.b/c/ebcdic52.rus"},
        {"/srv/maps/", "US", "/srv/maps/ebcdic52.map"},
        {"C:\\Vlpd\\ebcdic52.map", "French", "ebcdic52.fr"}, // "\" is no separator here
    };
    const char* countries[] = {"US",      "Italy",          "Austria/Germany", "Spain",
                               "French",  "United Kingdom", "Finland/Sweden",  "Danish/Norway",
                               "Iceland", "Russian"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapping);
        settings.ebcdic_name = c.mapping;
        lpd::CFilesDirsDlg dlg(settings, table, messages);
        dlg.show();
        auto* list = Find<QListWidget>(&dlg, 1077);
        // Count and order are both checked because other tests pick countries by row number: 1 is
        // Italy and 9 is Russian.
        ASSERT_EQ(list->count(), 10);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(list->item(i)->text(), countries[i]);
        EXPECT_TRUE(list->selectedItems().isEmpty()) << "no country chosen at first";
        // Text typed and not confirmed is replaced by the values the dialog holds.
        Find<QLineEdit>(&dlg, 1002)->setText(QStringLiteral("/typed/but/not/confirmed"));
        // The row is the position of the country's name in the array above, for example 7 for
        // "Danish/Norway".
        ClickRow(list, int(std::find_if(std::begin(countries), std::end(countries),
                                        [&](const char* t) { return !strcmp(t, c.country); }) -
                           std::begin(countries)));
        EXPECT_EQ(Find<QLineEdit>(&dlg, 1003)->text(), c.result);
        // Choosing a country refreshes the other boxes as well, so the editor typed above is lost
        // and the held one is back.
        EXPECT_EQ(Find<QLineEdit>(&dlg, 1002)->text(), "/usr/bin/xdg-open");
        EXPECT_EQ(settings.ebcdic_name, c.mapping) << "only OK stores it";
    }
}

// Tabbing through the country list is no choice: only the user's selection (the arrow
// keys, Space, a click) picks a country.
TEST_F(SettingsDialogs, TheFocusInTheCountryListChoosesNoCountry) {
    // No country leads to this name, so a choice made by accident would show in the box and in the
    // stored setting.
    const std::string mine = Path("my-own.map").toStdString();
    struct Case {
        const char* what;
        std::vector<Qt::Key> keys; // pressed in the list once Tab has brought the focus
        std::string stored;
    } cases[] = {
        {"Tab through", {}, mine},
        {"Down picks the next line: Italy", {Qt::Key_Down}, Path("ebcdic52.ita").toStdString()},
        {"Space picks the line the focus is on: US",
         {Qt::Key_Space},
         Path("ebcdic52.map").toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.ebcdic_name = mine;
        lpd::CFilesDirsDlg dlg(settings, table, messages);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto* mapping = Find<QLineEdit>(&dlg, 1003);
        auto* list = Find<QListWidget>(&dlg, 1077);
        // The list is entered with a real Tab from the box before it, because it is the arrival of
        // the focus that must not count as a choice. This also checks that the list follows the
        // box in the tab order.
        mapping->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), list);
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_EQ(mapping->text().toStdString(), mine) << "the focus changed the mapping file";
        // The focus arrives on row 0 with nothing selected. Down therefore moves to row 1, Italy,
        // while Space selects row 0, US.
        for (Qt::Key k : c.keys)
            QTest::keyClick(list, k);
        Click(&dlg, lpd::IDC_OK);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        // OK stores what the mapping box showed, so in the first case the user's own file name
        // survives.
        EXPECT_EQ(settings.ebcdic_name, c.stored);
    }
}

// As with a country, a chosen directory refreshes the boxes from the values the dialog holds: the
// text "typed" in the mapping box gives way to the stored file name.
TEST_F(SettingsDialogs, BrowseGivesTheChosenDirectoryAndProgram) {
    FakePickersDlg dlg(settings, table, messages);
    dlg.directory = Path("chosen") + QStringLiteral("/.");
    dlg.program = QStringLiteral("/usr/bin/less");
    dlg.show();
    Find<QLineEdit>(&dlg, 1003)->setText(QStringLiteral("typed"));
    Click(&dlg, 1065);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1001)->text(), Path("chosen")) << "the trailing . goes";
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1003)->text(), Path("ebcdic52.map"));
    Click(&dlg, 1066);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1002)->text(), "/usr/bin/less");
    dlg.directory.clear(); // the picker cancelled: the value stays
    Click(&dlg, 1065);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1001)->text(), Path("chosen"));
}

// The real pickers: "Choose Directory" shows only directories; the program picker shows
// files that can be run, or all files.
TEST_F(SettingsDialogs, ThePickersChooseADirectoryAndAProgram) {
    const QString tools = Path("tools");
    ASSERT_TRUE(QDir().mkpath(tools + QStringLiteral("/sub")));
    WriteFile(tools + QStringLiteral("/run.sh"), "#!/bin/sh\n");
    WriteFile(tools + QStringLiteral("/notes.txt"), "text\n");
    // The two files differ in the permission to execute, and that alone decides which of them the
    // program filter shows.
    QFile::setPermissions(tools + QStringLiteral("/run.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(tools + QStringLiteral("/notes.txt"),
                          QFile::ReadOwner | QFile::WriteOwner);
    // The pickers open where the current values point, so both values are set into the prepared
    // folder.
    settings.editor = (tools + QStringLiteral("/run.sh")).toStdString();
    settings.spooldir = tools.toStdString();
    lpd::CFilesDirsDlg dlg(settings, table, messages);
    dlg.show();

    // The names the picker's file list shows now.
    auto shown = [](QFileDialog* picker) {
        QStringList names;
        // "listView", like "fileTypeCombo" and "fileNameEdit" below, is the object name of a part
        // inside Qt's own file dialog. A native system dialog would have no such children.
        auto* view = picker->findChild<QListView*>(QStringLiteral("listView"));
        // An empty list never reaches the expected size, so the wait below ends in a reported
        // failure and not in a null pointer.
        if (!view) return names;
        const QModelIndex root = view->rootIndex();
        for (int i = 0; i < view->model()->rowCount(root); ++i)
            names << view->model()->index(i, 0, root).data().toString();
        names.sort();
        return names;
    };
    WhenModal<QFileDialog>([&](QFileDialog* picker) {
        EXPECT_EQ(picker->nameFilters(), QStringList({"Program files (*)", "All files (*)"}));
        // The file dialog reads folders in the background, so the names turn up some time after it
        // opens.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown(picker).size() == 2; }))
            << shown(picker).join(QLatin1Char(' ')).toStdString();
        // Both filters have the pattern "*", so it is not the name that hides notes.txt but its
        // lack of permission to execute.
        EXPECT_EQ(shown(picker), QStringList({"run.sh", "sub"}));
        auto* types = picker->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->setFocus();
        // A key press makes the combo box emit its activated signal. setCurrentIndex() does not
        // emit it, and the dialog would not see a choice by the user.
        QTest::keyClick(types, Qt::Key_Down); // the user picks "All files"
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown(picker).size() == 3; }));
        EXPECT_EQ(shown(picker), QStringList({"notes.txt", "run.sh", "sub"}));
        picker->selectFile(QStringLiteral("notes.txt"));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(picker, "accept"); // the Open button
    });
    Click(&dlg, 1066);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1002)->text(), tools + QStringLiteral("/notes.txt"));

    WhenModal<QFileDialog>([&](QFileDialog* picker) {
        EXPECT_EQ(picker->windowTitle(), "Choose Directory");
        EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(picker->testOption(QFileDialog::ShowDirsOnly));
        // The directory picker starts in the spool directory, which was set to this folder above.
        EXPECT_EQ(QDir(picker->directory()).absolutePath(), tools);
        // The user types the folder's name, as the selection of a folder still being read
        // in the background may fall back to the folder itself.
        const QString sub = tools + QStringLiteral("/sub");
        auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(sub);
        EXPECT_EQ(picker->selectedFiles(), QStringList{sub});
        QMetaObject::invokeMethod(picker, "accept"); // the Open button
    });
    Click(&dlg, 1065);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1001)->text(), tools + QStringLiteral("/sub"));
}

// Each round types a path one character over the limit, expects a refusal that changes nothing,
// then shortens it to the limit in the same open dialog and expects it to be taken.
TEST_F(SettingsDialogs, TooLongFieldsAreRefusedOnOkAndKeepTheDialogOpen) {
    struct Case {
        const char* dialog;
        int field;
        int limit;
    } cases[] = {{"files", 1001, 80}, {"files", 1002, 80}, {"log", 1001, lpd::LOG_NAME_MAX_CHARS}};
    lpd::TrafficLog log(settings, table);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dialog) + " " + std::to_string(c.field));
        // The second half of a round stores new values. This copy serves both to show that a
        // refusal stores nothing and to put the settings back for the next round.
        const lpd::Settings before = settings;
        std::unique_ptr<QDialog> dlg;
        if (!strcmp(c.dialog, "files"))
            dlg = std::make_unique<lpd::CFilesDirsDlg>(settings, table, messages);
        else
            dlg = std::make_unique<lpd::CLogTrafficDlg>(settings, log, messages);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        auto* field = Find<QLineEdit>(dlg.get(), c.field);
        // A path in the temporary folder, one character too long.
        QString tooLong = dir.path() + QLatin1Char('/');
        // The padding below needs room. A temporary folder whose path already fills the limit
        // would make the case meaningless, so the test stops here.
        ASSERT_LT(tooLong.size(), c.limit);
        // With a limit of 80 and a path of 20 characters including the slash, 61 times "x" are
        // added, which makes 81.
        tooLong += QString(c.limit + 1 - tooLong.size(), QLatin1Char('x'));
        field->clear();
        // The text is typed key by key because a maximum length set on the box would cut it, and
        // the user would not learn that the path was too long.
        QTest::keyClicks(field, tooLong);
        EXPECT_EQ(field->text(), tooLong) << "typing is not cut short";
        messages.shown.clear();
        Click(dlg.get(), lpd::IDC_OK);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text,
                  "Please enter no more than " + std::to_string(c.limit) + " characters.");
        EXPECT_TRUE(dlg->isVisible());
        // The focus goes to the box that was refused, which matters in the files dialog, where two
        // boxes have a limit.
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(settings.spooldir, before.spooldir);
        EXPECT_EQ(settings.editor, before.editor);
        EXPECT_EQ(settings.logname, before.logname);
        // At the limit it is taken.
        field->setText(tooLong.left(c.limit));
        messages.shown.clear();
        Click(dlg.get(), lpd::IDC_OK);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        // Other messages may come up here, for instance about the mapping file, which was not
        // created. Just a complaint about the length would be wrong at the limit.
        for (const auto& m : messages.shown)
            EXPECT_NE(m.text.rfind("Please enter", 0), 0u) << m.text;
        settings = before;
        // No log may stay open into the next round, where the settings are different again.
        log.Close();
    }
}

// The log's own default name (the working folder + "/logfile") under a long home folder
// is taken as it is, and the log opens there.
TEST_F(SettingsDialogs, LogTakesItsDefaultNameUnderALongHomeFolder) {
    const QString home = Path("a-home-folder-whose-name-alone-is-longer-than-forty-characters");
    // The folder has to be there already: the dialog opens the log but does not create its
    // directory, as the end of LogOkReopensTheLogAtOnce shows.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Vlpd")));
    const std::string name = (home + QStringLiteral("/Vlpd/logfile")).toStdString();
    // This makes sure that the name really is a long one, whatever the temporary folder is called.
    ASSERT_GT(name.size(), 40u);
    settings.logname = name;
    lpd::TrafficLog log(settings, table);
    lpd::CLogTrafficDlg dlg(settings, log, messages);
    dlg.show();
    Find<QCheckBox>(&dlg, 1052)->setChecked(true);
    Click(&dlg, lpd::IDC_OK);
    // The message text is evaluated just when the check fails, so shown[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(messages.shown.empty()) << messages.shown[0].text;
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(settings.logname, name);
    EXPECT_EQ(settings.log_enable, 1);
    EXPECT_TRUE(log.IsOpen());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(name)));
    log.Close();
}

TEST_F(SettingsDialogs, FilesOkStoresCreatesTheSpoolDirectoryAndLoadsTheMapping) {
    // One entry is enough to see the file being loaded: EBCDIC c1 becomes 5a, while the table was
    // filled with 32 before.
    WriteFile(Path("ebcdic52.ita"), "# TN5250 ebcdic mapping file\nc1 5a\n");
    std::vector<std::string> changed;
    {
        lpd::CFilesDirsDlg dlg(settings, table, messages);
        // The callback gets the directory that was in use before. The new one is already known
        // from the settings.
        dlg.SetSpoolDirChanged([&](const std::string& old) { changed.push_back(old); });
        dlg.show();
        Find<QLineEdit>(&dlg, 1001)->setText(Path("newspool"));
        Find<QLineEdit>(&dlg, 1002)->setText(QStringLiteral("/usr/bin/less"));
        ClickRow(Find<QListWidget>(&dlg, 1077), 1); // Italy
        // The country refreshed the boxes from the values held: type again, then OK.
        Find<QLineEdit>(&dlg, 1001)->setText(Path("newspool"));
        Find<QLineEdit>(&dlg, 1002)->setText(QStringLiteral("/usr/bin/less"));
        Click(&dlg, lpd::IDC_OK);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(settings.spooldir, Path("newspool").toStdString());
    EXPECT_TRUE(QFileInfo(Path("newspool")).isDir());
    EXPECT_EQ(settings.editor, "/usr/bin/less");
    EXPECT_EQ(settings.ebcdic_name, Path("ebcdic52.ita").toStdString());
    EXPECT_EQ(table[0xC1], 0x5A);
    // One call, with the old directory, for one change. The vector would also show a second call.
    EXPECT_EQ(changed, std::vector<std::string>{Path("spool").toStdString()});
    EXPECT_TRUE(messages.shown.empty());

    // A mapping file that cannot be opened: the warning, the settings stay changed, the
    // table keeps what it had. An unchanged spool directory is not announced.
    {
        lpd::CFilesDirsDlg dlg(settings, table, messages);
        dlg.SetSpoolDirChanged([&](const std::string& old) { changed.push_back(old); });
        dlg.show();
        ClickRow(Find<QListWidget>(&dlg, 1077), 9); // Russian: not there
        Click(&dlg, lpd::IDC_OK);
    }
    EXPECT_EQ(settings.ebcdic_name, Path("ebcdic52.rus").toStdString());
    EXPECT_EQ(table[0xC1], 0x5A);
    // The missing file leads to exactly one warning, and the dialog still stores the name that was
    // chosen.
    EXPECT_EQ(Ids(), std::vector<int>{lpd::IDS_NO_EBCDIC_FILE});
    EXPECT_EQ(changed.size(), 1u);

    // Cancel changes nothing.
    const lpd::Settings before = settings;
    {
        lpd::CFilesDirsDlg dlg(settings, table, messages);
        dlg.show();
        Find<QLineEdit>(&dlg, 1001)->setText(Path("other"));
        ClickRow(Find<QListWidget>(&dlg, 1077), 1);
        Click(&dlg, lpd::IDC_CANCEL);
    }
    EXPECT_EQ(settings.spooldir, before.spooldir);
    EXPECT_EQ(settings.ebcdic_name, before.ebcdic_name);
    // The directory is created by OK and not while a path is being entered, so a cancelled one
    // leaves nothing on the disk.
    EXPECT_FALSE(QFileInfo(Path("other")).exists());
}

TEST_F(SettingsDialogs, LogOkReopensTheLogAtOnce) {
    lpd::TrafficLog log(settings, table);
    const QString logPath = Path("log");
    // Each run opens a fresh dialog, which also checks that the name box starts with the stored
    // log name.
    auto run = [&](bool enable, int button) {
        lpd::CLogTrafficDlg dlg(settings, log, messages);
        dlg.show();
        EXPECT_EQ(Find<QLineEdit>(&dlg, 1001)->text().toStdString(), settings.logname);
        Find<QCheckBox>(&dlg, 1052)->setChecked(enable);
        Click(&dlg, button);
    };
    run(true, lpd::IDC_OK);
    EXPECT_EQ(settings.log_enable, 1);
    ASSERT_TRUE(log.IsOpen());
    log.LogMessage("first");
    log.Close();
    log.OpenTrafficLog();
    log.LogMessage("written before the dialog");
    EXPECT_TRUE(ReadFile(logPath).contains("written before the dialog"));

    // Cancel: the open log stays open and keeps what it has.
    run(false, lpd::IDC_CANCEL);
    // The check box was cleared before Cancel, so both the open log and the setting show that the
    // box alone has no effect.
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(settings.log_enable, 1);

    // OK, logging on, the same name: the file is emptied and written afresh.
    run(true, lpd::IDC_OK);
    EXPECT_TRUE(log.IsOpen());
    // Comparing with "" shows that the file exists and is empty; a deleted one would read as
    // "<missing>".
    EXPECT_EQ(ReadFile(logPath), "");
    log.LogMessage("after");
    log.Close();
    log.OpenTrafficLog();

    // Logging off closes the file at once: what comes next is not written.
    log.LogMessage("last line");
    run(false, lpd::IDC_OK);
    EXPECT_EQ(settings.log_enable, 0);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(ReadFile(logPath).contains("last line")) << "flushed by the close";
    // Writing to a closed log is allowed and drops the text.
    log.LogMessage("not written");
    EXPECT_FALSE(ReadFile(logPath).contains("not written"));

    // A name in a directory that does not exist: no log, no message.
    {
        lpd::CLogTrafficDlg dlg(settings, log, messages);
        dlg.show();
        Find<QLineEdit>(&dlg, 1001)->setText(Path("no/such/log"));
        Find<QCheckBox>(&dlg, 1052)->setChecked(true);
        Click(&dlg, lpd::IDC_OK);
    }
    // The name and the switch are stored although the log could not be opened, and the user is not
    // told.
    EXPECT_EQ(settings.logname, Path("no/such/log").toStdString());
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(messages.shown.empty());
}

// The two arrays in `lists` run in parallel: values[i] is an EBCDIC code and mappings[i] the ASCII
// code it turns into. A value of -1 marks an unused place, so the entries end at the first one.
// The dialog works on these arrays directly, and the tests read them while it is still open.
class EbcdicEditor : public SettingsDialogs {
  protected:
    // Entries c1->41, 40->20, c2->42, 05->09.
    void SetUp() override {
        // The base class comes first, since it fills in the settings and the table that the editor
        // command uses.
        SettingsDialogs::SetUp();
        const int entries[][2] = {{0xC1, 0x41}, {0x40, 0x20}, {0xC2, 0x42}, {0x05, 0x09}};
        int i = 0;
        for (const auto& e : entries) {
            lists.values[std::size_t(i)] = e[0];
            // The index moves on here, after both arrays have been written for the same entry.
            lists.mappings[std::size_t(i++)] = e[1];
        }
    }
    QStringList Lines(QListWidget* list) const {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // Presses Insert at the caret and answers "Insert EBCDIC value" by typing `typed`.
    void InsertTyping(lpd::CEbcdicEditDlg& dlg, int caret, const QString& typed,
                      QString* shown = nullptr) {
        auto* list = Find<QListWidget>(&dlg, 1077);
        // Insert puts the new entry at the current row and moves the rest down, so the caret
        // decides its position.
        list->setCurrentRow(caret);
        WhenModal<lpd::CInsertEbcdicDlg>([typed, shown](lpd::CInsertEbcdicDlg* ins) {
            EXPECT_EQ(ins->windowTitle(), "Insert EBCDIC value");
            auto* edit = Find<QLineEdit>(ins, 1001);
            QTest::keyClicks(edit, typed);
            // The text is read before OK closes the dialog. It can be shorter than what was typed,
            // because the box limits the length.
            if (shown) *shown = edit->text();
            Click(ins, lpd::IDC_OK);
        });
        QTest::keyClick(list, Qt::Key_Insert);
    }

    lpd::EbcdicEditLists lists;
};

TEST_F(EbcdicEditor, OpensWithTheEntriesTheSeparatorLineAndTheAsciiCodes) {
    lpd::CEbcdicEditDlg dlg(lists, messages);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Define EBCDIC <-> ASCII Translation");
    auto* ebcdic = Find<QListWidget>(&dlg, 1077);
    auto* ascii = Find<QListWidget>(&dlg, 1078);
    auto* current = Find<QLineEdit>(&dlg, 1001);
    // Labels are in lower case hexadecimal without leading zeros, so 0x05 reads "0x5". The value
    // 0x40 is shown as "Separator" instead of its number.
    EXPECT_EQ(Lines(ebcdic), QStringList({"0xc1", "Separator", "0xc2", "0x5"}));
    EXPECT_EQ(ebcdic->currentRow(), 0);
    ASSERT_EQ(ascii->count(), 256);
    // A control character has nothing to show, so its brackets hold a blank, just like those of
    // the real blank at 0x20.
    EXPECT_EQ(ascii->item(0)->text(), "0x0\t[ ]");
    EXPECT_EQ(ascii->item(0x20)->text(), "0x20\t[ ]");
    EXPECT_EQ(ascii->item(0x41)->text(), "0x41\t[A]");
    EXPECT_EQ(ascii->item(0xE4)->text(), QString::fromUtf8("0xe4\t[ä]")) << "windows-1252";
    EXPECT_TRUE(current->isReadOnly());
    EXPECT_EQ(current->text(), "0x41  [A]");

    struct Case {
        // The order of the cases counts: the last one leaves row 2, the entry c2, selected, and
        // the double click further down maps that one.
        int row;
        const char* text;
    } cases[] = {{3, "0x9  [ ]"}, {1, "0x20  [ ]"}, {2, "0x42  [B]"}};
    for (const Case& c : cases) {
        ClickRow(ebcdic, c.row);
        EXPECT_EQ(current->text(), c.text) << c.row;
    }
    EXPECT_EQ(ascii->currentRow(), 0) << "the ASCII selection does not follow";

    // A double click in the ASCII list maps the chosen entry to that code.
    ClickRow(ascii, 0x5A, true);
    EXPECT_EQ(lists.mappings[2], 0x5A);
    EXPECT_EQ(current->text(), "0x5a  [Z]");
    // The first entry was current when the dialog opened, so it would be the one to change if the
    // later clicks had not moved the choice.
    EXPECT_EQ(lists.mappings[0], 0x41);
}

TEST_F(EbcdicEditor, InsertAndDeleteKeysAtTheCaret) {
    lpd::CEbcdicEditDlg dlg(lists, messages);
    dlg.show();
    auto* ebcdic = Find<QListWidget>(&dlg, 1077);

    // The entry 05 was at position 3 and moves to 4 together with its mapping. The new entry
    // starts with the mapping 0, which the box shows as "0x0".
    InsertTyping(dlg, 3, QStringLiteral("41"));
    EXPECT_EQ(Lines(ebcdic), QStringList({"0xc1", "Separator", "0xc2", "0x41", "0x5"}));
    EXPECT_EQ(lists.values[3], 0x41);
    EXPECT_EQ(lists.mappings[3], 0);
    EXPECT_EQ(lists.values[4], 0x05);
    EXPECT_EQ(lists.mappings[4], 0x09);
    EXPECT_EQ(lists.Count(), 5);
    EXPECT_EQ(Find<QLineEdit>(&dlg, 1001)->text(), "0x0  [ ]");

    // Two characters at most; a value that is not hexadecimal changes nothing.
    QString shown;
    InsertTyping(dlg, 0, QStringLiteral("abc"), &shown);
    EXPECT_EQ(shown, "ab");
    // The box kept "ab", and that is what is inserted, at position 0. The list now has six
    // entries.
    EXPECT_EQ(lists.values[0], 0xAB);
    // Both digits have to be hexadecimal: a minus sign, a blank or an empty box is refused and not
    // read as some number.
    for (const char* bad : {"g1", "-1", "", " "}) {
        messages.shown.clear();
        // A copy is compared because a rejected value must not have shifted the entries either,
        // which a look at one position could miss.
        const lpd::EbcdicEditLists before = lists;
        InsertTyping(dlg, 1, QString::fromLatin1(bad));
        ASSERT_EQ(messages.shown.size(), 1u) << bad;
        EXPECT_EQ(messages.shown[0].text,
                  "Not a legal value. Enter a value between 00 and ff.\n\n");
        EXPECT_EQ(lists.values, before.values) << bad;
        EXPECT_EQ(ebcdic->count(), 6);
    }

    // Delete at position 0: the former second entry is first and keeps its label.
    ebcdic->setCurrentRow(0);
    QTest::keyClick(ebcdic, Qt::Key_Delete);
    ebcdic->setCurrentRow(0);
    QTest::keyClick(ebcdic, Qt::Key_Delete);
    EXPECT_EQ(Lines(ebcdic), QStringList({"Separator", "0xc2", "0x41", "0x5"}));
    EXPECT_EQ(lists.values[0], 0x40);
    EXPECT_EQ(lists.Count(), 4);
    // The places freed at the end go back to -1, or the old entries would still count. Index 256,
    // behind the last possible entry, holds -1 too.
    EXPECT_EQ(lists.values[4], -1);
    EXPECT_EQ(lists.values[256], -1);

    // Abort in "Insert EBCDIC value" adds nothing.
    WhenModal<lpd::CInsertEbcdicDlg>([](lpd::CInsertEbcdicDlg* ins) {
        // "10" is a valid value, so it is Cancel alone that keeps it out of the list.
        QTest::keyClicks(Find<QLineEdit>(ins, 1001), QStringLiteral("10"));
        Click(ins, lpd::IDC_CANCEL);
    });
    QTest::keyClick(ebcdic, Qt::Key_Insert);
    EXPECT_EQ(lists.Count(), 4);
}

TEST_F(EbcdicEditor, InsertIntoAFullListDropsTheLastEntryAndItsLine) {
    // All 256 places are taken, each code mapped to itself, so a number out of place shows what
    // has moved.
    for (int i = 0; i < 256; ++i) {
        lists.values[std::size_t(i)] = i;
        lists.mappings[std::size_t(i)] = i;
    }
    lpd::CEbcdicEditDlg dlg(lists, messages);
    dlg.show();
    auto* ebcdic = Find<QListWidget>(&dlg, 1077);
    InsertTyping(dlg, 10, QStringLiteral("ff"));
    EXPECT_EQ(ebcdic->count(), 256);
    EXPECT_EQ(lists.Count(), 256);
    EXPECT_EQ(lists.values[10], 0xFF);
    // Inserting at 10 moves the old entries 10 to 254 up by one and pushes 255 out, so 254 (0xfe)
    // is now the last. The end mark at index 256 must survive this.
    EXPECT_EQ(lists.values[255], 254);
    EXPECT_EQ(lists.values[256], -1);
    EXPECT_EQ(ebcdic->item(255)->text(), "0xfe");
}

TEST_F(EbcdicEditor, TheCommandShows256OfA300LineFileAndSavesExactlyWhatItShows) {
    QByteArray file = "# a file of 300 lines\r\n";
    // The codes start over after 256 lines, so the last 44 lines repeat 00 to 2b. These are the
    // lines the editor does not show.
    for (int i = 0; i < 300; ++i)
        file += QString::asprintf("%2.2x %2.2x\r\n", i % 256, i % 256).toLatin1();
    WriteFile(Path("ebcdic52.map"), file);
    int shown = 0;
    WhenModal<lpd::CEbcdicEditDlg>([&](lpd::CEbcdicEditDlg* dlg) {
        auto* ebcdic = Find<QListWidget>(dlg, 1077);
        shown = ebcdic->count();
        // Entry 0x00 (the first line) to 'Z'; the entry at position 2 goes.
        ClickRow(ebcdic, 0);
        auto* ascii = Find<QListWidget>(dlg, 1078);
        ClickRow(ascii, 0x5A, true);
        // Position 2 holds the code 02, as the first 256 lines are in order. After the deletion
        // the saved file must go from 01 straight to 03.
        ebcdic->setCurrentRow(2);
        QTest::keyClick(ebcdic, Qt::Key_Delete);
        Click(dlg, lpd::IDC_OK);
    });
    // This call returns after the dialog has closed, so `shown` and the file are ready to be
    // checked.
    lpd::EditEbcdicTranslation(settings.ebcdic_name, table, messages, nullptr);
    EXPECT_EQ(shown, 256);
    // The file's own comment line is kept, after the program's.
    QByteArray want = "# TN5250 ebcdic mapping file\n# a file of 300 lines\n00 5a\n01 01\n";
    // The loop ends at 255, so the repeated lines of the original must not come back. The saved
    // lines also end in a plain line feed, where the original had a carriage return as well.
    for (int i = 3; i < 256; ++i)
        want += QString::asprintf("%2.2x %2.2x\n", i, i).toLatin1();
    EXPECT_EQ(ReadFile(Path("ebcdic52.map")), want);
    EXPECT_EQ(table[0x00], 0x5A) << "loaded at once";
    EXPECT_EQ(table[0x41], 0x41);
    // Loading sets the entries that the file names and leaves the others alone. With no line for
    // 02, its place keeps the 32 from SetUp.
    EXPECT_EQ(table[0x02], 32) << "a deleted entry keeps its old value";
    EXPECT_TRUE(messages.shown.empty());

    // Abort: neither the file nor the table changes.
    WhenModal<lpd::CEbcdicEditDlg>([&](lpd::CEbcdicEditDlg* dlg) {
        auto* ebcdic = Find<QListWidget>(dlg, 1077);
        ebcdic->setCurrentRow(0);
        QTest::keyClick(ebcdic, Qt::Key_Delete);
        Click(dlg, lpd::IDC_CANCEL);
    });
    lpd::EditEbcdicTranslation(settings.ebcdic_name, table, messages, nullptr);
    EXPECT_EQ(ReadFile(Path("ebcdic52.map")), want);
    EXPECT_EQ(table[0x00], 0x5A);

    // No file: the warning and no dialog.
    lpd::EditEbcdicTranslation(Path("missing.map").toStdString(), table, messages, nullptr);
    // No WhenModal is waiting for this call, so an editor that opened all the same would have
    // nobody to close it.
    EXPECT_EQ(Ids(), std::vector<int>{lpd::IDS_NO_EBCDIC_FILE});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SettingsDialogs, HelpButtonsOpenTheirSections) {
    lpd::TrafficLog log(settings, table);
    lpd::EbcdicEditLists lists;
    lpd::CFilesDirsDlg files(settings, table, messages);
    lpd::CLogTrafficDlg logDlg(settings, log, messages);
    lpd::CEbcdicEditDlg editor(lists, messages);
    lpd::CInsertEbcdicDlg insert;
    struct Case {
        QDialog* dlg;
        const char* anchor;
    } cases[] = {{&files, "h98314"}, {&logDlg, "h98313"}, {&editor, "h98333"}, {&insert, "h98333"}};
    // The dialogs are shown without being modal and stay open side by side, while the one help
    // window is sent to a new section by each click.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        c.dlg->show();
        Click(c.dlg, 1045);
        ASSERT_NE(lpd::CHelpWindow::Instance(), nullptr);
        EXPECT_EQ(lpd::CHelpWindow::Instance()->CurrentAnchor(), c.anchor);
        // Help must not end the dialog: the user goes on with what was already entered.
        EXPECT_TRUE(c.dlg->isVisible());
    }
    // The help window belongs to none of these dialogs, so it would otherwise stay open for the
    // tests that follow.
    lpd::CHelpWindow::Instance()->close();
}

} // namespace

namespace {

// Every control is inside the dialog and wide enough for its text, so nothing is cut off.
void ExpectNothingClipped(QDialog& dlg) {
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // Hidden controls have no layout worth checking, and a child that is a window of its own,
        // such as a list that pops up, may reach beyond the dialog.
        if (!w->isVisible() || w->window() != &dlg) continue;
        // A control can sit inside another one, so its position is first converted to the
        // coordinates of the dialog.
        const QRect inDialog(w->mapTo(&dlg, QPoint(0, 0)), w->size());
        EXPECT_TRUE(dlg.rect().contains(inDialog)) << w->objectName().toStdString();
        auto* label = qobject_cast<QLabel*>(w);
        // A label that wraps its text may be narrower than its preferred width without losing any,
        // so those labels are left out.
        if (qobject_cast<QAbstractButton*>(w) || (label && !label->wordWrap())) {
            EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
        }
    }
}

} // namespace

// The four dialogs as they open; with LPD_SCREENSHOT_DIR set the pictures are saved.
TEST_F(SettingsDialogs, PicturesOfTheDialogs) {
    lpd::TrafficLog log(settings, table);
    lpd::EbcdicEditLists lists;
    const int entries[][2] = {{0x40, 0x20}, {0x4B, 0x2E}, {0xC1, 0x41}, {0xC2, 0x42}, {0x81, 0x61}};
    int i = 0;
    for (const auto& e : entries) {
        lists.values[std::size_t(i)] = e[0];
        lists.mappings[std::size_t(i++)] = e[1];
    }
    // Fixed paths replace those of the temporary folder, whose name changes from run to run and
    // would show in the pictures.
    settings.ebcdic_name = "/home/op/Vlpd/ebcdic52.map";
    settings.spooldir = "/home/op/Vlpd/spool";
    settings.logname = "/home/op/Vlpd/logfile";
    settings.log_enable = 1;
    lpd::CFilesDirsDlg files(settings, table, messages);
    lpd::CLogTrafficDlg logDlg(settings, log, messages);
    lpd::CEbcdicEditDlg editor(lists, messages);
    lpd::CInsertEbcdicDlg insert;
    struct Case {
        QDialog* dlg;
        const char* file;
    } cases[] = {{&files, "files-and-directories.png"},
                 {&logDlg, "log-data-traffic.png"},
                 {&editor, "ebcdic-translation.png"},
                 {&insert, "insert-ebcdic-value.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        c.dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.dlg));
        // A window can be exposed before its contents are drawn. The short wait keeps half-drawn
        // pictures out.
        QTest::qWait(50);
        ExpectNothingClipped(*c.dlg);
        // Under X11 the picture is taken from the screen, as the window really appears there. On
        // other platforms the dialog draws itself into the image, which needs no screen to read
        // from.
        QImage picture = QGuiApplication::platformName() == QLatin1String("xcb")
                             ? c.dlg->screen()->grabWindow(c.dlg->winId()).toImage()
                             : c.dlg->grab().toImage();
        QString path = lpdtest::ScreenshotPath(QString::fromLatin1(c.file));
        // An empty path means that no pictures are wanted. The layout checks above have run all
        // the same.
        if (!path.isEmpty()) {
            EXPECT_TRUE(picture.save(path)) << path.toStdString();
        }
        // Each dialog is hidden before the next one opens, so it cannot cover it in a picture
        // taken from the screen.
        c.dlg->hide();
    }
}
