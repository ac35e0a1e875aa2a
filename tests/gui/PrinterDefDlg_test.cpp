// "Define printer" driven by its controls' dialog ids: the printer list, the measure of the
// font on the printer, the enable rules, the range checks, the font buttons, the
// translation table and what OK and Cancel leave in the configuration.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "ControlById.h"
#include "GuiSupport.h"
#include "ModalSupport.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "StalledSpooler.h"
#include "output/FilePrinter.h"
#include "print/PrinterQuestions.h"
#include "spool/QueueConfig.h"
#include "ui/CPrinterDefDlg.h"
#include "ui/CTranslationDlg.h"

using lpd::CPrinterDefDlg;
using lpd::QueueConfig;
using lpdtest::BoxRecorder;
using lpdtest::WhenModal;

namespace {

// A new queue's definition on "Printer A": margins 70, 100, 70, Courier New -17.
QueueConfig NewQueueConfig() {
    // Fields not set here keep the defaults of QueueConfig. Several tests count on automatic lines
    // per page being the default: they expect field 1073 to be recomputed without ticking 1053
    // first.
    QueueConfig c;
    c.printerName = "Printer A";
    c.topMargin = 70;
    c.bottomMargin = 70;
    c.leftMargin = 100;
    c.fontFace = "Courier New";
    c.fontHeight = -17;
    return c;
}

// Two printers of 600 dpi with a portrait page of 6,600 x 4,800 dots, on which
// Courier New -17 (71 dots) measures 100 dots per line.
struct Rig {
    // Members are destroyed in reverse order, so questions must stay declared last. Tests declare
    // the dialog after the Rig, so the dialog goes first, then the questions, then the spooler and
    // devices that they use.
    lpd::test::RecordingSpooler spooler;
    lpd::test::RecordingPageDeviceFactory devices;
    QueueConfig config = NewQueueConfig();
    lpd::PrinterQuestions questions; // ends before the printers it asks
    Rig() { devices.SetMetrics("Courier New", 71, {90, 10, 60}); }
};

// Lets the print system's answers come (the printer list, the measures): they arrive on
// the UI thread after their questions have run on the questions' thread.
void Settle(QWidget& w) {
    // For a widget that is not a CPrinterDefDlg this does nothing, so the helpers below can be
    // used on other dialogs too. A time-out after 5 seconds is recorded as a failure, but the test
    // goes on.
    if (auto* dlg = qobject_cast<CPrinterDefDlg*>(&w)) {
        EXPECT_TRUE(lpdtest::WaitFor([dlg] { return dlg->PendingQuestions() == 0; }, 5000));
    }
}

// Waits for outstanding answers before it looks the control up, so a caller sees the state after
// them. That makes it, and Text, Click and Type built on it, unfit for a test that holds the print
// system back: there they would wait the full 5 seconds and fail.
template <typename T> T* Child(QWidget& w, int id) {
    Settle(w);
    return lpdtest::ById<T>(&w, id);
}

// Works for line edits only. The result of the lookup is used unchecked, so the id must belong to
// a QLineEdit in the dialog.
QString Text(QWidget& w, int id) {
    return Child<QLineEdit>(w, id)->text();
}

// The click returns only after a modal dialog opened by it has closed, so a WhenModal handler must
// be set up before the call. The ASSERT leaves only this helper; the calling test continues.
void Click(QWidget& w, int id) {
    QAbstractButton* b = Child<QAbstractButton>(w, id);
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton);
    Settle(w);
}

// Types into a field as the operator does: select it all, then the keys.
void Type(QWidget& w, int id, const QString& text) {
    QLineEdit* e = Child<QLineEdit>(w, id);
    e->setFocus();
    e->selectAll();
    // keyClicks with an empty string sends no key and would leave the old text selected but in
    // place. Backspace deletes the selection instead.
    if (text.isEmpty())
        QTest::keyClick(e, Qt::Key_Backspace);
    else
        QTest::keyClicks(e, text);
    Settle(w);
}

// Waits first for the window and then for the answers, so a test starts with the printer list
// filled and the first measure done.
void Open(QDialog& dlg) {
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    Settle(dlg);
}

// The dialog with its font-choice dialog replaced by a fixed answer.
class ChosenFontDlg : public CPrinterDefDlg {
  public:
    using CPrinterDefDlg::CPrinterDefDlg;
    // What ChooseFont hands back; a test sets these before it clicks a Browse button. The calls,
    // lastFixedOnly and offered members record what the dialog passed in.
    QFont answer;
    uint8_t answerCharSet = 0;
    bool ok = true;
    int calls = 0;
    bool lastFixedOnly = false;
    QFont offered;

  protected:
    // Takes the place of the modal font dialog. On entry, font holds the font the dialog offers,
    // and it is recorded before it is overwritten.
    bool ChooseFont(QFont& font, uint8_t& charSet, bool fixedPitchOnly) override {
        ++calls;
        offered = font;
        lastFixedOnly = fixedPitchOnly;
        // A refusal leaves font and charSet untouched, as Cancel in the real dialog does. The call
        // is still counted and the offered font recorded.
        if (!ok) return false;
        font = answer;
        charSet = answerCharSet;
        return true;
    }
};

} // namespace

