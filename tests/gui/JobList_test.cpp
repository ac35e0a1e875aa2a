// The job list window: cell texts, columns, one-shot sorting, context menu, panes and
// the command table.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <QToolBar>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "GuiSupport.h"
#include "ui/CLpdView.h"

using lpd::JobRowModel;
using lpd::JobState;
using lpdtest::FrameRig;

namespace {

// Reads the cell's display text through the view's own model, so the tests check what the list
// would draw and not the fields of the row. The model builds the text when asked, which is why a
// test can change a row and read the new text at once.
QString Cell(lpd::CLpdView& view, int row, int column) {
    return view.model()->index(row, column).data().toString();
}

// Googletest builds a fresh fixture for each test, so every test starts with its own rig, frame
// and empty list. frame and view are borrowed pointers into what the rig made and are usable only
// after SetUp has run.
struct JobList : ::testing::Test {
    FrameRig rig;
    lpd::CMainFrame* frame = nullptr;
    lpd::CLpdView* view = nullptr;
    void SetUp() override {
        // Started-at texts are local time. Fixing the zone to UTC gives the same text on every
        // machine, and tzset makes the C library take up the changed variable before the frame
        // exists.
        setenv("TZ", "UTC", 1);
        tzset();
        frame = &rig.Make();
        view = frame->View();
    }
};

} // namespace

TEST_F(JobList, CellTexts) {
    // Sizes up to 1024 show as plain bytes, larger ones in whole KB rounded down: 1025 and 2047
    // both give "1KB". From 16777215 on the size is a dash. A job being received shows received
    // and total, so 10240 with 8192 left gives 2048, "2KB - 10KB". Copies read as current and
    // total, where current is total - left + 1: 3 with 2 left gives "2-3". They turn into a dash
    // when the total is 0 or 100, or when the size is 0. A state value outside the named ones
    // reads "unknown".
    struct Case {
        JobState state;
        int64_t size, bytesLeft;
        int copiesTotal, copiesLeft;
        const char *sizeText, *copiesText, *progress;
    } cases[] = {
        {JobState::Idle, 1024, 0, 1, 1, "1024", "1-1", "Idle"},
        {JobState::Idle, 1025, 0, 1, 1, "1KB", "1-1", "Idle"},
        {JobState::Idle, 2047, 0, 1, 1, "1KB", "1-1", "Idle"},
        {JobState::Printing, 16777215, 0, 3, 3, "  -  ", "1-3", "Printing"},
        {JobState::Idle, 16777216, 0, 1, 1, "  -  ", "1-1", "Idle"},
        {JobState::ReceivingPrint, 10240, 8192, 1, 1, "2KB - 10KB", "1-1", "Receiving Print"},
        {JobState::ReceivingPrint, 16777215, 100, 1, 1, "  -  ", "1-1", "Receiving Print"},
        {JobState::ReceivingPrint, 0, 0, 1, 1, "0 - 0", "  -  ", "Receiving Print"},
        {JobState::Printing, 5000, 0, 3, 2, "4KB", "2-3", "Printing"},
        {JobState::Completed, 5000, 0, 99, 1, "4KB", "99-99", "Completed"},
        {JobState::Idle, 5000, 0, 100, 100, "4KB", "  -  ", "Idle"},
        {JobState::Idle, 5000, 0, 0, 0, "4KB", "  -  ", "Idle"},
        {JobState::Idle, 0, 0, 3, 3, "  -  ", "  -  ", "Idle"},
        {JobState::ReceivingInfo, 0, 0, 0, 0, "  -  ", "  -  ", "Receiving info."},
        {JobState::Aborted, 10, 0, 1, 1, "10", "1-1", "Aborted"},
        {JobState::Error, 10, 0, 1, 1, "10", "1-1", "Error"},
        {JobState::Empty, 10, 0, 1, 1, "10", "1-1", "Empty"},
        {JobState(9), 10, 0, 1, 1, "10", "1-1", "unknown"},
    };
    // The row number stays 0 through the loop, because each case removes its row before the next
    // one is added.
    int i = 0;
    for (const auto& c : cases) {
        lpd::JobRow* row =
            rig.AddJob("report.txt", "lp", c.state, c.size, c.copiesTotal, c.copiesLeft);
        ASSERT_NE(row, nullptr);
        // AddJob takes no value for the bytes left, so it is set on the row afterwards. No
        // UpdateRow is needed here, since Cell asks the model directly and does not wait for a
        // repaint.
        row->bytesLeft = c.bytesLeft;
        EXPECT_EQ(Cell(*view, i, JobRowModel::Size), QString::fromLatin1(c.sizeText)) << i;
        EXPECT_EQ(Cell(*view, i, JobRowModel::Copies), QString::fromLatin1(c.copiesText)) << i;
        EXPECT_EQ(Cell(*view, i, JobRowModel::Progress), QString::fromLatin1(c.progress)) << i;
        rig.rows.RemoveRow(row);
        // Stops the test if the row is still there, because the next case would then be added
        // behind it while row 0 still showed the old job.
        ASSERT_EQ(rig.rows.rowCount(), 0);
    }
    rig.AddJob("report.txt", "lp", JobState::Idle, 10, 1, 1, "jsmith", 1627913109);
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Document), "report.txt");
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Queue), "lp");
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Owner), "jsmith");
    // The first 19 characters of the calendar-time text, day in two digits.
    EXPECT_EQ(Cell(*view, 0, JobRowModel::StartedAt), "Mon Aug 02 14:05:09");
    rig.rows.RowAt(0)->startTime = 1703980799; // Sat Dec 30 23:59:59 2023
    EXPECT_EQ(Cell(*view, 0, JobRowModel::StartedAt), "Sat Dec 30 23:59:59");
    EXPECT_EQ(view->model()->index(0, JobRowModel::Progress).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignCenter));
    // Only the horizontal part is compared, so the Size column may carry any vertical flag.
    // Progress above is compared whole, as AlignCenter already holds both directions.
    EXPECT_EQ(view->model()->index(0, JobRowModel::Size).data(Qt::TextAlignmentRole).toInt() &
                  Qt::AlignHorizontal_Mask,
              int(Qt::AlignLeft));
}

