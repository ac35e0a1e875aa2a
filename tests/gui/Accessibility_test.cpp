// Every dialog for screen readers and the keyboard: each control has a name that says
// what it is and its dialog id, each field its label as buddy and an accessible name,
// each label, button and check box a mnemonic that no other control of the dialog
// uses; no dialog offers to maximise. The job list's context menu opens with Shift+F10
// on the current row and is listed on the accessibility tree with its entries.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "ControlById.h"
#include "GuiSupport.h"
#include "QueueRig.h"
#include "app/CAboutDlg.h"
#include "app/CRunAsIconDlg.h"
#include "app/setup/CFarewellDlg.h"
#include "app/setup/CInstallDoneDlg.h"
#include "app/setup/COverwriteDlg.h"
#include "app/setup/CStartInstallDlg.h"
#include "app/setup/CUninstallDlg.h"
#include "app/setup/CWelcomeDlg.h"
#include "app/setup/DetachedProcess.h"
#include "app/setup/SetupDriver.h"
#include "net/TrafficLog.h"
#include "ui/AccessiblePopups.h"
#include "ui/CEbcdicEditDlg.h"
#include "ui/CFilesDirsDlg.h"
#include "ui/CInsertEbcdicDlg.h"
#include "ui/CJobInfoDlg.h"
#include "ui/CLogTrafficDlg.h"
#include "ui/CLpdView.h"
#include "ui/CPrintTypeDlg.h"
#include "ui/CPrinterDefDlg.h"
#include "ui/CQueueControlDlg.h"
#include "ui/CServerSettingsDlg.h"
#include "ui/CTranslationDlg.h"

namespace {

struct NoProcesses final : lpd::ProcessStarter {
    bool Start(const QString&, const QStringList&, const QString&) override { return true; }
};

QString AccessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// The field's accessible relations name the label as its label (AT-SPI's labelled-by).
bool LabelledBy(QWidget* field, QLabel* label) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field);
    if (!a) return false;
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        if (other && other->object() == label) return true;
    return false;
}

// The mnemonic letter of a text ("Log &file name:" gives 'f'), or 0 when it has none.
QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

// A control of the dialog, not a part that Qt builds inside one (a combo box's list, a
// list's scroll bars, a button box).
bool IsControl(QWidget* w, QWidget* dialog) {
    if (w->window() != dialog) return false;
    for (QWidget* p = w->parentWidget(); p && p != dialog; p = p->parentWidget())
        if (qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractItemView*>(p) ||
            qobject_cast<QAbstractSpinBox*>(p))
            return false;
    return qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
           qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QGroupBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w);
}

bool IsField(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

// The label whose buddy the field is, or null.
QLabel* BuddyLabel(QWidget* field, QWidget* dialog) {
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->buddy() == field) return l;
    return nullptr;
}

// The group box whose title leads to the field: its mnemonic moves the focus to the
// group's first control, which the field is.
QGroupBox* LeadingGroup(QWidget* field) {
    auto* group = qobject_cast<QGroupBox*>(field->parentWidget());
    if (!group || Mnemonic(group->title()).isNull()) return nullptr;
    for (QWidget* w = group->nextInFocusChain(); w != group; w = w->nextInFocusChain())
        if (w->isAncestorOf(field) || w == field)
            return w == field ? group : nullptr;
        else if (group->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus))
            return nullptr;
    return nullptr;
}

// A button that Enter or Escape reaches without a mnemonic: the OK or Cancel button
// that reads so.
bool IsPlainOkOrCancel(QAbstractButton* b) {
    const int id = b->property(lpd::CONTROL_ID_PROPERTY).toInt();
    static const QStringList plain{"OK", "Ok", "Cancel"};
    return (id == lpd::IDC_OK || id == lpd::IDC_CANCEL) && plain.contains(b->text());
}

struct DialogCase {
    const char* name;
    std::function<QDialog*()> make;
    // Fields that no label reaches by a mnemonic, with the reason.
    std::map<QString, const char*> noMnemonic = {};
};

} // namespace