TEST(PrinterDefDlg, OpensWithTheConfigurationAndTheTexts) {
    Rig rig;
    // Zero stands for automatic lines per page, which the check of box 1053 below relies on.
    rig.config.linesPerPage = 0;
    CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    Open(dlg);
    EXPECT_EQ(dlg.windowTitle(), "Define printer");
    auto* list = Child<QComboBox>(dlg, 1072);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentText(), "Printer A");
    EXPECT_FALSE(rig.spooler.lastEnumDefaultFirst) << "the local printers, in the spooler's order";
    EXPECT_EQ(Text(dlg, 1001), "Courier New");
    EXPECT_TRUE(Child<QLineEdit>(dlg, 1001)->isReadOnly());
    EXPECT_TRUE(Child<QLineEdit>(dlg, 1002)->isReadOnly());
    EXPECT_TRUE(Child<QLineEdit>(dlg, 1074)->isReadOnly());
    EXPECT_EQ(Text(dlg, 1003), "100");
    EXPECT_EQ(Text(dlg, 1004), "70");
    EXPECT_EQ(Text(dlg, 1005), "70");
    EXPECT_TRUE(Child<QCheckBox>(dlg, 1053)->isChecked()) << "lines per page 0: automatic";
    struct {
        int id;
        const char* text;
    } texts[] = {{1052, "Landscape orientation"},
                 {1053, "Program calculates lines/page value"},
                 {1054, "Always start a job with a banner page"},
                 {1055, "Send data directly to the printer (raw mode)"},
                 {1075, "Use translation table. (Select Translation button to Configure)"},
                 {1079, "SCS and EBCDIC translation (Print data from an AS/400 host)"},
                 {1065, "Browse"},
                 {1066, "Browse"},
                 {1067, "Translation..."},
                 {lpd::IDC_OK, "OK"},
                 {lpd::IDC_CANCEL, "Cancel"},
                 {1045, "Help"}};
    for (const auto& t : texts)
        EXPECT_EQ(lpdtest::Shown(Child<QAbstractButton>(dlg, t.id)->text()), t.text) << t.id;
    EXPECT_TRUE(Child<QPushButton>(dlg, lpd::IDC_OK)->isDefault());
    // The labels are looked up by their text, not by id, so only their presence is checked, not
    // their place.
    QStringList labels;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        labels << lpdtest::Shown(l->text());
    for (const char* l : {"List of possible printers:", "Font name:", "Page Length:",
                          "Left Margin:", "Top Margin", "Bottom Margin:", "Lines/Page:"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(l))) << l;
    // Keyboard order: top to bottom, left column first, then the buttons.
    QStringList order;
    // The focus chain is a ring, so following it from the printer list ends when the list comes
    // round again. The walk therefore visits each widget once.
    QWidget* w = Child<QWidget>(dlg, 1072);
    do {
        const QVariant id = w->property(lpd::CONTROL_ID_PROPERTY);
        // Skips widgets without a control id, the static ones and those Tab does not reach.
        // Read-only fields such as 1001 still take part in the order.
        if (id.isValid() && id.toInt() != lpd::IDC_STATIC && (w->focusPolicy() & Qt::TabFocus))
            order << id.toString();
        w = w->nextInFocusChain();
    } while (w != Child<QWidget>(dlg, 1072));
    EXPECT_EQ(order.join(' ').toStdString(),
              "1072 1001 1065 1052 1053 1002 1003 1004 1005 1073 1074 "
              "1066 1054 1055 1075 1067 1079 1200 1202 1201 1 2 "
              "1045");
    dlg.reject();
}

// The configured printer: its exact name first, else the first entry that begins with
// it in any case, searched from the second entry on; an unknown name selects nothing
// and OK keeps the configured name.
TEST(PrinterDefDlg, SelectsTheConfiguredPrinter) {
    // In selected, -1 means that no entry is chosen; stored is the printer name expected in the
    // configuration after OK.
    struct Case {
        std::vector<std::string> printers;
        std::string configured;
        int selected;
        std::string stored;
    } cases[] = {
        {{"Printer A", "Printer B"}, "Printer B", 1, "Printer B"},
        {{"Printer A", "Printer B"}, "printer b", 1, "Printer B"},
        {{"Printer A", "Printer B"}, "printer", 1, "Printer B"}, // from the second entry on
        {{"HP", "HP2"}, "HP", 0, "HP"},                          // exact name before a prefix
        {{"Printer A", "Printer B"}, "Gone", -1, "Gone"},
        {{"Printer A", "Printer B"}, "", -1, ""},
    };
    // With "printer" no name matches exactly, so the search begins at entry 1 and finds "Printer
    // B" before it would come to "Printer A". With "HP" the exact entry 0 wins, although a prefix
    // search from entry 1 would have found "HP2". An empty name begins every entry, yet it must
    // select nothing.
    for (const Case& c : cases) {
        Rig rig;
        rig.spooler.printers = c.printers;
        // The device factory must know the same names as the spooler, or the selected printer
        // could not be opened for measuring.
        rig.devices.printers = c.printers;
        rig.config.printerName = c.configured;
        CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
        Open(dlg);
        EXPECT_EQ(Child<QComboBox>(dlg, 1072)->currentIndex(), c.selected) << c.configured;
        Click(dlg, lpd::IDC_OK);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        // A match found by prefix or in another case is stored in the spelling of the list:
        // "printer b" becomes "Printer B".
        EXPECT_EQ(rig.config.printerName, c.stored) << c.configured;
    }
}

TEST(PrinterDefDlg, MeasuresTheFontOnThePrinter) {
    Rig rig;
    CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    Open(dlg);
    // 6,600 dots, margins 70 and 70, 90 + 10 dots a line: 64 lines.
    EXPECT_EQ(dlg.LineHeight(), 100);
    EXPECT_EQ(Text(dlg, 1002), "6600");
    EXPECT_EQ(Text(dlg, 1073), "64");
    // The font is measured at printer scale: -17 at 600 dpi is 142, halved 71.
    bool measured = false;
    // The flag is needed because the loop alone would pass without a check if no font had ever
    // been selected.
    for (const auto& e : rig.devices.events)
        if (e.kind == lpd::test::PageEvent::SelectFont) {
            EXPECT_EQ(e.font.height, 71);
            EXPECT_EQ(e.font.face, "Courier New");
            measured = true;
        }
    EXPECT_TRUE(measured);
    EXPECT_EQ(rig.devices.liveDevices, 0) << "the device is released after each measure";

    // Remembers how many devices have been opened so far, so that the typing below can be shown to
    // open no more.
    std::size_t opened = rig.devices.Count(lpd::test::PageEvent::CreateDC);
    Type(dlg, 1004, "170"); // each key recomputes: 1, 17, 170
    // (6600 - 170 - 70) / 100 is 63.6, cut to 63. The fraction is dropped, since a line that fits
    // only in part does not count.
    EXPECT_EQ(Text(dlg, 1073), "63");
    EXPECT_EQ(rig.devices.Count(lpd::test::PageEvent::CreateDC), opened)
        << "a margin is computed from what the printer reported, without opening it again";
    Type(dlg, 1005, "0");
    // (6600 - 170 - 0) / 100 is 64.3, so 64 lines. The top margin of 170 typed before is still in
    // force.
    EXPECT_EQ(Text(dlg, 1073), "64");
    Click(dlg, 1052); // landscape: the printable width is the page length
    EXPECT_EQ(Text(dlg, 1002), "4800");
    // (4800 - 170) / 100 is 46.3, so 46 lines.
    EXPECT_EQ(Text(dlg, 1073), "46");
    // Another printer: measured there.
    rig.devices.events.clear();
    Child<QComboBox>(dlg, 1072)->setCurrentIndex(1);
    Settle(dlg);
    // The events were cleared before the change of printer, so the first one now recorded must
    // come from that change.
    ASSERT_FALSE(rig.devices.events.empty());
    EXPECT_EQ(rig.devices.events[0].printer, "Printer B");
    // Margins so large that nothing fits: 0 lines, never negative.
    Type(dlg, 1004, "9999");
    // 4800 - 9999 is below zero, and the result is held at 0.
    EXPECT_EQ(Text(dlg, 1073), "0");
    EXPECT_EQ(rig.spooler.enumCalls, 1) << "the printer list is fetched once per dialog";
    dlg.reject();
}