TEST_F(JobList, PausedShowsForTheQueueOfTheWholeName) {
    rig.queues.Add("lp", lpd::QueueState::Paused);
    rig.queues.Add("lp2", lpd::QueueState::Online);
    rig.queues.Add("bad", lpd::QueueState::Error);
    // The job is printing while its queue is paused, so the Progress text has two candidates and
    // the queue's state must win. The row's own state is left alone, which is what lets "Printing"
    // come back further down.
    rig.AddJob("a", "lp", JobState::Printing, 10);
    rig.AddJob("b", "lp2", JobState::Idle, 10); // lp comes first; lp2 is another queue
    rig.AddJob("c", "l", JobState::Idle, 10);   // shorter than the entry: no match
    rig.AddJob("d", "bad", JobState::Idle, 10); // an Error queue shows the job's state
    // No entry named "other" exists among the queues; the job then shows its own state.
    rig.AddJob("e", "other", JobState::Completed, 10);
    const char* expected[] = {"Paused", "Idle", "Idle", "Idle", "Completed"};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(Cell(*view, r, JobRowModel::Progress), expected[r]) << r;

    // Restarting the queue shows the job's own state again once the view refreshes.
    rig.queues.At(0).state = lpd::QueueState::Online;
    rig.doc.RefreshViews();
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Progress), "Printing");
    EXPECT_EQ(Cell(*view, 1, JobRowModel::Progress), "Idle");
}