TEST(Accessibility, EveryDialogNamesItsControlsAndReachesThemByKeyboard) {
    lpdtest::QueueRig rig;
    rig.MakeQueue("lp");
    lpd::Settings settings;
    settings.spooldir = "/home/op/Vlpd/spool";
    settings.logname = "/home/op/Vlpd/logfile";
    lpd::EbcdicTable table = lpd::BlankEbcdicTable();
    lpd::TrafficLog log(settings, table);
    lpdtest::RecordingMessages messages;
    lpd::EbcdicEditLists lists;
    lists.values[0] = 0xC1;
    lists.mappings[0] = 0x41;
    lpd::StartInstallFields fields;
    NoProcesses processes;
    QString home = QStringLiteral("/home/u/Vlpd");
    const DialogCase cases[] = {
        {"Select Files and Directories",
         [&] { return new lpd::CFilesDirsDlg(settings, table, messages); },
         {{"countryList", "its label is the arrow \"<----\", which has no letter"}}},
        {"Log data traffic", [&] { return new lpd::CLogTrafficDlg(settings, log, messages); }},
        {"EBCDIC editor", [&] { return new lpd::CEbcdicEditDlg(lists, messages); }},
        {"Insert EBCDIC value", [] { return new lpd::CInsertEbcdicDlg; }},
        {"Job informations",
         [] {
             return new lpd::CJobInfoDlg({"doc.txt", "lp", "joe", "/s/cf", "/s/df"});
         }},
        {"Select print type", [] { return new lpd::CPrintTypeDlg; }},
        {"Define printer",
         [&] {
             return new lpd::CPrinterDefDlg(rig.config, rig.spooler, rig.devices, rig.questions);
         }},
        {"Printer Queue Control",
         [&] { return new lpd::CQueueControlDlg(rig.queues, rig.settings, messages); }},
        {"Printer Queue Configuration",
         [&] { return new lpd::CQueueSetupDlg(rig.services); },
         {{"queueNameList", "the list of the queue-name box, whose label leads to its name"}}},
        {"Define translation table",
         [] { return new lpd::CTranslationTableDlg(lpd::IdentityTranslation()); }},
        {"Define translation of a single byte",
         [] {
             return new lpd::CByteTranslationDlg({1, {0x41}});
         }},
        {"Welcome", [] { return new lpd::CWelcomeDlg; }},
        {"Start Installation", [&] { return new lpd::CStartInstallDlg(fields, messages); }},
        {"Installation Completed",
         [&] { return new lpd::CInstallDoneDlg(QStringLiteral("/d/README.TXT"), processes); }},
        {"Warning!", [] { return new lpd::COverwriteDlg(QStringLiteral("/home/u/Vlpd/x")); }},
        {"Uninstallation", [&] { return new lpd::CUninstallDlg(home, messages); }},
        {"Farewell", [] { return new lpd::CFarewellDlg; }},
        {"About", [] { return new lpd::CAboutDlg; }},
        {"Run as an icon?", [] { return new lpd::CRunAsIconDlg; }},
        {"Server settings",
         [&] {
             lpd::ServerSettingsValues values;
             values.port = 515;
             values.idle_timeout = 60;
             values.output_dir = "/home/op/Documents/LPD-Output";
             return new lpd::CServerSettingsDlg(values, {}, messages);
         }},
    };
    const QRegularExpression oldName(QStringLiteral("^(id[0-9A-Z]|label[0-9]|text[0-9]?$)"));
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dlg(c.make());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));

        // A dialog window: no maximise or minimise button, and a size of its own.
        EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "the window can be resized";

        std::map<QChar, QString> mnemonics;
        auto claim = [&](const QString& text, QWidget* w) {
            const QChar m = Mnemonic(text);
            if (m.isNull()) return;
            auto [it, fresh] = mnemonics.emplace(m, w->objectName());
            EXPECT_TRUE(fresh) << "Alt+" << QString(m).toStdString() << ": "
                               << it->second.toStdString() << " and "
                               << w->objectName().toStdString();
        };
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            if (!IsControl(w, dlg.get())) continue;
            const std::string name = w->objectName().toStdString();
            SCOPED_TRACE(name);
            EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
            EXPECT_FALSE(oldName.match(w->objectName()).hasMatch()) << "a name that says nothing";
            const QVariant id = w->property(lpd::CONTROL_ID_PROPERTY);
            EXPECT_EQ(id.typeId(), QMetaType::Int) << "no controlId";

            if (auto* label = qobject_cast<QLabel*>(w)) {
                if (label->buddy()) claim(label->text(), label);
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                claim(group->title(), group);
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_FALSE(AccessibleName(button).isEmpty());
                if (!IsPlainOkOrCancel(button)) {
                    EXPECT_FALSE(Mnemonic(button->text()).isNull())
                        << "no mnemonic: " << button->text().toStdString();
                }
                claim(button->text(), button);
            }
            if (!IsField(w)) continue;
            // A field: named for screen readers (a combo box's accessible name is its
            // value on Linux; its label reaches the reader as the labelled-by relation),
            // and its label leads to it by Alt+letter.
            const QString accessibleName =
                qobject_cast<QComboBox*>(w) ? w->accessibleName() : AccessibleName(w);
            EXPECT_FALSE(accessibleName.trimmed().isEmpty()) << "no accessible name";
            if (w->focusPolicy() == Qt::NoFocus) continue; // a display the keyboard skips
            QLabel* label = BuddyLabel(w, dlg.get());
            const bool byGroup = LeadingGroup(w) != nullptr;
            const bool exempt = c.noMnemonic.count(w->objectName()) != 0;
            EXPECT_TRUE(label || byGroup || exempt) << "no label has it as buddy";
            // (Qt's lists report no relations: their name says it.)
            if (label && !qobject_cast<QAbstractItemView*>(w)) {
                EXPECT_TRUE(LabelledBy(w, label)) << "no labelled-by relation";
            }
            if (label && !byGroup && !exempt) {
                EXPECT_FALSE(Mnemonic(label->text()).isNull())
                    << "its label has no mnemonic: " << label->text().toStdString();
                EXPECT_EQ(accessibleName, lpd::LabelName(label->text()));
            }
        }
        dlg->reject();
    }
}