TEST(PrinterDefDlg, APrinterThatCannotBeOpenedChangesNothing) {
    Rig rig;
    // Raw mode makes the enable rules visible: once they are applied, the margin fields are
    // disabled. A field that is still enabled shows that they have not run.
    rig.config.rawMode = 1;
    rig.devices.printers = {"Printer B"}; // the spooler lists A, but it cannot be opened
    CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    Open(dlg);
    // No measure has succeeded yet, so the page length is still its starting value.
    EXPECT_EQ(Text(dlg, 1002), "0");
    EXPECT_TRUE(Child<QLineEdit>(dlg, 1004)->isEnabled()) << "enable states stay as they were";
    Child<QComboBox>(dlg, 1072)->setCurrentIndex(1);
    Settle(dlg);
    EXPECT_EQ(Text(dlg, 1002), "6600");
    // Printer B can be opened, so its measure succeeds and the raw mode rule takes effect along
    // with the new page length.
    EXPECT_FALSE(Child<QLineEdit>(dlg, 1004)->isEnabled());
    // Back to the printer that cannot be opened: the failed measure must not clear the 6600 that
    // came from Printer B.
    Child<QComboBox>(dlg, 1072)->setCurrentIndex(0);
    Settle(dlg);
    EXPECT_EQ(Text(dlg, 1002), "6600") << "the last value stays";
    dlg.reject();
}

TEST(PrinterDefDlg, EnableRules) {
    // text: the text encoding and the wrapping; documents: the document switch.
    struct Case {
        int raw, scs, autoLines;
        bool margins, lines, translation, text, documents;
    } cases[] = {
        {0, 0, 0, true, true, true, true, true},      {0, 0, 1, true, false, true, true, true},
        {0, 1, 0, true, false, false, false, true},   {0, 1, 1, true, false, false, false, true},
        {1, 0, 0, false, false, true, false, false},  {1, 0, 1, false, false, true, false, false},
        {1, 1, 0, false, false, false, false, false}, {1, 1, 1, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Reached once from the configuration and once by clicking from the opposite state.
        for (bool byClicks : {false, true}) {
            Rig rig;
            // Each of the three switches starts inverted, so one click on each leads to the wanted
            // case. For raw 1, SCS 0, automatic 1, the dialog opens with 0, 1, 0.
            bool startRaw = byClicks ? !c.raw : c.raw, startScs = byClicks ? !c.scs : c.scs;
            bool startAuto = byClicks ? !c.autoLines : c.autoLines;
            rig.config.rawMode = startRaw;
            rig.config.scsEbcdic = startScs;
            // 60 is just a value other than 0, which turns the automatic calculation off.
            rig.config.linesPerPage = startAuto ? 0 : 60;
            CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
            Open(dlg);
            if (byClicks) {
                // The three boxes must stay enabled in every state passed on the way, since a
                // click on a disabled box changes nothing and the case would not be reached.
                Click(dlg, 1055);
                Click(dlg, 1079);
                Click(dlg, 1053);
            }
            std::string where = "raw " + std::to_string(c.raw) + " scs " + std::to_string(c.scs) +
                                " auto " + std::to_string(c.autoLines) +
                                (byClicks ? " by clicks" : " from the file");
            for (int m : {1003, 1004, 1005})
                EXPECT_EQ(Child<QLineEdit>(dlg, m)->isEnabled(), c.margins) << m << ' ' << where;
            EXPECT_EQ(Child<QLineEdit>(dlg, 1073)->isEnabled(), c.lines) << where;
            EXPECT_EQ(Child<QCheckBox>(dlg, 1075)->isEnabled(), c.translation) << where;
            EXPECT_EQ(Child<QComboBox>(dlg, 1200)->isEnabled(), c.text) << where;
            EXPECT_EQ(Child<QCheckBox>(dlg, 1202)->isEnabled(), c.text) << where;
            EXPECT_EQ(Child<QCheckBox>(dlg, 1201)->isEnabled(), c.documents) << where;
            dlg.reject();
        }
    }
}

TEST(PrinterDefDlg, LineHeightBelowTwoGivesTheInformationBoxInFormattedModeOnly) {
    for (int raw : {0, 1}) {
        Rig rig;
        rig.config.rawMode = raw;
        // Height 1 plus leading 0 gives a line of 1 dot, just below the limit of two.
        rig.devices.SetMetrics("Courier New", 71, {1, 0, 1});
        // Must exist before the dialog opens, since the first measure already brings up the box.
        BoxRecorder boxes;
        CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
        Open(dlg);
        // Gives a box that is raised from a later event time to appear. Without the wait, the
        // check for no box in raw mode could pass too early.
        QTest::qWait(50);
        if (raw) {
            EXPECT_TRUE(boxes.boxes.empty());
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, lpd::UNKNOWN_PAGE_INFO_TEXT);
            EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
            Click(dlg, 1052); // every recompute says it again
            QTest::qWait(50);
            EXPECT_EQ(boxes.boxes.size(), 2u);
        }
        dlg.reject();
    }
}