TEST_F(JobList, ColumnsHeadingsAndWidths) {
    const char* headings[] = {"Document",   "Queue", "Owner", "Progress",
                              "Started at", "Size",  "Copies"};
    // The classic widths are the least; a column starts wider where its heading or a
    // typical entry needs it.
    const int widths[] = {80, 80, 80, 160, 160, 80, 80};
    ASSERT_EQ(view->model()->columnCount(), 7);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(view->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
        // Three checks work together: the fixed widths are a floor, the heading must fit without
        // being cut, and the actual width must equal what InitialColumnWidth works out, so nothing
        // resizes a column between its set-up and this point.
        EXPECT_GE(view->columnWidth(c), widths[c]) << c;
        EXPECT_GE(view->columnWidth(c), view->horizontalHeader()->sectionSizeHint(c)) << c;
        EXPECT_EQ(view->columnWidth(c), view->InitialColumnWidth(c)) << c;
    }
    EXPECT_TRUE(view->verticalHeader()->isHidden());
    // With Qt's built-in sorting switched on, the view would manage the sort order by itself. The
    // list sorts once per click instead, as HeadingClickSortsOnceAscending checks.
    EXPECT_FALSE(view->isSortingEnabled());
    // The job picture sits in front of the document name only.
    rig.AddJob("doc", "lp", JobState::Idle, 1);
    QStyleOptionViewItem opt;
    // Takes font and style state from the view, so both delegates measure the same text under the
    // same conditions.
    opt.initFrom(view);
    auto* delegate = qobject_cast<lpd::JobIconDelegate*>(view->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QStyledItemDelegate plain;
    QModelIndex doc = view->model()->index(0, 0), queue = view->model()->index(0, 1);
    // Comparing with a plain delegate removes the text width from the sum and leaves just the room
    // for the picture: at least 16 pixels more in the first column, and exactly none in the Queue
    // column.
    EXPECT_GE(delegate->sizeHint(opt, doc).width(), plain.sizeHint(opt, doc).width() + 16);
    EXPECT_EQ(delegate->sizeHint(opt, queue).width(), plain.sizeHint(opt, queue).width());
}

// Typical jobs read whole at the start: a 20-character document name after the job
// picture, a queue, an owner, and the longest size text of a job being received; only
// a longer text is cut, with an ellipsis.
TEST_F(JobList, TypicalEntriesFitTheirColumnsAtStart) {
    // With one byte left, 9999 * 1024 bytes have arrived, which is exactly 9999KB; the total is
    // one byte more and also rounds down to 9999KB. Both halves of the text thus have four digits.
    lpd::JobRow* receiving =
        rig.AddJob("invoice-2026-0042.ps", "report-lp", JobState::ReceivingPrint, 9999 * 1024 + 1,
                   1, 1, "accounting");
    receiving->bytesLeft = 1;
    // Total 99 with 1 left gives 99 - 1 + 1 = 99, so the Copies column has two digits on both
    // sides.
    rig.AddJob("QSYSPRT", "as400", JobState::Idle, 29 * 1024, 99, 1, "QSYSOPR");
    rig.AddJob("an-uncommonly-long-document-name-from-a-host.txt", "lp", JobState::Idle, 10);
    frame->resize(1200, 400);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Size).toStdString(), "9999KB - 9999KB");
    EXPECT_EQ(Cell(*view, 1, JobRowModel::Copies), "99-99");
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    // Stops before the third row, whose document name is too long on purpose and is checked
    // separately below.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < JobRowModel::ColumnCount; ++c) {
            QModelIndex index = view->model()->index(r, c);
            EXPECT_GE(view->columnWidth(c), view->itemDelegate()->sizeHint(opt, index).width())
                << "row " << r << " column " << c << " cuts " << Cell(*view, r, c).toStdString();
        }
    QModelIndex longName = view->model()->index(2, JobRowModel::Document);
    // Guards the other side: if the start width grew with the longest name present, the columns
    // could outgrow the screen.
    EXPECT_LT(view->columnWidth(JobRowModel::Document),
              view->itemDelegate()->sizeHint(opt, longName).width());
    // All seven columns still fit across a 1024-pixel screen.
    int total = 0;
    for (int c = 0; c < JobRowModel::ColumnCount; ++c)
        total += view->columnWidth(c);
    // The limit of 1000 leaves 24 of the 1024 pixels for what surrounds the columns.
    EXPECT_LE(total, 1000);
}

