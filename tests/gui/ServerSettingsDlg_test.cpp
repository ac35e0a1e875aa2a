// "Server settings" on its own, driven by its controls' names: the checks the settings
// file gets (each wrong field named in a message and given the focus, nothing applied),
// the values handed over on OK, an apply that fails keeping the dialog open, the tab
// order, and every field reached from its label's mnemonic.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "GuiSupport.h"
#include "ui/CHelpWindow.h"
#include "ui/CServerSettingsDlg.h"

using lpdtest::RecordingMessages;

namespace {

// Drives the dialog as a user would, by filling fields, clicking buttons and pressing keys, and
// then looks at what comes out: the messages, the values given to the apply callback, the dialog's
// result and the widget holding the focus. A Rig opens a fresh dialog on valid starting values,
// and its callback records what it gets and answers as the test has set it. Controls are looked up
// by object name and type, so a renamed one fails with its name. Many checks read the
// application's focus, so the dialog has to be the active window.
template <class T> T* Find(QWidget* dlg, const char* name) {
    T* w = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The dialog is declared last and so destroyed first, while the messages and the list its callback
// writes to still exist. The callback holds this, so a Rig has to stay where it was built.
struct Rig {
    QTemporaryDir dir;
    RecordingMessages messages;
    std::vector<lpd::ServerSettingsValues> applied;
    // Read at the moment the callback runs, so a test can change it after the dialog has been
    // built.
    bool applyWorks = true;
    lpd::ServerSettingsValues current;
    std::unique_ptr<lpd::CServerSettingsDlg> dlg;

    Rig() {
        current.port = 515;
        current.idle_timeout = 60;
        // A full path in the temporary folder passes the dialog's check, so a test that changes
        // another field sees only that field's outcome. A folder made on OK also goes away with
        // the rig.
        current.output_dir = dir.filePath("out").toStdString();
        dlg = std::make_unique<lpd::CServerSettingsDlg>(
            current,
            [this](const lpd::ServerSettingsValues& v) {
                // The values are recorded before the answer is given, so an apply that is refused
                // still counts as one call.
                applied.push_back(v);
                return applyWorks;
            },
            messages);
        dlg->show();
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(dlg.get(), name); }
    void Ok() { QTest::mouseClick(Find<QPushButton>(dlg.get(), "okButton"), Qt::LeftButton); }
};

// Each wrong value, the field that takes the focus, and the message.
TEST(ServerSettingsDlg, WrongFieldsAreNamedAndNothingIsApplied) {
    QTemporaryDir scratch;
    // An ordinary file standing where a folder is wanted serves two cases: a path below it cannot
    // be made, and the path itself exists but is not a folder.
    QFile plain(scratch.filePath("a file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        const char* field;
        QString text;
        std::string message;
    } cases[] = {
        {"listenAddressEdit", "printserver",
         "\"printserver\" is not an IPv4 or IPv6 address. Leave the field empty to listen on "
         "every address."},
        {"listenAddressEdit", "192.0.2.55",
         "192.0.2.55 is not an address of this machine. Leave the field empty to listen on "
         "every address."},
        {"allowHostsEdit", "127.0.0.1, 10.0.0.0/33",
         "\"10.0.0.0/33\" is not an IPv4 or IPv6 address or network (such as 192.168.1.0/24 "
         "or fd00::/8). Leave the field empty to allow every host."},
        {"allowHostsEdit", "example.com",
         "\"example.com\" is not an IPv4 or IPv6 address or network (such as 192.168.1.0/24 "
         "or fd00::/8). Leave the field empty to allow every host."},
        {"outputFolderEdit", "LPD-Output",
         "The output folder must be a full path, such as ~/Documents/LPD-Output."},
        {"outputFolderEdit", "",
         "The output folder must be a full path, such as "
         "~/Documents/LPD-Output."},
        {"outputFolderEdit", plain.fileName() + "/out",
         "The output folder " + plain.fileName().toStdString() +
             "/out cannot be used: it cannot be made."},
        {"outputFolderEdit", plain.fileName(),
         "The output folder " + plain.fileName().toStdString() +
             " cannot be used: it is not a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + std::string(" = ") + c.text.toStdString());
        // A new dialog for each case, so that neither the message nor the focus can be left over
        // from the one before.
        Rig rig;
        QLineEdit* field = rig.Edit(c.field);
        field->setText(c.text);
        rig.Ok();
        // Fatal, because the next line reads the first message.
        ASSERT_EQ(rig.messages.shown.size(), 1u);
        EXPECT_EQ(rig.messages.shown[0].text, c.message);
        EXPECT_TRUE(rig.applied.empty());
        EXPECT_TRUE(rig.dlg->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), field);
        // The whole text is selected, so typing replaces the wrong value. For the empty folder
        // both sides are empty and the check still holds.
        EXPECT_EQ(field->selectedText(), c.text);
    }
}

TEST(ServerSettingsDlg, GoodValuesAreHandedOverAsTheFieldsHoldThem) {
    Rig rig;
    Find<QSpinBox>(rig.dlg.get(), "portSpinBox")->setValue(1515);
    // The blanks around the address are there to be trimmed: "::1" is expected below.
    rig.Edit("listenAddressEdit")->setText(" ::1 ");
    rig.Edit("allowHostsEdit")->setText("127.0.0.1, ::1, 192.168.1.0/24");
    Find<QSpinBox>(rig.dlg.get(), "idleTimeoutSpinBox")->setValue(0);
    // Both ends of this path are changed on the way: the ~ becomes the home folder and the closing
    // slash is dropped.
    rig.Edit("outputFolderEdit")->setText("~/lpd-test-output-folder/");
    rig.Ok();
    EXPECT_TRUE(rig.messages.shown.empty());
    ASSERT_EQ(rig.applied.size(), 1u);
    const lpd::ServerSettingsValues& v = rig.applied[0];
    EXPECT_EQ(v.port, 1515);
    EXPECT_EQ(v.listen_address, "::1");
    EXPECT_EQ(v.allow_hosts, "127.0.0.1, ::1, 192.168.1.0/24");
    EXPECT_EQ(v.idle_timeout, 0);
    const QString made = QDir::homePath() + "/lpd-test-output-folder";
    EXPECT_EQ(v.output_dir, made.toStdString()) << "~ is the home folder";
    EXPECT_TRUE(QDir(made).exists()) << "the folder is made as it is checked";
    // This folder lies in the home folder and not in the rig's temporary one, so the test has to
    // remove it itself.
    QDir(made).removeRecursively();
    EXPECT_FALSE(rig.dlg->isVisible());
    EXPECT_EQ(rig.dlg->result(), QDialog::Accepted);
    // The dialog is hidden by now but still owned by the rig, so its controls can be read. The
    // value 0 set above is shown as a word.
    EXPECT_EQ(Find<QSpinBox>(rig.dlg.get(), "idleTimeoutSpinBox")->text(), "never");
}

TEST(ServerSettingsDlg, AnApplyThatFailsKeepsTheDialogOpen) {
    Rig rig;
    // The dialog already exists here; the new answer takes effect when OK calls the callback.
    rig.applyWorks = false;
    Find<QSpinBox>(rig.dlg.get(), "portSpinBox")->setValue(80);
    rig.Ok();
    EXPECT_EQ(rig.applied.size(), 1u);
    EXPECT_TRUE(rig.dlg->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), Find<QSpinBox>(rig.dlg.get(), "portSpinBox"));
    QTest::mouseClick(Find<QPushButton>(rig.dlg.get(), "cancelButton"), Qt::LeftButton);
    EXPECT_EQ(rig.dlg->result(), QDialog::Rejected);
    // The one entry is from the OK above; a second would mean that Cancel had applied the values
    // too.
    EXPECT_EQ(rig.applied.size(), 1u) << "Cancel applies nothing";
}

TEST(ServerSettingsDlg, TabGoesThroughEveryFieldInOrder) {
    Rig rig;
    // The first name is repeated at the end, so the last step checks that Tab wraps round from
    // Help to the port. Ten names make nine key presses.
    const char* order[] = {"portSpinBox",        "listenAddressEdit", "allowHostsEdit",
                           "idleTimeoutSpinBox", "outputFolderEdit",  "outputFolderBrowseButton",
                           "okButton",           "cancelButton",      "helpButton",
                           "portSpinBox"};
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "portSpinBox") << "the first field";
    for (std::size_t i = 1; i < std::size(order); ++i) {
        // The key goes to whatever has the focus now, so each step builds on the one before. That
        // is why losing the focus ends the test, while a wrong name only fails its own step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        // A spin box's focus lies in its line edit.
        if (f && qobject_cast<QSpinBox*>(f->parentWidget())) f = f->parentWidget();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->objectName().toStdString(), order[i]) << "after " << order[i - 1];
    }
}