TEST(PrinterDefDlg, RangeChecks) {
    // Fields 1004 and 1005 are checked on each key, so their errors come while typing. Fields 1003
    // and 1073 are checked only by OK.
    struct Case {
        int field; // typed into
        const char* text;
        bool byOk; // the check runs on OK (the field does not react by itself)
        const char* message;
    } cases[] = {
        {1004, "7x", false, "Please enter an integer."},
        {1004, "x", false, "Please enter an integer."},
        {1005, "10000", false, "Please enter an integer between 0 and 9999."},
        {1003, "-1", true, "Please enter an integer between 0 and 9999."},
        {1003, "abc", true, "Please enter an integer."},
        {1003, "10000", true, "Please enter an integer between 0 and 9999."},
        {1073, "12345", true, "Please enter an integer between 0 and 9999."},
        {1073, "", true, "Please enter an integer."},
    };
    for (const Case& c : cases) {
        Rig rig;
        // With automatic lines, field 1073 would be disabled and the keys typed into it would be
        // lost.
        rig.config.linesPerPage = 60; // lines per page can be typed
        QueueConfig before = rig.config;
        CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
        Open(dlg);
        // Created after the dialog has opened, so it records only the boxes caused by typing and
        // by OK.
        BoxRecorder boxes;
        Type(dlg, c.field, QString::fromLatin1(c.text));
        QTest::qWait(20);
        if (c.byOk) {
            EXPECT_TRUE(boxes.boxes.empty()) << c.field << " is read only at the next event";
            Click(dlg, lpd::IDC_OK);
            QTest::qWait(20);
        }
        ASSERT_FALSE(boxes.boxes.empty()) << c.field << " " << c.text;
        // The last box is compared, because a field that reacts to each key may complain more than
        // once. For "10000" the text 1000 is still in range, and only the fifth key leaves it.
        EXPECT_EQ(boxes.boxes.back().text, c.message) << c.field << " " << c.text;
        EXPECT_EQ(boxes.boxes.back().icon, QMessageBox::Warning);
        // After the message the focus must be on the field at fault, also when the check came from
        // a click on OK.
        EXPECT_EQ(dlg.focusWidget(), Child<QWidget>(dlg, c.field)) << c.field;
        if (c.byOk) {
            EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open";
            EXPECT_NE(dlg.result(), QDialog::Accepted);
        }
        // Compares the two configurations as the text that would be written to the file, so a
        // change to any written field shows up. A rejected value must not have reached the
        // caller's configuration.
        EXPECT_EQ(lpd::FormatQueueConfig(rig.config), lpd::FormatQueueConfig(before));
        dlg.reject();
    }
}

// The check stops at the first bad field, and its order does not depend on the order of typing:
// 1073 is spoiled first here, yet 1003 is reported first.
TEST(PrinterDefDlg, TheFirstFailingFieldTakesTheFocus) {
    Rig rig;
    rig.config.linesPerPage = 60;
    CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    Open(dlg);
    BoxRecorder boxes;
    Type(dlg, 1073, "x");
    Type(dlg, 1003, "x");
    Click(dlg, lpd::IDC_OK);
    QTest::qWait(20);
    // One click on OK gives one box, even with two bad fields. Typing gave none, since neither
    // field reacts by itself.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(dlg.focusWidget(), Child<QWidget>(dlg, 1003));
    // The bad text is selected, so the operator's next key replaces it.
    EXPECT_EQ(Child<QLineEdit>(dlg, 1003)->selectedText(), "x");
    Type(dlg, 1003, "5");
    Click(dlg, lpd::IDC_OK);
    QTest::qWait(20);
    // With 1003 corrected, the next OK gets as far as 1073 and reports that one.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(dlg.focusWidget(), Child<QWidget>(dlg, 1073));
    dlg.reject();
}

// The font dialog's answer, as stored: 700 only for exactly bold; the height in screen
// units; the face; italic; the character set.
TEST(PrinterDefDlg, TextFontAsStored) {
    // The stored heights fit points * 96 / 72, rounded and made negative: 10 points give 13.3,
    // stored as -13, and 13 points give 17.3, stored as -17. The 800 row shows that heavier than
    // bold is also stored as 400.
    struct Case {
        int weight;
        bool italic;
        double points;
        int32_t storedWeight, storedItalic, storedHeight;
    } cases[] = {
        {600, false, 10, 400, 0, -13}, // semi-bold is not bold
        {700, false, 13, 700, 0, -17},
        {800, true, 9, 400, 1, -12},
        {400, true, 12, 400, 1, -16},
    };
    for (const Case& c : cases) {
        Rig rig;
        ChosenFontDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
        dlg.answer = QFont(QStringLiteral("DejaVu Sans Mono"));
        dlg.answer.setWeight(QFont::Weight(c.weight));
        dlg.answer.setItalic(c.italic);
        dlg.answer.setPointSizeF(c.points);
        dlg.answerCharSet = 204;
        Open(dlg);
        Click(dlg, 1065);
        EXPECT_TRUE(dlg.lastFixedOnly) << "fixed-pitch faces only for the text font";
        // Courier New is not installed: offered as the face it prints in.
        EXPECT_EQ(dlg.offered.family(), "Liberation Mono");
        // The way back from the stored height: 17 * 72 / 96 is 12.75, rounded to 13 points.
        EXPECT_EQ(dlg.offered.pointSizeF(), 13) << "-17 is 13 points";
        EXPECT_EQ(Text(dlg, 1001), "DejaVu Sans Mono");
        Click(dlg, lpd::IDC_OK);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(rig.config.fontWeight, c.storedWeight) << c.weight;
        EXPECT_EQ(rig.config.fontItalic, c.storedItalic);
        EXPECT_EQ(rig.config.fontHeight, c.storedHeight) << c.points;
        EXPECT_EQ(rig.config.fontFace, "DejaVu Sans Mono");
        // The answer's character set is stored with the text font; the banner font test below
        // expects the opposite.
        EXPECT_EQ(rig.config.fontCharSet, 204);
    }
}