TEST_F(JobList, HeadingClickSortsOnceAscending) {
    // document, queue, owner, size, copies, start time
    rig.AddJob("b", "q2", JobState::Idle, 300, 2, 2, "zed", 3000);
    rig.AddJob("B", "q10", JobState::Printing, 100, 5, 5, "Amy", 1000);
    rig.AddJob("a", "Q", JobState::Error, 200, 1, 1, "bob", 2000);
    frame->resize(900, 400);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QHeaderView* header = view->horizontalHeader();
    // Clicks the middle of a heading, away from the section edges, where a press would start
    // resizing the column. The event goes to the header's viewport, the widget that receives its
    // mouse input.
    auto click = [&](int column) {
        QPoint p(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                 header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, p);
    };
    auto documents = [&] {
        QString s;
        for (int r = 0; r < rig.rows.rowCount(); ++r)
            s += Cell(*view, r, 0) + ",";
        return s;
    };
    // Every case starts from the order the one before it left. Document comes again at the end,
    // right after Copies has changed the order, to show that returning to an earlier column sorts
    // anew.
    struct Case {
        int column;
        const char* order;
    } cases[] = {
        {JobRowModel::Document, "B,a,b,"}, // byte order: upper case first
        {JobRowModel::Queue, "a,B,b,"},    // "Q" < "q10" < "q2"
        {JobRowModel::Owner, "B,a,b,"},    // "Amy" < "bob" < "zed"
        {JobRowModel::StartedAt, "B,a,b,"}, {JobRowModel::Size, "B,a,b,"},
        {JobRowModel::Copies, "a,b,B,"},    {JobRowModel::Document, "B,a,b,"},
    };
    for (const auto& c : cases) {
        click(c.column);
        EXPECT_EQ(documents(), c.order) << "column " << c.column;
        click(c.column); // a second click sorts ascending again: no descending order
        EXPECT_EQ(documents(), c.order) << "column " << c.column << " again";
    }
    // Progress: every row compares equal, so the order stays as it is.
    click(JobRowModel::Copies);
    // The copies order is a, b, B and differs from the order of insertion, so a Progress click
    // that fell back to insertion order would be noticed.
    QString before = documents();
    click(JobRowModel::Progress);
    EXPECT_EQ(documents(), before);
    // No lasting order: a row added later goes where it is inserted.
    rig.rows.AddRow(0, std::make_unique<lpd::JobRow>());
    // A default-made row shows "-" as its document, which makes it easy to recognise at the place
    // it was inserted.
    EXPECT_EQ(Cell(*view, 0, 0), "-");
}

TEST_F(JobList, ContextMenuOnARowAndOnEmptySpace) {
    rig.AddJob("first", "lp", JobState::Idle, 10);
    rig.AddJob("second", "lp", JobState::Idle, 10);
    frame->resize(900, 400);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    // Counts each opening of the menu. Together with the message list it tells the three outcomes
    // apart: menu, information box, or nothing at all.
    QSignalSpy opening(view, &lpd::CLpdView::contextMenuOpening);

    // On the second row: the menu opens, the point is kept, no message.
    QRect second = view->visualRect(view->model()->index(1, 0));
    QPoint local = second.center();
    QPoint global = view->viewport()->mapToGlobal(local);
    QContextMenuEvent onRow(QContextMenuEvent::Mouse, local, global);
    // sendEvent delivers the event before it returns, so the results can be checked on the next
    // line without running the event loop.
    QApplication::sendEvent(view->viewport(), &onRow);
    ASSERT_EQ(opening.count(), 1);
    // The point is kept in global coordinates, and RowAtLastContextPoint finds the row from it
    // later, when a menu command needs to know its job.
    EXPECT_EQ(view->LastContextPoint(), global);
    EXPECT_EQ(view->RowAtLastContextPoint(), rig.rows.RowAt(1));
    EXPECT_TRUE(rig.messages.shown.empty());
    QMenu* menu = view->ContextMenu();
    // Getting here with the menu visible shows that it opens without blocking. A menu run with
    // exec() would hold the event handler, and the test with it, until someone closed it.
    EXPECT_TRUE(menu->isVisible());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"&Delete Job", "&Pause queue", "&Restart queue", "Pr&operties...",
                                  "&View data file...", "V&iew control file..."}));
    // Closed by hand, so that the later check for an invisible menu speaks about the second event
    // and not about this one.
    menu->hide();

    // Below the last row: the information box, and no menu.
    QPoint empty(20, view->visualRect(view->model()->index(1, 0)).bottom() + 40);
    // This point lies 40 pixels below the bottom of the last row, inside the viewport but on no
    // row.
    QPoint emptyGlobal = view->viewport()->mapToGlobal(empty);
    QContextMenuEvent below(QContextMenuEvent::Mouse, empty, emptyGlobal);
    QApplication::sendEvent(view->viewport(), &below);
    EXPECT_EQ(opening.count(), 1);
    EXPECT_FALSE(menu->isVisible());
    ASSERT_EQ(rig.messages.shown.size(), 1u);
    EXPECT_EQ(rig.messages.shown[0].text,
              "Right-click on the document name to get the context menu displayed.");
    EXPECT_EQ(rig.messages.shown[0].icon, lpd::MessageIcon::Information);
    // The point is stored even when no menu opens, and the row found from it is then null. Code
    // that asks for the row has to be ready for that.
    EXPECT_EQ(view->LastContextPoint(), emptyGlobal);
    EXPECT_EQ(view->RowAtLastContextPoint(), nullptr);

    // The context-menu key acts on the current row; without one it does nothing.
    view->setCurrentIndex({});
    QContextMenuEvent keyNoRow(QContextMenuEvent::Keyboard, QPoint(5, 5),
                               view->viewport()->mapToGlobal(QPoint(5, 5)));
    // The event's position lies over the first row, yet nothing happens: for the keyboard the
    // current row decides, not the point. The information box stays away too, so the message count
    // remains 1.
    QApplication::sendEvent(view->viewport(), &keyNoRow);
    EXPECT_EQ(opening.count(), 1);
    EXPECT_EQ(rig.messages.shown.size(), 1u);
    // Any column will do for the current cell, since only its row matters.
    view->setCurrentIndex(view->model()->index(0, 2));
    QContextMenuEvent keyOnRow(QContextMenuEvent::Keyboard, QPoint(5, 5),
                               view->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(view->viewport(), &keyOnRow);
    EXPECT_EQ(opening.count(), 2);
    EXPECT_EQ(view->RowAtLastContextPoint(), rig.rows.RowAt(0));
    menu->hide();
}