TEST(Accessibility, LabelNames) {
    EXPECT_EQ(lpd::LabelName(QStringLiteral("Log &file name:")), "Log file name");
    EXPECT_EQ(lpd::LabelName(QStringLiteral("&From:  ")), "From");
    EXPECT_EQ(lpd::LabelName(QStringLiteral("Save && &quit")), "Save & quit");
    EXPECT_EQ(lpd::LabelName(QStringLiteral("Top Margin")), "Top Margin");
}

// Shift+F10 on the current row opens the job's menu at the row, as the context-menu key
// does; the menu is on the accessibility tree, named, with its six entries.
TEST(Accessibility, ShiftF10OpensTheJobMenuAtTheRowAndTheTreeListsIt) {
    lpd::InstallAccessiblePopupMenus();
    // An application interface made before (by another test) is dropped, so the next
    // question gets the program's.
    QAccessible::deleteAccessibleInterface(
        QAccessible::uniqueId(QAccessible::queryAccessibleInterface(qApp)));

    lpdtest::FrameRig rig;
    rig.AddJob("first.txt", "lp", lpd::JobState::Idle, 100);
    rig.AddJob("second.txt", "lp", lpd::JobState::Idle, 200);
    lpd::CMainFrame& frame = rig.Make();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    auto* view = frame.findChild<lpd::CLpdView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(AccessibleName(view), "Print jobs");
    view->setFocus();
    view->selectRow(1);
    QMenu* menu = view->ContextMenu();
    ASSERT_FALSE(menu->isVisible());

    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(lpdtest::WaitFor([&] { return menu->isVisible(); }, 2000));
    const QRect row = view->visualRect(view->model()->index(1, 0));
    const QPoint at = view->viewport()->mapToGlobal(row.center());
    EXPECT_EQ(view->LastContextPoint(), at);
    EXPECT_EQ(view->RowAtLastContextPoint(), rig.rows.RowAt(1));
    EXPECT_EQ(menu->pos(), at);

    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(app, nullptr);
    QAccessibleInterface* listed = nullptr;
    for (int i = 0; i < app->childCount(); ++i)
        if (app->child(i) && app->child(i)->object() == menu) listed = app->child(i);
    ASSERT_NE(listed, nullptr) << "the open menu is not on the tree";
    EXPECT_EQ(app->indexOfChild(listed), app->childCount() - 1);
    EXPECT_EQ(listed->role(), QAccessible::PopupMenu);
    EXPECT_EQ(listed->text(QAccessible::Name), "Job");
    QStringList entries;
    for (int i = 0; i < listed->childCount(); ++i)
        entries << listed->child(i)->text(QAccessible::Name);
    EXPECT_EQ(entries, (QStringList{"Delete Job", "Pause queue", "Restart queue", "Properties...",
                                    "View data file...", "View control file..."}));
    // The menu bar's menus are reached through their entries, not listed again.
    for (QMenu* m : lpd::DetachedPopupMenus())
        EXPECT_EQ(m, menu);

    menu->close();
    ASSERT_TRUE(lpdtest::WaitFor([&] { return !menu->isVisible(); }, 2000));
    for (int i = 0; i < app->childCount(); ++i)
        EXPECT_NE(app->child(i)->object(), menu) << "a closed menu stays listed";

    // Without a current or selected row there is no job to act on: no menu, no box.
    view->clearSelection();
    view->setCurrentIndex(QModelIndex());
    rig.messages.shown.clear();
    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    QTest::qWait(50);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(rig.messages.shown.empty());
}

// The tool bar's extension button, which screen readers take for a check box, has a name.
TEST(Accessibility, TheToolBarsButtonsAreNamed) {
    lpdtest::FrameRig rig;
    lpd::CMainFrame& frame = rig.Make();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    auto* bar = frame.findChild<QToolBar*>(QStringLiteral("toolBar"));
    ASSERT_NE(bar, nullptr);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(a, nullptr);
    int named = 0;
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface* c = a->child(i);
        if (c->object() && c->object()->inherits("QToolBarSeparator")) continue;
        EXPECT_FALSE(c->text(QAccessible::Name).isEmpty()) << "tool bar child " << i;
        ++named;
    }
    EXPECT_EQ(named, 5) << "four buttons and the extension";
}