TEST(PrinterDefDlg, BannerFontAsStored) {
    Rig rig;
    // Differs from the 204 in the answer, so the check at the end can tell whether the banner
    // font's character set was wrongly taken over.
    rig.config.fontCharSet = 238;
    ChosenFontDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    dlg.answer = QFont(QStringLiteral("DejaVu Sans"));
    // DemiBold is 600, which is not exactly bold and so is stored as 400.
    dlg.answer.setWeight(QFont::DemiBold);
    dlg.answer.setPointSizeF(24);
    dlg.answerCharSet = 204;
    Open(dlg);
    Click(dlg, 1066);
    EXPECT_FALSE(dlg.lastFixedOnly) << "faces of any pitch for the banner";
    EXPECT_EQ(Text(dlg, 1074), "DejaVu Sans");
    Click(dlg, lpd::IDC_OK);
    EXPECT_EQ(rig.config.bannerFontFace, "DejaVu Sans");
    EXPECT_EQ(rig.config.bannerFontWeight, 400);
    // 24 points * 96 / 72 is 32, the same conversion as for the text font.
    EXPECT_EQ(rig.config.bannerFontHeight, -32);
    EXPECT_EQ(rig.config.bannerFontItalic, 0);
    EXPECT_EQ(rig.config.fontCharSet, 238) << "the banner keeps no character set";
    // The text font must not change when only the banner font is chosen.
    EXPECT_EQ(rig.config.fontFace, "Courier New");
}

// A new font is measured at once; a change typed into a field that does not react by
// itself is kept through the font dialog, not undone.
TEST(PrinterDefDlg, BrowseRecomputesAndKeepsTypedFields) {
    Rig rig;
    // 10 points are -13, at 600 dpi 108 dots, halved 54.
    rig.devices.SetMetrics("DejaVu Sans Mono", 54, {110, 10, 70});
    ChosenFontDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    dlg.answer = QFont(QStringLiteral("DejaVu Sans Mono"));
    dlg.answer.setPointSizeF(10);
    Open(dlg);
    // Typed before the font button is clicked and not yet read by the dialog, because 1003 does
    // not react by itself.
    Type(dlg, 1003, "150");
    Click(dlg, 1075);
    Click(dlg, 1065);
    // The new face has lines of 110 + 10 dots, and 6460 / 120 is 53.8, cut to 53. The metrics are
    // registered for height 54 only, so the count also depends on the right scale.
    EXPECT_EQ(Text(dlg, 1073), "53") << "(6600 - 140) / 120";
    // A refresh that filled the field from the old values would show 100 here.
    EXPECT_EQ(Text(dlg, 1003), "150");
    EXPECT_TRUE(Child<QCheckBox>(dlg, 1075)->isChecked());
    dlg.ok = false; // Cancel in the font dialog also refreshes, and changes no font
    Click(dlg, 1066);
    // No banner font was configured, and the cancelled choice must not store the one offered.
    EXPECT_EQ(Text(dlg, 1074), "");
    Click(dlg, lpd::IDC_OK);
    EXPECT_EQ(rig.config.leftMargin, 150);
    EXPECT_EQ(rig.config.useTranslation, 1);
    EXPECT_EQ(rig.config.fontHeight, -13);
}

TEST(PrinterDefDlg, BrowseOpensThePrintFontDialog) {
    Rig rig;
    CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    Open(dlg);
    // The results are collected out here because the font dialog is gone by the time Click
    // returns.
    QString title;
    bool monospaced = false;
    QStringList labels, faces, groups;
    QString shownFace;
    // Set up before the click on 1065, which does not return until this handler has closed the
    // font dialog.
    WhenModal<QFontDialog>([&](QFontDialog* fd) {
        title = fd->windowTitle();
        monospaced = fd->testOption(QFontDialog::MonospacedFonts);
        for (QLabel* l : fd->findChildren<QLabel*>())
            labels << l->text();
        // A hidden group box does not count, so the dialog may still own the effects group as long
        // as the operator cannot see it.
        for (QGroupBox* g : fd->findChildren<QGroupBox*>())
            if (g->isVisible()) groups << g->title();
        shownFace = fd->currentFont().family();
        // The face list offers fixed-pitch faces only.
        for (QListView* v : fd->findChildren<QListView*>()) {
            QStringList shown;
            for (int r = 0; r < v->model()->rowCount(); ++r)
                shown << v->model()->index(r, 0).data().toString();
            if (!shown.contains(QStringLiteral("Liberation Mono"))) continue;
            faces = shown;
        }
        // The writing system stands for the character set: Cyrillic is 204.
        auto* writing = fd->findChild<QComboBox*>();
        ASSERT_TRUE(writing);
        writing->setCurrentIndex(writing->findText(QStringLiteral("Cyrillic")));
        QFont f(QStringLiteral("Liberation Mono"));
        f.setStyleName(QStringLiteral("Bold"));
        f.setPointSize(10);
        fd->setCurrentFont(f);
        fd->accept();
    });
    Click(dlg, 1065);
    EXPECT_EQ(title, "Print Font");
    EXPECT_TRUE(monospaced);
    // An empty list would let the following loop pass without checking a single face.
    ASSERT_FALSE(faces.isEmpty());
    for (const QString& face : faces)
        EXPECT_TRUE(QFontDatabase::isFixedPitch(face)) << face.toStdString();
    EXPECT_FALSE(faces.contains(QStringLiteral("DejaVu Sans")));
    EXPECT_FALSE(groups.contains(QStringLiteral("Effects"))) << "no underline or strike-out";
    for (const char* l : {"&Font:", "Font st&yle:", "&Size:"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(l))) << l;
    EXPECT_EQ(shownFace, "Liberation Mono") << "Courier New is offered as the face it prints in";
    EXPECT_EQ(Text(dlg, 1001), "Courier New") << "the face kept: its name stays";
    // The banner font: any pitch; it opens on the text font's character set.
    QString writingShown;
    // A second handler for the banner button. It reuses the monospaced variable, whose value from
    // the first dialog has been checked by now.
    WhenModal<QFontDialog>([&](QFontDialog* fd) {
        monospaced = fd->testOption(QFontDialog::MonospacedFonts);
        writingShown = fd->findChild<QComboBox*>()->currentText();
        fd->reject();
    });
    Click(dlg, 1066);
    EXPECT_FALSE(monospaced);
    // The character set chosen a moment ago is used, although OK has not yet been pressed: it
    // comes from the dialog's working copy, not from the stored configuration.
    EXPECT_EQ(writingShown, "Cyrillic");
    Click(dlg, lpd::IDC_OK);
    EXPECT_EQ(rig.config.fontFace, "Courier New");
    EXPECT_EQ(rig.config.fontWeight, 700);
    EXPECT_EQ(rig.config.fontHeight, -13);
    EXPECT_EQ(rig.config.fontCharSet, 204);
}