TEST_F(JobList, PanesCountSlotsInUseAndShowTheClock) {
    rig.AddJob("only row", "lp", JobState::Idle, 10);
    // The pane counts slots, not rows of the list, so the two numbers may differ: 3 in use against
    // one row.
    rig.jobsInUse = 3; // two slots in use have no row
    // Hours, minutes, seconds and milliseconds, with single digits to show that each part is
    // padded to two places.
    rig.clock.time = {9, 5, 3, 0};
    frame->UpdatePanes();
    EXPECT_EQ(frame->JobsPane()->text(), "3 jobs in queue");
    EXPECT_EQ(frame->ClockPane()->text(), "09:05:03");
    rig.jobsInUse = 0;
    // The 999 milliseconds are dropped, not rounded; rounding up would carry the clock over
    // midnight.
    rig.clock.time = {23, 59, 59, 999};
    frame->UpdatePanes();
    EXPECT_EQ(frame->JobsPane()->text(), "0 jobs in queue");
    EXPECT_EQ(frame->ClockPane()->text(), "23:59:59");
    // The panes are wide enough for their widest texts.
    QFontMetrics fm(frame->JobsPane()->font());
    // Measured in the pane's own font, so the check holds on any desktop. With a minimum this
    // wide, the panes don't change size as the digits change.
    EXPECT_GE(frame->JobsPane()->minimumWidth(), fm.horizontalAdvance("000 jobs in queue"));
    EXPECT_GE(frame->ClockPane()->minimumWidth(), fm.horizontalAdvance("00:00:00"));
}

TEST_F(JobList, LiveRowsFollowTheModel) {
    lpd::JobRow* row = rig.AddJob("-", "lp", JobState::ReceivingPrint, 10240);
    // All 10240 bytes are still to come, so received is 10240 - 10240 = 0 and the size text reads
    // "0 - 10KB".
    row->bytesLeft = 10240;
    EXPECT_EQ(view->model()->rowCount(), 1);
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Size), "0 - 10KB");
    row->bytesLeft = 0;
    row->state = JobState::Idle;
    row->document = "invoice.txt";
    QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
    // Writing to the row's fields tells nobody. UpdateRow is what emits dataChanged, once for all
    // three changes, and without it an open view would keep drawing the old texts.
    rig.rows.UpdateRow(row);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Document), "invoice.txt");
    EXPECT_EQ(Cell(*view, 0, JobRowModel::Size), "10KB");
    rig.rows.RemoveRow(row);
    EXPECT_EQ(view->model()->rowCount(), 0);
}

