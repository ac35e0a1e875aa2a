// "Printer Queue Configuration" and "Select print type", driven by their controls'
// object names on a spool directory of their own, with a recording spooler and page
// device behind the test page.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "ControlById.h"
#include "GuiSupport.h"
#include "ModalDriver.h"
#include "QueueRig.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "StalledSpooler.h"
#include "print/PrintScheduler.h"
#include "spool/QueueScan.h"
#include "spool/QueueStatus.h"
#include "spool/Strings.h"
#include "ui/CHelpWindow.h"
#include "ui/CPrintTypeDlg.h"
#include "ui/CQueueSetupDlg.h"

using lpdtest::ModalDriver;
using lpdtest::QueueRig;
namespace fs = std::filesystem;

namespace {

// These texts are compared whole with what the driver records, so wording, punctuation and blanks
// all count.
const std::string CANNOT_CREATE = "Cannot create the requested print queue. Either disk is full "
                                  "or this program has no access-right to the given directory.";
const std::string EXISTS = "A Print queue already exist with the given name";
// The two blanks before "contents" belong to the expected text; joining them would fail the
// comparisons in RemoveQueueRefusals.
const std::string CANNOT_REMOVE =
    "It was not possible to remove the Queue from the spool directory. Use Explorer to remove "
    "the given spool directory and  contents.";
const std::string TEST_SENT = "A demo page has been send to the printer. Have a cup of coffee, "
                              "and hereafter visit your printer's exit tray.";
// ModalDriver's seen list holds the text of a message box, but for these two dialogs the class
// name in angle brackets. One list can thus show both which windows came and in what order.
const char* const PRINT_TYPE = "<lpd::CPrintTypeDlg>";
const char* const PRINTER_DEF = "<lpd::CPrinterDefDlg>";

// Opened as binary so that line ends reach the byte comparisons untranslated. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The config file of a new queue, written out here byte for byte.
std::string NewQueueConfigFile(const std::string& printer, int scs) {
    // Only the P and X lines vary. An empty printer still leaves its line, as a bare "P", and scs
    // ends up behind the X as 0 or 1.
    std::string s = "#Internal printer configuration file for Varnix W32 LPD\n"
                    "P" +
                    printer +
                    "\nT70\nL100\nB70\nFCourier New\nS-17\nW0\nI0\nA0\nH0\nC0\n"
                    "D\nE0\nG0\nJ0\nK0\nR0\nM0\nX" +
                    std::to_string(scs) + "\nU2\nV1\nN1\n";
    // The table maps each byte to itself, so i = 10 gives "* 0a = 0a " with a blank before the
    // line end. Such a line is 11 characters and a terminating zero, which fits the 16 of the
    // buffer.
    for (int i = 0; i < 256; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "* %02x = %02x \n", i, i);
        s += line;
    }
    return s;
}

// The dialog shown modeless, its controls by dialog id.
struct Dialog {
    // Built from the rig's services and holding a reference to its questions, a Dialog must be
    // declared after its QueueRig so that it is destroyed first.
    lpd::CQueueSetupDlg dlg;
    ModalDriver driver;
    lpd::PrinterQuestions& questions;
    explicit Dialog(QueueRig& rig) : dlg(rig.services), questions(rig.questions) {
        // Ignored before it is shown, so that the seen list holds only the windows this dialog
        // opens and no queued step is spent on the dialog itself.
        driver.Ignore(&dlg);
        dlg.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    // The queue-name box 1072: its edit field and its always-open list.
    QLineEdit* Name() { return lpdtest::ById<QLineEdit>(&dlg, 1072); }
    // The edit field and the list carry the same id; the widget type asked for is what tells them
    // apart.
    QListWidget* List() { return lpdtest::ById<QListWidget>(&dlg, 1072); }
    QPushButton* Button(int id) { return lpdtest::ById<QPushButton>(&dlg, id); }
    // Replaces whatever the box holds, a proposed name included, by real key events. An empty text
    // therefore just clears the box.
    void Type(const QString& text) {
        Name()->selectAll();
        QTest::keyClick(Name(), Qt::Key_Delete);
        QTest::keyClicks(Name(), text);
    }
    // The windows a button opens are answered while the click is still being handled, so their
    // steps must be queued with driver.Then before this call. It returns after the print system's
    // outstanding answers are in.
    void Click(int id) {
        QTest::mouseClick(Button(id), Qt::LeftButton);
        Settle();
    }
    // Lets the print system's answers come (a new queue's printer, a test page's end).
    void Settle() {
        // Nothing pending ends the wait at once. Running out of time marks the test as failed but
        // lets it go on, as EXPECT does not return.
        EXPECT_TRUE(lpdtest::WaitFor([this] { return questions.Pending() == 0; }, 5000));
    }
    // Gives the lines in the order shown, so comparing them with the table also checks the order.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (int i = 0; i < List()->count(); ++i)
            out.push_back(List()->item(i)->text().toStdString());
        return out;
    }
};

} // namespace

