// The command table that routes the window's commands to their dialogs, and the help
// window that opens the user's guide at the section of a context number.
#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include "GuiSupport.h"
#include "app/CommandTable.h"
#include "ui/CHelpWindow.h"
#include "ui/CLpdView.h"

using lpdtest::FrameRig;

namespace {

// Whether the heading (a whole block of that text) lies in the browser's visible part.
bool HeadingInView(QTextBrowser* b, const QString& heading) {
    QApplication::processEvents();
    for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().trimmed() != heading) continue;
        QRect r = b->cursorRect(QTextCursor(block));
        return b->viewport()->rect().contains(r.center());
    }
    return false;
}

} // namespace

TEST(CommandTable, RegisteringEnablesTheEntryAndRoutesItsTriggers) {
    FrameRig rig;
    lpd::CMainFrame& frame = rig.Make();
    lpd::CommandTable commands(frame);
    QAction* setup = frame.Action(lpd::ID_QUEUE_SETUP);
    QAction* topics = frame.Action(lpd::ID_HELP_FINDER);
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(topics, nullptr);
    EXPECT_FALSE(setup->isEnabled());
    EXPECT_FALSE(topics->isEnabled());
    EXPECT_FALSE(frame.View()->Action(lpd::ID_FILES_DIRECTORIES)->isEnabled());

    std::vector<int> ran;
    commands.Register(lpd::ID_QUEUE_SETUP, [&] { ran.push_back(lpd::ID_QUEUE_SETUP); });
    commands.Register(lpd::ID_HELP_FINDER, [&] { ran.push_back(lpd::ID_HELP_FINDER); });
    EXPECT_TRUE(setup->isEnabled());
    EXPECT_TRUE(topics->isEnabled());
    EXPECT_FALSE(frame.View()->Action(lpd::ID_FILES_DIRECTORIES)->isEnabled());

    setup->trigger();  // the menu entry (the tool bar's Configure button is the same action)
    topics->trigger(); // a frame command
    frame.OnCommand(lpd::ID_FILES_DIRECTORIES); // not registered: nothing runs
    EXPECT_EQ(ran, (std::vector<int>{lpd::ID_QUEUE_SETUP, lpd::ID_HELP_FINDER}));
    EXPECT_FALSE(commands.Run(lpd::ID_FILES_DIRECTORIES));
}

TEST(Help, EachContextOpensItsSectionAndOthersTheContents) {
    struct Case {
        int context;
        const char* anchor;
        const char* heading; // the line at the top of the window
    } cases[] = {
        {lpd::HELP_QUEUE_SETUP, "h66607", "Printer Queue Configuration"},
        {lpd::HELP_PRINTER_DEFINITION, "h98306", "Define printer"},
        {lpd::HELP_TRANSLATION_TABLE, "h66612", "Define translation table"},
        {0, "contents", "Varnix W32 LPD Help"},
        {12345, "contents", "Varnix W32 LPD Help"}, // a context without a section
        {lpd::HELP_QUEUE_SETUP, "h66607", "Printer Queue Configuration"}, // back again
    };
    QWidget owner;
    owner.show();
    lpd::CHelpWindow* first = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        lpd::ShowHelp(c.context, &owner);
        lpd::CHelpWindow* w = lpd::CHelpWindow::Instance();
        ASSERT_NE(w, nullptr);
        if (!first) first = w;
        EXPECT_EQ(w, first) << "one window serves every call";
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->CurrentAnchor(), c.anchor);
        EXPECT_TRUE(HeadingInView(w->Browser(), QString::fromLatin1(c.heading)));
        if (c.context != 0 && c.context != 12345) {
            EXPECT_FALSE(HeadingInView(w->Browser(), QStringLiteral("Varnix W32 LPD Help")));
        }
    }
    // Help > Help Topics from another window reuses the same window.
    QWidget other;
    lpd::ShowHelp(0, &other);
    EXPECT_EQ(lpd::CHelpWindow::Instance(), first);
    EXPECT_EQ(first->parentWidget(), &other);
    first->close();
}

TEST(Help, TheContentsLinkToEverySection) {
    lpd::ShowHelp(0);
    lpd::CHelpWindow* w = lpd::CHelpWindow::Instance();
    ASSERT_NE(w, nullptr);
    QString html = w->Browser()->toHtml();
    for (const char* anchor : {"#h66607", "#h98306", "#h66612"})
        EXPECT_TRUE(html.contains(QLatin1String(anchor))) << anchor;
    // Following a link shows its section.
    w->Browser()->setSource(QUrl(QStringLiteral("qrc:/help/lpd.html#h66612")));
    EXPECT_TRUE(HeadingInView(w->Browser(), QStringLiteral("Define translation table")));
    EXPECT_FALSE(HeadingInView(w->Browser(), QStringLiteral("Varnix W32 LPD Help")));
    w->close();
}