// The translation table edited with OK in its own dialog is kept only when the printer
// definition ends with OK too.
TEST(PrinterDefDlg, TranslationTableIsKeptOnlyWithOk) {
    for (bool okOnPrinter : {false, true}) {
        Rig rig;
        // Set explicitly, so that the click on 1054 must turn it into 1, which the OK branch
        // checks.
        rig.config.bannerPage = 0;
        // Taken after the last preparation and before the dialog exists, as the state that Cancel
        // must leave.
        QueueConfig before = rig.config;
        CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
        Open(dlg);
        Click(dlg, 1054); // bound check boxes and fonts change only the copy, too
        Click(dlg, 1055);
        bool edited = false;
        // Two nested modal dialogs: this handler runs inside the table dialog and sets up the
        // inner one before it opens the byte dialog. Each handler closes its own dialog, or the
        // click on 1067 would never return.
        WhenModal<lpd::CTranslationTableDlg>([&](lpd::CTranslationTableDlg* t) {
            auto* list = lpdtest::ById<QListWidget>(t, 1077);
            // The row number is the byte being translated: 0x0a, the line feed.
            list->setCurrentRow(0x0a);
            WhenModal<lpd::CByteTranslationDlg>([&](lpd::CByteTranslationDlg* b) {
                // In the byte dialog the rows are one higher than the byte they stand for, hence
                // the + 1. Row 14 is 0x0d and row 11 is 0x0a, so a line feed turns into carriage
                // return and line feed.
                lpdtest::ById<QListWidget>(b, 1077)->setCurrentRow(0x0d + 1);
                lpdtest::ById<QListWidget>(b, 1078)->setCurrentRow(0x0a + 1);
                QTest::mouseClick(lpdtest::ById<QPushButton>(b, lpd::IDC_OK), Qt::LeftButton);
            });
            // Returns only after the byte dialog has closed, so the table read in the next
            // statement already holds the two bytes.
            emit list->itemDoubleClicked(list->currentItem());
            edited = t->Table()[0x0a].count == 2;
            QTest::mouseClick(lpdtest::ById<QPushButton>(t, lpd::IDC_OK), Qt::LeftButton);
        });
        Click(dlg, 1067);
        EXPECT_TRUE(edited);
        // OK in the table dialog has reached the working copy. The last click decides whether
        // rig.config gets it too.
        EXPECT_EQ(dlg.Working().translation[0x0a].count, 2);
        Click(dlg, okOnPrinter ? lpd::IDC_OK : lpd::IDC_CANCEL);
        if (okOnPrinter) {
            EXPECT_EQ(rig.config.translation[0x0a].count, 2);
            EXPECT_EQ(rig.config.translation[0x0a].bytes[0], 0x0d);
            EXPECT_EQ(rig.config.translation[0x0a].bytes[1], 0x0a);
            EXPECT_EQ(rig.config.bannerPage, 1);
            EXPECT_EQ(rig.config.rawMode, 1);
        } else {
            EXPECT_EQ(lpd::FormatQueueConfig(rig.config), lpd::FormatQueueConfig(before))
                << "Cancel keeps nothing";
        }
    }
}