// Actions are looked up by object name and not by id, because an id need not be unique: pausing
// and starting the printer both carry 32781. The enabled column is the state right after the frame
// is made, before anything has switched a command on.
TEST_F(JobList, CommandTableActions) {
    struct Case {
        int id;
        const char *name, *text, *statusTip, *toolTip;
        bool enabled;
    } cases[] = {
        {32787, "ID_STOP_ALL", "Stop &All", "Stop all print jobs", "Pause all print", false},
        {32781, "ID_PAUSE_PRINTING", "&Pause Printing...", "Printer queue control function",
         "Pause/Start print", false},
        {32781, "ID_START_PRINTING", "&Start Printing...", "Printer queue control function",
         "Pause/Start print", false},
        {32792, "ID_VIEW_DATA_FILE", "&View data file...", "View data in a local editor", nullptr,
         false},
        {32793, "ID_VIEW_CONTROL_FILE", "V&iew control file...",
         "View control data in a local editor", nullptr, false},
        {32804, "ID_DELETE_PRINT_JOB", "&Delete print job", "Remove a print job", nullptr, false},
        {32806, "ID_ICON_MODE", "&Icon mode", "Select if LPD should start as an icon in the tray",
         nullptr, true},
        {1071, "ID_QUEUE_SETUP", "&Printer Queue Setup...", "Work with Printer Queues", "Configure",
         false},
        {32778, "ID_FILES_DIRECTORIES", "&Files and Directories...", "Spool directory", nullptr,
         false},
        {32777, "ID_LOG_TRAFFIC", "L&og traffic...", "Log all data to a log file", nullptr, false},
        {32797, "ID_EBCDIC_TRANSLATION", "&EBCDIC Translation...",
         "Change the EBCDIC to ASCII translation", nullptr, false},
        {140, "ID_CTX_DELETE_JOB", "&Delete Job", "", nullptr, false},
        {32775, "ID_CTX_PAUSE_QUEUE", "&Pause queue", "", nullptr, false},
        {32783, "ID_CTX_RESTART_QUEUE", "&Restart queue", "", nullptr, false},
        {32786, "ID_CTX_PROPERTIES", "Pr&operties...", "", nullptr, false},
        {32789, "ID_CTX_VIEW_DATA", "&View data file...",
         "Display print job data in the notepad application", "View", false},
        {32790, "ID_CTX_VIEW_CONTROL", "V&iew control file...", "Display control file information",
         "view", false},
        {57664, "ID_APP_ABOUT", "&About Varnix W32 LPD...",
         "Display program information, version number and copyright", "About", true},
        {57665, "ID_APP_EXIT", "E&xit", "Quit the application", "Exit", true},
        {59392, "ID_VIEW_TOOLBAR", "&Toolbar", "Show or hide the toolbar", nullptr, true},
        {59393, "ID_VIEW_STATUS_BAR", "&Status Bar", "Show or hide the status bar", nullptr, true},
    };
    for (const auto& c : cases) {
        QAction* a = frame->findChild<QAction*>(QString::fromLatin1(c.name));
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->data().toInt(), c.id) << c.name;
        EXPECT_EQ(a->text(), c.text) << c.name;
        EXPECT_EQ(a->statusTip(), c.statusTip) << c.name;
        // A null tool tip in the table means that it is not checked; QAction makes one up from the
        // text when none is set.
        if (c.toolTip) {
            EXPECT_EQ(a->toolTip(), c.toolTip) << c.name;
        }
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.name;
    }
    // Menus in order.
    QStringList menus;
    for (QAction* m : frame->menuBar()->actions())
        menus << m->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Settings", "&Help"}));

    // An enabled engine command reaches the engine with its id; Icon mode does not.
    QSignalSpy commands(frame, &lpd::CMainFrame::commandTriggered);
    // The command starts disabled, as the table above shows, and trigger() on a disabled action
    // does nothing. It has to be enabled first for the signal to come.
    view->SetCommandEnabled(lpd::ID_QUEUE_SETUP, true);
    frame->findChild<QAction*>("ID_QUEUE_SETUP")->trigger();
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].toInt(), 1071);
    frame->findChild<QAction*>("ID_CTX_VIEW_DATA")->trigger(); // disabled: nothing
    EXPECT_EQ(commands.count(), 1);

    // Icon mode flips iconrun and its check mark.
    QAction* iconMode = frame->findChild<QAction*>("ID_ICON_MODE");
    // Starting from a known 0, the two triggers must go to 1 and back, with the setting and the
    // check mark in step each time.
    rig.settings.iconrun = 0;
    iconMode->trigger();
    EXPECT_EQ(rig.settings.iconrun, 1);
    EXPECT_TRUE(iconMode->isChecked());
    iconMode->trigger();
    EXPECT_EQ(rig.settings.iconrun, 0);
    EXPECT_FALSE(iconMode->isChecked());
    // Still the single signal from the queue set-up: Icon mode is dealt with inside the frame, so
    // both of its triggers leave the count alone.
    EXPECT_EQ(commands.count(), 1);
}