// Every field has its label as buddy, and the label's mnemonic reaches it.
TEST(ServerSettingsDlg, EachLabelsMnemonicReachesItsField) {
    Rig rig;
    struct Field {
        const char* label;
        const char* field;
        Qt::Key key;
    } fields[] = {
        {"portLabel", "portSpinBox", Qt::Key_P},
        {"listenAddressLabel", "listenAddressEdit", Qt::Key_L},
        {"allowHostsLabel", "allowHostsEdit", Qt::Key_A},
        {"idleTimeoutLabel", "idleTimeoutSpinBox", Qt::Key_I},
        {"outputFolderLabel", "outputFolderEdit", Qt::Key_O},
    };
    for (const Field& f : fields) {
        QLabel* label = Find<QLabel>(rig.dlg.get(), f.label);
        QWidget* field = Find<QWidget>(rig.dlg.get(), f.field);
        // A label's mnemonic moves the focus to its buddy, so without this link Alt and the letter
        // would not reach the field.
        EXPECT_EQ(label->buddy(), field) << f.label;
        EXPECT_TRUE(label->text().contains('&')) << f.label;
        EXPECT_TRUE(field->property("controlId").isValid()) << f.field;
        rig.Edit("allowHostsEdit")->setFocus(); // somewhere else first
        // For Alt+A the field focused above is the target itself, and the check would pass even if
        // the key did nothing, so this case starts from another field.
        if (f.key == Qt::Key_A) rig.Edit("listenAddressEdit")->setFocus();
        QTest::keyClick(rig.dlg.get(), f.key, Qt::AltModifier);
        QWidget* now = QApplication::focusWidget();
        if (now && qobject_cast<QSpinBox*>(now->parentWidget())) now = now->parentWidget();
        // Qt's codes for the letter keys equal the capital letters' character codes, so the cast
        // prints the letter in the failure text.
        EXPECT_EQ(now, field) << "Alt+" << char(f.key);
    }
}

} // namespace

namespace {

TEST(ServerSettingsDlg, HelpOpensItsSection) {
    Rig rig;
    QTest::mouseClick(Find<QPushButton>(rig.dlg.get(), "helpButton"), Qt::LeftButton);
    ASSERT_NE(lpd::CHelpWindow::Instance(), nullptr);
    EXPECT_EQ(lpd::CHelpWindow::Instance()->CurrentAnchor(), "h98387");
    // Opening the help must leave the dialog open, with the user's entries still in it.
    EXPECT_TRUE(rig.dlg->isVisible());
    // The help window is shared through Instance and does not belong to the rig, so it is closed
    // here.
    lpd::CHelpWindow::Instance()->close();
}

} // namespace