// Every field of the dialog lands in the configuration, and the file is written as
// these bytes.
TEST(PrinterDefDlg, OkStoresTheFieldsAsTheFileHoldsThem) {
    Rig rig;
    // The replaced font dialog allows the banner font to be set without a modal window; its answer
    // is filled in just before the click on 1066.
    ChosenFontDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    Open(dlg);
    Child<QComboBox>(dlg, 1072)->setCurrentIndex(1);
    Settle(dlg);
    Click(dlg, 1052);
    Click(dlg, 1053); // automatic lines off: the computed 46 can be edited
    // Must come after the click on 1053 and before the one on 1079, since the field is disabled
    // with automatic lines and also with SCS.
    Type(dlg, 1073, "60");
    Type(dlg, 1003, "120");
    Type(dlg, 1004, "80");
    Type(dlg, 1005, "90");
    dlg.answer = QFont(QStringLiteral("DejaVu Sans"));
    dlg.answer.setBold(true);
    dlg.answer.setItalic(true);
    dlg.answer.setPointSizeF(18);
    Click(dlg, 1066);
    Click(dlg, 1054);
    // Ticked before 1079, because SCS disables the translation box and a later click on it would
    // do nothing. The setting is expected to survive being disabled.
    Click(dlg, 1075);
    Click(dlg, 1079);
    Click(dlg, lpd::IDC_OK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The typed 60 lines are expected although SCS has since disabled their field. The banner
    // height -24 is 18 points * 96 / 72, and 700 is its bold weight.
    std::string expected = "#Internal printer configuration file for Varnix W32 LPD\n"
                           "PPrinter B\nT80\nL120\nB90\nFCourier New\nS-17\nW0\nI0\nA0\nH1\n"
                           "C60\nDDejaVu Sans\nE-24\nG700\nJ1\nK1\nR0\nM1\nX1\nU0\nV0\nN0\n";
    char line[32];
    // An unedited table maps each byte to itself and is written in full, 256 lines. For i = 10 the
    // line is "* 0a = 0a ", and the blank before the line break belongs to the format.
    for (int i = 0; i < 256; ++i) {
        std::snprintf(line, sizeof line, "* %2.2x = %2.2x \n", i, i);
        expected += line;
    }
    EXPECT_EQ(lpd::FormatQueueConfig(rig.config), expected);
}

// The text encoding, wrapping and document switch: shown as stored, changed by the
// operator, stored by OK; Cancel keeps the stored values.
TEST(PrinterDefDlg, TextEncodingWrappingAndDocuments) {
    // The stored value 7 is unknown and is shown as item 0. Choosing item 0 again changes nothing
    // on screen, yet OK replaces the 7 with TEXT_CODE_PAGE, while Cancel leaves the 7 as it was.
    struct Case {
        int32_t encoding, wrap, documents; // stored
        int shownIndex;                    // the encoding's item
        int chooseIndex;                   // the operator's choice, then both boxes clicked
        int32_t storedEncoding;
    } cases[] = {
        {lpd::TEXT_CODE_PAGE, 0, 0, 0, 2, lpd::TEXT_AUTOMATIC},
        {lpd::TEXT_UTF8, 1, 0, 1, 0, lpd::TEXT_CODE_PAGE},
        {lpd::TEXT_AUTOMATIC, 1, 1, 2, 1, lpd::TEXT_UTF8},
        {7, 0, 1, 0, 0, lpd::TEXT_CODE_PAGE}, // unknown: prints as the code page
    };
    for (const Case& c : cases) {
        for (bool ok : {true, false}) {
            SCOPED_TRACE("stored U" + std::to_string(c.encoding) + (ok ? " OK" : " Cancel"));
            Rig rig;
            rig.config.textEncoding = c.encoding;
            rig.config.wrapLines = c.wrap;
            rig.config.passDocuments = c.documents;
            CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
            Open(dlg);
            auto* encoding = Child<QComboBox>(dlg, 1200);
            auto* wrap = Child<QCheckBox>(dlg, 1202);
            auto* documents = Child<QCheckBox>(dlg, 1201);
            ASSERT_TRUE(encoding && wrap && documents);
            // The order of the items matters, because shownIndex and chooseIndex above refer to
            // them by position.
            ASSERT_EQ(encoding->count(), 3);
            EXPECT_EQ(encoding->itemText(0), "Code page");
            EXPECT_EQ(encoding->itemText(1), "UTF-8");
            EXPECT_EQ(encoding->itemText(2), "Automatic");
            EXPECT_EQ(lpdtest::Shown(wrap->text()), "Wrap long lines");
            EXPECT_EQ(lpdtest::Shown(documents->text()),
                      "Print PDF, PostScript and PCL jobs as documents");
            EXPECT_EQ(lpdtest::Shown(dlg.findChild<QLabel*>("textEncodingLabel")->text()),
                      "Text encoding:");
            EXPECT_EQ(encoding->currentIndex(), c.shownIndex);
            EXPECT_EQ(wrap->isChecked(), c.wrap != 0);
            EXPECT_EQ(documents->isChecked(), c.documents != 0);

            encoding->setCurrentIndex(c.chooseIndex);
            // On the box itself: the row is wider than the short text.
            for (QCheckBox* box : {wrap, documents})
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
            // Another reaction (a check box that recomputes) keeps the choices.
            Click(dlg, 1052);
            // A refresh that reloaded the controls from the stored values would put the old item
            // back here.
            EXPECT_EQ(encoding->currentIndex(), c.chooseIndex);
            Click(dlg, ok ? lpd::IDC_OK : lpd::IDC_CANCEL);
            if (ok) {
                EXPECT_EQ(rig.config.textEncoding, c.storedEncoding);
                // Each box was clicked once, so OK must store the opposite of what was there.
                EXPECT_EQ(rig.config.wrapLines, c.wrap ? 0 : 1);
                EXPECT_EQ(rig.config.passDocuments, c.documents ? 0 : 1);
            } else {
                EXPECT_EQ(rig.config.textEncoding, c.encoding);
                EXPECT_EQ(rig.config.wrapLines, c.wrap);
                EXPECT_EQ(rig.config.passDocuments, c.documents);
            }
        }
    }
}

TEST(PrinterDefDlg, HelpButtonsAskForTheirContexts) {
    Rig rig;
    CPrinterDefDlg dlg(rig.config, rig.spooler, rig.devices, rig.questions);
    // Connected before the first click on Help, so that no request is missed.
    QSignalSpy help(&dlg, &CPrinterDefDlg::helpRequested);
    Open(dlg);
    Click(dlg, 1045);
    // The table and byte dialogs have their own Help buttons, and both requests are expected to
    // come out of the printer dialog's signal. Closing them with reject lets the click on 1067
    // return.
    WhenModal<lpd::CTranslationTableDlg>([&](lpd::CTranslationTableDlg* t) {
        QTest::mouseClick(lpdtest::ById<QPushButton>(t, 1045), Qt::LeftButton);
        auto* list = lpdtest::ById<QListWidget>(t, 1077);
        WhenModal<lpd::CByteTranslationDlg>([&](lpd::CByteTranslationDlg* b) {
            QTest::mouseClick(lpdtest::ById<QPushButton>(b, 1045), Qt::LeftButton);
            b->reject();
        });
        emit list->itemDoubleClicked(list->currentItem());
        t->reject();
    });
    Click(dlg, 1067);
    // The requests arrive in the order of the clicks: this dialog, the table dialog, the byte
    // dialog. The last two share one context.
    ASSERT_EQ(help.size(), 3);
    EXPECT_EQ(help[0][0].toInt(), 98306);
    EXPECT_EQ(help[1][0].toInt(), 66612);
    EXPECT_EQ(help[2][0].toInt(), 66612);
    dlg.reject();
}

// On the built-in printer the font is measured by its PDF device: the page of the paper,
// the line of Courier New as it prints; measuring writes no document.
TEST(PrinterDefDlg, MeasuresOnTheBuiltInPrinter) {
    QTemporaryDir out;
    // One object serves as both the spooler and the device factory. It is declared before the
    // questions, so it outlives them.
    lpd::FilePrinter printers(out.path().toStdString(), nullptr, nullptr, lpd::PaperSize{210, 297});
    QueueConfig config = NewQueueConfig();
    config.printerName = lpd::BUILTIN_PRINTER_NAME;
    lpd::PrinterQuestions questions;
    CPrinterDefDlg dlg(config, printers, printers, questions);
    Open(dlg);
    // A device opened by the test itself, to work out the expected figures in the same way as the
    // dialog instead of fixing numbers that depend on the installed fonts.
    auto dc = printers.CreateDC(lpd::BUILTIN_PRINTER_NAME);
    ASSERT_TRUE(dc);
    lpd::FontSpec font;
    // The same scaling as in the recorded case: at 600 dpi, -17 becomes -142, the sign is turned,
    // and half of it is 71.
    font.height = -lpd::MulDiv(-17, dc->LogPixelsY(), 72) / 2;
    font.face = "Courier New";
    lpd::TextMetrics m = dc->SelectFont(font);
    int32_t line = m.height + m.externalLeading;
    // A line of at least two dots keeps the information box away and makes the division below
    // meaningful.
    ASSERT_GT(line, 1);
    EXPECT_EQ(Child<QComboBox>(dlg, 1072)->currentText(), lpd::BUILTIN_PRINTER_NAME);
    EXPECT_EQ(dlg.LineHeight(), line);
    EXPECT_EQ(Text(dlg, 1002).toInt(), dc->VertRes());
    // 140 is the top and bottom margin, 70 each.
    EXPECT_EQ(Text(dlg, 1073).toInt(), (dc->VertRes() - 140) / line);
    Click(dlg, 1052);
    EXPECT_EQ(Text(dlg, 1002).toInt(), dc->HorzRes());
    Click(dlg, lpd::IDC_OK);
    // Checked after OK, so neither measuring nor storing the definition may leave a file behind.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        << "measuring prints nothing";
}

// With a print system that does not answer, the dialog opens, takes the operator's keys
// and clicks, and closes at once: the printer list comes when the print system answers.
// (On the UI thread the dialog could not even be shown before it did.)
TEST(PrinterDefDlg, StaysUsableWhileThePrintSystemDoesNotAnswer) {
    // The time given to the stalled print system. The dialog must be opened, used and closed in
    // less than half of it, 1500 ms.
    constexpr auto LIMIT = std::chrono::milliseconds(3000);
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK while waiting" : "Cancel while waiting");
        lpdtest::Stalled stalled(LIMIT);
        lpdtest::StalledSpooler spooler(stalled);
        lpd::test::RecordingPageDeviceFactory devices;
        QueueConfig config = NewQueueConfig();
        config.printerName = "Printer B";
        lpd::PrinterQuestions questions;
        QElapsedTimer clock;
        // Started before the dialog is constructed and read after the inner block ends, so the
        // time also covers its destructor, which must not wait for the answer either.
        clock.start();
        {
            CPrinterDefDlg dlg(config, spooler, devices, questions);
            dlg.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            // Goes on only once the question for the printer list is really stuck in the spooler.
            // Otherwise the rest might run before the stall began and prove nothing.
            ASSERT_TRUE(lpdtest::WaitFor([&] { return stalled.Waiting() == 1; }, 2000));
            // This block uses ById and plain QTest calls, because Child, Click and Type would
            // first wait for the answer that is being held back.
            auto* printers = lpdtest::ById<QComboBox>(&dlg, 1072);
            EXPECT_EQ(printers->count(), 0);
            EXPECT_EQ(printers->currentIndex(), -1);
            EXPECT_FALSE(printers->placeholderText().isEmpty()) << "the list says it is asking";
            QTest::mouseClick(lpdtest::ById<QCheckBox>(&dlg, 1052), Qt::LeftButton);
            auto* top = lpdtest::ById<QLineEdit>(&dlg, 1004);
            top->setFocus();
            top->selectAll();
            QTest::keyClicks(top, QStringLiteral("90"));
            EXPECT_EQ(top->text(), "90");
            // Still only the question for the list: the click and the keys have added none.
            EXPECT_EQ(dlg.PendingQuestions(), 1);
            QTest::mouseClick(lpdtest::ById<QPushButton>(&dlg, ok ? lpd::IDC_OK : lpd::IDC_CANCEL),
                              Qt::LeftButton);
            EXPECT_FALSE(dlg.isVisible());
        }
        EXPECT_LT(clock.elapsed(), LIMIT.count() / 2) << "the dialog waited for the print system";
        if (ok) {
            EXPECT_EQ(config.printerName, "Printer B") << "no printer chosen: the one it had";
            // What was clicked and typed during the stall is stored, although no measure has ever
            // come back.
            EXPECT_EQ(config.landscape, 1);
            EXPECT_EQ(config.topMargin, 90);
        } else {
            EXPECT_EQ(config.landscape, 0);
        }
        // The answer that comes after the dialog has gone is dropped.
        stalled.Release();
        // Expects the questions' thread to finish within 2 seconds once the spooler is free again.
        EXPECT_TRUE(questions.Stop(std::chrono::milliseconds(2000)));
        // Runs what is still queued for the UI thread, so an answer wrongly delivered to the
        // destroyed dialog would show up in this test.
        QApplication::processEvents();
    }
}