TEST_F(JobList, ToolBarButtonsInOrder) {
    QToolBar* bar = frame->ToolBar();
    QStringList items;
    // Turns each item into "id:tool tip" and each separator into "|", so one comparison covers
    // buttons, grouping and order. Id 32781 has two actions but must appear as one button.
    for (QAction* a : bar->actions())
        items << (a->isSeparator() ? QStringLiteral("|")
                                   : QString::number(a->data().toInt()) + ":" + a->toolTip());
    EXPECT_EQ(items, (QStringList{"32787:Pause all print", "|", "32781:Pause/Start print", "|",
                                  "1071:Configure", "|", "57664:About"}));
    for (QAction* a : bar->actions())
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
        }
    EXPECT_EQ(bar->iconSize(), QSize(16, 16));
}

// What is on screen follows a burst of changes: rows added, changed and removed in
// quick succession are all drawn once the burst is over (the list redraws at most
// every few tens of milliseconds while changes stream in). The picture is the window's
// own backing store, what the screen shows, not a fresh rendering.
TEST_F(JobList, ScreenFollowsABurstOfChanges) {
    // White, grey and black have equal red and blue and fail the first condition, so text and a
    // plain background are not counted as part of the picture.
    auto bluish = [](QColor c) { return c.blue() > c.red() + 50 && c.blue() > 100; };
    auto shown = [&] { return frame->screen()->grabWindow(frame->winId()).toImage(); };
    // The shot covers the whole frame while visualRect speaks in viewport coordinates, hence the
    // mapping. The rectangle is in logical pixels and is used directly on the image, so the two
    // agree at a scale factor of 1.
    auto iconPixels = [&](const QImage& shot, int row) {
        QRect cell = view->visualRect(view->model()->index(row, JobRowModel::Document));
        cell.setWidth(24); // the job picture in front of the name
        QRect onShot(view->viewport()->mapTo(frame, cell.topLeft()), cell.size());
        return lpdtest::CountPixels(shot.copy(onShot), bluish);
    };
    rig.AddJob("first", "lp", JobState::Idle, 10);
    frame->resize(900, 400);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QTest::qWait(100);
    ASSERT_FALSE(shown().isNull());
    // Proves that the picture is found by its colour at all; without this, finding no such pixels
    // for the removed row would mean nothing.
    ASSERT_GT(iconPixels(shown(), 0), 4) << "the first row is drawn";

    // The burst: rows come one right after the other, one changes, one goes.
    std::vector<lpd::JobRow*> added;
    for (int i = 0; i < 6; ++i) {
        added.push_back(rig.AddJob("job" + std::to_string(i), "lp", JobState::ReceivingPrint, 100));
        // Lets the view handle each addition separately, as it would with jobs arriving, instead
        // of meeting them all in one pass.
        QApplication::processEvents();
    }
    // Row 0 is "first", so added[2] sits in row 3, in the middle of the list.
    added[2]->state = JobState::Idle;
    rig.rows.UpdateRow(added[2]);
    QApplication::processEvents();
    // Taken before the removal, while row 6 still exists; afterwards its index would be invalid
    // and its rectangle empty.
    QRect lastRow = view->visualRect(view->model()->index(6, JobRowModel::Document));
    rig.rows.RemoveRow(added[5]);
    // Longer than the list's redraw interval, so a redraw that was put off has time to happen
    // before the shot.
    QTest::qWait(200);

    QImage after = shown();
    // Seven rows less the removed one: "first" and job0 to job4.
    ASSERT_EQ(view->model()->rowCount(), 6);
    for (int r = 0; r < 6; ++r)
        EXPECT_GT(iconPixels(after, r), 4) << "row " << r << " is on screen";
    lastRow.setWidth(24);
    QRect gone(view->viewport()->mapTo(frame, lastRow.topLeft()), lastRow.size());
    // Old pixels left in the freed place would mean that the removal reached the model but not the
    // screen.
    EXPECT_EQ(lpdtest::CountPixels(after.copy(gone), bluish), 0) << "the removed row is gone";
    // A view whose updates stay switched off stops painting, so holding back redraws during a
    // burst must not leave it in that state.
    EXPECT_TRUE(view->updatesEnabled());
}