TEST(QueueSetup, ControlsTextsAndKeyboardOrder) {
    QueueRig rig;
    rig.MakeQueue("lp");
    rig.MakeQueue("raw");
    Dialog d(rig);
    EXPECT_EQ(d.dlg.windowTitle(), "Printer Queue Configuration");
    // With queues: an empty box, the table's queues in order, OK the default button.
    EXPECT_EQ(d.Name()->text(), "");
    EXPECT_EQ(d.Lines(), (std::vector<std::string>{"lp", "raw"}));
    // Which button Enter presses depends on the table: OK once there are queues, New Queue (1065)
    // while there are none, as the test of new queues checks.
    EXPECT_TRUE(d.Button(lpd::IDC_OK)->isDefault());
    EXPECT_FALSE(d.Button(1065)->isDefault());
    // The list starts and ends with 1072 to prove that the last tab stop leads back to the first.
    // The null texts stand at the edit field, which has no caption.
    const int order[] = {1072, 1065, 1066, 1067, 1068, 1045, lpd::IDC_OK, 1072};
    const char* texts[] = {nullptr,     "New Queue", "Remove Queue", "Setup...",
                           "Test Page", "Help",      "OK",           nullptr};
    QWidget* w = d.Name();
    for (std::size_t i = 0; i < std::size(order); ++i) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->property(lpd::CONTROL_ID_PROPERTY).toInt(), order[i]) << "tab stop " << i;
        // The id alone would also fit the list inside box 1072, so the type is checked too: the
        // tab stop has to be the edit field or a button.
        EXPECT_TRUE(qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w)) << i;
        if (texts[i]) {
            EXPECT_EQ(lpdtest::Shown(qobject_cast<QPushButton*>(w)->text()), texts[i]);
        }
        // Qt's focus chain also links widgets that Tab does not stop at, such as labels; those are
        // stepped over until one accepts Tab.
        w = w->nextInFocusChain();
        while (w && !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
    }
    // The name and its list are one control, as a simple combo box: Down and Up in the
    // name pick the lines, a click picks one.
    QTest::keyClick(d.Name(), Qt::Key_Down);
    EXPECT_EQ(d.Name()->text(), "lp");
    QTest::keyClick(d.Name(), Qt::Key_Down);
    EXPECT_EQ(d.Name()->text(), "raw");
    QTest::keyClick(d.Name(), Qt::Key_Down); // stays on the last line
    EXPECT_EQ(d.Name()->text(), "raw");
    QTest::keyClick(d.Name(), Qt::Key_Up);
    EXPECT_EQ(d.Name()->text(), "lp");
    // Row 1 is "raw" while the name reads "lp", so the click has to change the text to pass. Item
    // rectangles are in viewport coordinates, which is why the click goes to the viewport and not
    // to the list.
    QRect second = d.List()->visualItemRect(d.List()->item(1));
    QTest::mouseClick(d.List()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(d.Name()->text(), "raw");

    // Help opens the dialog's section of the user's guide.
    d.Click(1045);
    ASSERT_NE(lpd::CHelpWindow::Instance(), nullptr);
    EXPECT_EQ(lpd::CHelpWindow::Instance()->CurrentAnchor(), "h66607");
    // Instance() is reached without an object and is used by a later test as well, so the window
    // is closed here and not left open behind this one.
    lpd::CHelpWindow::Instance()->close();
}

TEST(PrintType, TextsAndButtons) {
    lpd::CPrintTypeDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Select print type");
    QStringList labels;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        labels << lpdtest::Shown(l->text());
    EXPECT_TRUE(
        labels.contains("Select the type of print, the Host will send to this print queue."));
    EXPECT_TRUE(labels.contains("If you are not sure, please select Unix Print. In the next dialog "
                                "window it is also possible to change the selected printer type."));
    // The two print types sit on the ids of OK and Cancel. Closing the window by its close box
    // therefore counts as Unix Print, which the new queue tests rely on.
    EXPECT_EQ(lpdtest::Shown(lpdtest::ById<QPushButton>(&dlg, lpd::IDC_OK)->text()),
              "AS/400 print ( SCS/EBCDIC  type )");
    EXPECT_EQ(lpdtest::Shown(lpdtest::ById<QPushButton>(&dlg, lpd::IDC_CANCEL)->text()),
              "Unix Print ( ASCII type )");
}