// Once the print system answers, the list and the measure come and are shown.
TEST(PrinterDefDlg, TheListAndTheMeasureComeWhenThePrintSystemAnswers) {
    lpdtest::Stalled stalled(std::chrono::milliseconds(5000));
    lpdtest::StalledSpooler spooler(stalled);
    lpd::test::RecordingPageDeviceFactory devices;
    // Set before the dialog exists, since the measure follows on its own as soon as the list
    // arrives.
    devices.SetMetrics("Courier New", 71, {90, 10, 60});
    QueueConfig config = NewQueueConfig();
    lpd::PrinterQuestions questions;
    CPrinterDefDlg dlg(config, spooler, devices, questions);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_TRUE(lpdtest::WaitFor([&] { return stalled.Waiting() == 1; }, 2000));
    // Read with ById, because Text would wait for the answer that is released only below.
    EXPECT_EQ(lpdtest::ById<QLineEdit>(&dlg, 1002)->text(), "0") << "not measured yet";
    stalled.Release();
    // From here on the usual helpers can be used again, since the questions can now be answered.
    Settle(dlg);
    EXPECT_EQ(Child<QComboBox>(dlg, 1072)->currentText(), "Printer A");
    // The placeholder that said the list was being fetched must go once the list is there.
    EXPECT_TRUE(Child<QComboBox>(dlg, 1072)->placeholderText().isEmpty());
    EXPECT_EQ(Text(dlg, 1002), "6600");
    EXPECT_EQ(Text(dlg, 1073), "64");
    dlg.reject();
}