// Creating a queue: the name as typed or proposed, how it is confirmed, the print type
// chosen; then the table, the list, the config and status files, the printer definition.
TEST(QueueSetup, NewQueueWritesTheDefaultsAndOpensThePrinterDefinition) {
    // One way of creating a queue, with the name and the X value that must come out of it. For
    // example "  Sales " with the OK button has to give queue "sales" and X1.
    struct Case {
        const char* what;
        const char* typed; // null: keep the proposal
        bool pressEnter;   // else click New Queue
        ModalDriver::Step printType;
        std::string queue;
        int scs;
    } cases[] = {
        {"no queue: anyqueue, Enter, close box", nullptr, true, ModalDriver::CloseBox(), "anyqueue",
         0},
        {"upper case and blanks folded", "  Sales ", false, ModalDriver::Click(lpd::IDC_OK),
         "sales", 1},
        {"Unix button", "unix", false, ModalDriver::Click(lpd::IDC_CANCEL), "unix", 0},
        {"Enter on the print type picks Unix", "lp2", false,
         [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, "lp2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueueRig rig;
        Dialog d(rig);
        // The table of a fresh rig is empty, and only then does the box propose a name; with
        // queues present it starts empty.
        EXPECT_EQ(d.Name()->text(), "anyqueue");
        EXPECT_TRUE(d.Button(1065)->isDefault());
        if (c.typed) d.Type(QString::fromLatin1(c.typed));
        // Steps are used up in the order the windows appear: the print type first, the printer
        // definition second.
        d.driver.Then(c.printType);
        // Rejecting the definition here shows that the files do not depend on it: the defaults are
        // written before it opens, and the config compared further down must still hold them.
        d.driver.Then([&](QWidget* w) {
            // The printer definition opens on the configuration just written.
            EXPECT_EQ(rig.config.printerName, "Printer B");
            EXPECT_EQ(rig.config.scsEbcdic, c.scs);
            qobject_cast<QDialog*>(w)->reject();
        });
        if (c.pressEnter)
            QTest::keyClick(d.Name(), Qt::Key_Return);
        else
            d.Click(1065);
        // The Enter branch does not pass through Click, so the wait for the print system has to be
        // made here; after a click it finds nothing left to wait for.
        d.Settle();
        EXPECT_EQ(d.driver.seen, (std::vector<std::string>{PRINT_TYPE, PRINTER_DEF}));
        EXPECT_EQ(rig.TableNames(), std::vector<std::string>{c.queue});
        EXPECT_EQ(rig.queues.At(0).state, lpd::QueueState::Online);
        EXPECT_EQ(d.Lines(), std::vector<std::string>{c.queue});
        EXPECT_EQ(d.Name()->text().toStdString(), c.queue);
        // Compares the whole file, so a changed default, an added line or a different order of
        // lines fails here.
        EXPECT_EQ(ReadFile(rig.Path(c.queue, "config")), NewQueueConfigFile("Printer B", c.scs));
        EXPECT_EQ(ReadFile(rig.Path(c.queue, "status")), "0Printer is ready");
        // Only that the owner was told to refresh matters; how often is left open.
        EXPECT_GT(rig.refreshes, 0);
        // A queue exists now: Enter closes the dialog.
        EXPECT_TRUE(d.Button(lpd::IDC_OK)->isDefault());
        // What the start-up scan reads back.
        lpd::QueueTable scanned;
        // A second, empty table is filled from the directory alone, so index 0 proves that the
        // files on disk are enough to bring the queue back after a restart.
        lpd::ScanQueues(scanned, rig.settings.spooldir);
        EXPECT_EQ(scanned.FindExact(c.queue), 0);
    }
}

TEST(QueueSetup, NewQueueWithoutAnyPrinterLeavesThePrinterEmpty) {
    QueueRig rig;
    // Both must go: the rig sets "Printer B" as the default printer, and that name would otherwise
    // land in the config.
    rig.spooler.printers.clear();
    rig.spooler.defaultPrinter.clear();
    Dialog d(rig);
    d.driver.Then(ModalDriver::CloseBox());
    d.driver.Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    d.Click(1065);
    // The P line is there with nothing behind it, and closing the print type window gives X0.
    EXPECT_EQ(ReadFile(rig.Path("anyqueue", "config")), NewQueueConfigFile("", 0));
}

// Each refusal must bring exactly one message and leave table, list and disk as they were.
TEST(QueueSetup, NewQueueRefusals) {
    struct Case {
        const char* what;
        QString typed;
        std::string message;
    } cases[] = {
        {"empty", "",
         "First enter a new queue name in the box, before selecting button New "
         "Queue. "},
        {"blanks only", "   ",
         "First enter a new queue name in the box, before selecting button "
         "New Queue. "},
        {"existing queue", "lp", EXISTS},
        {"existing queue after folding", " LP ", EXISTS},
        // The queue name rule, with its reason: the server would not serve such a folder.
        {"a path", "a/b", "\"a/b\" cannot be a queue name: it holds a '/', '\\' or ':'."},
        {"the parent", "..", "\"..\" cannot be a queue name: it holds a '/', '\\' or ':'."},
        {"a hidden folder", ".old",
         "\".old\" cannot be a queue name: it begins with '.' (such folders are hidden from the "
         "queue scan)."},
        {"a blank inside", "sales dept",
         "\"sales dept\" cannot be a queue name: it holds a blank or a control character (RFC "
         "1179 ends a queue name at a blank)."},
        {"a tab inside", "sales\tdept",
         "\"sales?dept\" cannot be a queue name: it holds a blank or a control character (RFC "
         "1179 ends a queue name at a blank)."},
        {"65 characters", QString(65, QLatin1Char('q')),
         "Please enter no more than 64 characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueueRig rig;
        rig.MakeQueue("lp");
        // With folder "a" in place, "a/b" could really be created. The refusal thus has to come
        // from the rule on names and not from a missing parent folder.
        fs::create_directories(rig.Path("a"));
        std::string before = ReadFile(rig.Path("lp", "config"));
        Dialog d(rig);
        if (c.typed.contains(QLatin1Char('\t')))
            d.Name()->setText(c.typed); // pasted: a typed Tab moves on
        else
            d.Type(c.typed);
        d.driver.Then(ModalDriver::PressOk());
        d.Click(1065);
        // A single entry also proves that neither the print type nor the printer definition opened
        // after the message.
        EXPECT_EQ(d.driver.seen, std::vector<std::string>{c.message});
        EXPECT_EQ(rig.TableNames(), std::vector<std::string>{"lp"});
        EXPECT_EQ(d.Lines(), std::vector<std::string>{"lp"});
        // Matters most for the two "existing queue" cases: " LP " folds to "lp", and going on
        // would have overwritten that queue's config with defaults.
        EXPECT_EQ(ReadFile(rig.Path("lp", "config")), before);
        EXPECT_FALSE(fs::exists(rig.Path("a/b")));
        EXPECT_FALSE(fs::exists(rig.Path(".old")));
        EXPECT_FALSE(fs::exists(rig.Path("sales dept")));
        EXPECT_FALSE(fs::exists(rig.Path(std::string(65, 'q'))));
    }
    // 64 characters are accepted.
    QueueRig rig;
    rig.MakeQueue("lp");
    Dialog d(rig);
    // The longest name that fits, one below the refused 65. It runs through both dialogs and is
    // added behind "lp".
    d.Type(QString(64, QLatin1Char('q')));
    d.driver.Then(ModalDriver::CloseBox());
    d.driver.Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    d.Click(1065);
    EXPECT_EQ(rig.TableNames(), (std::vector<std::string>{"lp", std::string(64, 'q')}));
}

// OK reads the name as every other button does: a name too long keeps the dialog open
// with the platform's message; one that fits closes it.
TEST(QueueSetup, OkChecksTheNameLengthAsTheOtherButtons) {
    QueueRig rig;
    rig.MakeQueue("lp");
    Dialog d(rig);
    d.Type(QString(65, QLatin1Char('q')));
    d.driver.Then(ModalDriver::PressOk());
    d.Click(lpd::IDC_OK);
    EXPECT_EQ(d.driver.seen, std::vector<std::string>{"Please enter no more than 64 characters."});
    EXPECT_TRUE(d.dlg.isVisible()) << "the dialog stays open";
    // Rejected is also the result a QDialog starts with, so this says that OK has not accepted the
    // dialog yet.
    EXPECT_EQ(d.dlg.result(), QDialog::Rejected);
    // No queue has this name, yet OK closes the dialog: it checks the length and not whether the
    // queue exists.
    d.Type(QString(64, QLatin1Char('q')));
    d.Click(lpd::IDC_OK);
    EXPECT_FALSE(d.dlg.isVisible());
    EXPECT_EQ(d.dlg.result(), QDialog::Accepted);
    EXPECT_EQ(d.driver.seen.size(), 1u) << "no further message";
}

TEST(QueueSetup, The21stQueueGetsAFolderButNoEntry) {
    QueueRig rig;
    // Fills the table to its last entry, from q0 to MAX_QUEUES - 1, so that the next queue finds
    // no room.
    for (int i = 0; i < lpd::MAX_QUEUES; ++i)
        rig.MakeQueue("q" + std::to_string(i));
    Dialog d(rig);
    d.Type("extra");
    // No step is queued beforehand because no window is expected; one that came would show up in
    // the seen list.
    d.Click(1065);
    EXPECT_TRUE(d.driver.seen.empty()) << "no message, no print type, no printer definition";
    EXPECT_TRUE(fs::is_directory(rig.Path("extra")));
    // Creation stops after the folder when the table has no free entry, so neither of the queue's
    // own files is written.
    EXPECT_FALSE(fs::exists(rig.Path("extra", "config")));
    EXPECT_FALSE(fs::exists(rig.Path("extra", "status")));
    EXPECT_EQ(rig.queues.Count(), lpd::MAX_QUEUES);
    EXPECT_EQ(rig.queues.FindExact("extra"), -1);
    EXPECT_EQ(d.List()->count(), lpd::MAX_QUEUES);
}

TEST(QueueSetup, RemoveQueueDropsItFromTheTableAtOnce) {
    QueueRig rig;
    rig.MakeQueue("lp");
    rig.MakeQueue("raw");
    rig.MakeQueue("as400");
    rig.MakeQueue("anyqueue");
    // A waiting job, control file and data file, shows that a queue need not be empty to be
    // removed: its files go with the folder.
    std::ofstream(rig.Path("raw", "cfA001host")) << "Hhost\nPjoe\nldfA001host\n";
    std::ofstream(rig.Path("raw", "dfA001host")) << "hello\n";
    Dialog d(rig);
    // Selects "lp" while "raw" is typed afterwards. The name in the box decides what is removed,
    // not the selected line.
    d.List()->setCurrentRow(0); // the selected line need not be the removed queue's
    d.Type("raw");
    d.driver.Then(ModalDriver::PressOk());
    d.Click(1066);
    EXPECT_EQ(d.driver.seen, std::vector<std::string>{"Printer Queue has been removed"});
    EXPECT_FALSE(fs::exists(rig.Path("raw")));
    // No gap: the queues behind it moved up, and no lookup finds it.
    EXPECT_EQ(rig.TableNames(), (std::vector<std::string>{"lp", "as400", "anyqueue"}));
    EXPECT_EQ(rig.queues.Count(), 3);
    EXPECT_EQ(rig.queues.FindExact("raw"), -1);
    std::string name = "raw";
    // The name is changed in place. "raw" is no longer found, so it falls back to "anyqueue",
    // which is why the rig has a queue of that name.
    lpd::ResolveQueueName(name, rig.queues);
    EXPECT_EQ(name, "anyqueue"); // a client's job for raw now goes to anyqueue
    EXPECT_EQ(d.Lines(), (std::vector<std::string>{"lp", "as400", "anyqueue"}));
    EXPECT_EQ(d.Name()->text(), "");
    EXPECT_GT(rig.refreshes, 0);
    // A queue can be added again behind the others.
    d.Type("new");
    d.driver.Then(ModalDriver::CloseBox());
    d.driver.Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    d.Click(1065);
    // Removing closed the gap, so "new" takes the fourth place and not the second one that "raw"
    // had.
    EXPECT_EQ(rig.TableNames(), (std::vector<std::string>{"lp", "as400", "anyqueue", "new"}));
}

TEST(QueueSetup, RemoveQueueRefusals) {
    struct Case {
        const char* what;
        const char* typed;
        std::string message;
    } cases[] = {
        {"empty", "", "First select a queue to remove."},
        {"no such queue", "nosuch", CANNOT_REMOVE},
        {"a hidden file stays, so the folder does", "lp", CANNOT_REMOVE},
        {"the spool directory itself", ".", CANNOT_REMOVE},
        {"outside the spool directory", "..", CANNOT_REMOVE},
        {"a path", "lp/sub", CANNOT_REMOVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueueRig rig;
        rig.MakeQueue("lp");
        // The hidden file and the subfolder keep the folder of "lp" from being emptied. As the
        // folder stays, the queue has to keep its entry in the table too.
        std::ofstream(rig.Path("lp", ".keep")) << "x";
        // Makes "lp/sub" a folder that exists, so that case is refused for being a path and not
        // because nothing is there.
        fs::create_directories(rig.Path("lp", "sub"));
        std::ofstream(rig.Path("lp", "sub/file")) << "x";
        // The spool directory is a subfolder of the rig's temporary directory, so this file lies
        // beside it, just where removing ".." would reach.
        std::ofstream(rig.settings.spooldir + "/../outside.txt") << "x";
        Dialog d(rig);
        d.Type(QString::fromLatin1(c.typed));
        d.driver.Then(ModalDriver::PressOk());
        d.Click(1066);
        EXPECT_EQ(d.driver.seen, std::vector<std::string>{c.message});
        EXPECT_EQ(rig.TableNames(), std::vector<std::string>{"lp"});
        EXPECT_EQ(d.Lines(), std::vector<std::string>{"lp"});
        EXPECT_TRUE(fs::exists(rig.settings.spooldir + "/../outside.txt"));
        // Also holds when "lp" itself is typed: the attempt does not descend into subfolders.
        EXPECT_TRUE(fs::exists(rig.Path("lp", "sub/file")));
    }
}

// Setup... and a double click open the printer definition on the queue's own file;
// only OK writes it back.
TEST(QueueSetup, SetupStoresThePrinterDefinitionOnlyOnOk) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        QueueRig rig;
        // Differs from the rig's default "Printer B", so finding "Printer A" in the shared config
        // shows that it was read from the queue's file.
        lpd::QueueConfig lp = lpd::NewQueueDefaults("Printer A");
        rig.MakeQueue("lp", lp);
        rig.MakeQueue("raw");
        std::string before = ReadFile(rig.Path("lp", "config"));
        Dialog d(rig);
        // Stands in for the user's edits by changing the shared config directly, in both runs
        // alike; only the way the dialog ends differs.
        d.driver.Then([&](QWidget* w) {
            EXPECT_EQ(rig.config.printerName, "Printer A"); // loaded from lp's file
            rig.config.printerName = "Printer B";           // what the dialog edits
            rig.config.leftMargin = 250;
            if (ok)
                qobject_cast<QDialog*>(w)->done(QDialog::Accepted);
            else
                qobject_cast<QDialog*>(w)->done(QDialog::Rejected);
        });
        QListWidgetItem* line = d.List()->item(0);
        QRect r = d.List()->visualItemRect(line);
        // The single click puts the line's name into the box, as the first half of a real double
        // click would; the double click then opens the definition.
        QTest::mouseClick(d.List()->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(d.List()->viewport(), Qt::LeftButton, {}, r.center());
        EXPECT_EQ(d.driver.seen, std::vector<std::string>{PRINTER_DEF});
        EXPECT_EQ(d.Name()->text(), "lp");
        // Read back from disk into a config of its own. The shared one was changed in the Cancel
        // run too and could not tell the two apart.
        lpd::QueueConfig stored;
        lpd::LoadQueueConfig(stored, rig.settings, "lp");
        if (ok) {
            EXPECT_EQ(stored.printerName, "Printer B");
            EXPECT_EQ(stored.leftMargin, 250);
        } else {
            EXPECT_EQ(ReadFile(rig.Path("lp", "config")), before);
        }
    }
    // Without a name: the warning, and no dialog.
    QueueRig rig;
    rig.MakeQueue("lp");
    Dialog d(rig);
    d.driver.Then(ModalDriver::PressOk());
    // With a queue in the table no name is proposed, so the box is still empty when Setup is
    // clicked.
    d.Click(1067);
    EXPECT_EQ(d.driver.seen, std::vector<std::string>{"First Select a printer queue to configure"});
}

// Whether the page goes out raw or formatted follows the queue's own config, and the two leave
// their traces in different recorders: the spooler's events or the page device's.
TEST(QueueSetup, TestPage) {
    struct Case {
        const char* what;
        std::string printer; // of the queue's config
        int raw;
        std::vector<std::string> seen;
        int rawDocuments;  // spooler documents named "TEST PAGE"
        int pageDocuments; // page documents
    } cases[] = {
        {"no printer: nothing at all", "", 0, {}, 0, 0},
        {"no printer, raw: nothing at all", "", 1, {}, 0, 0},
        {"formatted", "Printer A", 0, {TEST_SENT}, 0, 1},
        {"raw", "Printer B", 1, {TEST_SENT}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueueRig rig;
        lpd::QueueConfig q = lpd::NewQueueDefaults(c.printer);
        q.rawMode = c.raw;
        rig.MakeQueue("lp", q);
        // Were the file not loaded, the two cases without a printer would send their page to
        // "stale" instead of doing nothing.
        rig.config.printerName = "stale"; // the current config is loaded from the file first
        Dialog d(rig);
        d.Type("lp");
        // Queues one OK for each expected message, so the cases without a printer leave the driver
        // with no step at all.
        for (std::size_t i = 0; i < c.seen.size(); ++i)
            d.driver.Then(ModalDriver::PressOk());
        d.Click(1068);
        EXPECT_EQ(d.driver.seen, c.seen);
        int rawDocs = 0;
        // Adds 1 for each event that starts a document of this name and 0 for others, so the raw
        // case must come to exactly 1.
        for (const auto& e : rig.spooler.events)
            rawDocs += e.kind == lpd::test::SpoolEvent::StartDoc && e.text == "TEST PAGE";
        EXPECT_EQ(rawDocs, c.rawDocuments);
        EXPECT_EQ(int(rig.devices.Count(lpd::test::PageEvent::StartDoc)), c.pageDocuments);
        if (c.pageDocuments) {
            // The formatted test page: a ruler, lines 01.., the ruler, in the queue's font.
            auto texts = rig.devices.TextOuts();
            // ASSERT leaves the test here, since the lines below take the first and second text
            // without a further check.
            ASSERT_GE(texts.size(), 3u);
            EXPECT_EQ(texts.front().text.substr(0, 10), "1234567890");
            EXPECT_EQ(texts[1].text.substr(0, 2), "01");
            EXPECT_EQ(texts.front().font.face, "Courier New");
            // 100 and 70 are the figures the L and T lines of a new queue's config carry.
            EXPECT_EQ(texts.front().x, 100);
            EXPECT_EQ(texts.front().y, 70);
        }
        if (c.rawDocuments) {
            // The 26 bytes are the 25 characters of the line and its line feed, so this also
            // checks that no carriage return comes before it.
            EXPECT_EQ(rig.spooler.Bytes().substr(0, 26), "Line 01 of 25 in raw mode\n");
        }
    }
    QueueRig rig;
    Dialog d(rig);
    // This rig has no queue, so the box starts with "anyqueue"; it must be cleared to get the
    // message for an empty name.
    d.Type("");
    d.driver.Then(ModalDriver::PressOk());
    d.Click(1068);
    EXPECT_EQ(d.driver.seen,
              std::vector<std::string>{"First select a print queue to use for the test page"});
}

// The start-up step: the dialog with "anyqueue" until a queue exists, message 32807
// after each dialog that ends without one, Cancel goes on without queues.
TEST(QueueSetup, StartUpAsksUntilAQueueExistsOrCancel) {
    // Answers the messages from a prepared list and notes their ids. The list must hold at least
    // as many answers as messages come, since front() needs an entry.
    struct Answers : lpd::MessageSink {
        std::vector<lpd::MessageAnswer> answers;
        std::vector<int> ids;
        lpd::MessageAnswer Show(int id, const std::string&, lpd::MessageButtons,
                                lpd::MessageIcon) override {
            ids.push_back(id);
            lpd::MessageAnswer a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
    };
    for (bool createSecondTime : {true, false}) {
        SCOPED_TRACE(createSecondTime ? "created" : "cancelled");
        QueueRig rig;
        Answers sink;
        // Ok after the first message brings the dialog back; Cancel after the second ends the
        // asking. The run that creates a queue never gets to the Cancel.
        sink.answers = {lpd::MessageAnswer::Ok, lpd::MessageAnswer::Cancel};
        ModalDriver driver;
        int dialogs = 0;
        // OK only closes the dialog: the proposed name in the box does not become a queue, so the
        // table is still empty afterwards.
        auto closeWithOk = [&](QWidget* w) {
            ++dialogs;
            EXPECT_EQ(lpdtest::ById<QLineEdit>(w, 1072)->text(), "anyqueue");
            lpdtest::ById<QPushButton>(w, lpd::IDC_OK)->click();
        };
        driver.Then(closeWithOk);
        if (createSecondTime) {
            // Enter presses New Queue, the default button while there are no queues, and so
            // creates "anyqueue". The print type and the printer definition it opens take the next
            // two steps.
            driver.Then([&](QWidget* w) {
                ++dialogs;
                QTest::keyClick(lpdtest::ById<QLineEdit>(w, 1072), Qt::Key_Return);
            });
            driver.Then(ModalDriver::CloseBox());                                 // type
            driver.Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }); // printer
            // The queue dialog comes to the driver again once the two windows above it are closed.
            // The zero timer lets this step return before OK is pressed, and giving w as its
            // context drops the click if the dialog is gone by then.
            driver.Then([](QWidget* w) {
                // Back in the queue dialog, which now lists the queue: OK ends it.
                QTimer::singleShot(0, w,
                                   [w] { lpdtest::ById<QPushButton>(w, lpd::IDC_OK)->click(); });
            });
        } else {
            driver.Then(closeWithOk);
        }
        lpd::EnsureQueueExists(rig.queues, sink,
                               [&] { lpd::ShowQueueSetup(rig.services, nullptr); });
        // Counts dialogs opened, not steps: the return to the second dialog in the "created" run
        // is not counted, so both runs come to 2.
        EXPECT_EQ(dialogs, 2);
        if (createSecondTime) {
            EXPECT_EQ(sink.ids, std::vector<int>{lpd::IDS_NO_QUEUES});
            EXPECT_EQ(rig.TableNames(), std::vector<std::string>{"anyqueue"});
        } else {
            // Both dialogs ended without a queue, so the message came twice, the second time
            // answered by Cancel.
            EXPECT_EQ(sink.ids, (std::vector<int>{lpd::IDS_NO_QUEUES, lpd::IDS_NO_QUEUES}));
            EXPECT_EQ(rig.queues.Count(), 0);
        }
    }
}

// The printer definition's Help button opens its own section of the user's guide.
TEST(QueueSetup, PrinterDefinitionHelpOpensItsSection) {
    QueueRig rig;
    rig.MakeQueue("lp", lpd::NewQueueDefaults("Printer A"));
    Dialog d(rig);
    d.Type("lp");
    // Filled inside the step, while the printer definition is still open. If no help window came
    // it stays empty, and the comparison at the end fails instead of a null pointer being used.
    std::string anchor;
    d.driver.Then([&](QWidget* w) {
        lpdtest::ById<QPushButton>(w, 1045)->click();
        if (lpd::CHelpWindow* help = lpd::CHelpWindow::Instance()) {
            anchor = help->CurrentAnchor().toStdString();
            EXPECT_TRUE(help->isVisible());
        }
        qobject_cast<QDialog*>(w)->reject();
    });
    d.Click(1067);
    EXPECT_EQ(d.driver.seen, std::vector<std::string>{PRINTER_DEF});
    // Differs from "h66607", the section that the queue dialog's own Help button opens.
    EXPECT_EQ(anchor, "h98306");
}

// The test page is sent off the UI thread: while the print system does not answer, the
// dialog goes on (its Test Page button off meanwhile), and the message comes when the
// page has gone. (On the UI thread the click did not return before the print system
// answered.)
TEST(QueueSetup, TestPageWhileThePrintSystemDoesNotAnswer) {
    constexpr auto LIMIT = std::chrono::milliseconds(3000);
    QueueRig rig;
    lpd::QueueConfig q = lpd::NewQueueDefaults("Printer B");
    q.rawMode = 1;
    rig.MakeQueue("lp", q);
    lpdtest::Stalled stalled(LIMIT);
    // Takes the place of the rig's recording spooler, so services and questions are built anew
    // here instead of using the rig's.
    lpdtest::StalledSpooler spooler(stalled);
    // Declared after the spooler and its stall, so it is destroyed before them and its questions
    // end while both still exist.
    lpd::PrinterQuestions questions;
    lpd::QueueSetupServices services{rig.queues,  rig.settings, rig.config, spooler,
                                     rig.devices, questions,    {}};
    lpd::CQueueSetupDlg dlg(services);
    ModalDriver driver;
    driver.Ignore(&dlg);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* name = lpdtest::ById<QLineEdit>(&dlg, 1072);
    auto* testPage = lpdtest::ById<QPushButton>(&dlg, 1068);
    name->setText(QStringLiteral("lp"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(testPage, Qt::LeftButton);
    // Half of LIMIT is 1500 ms, which leaves a slow machine room while still showing a click that
    // waits for the print system.
    EXPECT_LT(clock.elapsed(), LIMIT.count() / 2) << "the click waited for the print system";
    // Makes sure the page has reached the stalled spooler. Without this the checks below might run
    // before the sending began, so a failure ends the test.
    ASSERT_TRUE(lpdtest::WaitFor([&] { return stalled.Waiting() == 1; }, 2000));
    EXPECT_TRUE(dlg.SendingTestPage());
    EXPECT_FALSE(testPage->isEnabled());
    EXPECT_TRUE(driver.seen.empty()) << "the message came before the page had gone";
    // The box now reads "lp2", which is no queue. The page under way was started for "lp" and must
    // still go out, as the count at the end shows.
    QTest::keyClicks(name, QStringLiteral("2"));
    EXPECT_EQ(name->text(), "lp2") << "the dialog takes keys meanwhile";

    // Queued before the release, so that the answer is ready when the message comes; until then
    // the seen list had to stay empty.
    driver.Then(ModalDriver::PressOk());
    stalled.Release();
    // Waits for both, as the page being gone does not yet mean that its message has been shown and
    // answered.
    ASSERT_TRUE(lpdtest::WaitFor([&] { return questions.Pending() == 0 && driver.Done(); }, 5000));
    EXPECT_EQ(driver.seen, std::vector<std::string>{TEST_SENT});
    EXPECT_TRUE(testPage->isEnabled());
    EXPECT_FALSE(dlg.SendingTestPage());
    int rawDocs = 0;
    // Read only after nothing is pending, when the sending off the UI thread no longer adds
    // events.
    for (const auto& e : spooler.events)
        rawDocs += e.kind == lpd::test::SpoolEvent::StartDoc && e.text == "TEST PAGE";
    EXPECT_EQ(rawDocs, 1);
    dlg.reject();
}
