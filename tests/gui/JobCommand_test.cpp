// The job and queue commands of the job list window, driven as a user drives them:
// right-click a row, click the context menu's entry, press the dialogs' buttons by
// their object names. The jobs are real spool files, the printers recording ones.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "ControlById.h"
#include "GuiSupport.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "app/CommandTable.h"
#include "app/JobWindowCommands.h"
#include "print/PrintScheduler.h"
#include "spool/JobTable.h"
#include "spool/QueueConfig.h"
#include "spool/SpoolPaths.h"
#include "ui/CHelpWindow.h"
#include "ui/CLpdView.h"
#include "ui/CQueueControlDlg.h"
#include "ui/JobCommands.h"

using lpd::JobRowModel;
using lpd::JobState;
using lpd::QueueState;

namespace {

using lpdtest::WaitFor;

// An unreadable or absent file gives "<missing>" and an empty one gives "", so a check can tell a
// file that was never written from one written without content. ViewerRecord() relies on this to
// show that no viewer has run.
std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. Callers
// may read, run or hand on the file in the next line. An existing file is replaced, not appended
// to.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs `drive` on the next modal dialog as soon as it is open (the command that opens
// it does not return before it closes) while the watch lives; Seen() tells whether one
// came.
class WhenModal {
  public:
    // The watch must be built before the command that opens the dialog, since that command blocks.
    // The dialog's own event loop then delivers the timer's ticks, and each tick looks for a
    // visible modal dialog. The timer is a member, so the connection, which captures this, ends
    // with the watch.
    explicit WhenModal(std::function<void(QDialog*)> drive) : drive_(std::move(drive)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            // Stopped before drive_ runs, because drive_ clicks buttons and may process events
            // itself. A further tick would otherwise start it a second time on the same dialog. So
            // one watch serves one dialog.
            timer_.stop();
            seen_ = true;
            drive_(dialog);
        });
        timer_.start();
    }
    bool Seen() const { return seen_; }

  private:
    std::function<void(QDialog*)> drive_;
    QTimer timer_;
    bool seen_ = false;
};

// A fatal assertion here leaves only this helper, not the test that called it. A missing button is
// reported with its id, and the caller carries on with its next line.
void Click(QWidget* parent, int id) {
    auto* button = lpdtest::ById<QPushButton>(parent, id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// A frame on a job table with real spool files, the commands registered on its command
// table, and a scheduler printing to recording devices.
class JobCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Blanks and a semicolon: the viewer must get the path as one argument.
        rig.settings.spooldir = dir.filePath(QStringLiteral("spool dir;x")).toStdString();
        std::filesystem::create_directories(rig.settings.spooldir);
        rig.settings.editor = WriteViewer(false);
        frame = &rig.Make();
        view = frame->View();
        commands = std::make_unique<lpd::CommandTable>(*frame);
        // The last argument is the scheduling pass the commands ask for. It counts the request and
        // then runs StartNextJob() directly, without any timer, so a test can compare
        // spooler.Bytes() as soon as a command returns.
        lpd::RegisterJobCommands(
            *commands, std::make_shared<lpd::JobCommands>(*view, jobs, rig.queues, rig.settings,
                                                          rig.messages, rig.doc, [this] {
                                                              ++passes;
                                                              scheduler.StartNextJob();
                                                          }));
        frame->resize(900, 400);
        frame->show();
        // The row rectangles and button positions used for the synthetic clicks need a window that
        // is laid out and on screen, so no test body starts before that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    }

    // The recording viewer: writes its arguments, one per line, to viewer.txt.
    std::string WriteViewer(bool stay) {
        std::string path = dir.filePath(QStringLiteral("viewer.sh")).toStdString();
        std::string record = dir.filePath(QStringLiteral("viewer.txt")).toStdString();
        // "$@" in quotes keeps every argument whole, so a path with blanks and a semicolon gives
        // one line if it came as one argument and several if it was split. The record is opened
        // with >>, so the lines of successive starts add up within a test.
        WriteBytes(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                             record + "'\n" + (stay ? "exec sleep 30\n" : ""));
        // A file made through a stream has no execute permission. Without this the script could
        // not be started as a program.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // The viewer is a process of its own and writes when it gets to run, so a test that expects a
    // record has to poll this instead of reading it once.
    std::string ViewerRecord() {
        return ReadBytes(dir.filePath(QStringLiteral("viewer.txt")).toStdString());
    }

    // Without a file name this is the queue's directory itself, otherwise a file in it. Both
    // follow rig.settings.spooldir, so the paths agree with the ones the commands use.
    std::string QueuePath(const std::string& queue, const std::string& file = {}) {
        return file.empty() ? lpd::QueueDir(rig.settings.spooldir, queue)
                            : lpd::SpoolPath(rig.settings.spooldir, queue, file);
    }
    std::string Status(const std::string& queue) { return ReadBytes(QueuePath(queue, "status")); }

    // A raw queue on a recording printer, ready, in the queue table.
    void Queue(const std::string& name, const std::string& printer = "Printer A") {
        std::filesystem::create_directories(QueuePath(name));
        // The status file holds a state digit followed directly by the text, without a line feed:
        // "0" for ready here, "1" once the queue is paused.
        WriteBytes(QueuePath(name, "status"), "0Printer is ready");
        lpd::QueueConfig c;
        c.printerName = printer;
        c.rawMode = 1;
        lpd::SaveQueueConfig(c, rig.settings, name);
        // Queues take table positions in the order of these calls. The tests count on it when they
        // address rig.queues.At(0), At(1) and so on.
        rig.queues.Add(name, QueueState::Online);
    }

    // A ready job whose data is "[number]"; without print line when printLine is false.
    int Job(const std::string& queue, int number, bool printLine = true) {
        // The number is padded to three digits: 1 gives dfA001host and cfA001host. The tests spell
        // these names out, and the data "[1]" shows in the spooler's bytes which job printed and
        // in what order.
        char num[8];
        std::snprintf(num, sizeof num, "%03d", number);
        std::string df = std::string("dfA") + num + "host";
        std::string cf = std::string("cfA") + num + "host";
        std::string control = "Hhost\nPjoe\nNreport" + std::string(num) + ".txt\n";
        // The "l" line asks for the data file to be printed and the "U" line for it to be
        // unlinked. The "U" line is written in both cases, so a job without a print line still
        // names its data file there.
        if (printLine) control += "l" + df + "\n";
        control += "U" + df + "\n";
        WriteBytes(QueuePath(queue, cf), control);
        WriteBytes(QueuePath(queue, df), "[" + std::to_string(number) + "]");
        int slot = jobs.AllocateJobSlot(queue, cf.c_str());
        EXPECT_GE(slot, 0);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded above and the negative slot is returned before it can be used as an index.
        if (slot < 0) return slot;
        // These steps stand in for a server receiving the job. The slot learns where its control
        // file lies, both files are marked as received, and then the control file is applied to
        // the slot.
        jobs.Slot(slot).controlPath = QueuePath(queue, cf);
        jobs.MarkControlReceived(slot);
        jobs.MarkDataReceived(slot);
        jobs.ApplyControlFile(slot);
        return slot;
    }

    // The row is looked up anew at each call, through the slot's row pointer, because a row's
    // position can change when other rows are removed. A slot number is not a row number.
    int RowOf(int slot) { return rig.rows.IndexOf(jobs.Slot(slot).row); }
    std::string Progress(int row) {
        return view->model()->index(row, JobRowModel::Progress).data().toString().toStdString();
    }

    // A right-click on the row's document name; the context menu opens.
    QMenu* RightClick(int row) {
        // visualRect() is in viewport coordinates, so the event is sent to the viewport, with the
        // matching global position beside the local one. The menu is left open on return, which
        // lets a caller change the job table before it picks an entry.
        QRect r = view->visualRect(view->model()->index(row, JobRowModel::Document));
        QPoint local = r.center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, local,
                                view->viewport()->mapToGlobal(local));
        QApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = view->ContextMenu();
        EXPECT_TRUE(WaitFor([menu] { return menu->isVisible(); })) << "no context menu";
        return menu;
    }
    // Clicks the entry of an open menu by its object name.
    void Choose(QMenu* menu, const char* name) {
        QAction* action = nullptr;
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name)) action = a;
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        // The click goes to the entry's place in the menu, so the menu's own mouse handling runs
        // the action. If the action opens a modal dialog, this line returns only after the dialog
        // has closed, so a WhenModal has to exist beforehand.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QApplication::processEvents();
    }
    void RightClickAndChoose(int row, const char* name) {
        QMenu* menu = RightClick(row);
        Choose(menu, name);
    }
    // A main-menu command, as its entry would run it.
    void Trigger(const char* name) {
        QAction* a = view->ActionByName(QString::fromLatin1(name));
        ASSERT_NE(a, nullptr) << name;
        // trigger() does nothing on a disabled action. This check turns that silent no-op into a
        // failure with the action's name.
        ASSERT_TRUE(a->isEnabled()) << name;
        a->trigger();
    }
    // Only the texts, in the order shown. Tests that care about the icon look at
    // rig.messages.shown directly. The recording sink answers at once, so a message never blocks a
    // command.
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& m : rig.messages.shown)
            texts.push_back(m.text);
        return texts;
    }

    // The order of these members matters. Each object is declared after the ones it holds
    // references to, so it is destroyed before them: the scheduler before the jobs and the
    // spooler, and those before the rig. The directory comes first and so outlives everything that
    // uses files in it.
    QTemporaryDir dir;
    lpdtest::FrameRig rig;
    lpd::JobTable jobs{rig.rows, rig.settings, rig.clock};
    lpd::test::RecordingSpooler spooler;
    lpd::test::RecordingPageDeviceFactory devices;
    lpd::EbcdicTable ebcdic{};
    lpd::PrintScheduler scheduler{jobs,         rig.queues, spooler,     devices,
                                  rig.messages, ebcdic,     rig.settings};
    // Neither pointer owns anything: rig.window owns the frame, and the view is obtained from it.
    // The command table below refers to the frame and is destroyed before the rig.
    lpd::CMainFrame* frame = nullptr;
    lpd::CLpdView* view = nullptr;
    std::unique_ptr<lpd::CommandTable> commands;
    int passes = 0; // scheduling passes the commands ran
};

} // namespace

TEST_F(JobCommandsTest, EveryCommandAndButtonIsEnabledAndTheEditDeleteEntryOnlyHints) {
    for (const char* name :
         {"ID_STOP_ALL", "ID_PAUSE_PRINTING", "ID_START_PRINTING", "ID_VIEW_DATA_FILE",
          "ID_VIEW_CONTROL_FILE", "ID_DELETE_PRINT_JOB", "ID_CTX_DELETE_JOB", "ID_CTX_PAUSE_QUEUE",
          "ID_CTX_RESTART_QUEUE", "ID_CTX_PROPERTIES", "ID_CTX_VIEW_DATA", "ID_CTX_VIEW_CONTROL"})
        EXPECT_TRUE(view->ActionByName(QString::fromLatin1(name))->isEnabled()) << name;
    // widgetForAction() returns null when the action has no button on the tool bar, so the pointer
    // is checked before the button's own state is read.
    for (int id : {lpd::ID_STOP_ALL, lpd::ID_PAUSE_START}) {
        QWidget* button = frame->ToolBar()->widgetForAction(frame->Action(id));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_TRUE(button->isEnabled()) << id;
    }
    Queue("lp");
    int slot = Job("lp", 1);
    view->selectRow(RowOf(slot));
    Trigger("ID_DELETE_PRINT_JOB");
    EXPECT_EQ(Shown(), std::vector<std::string>{
                           "To remove a print job from LPD, select the print job's document name, "
                           "and right click the mouse. A menu is shown with a delete option."});
    EXPECT_EQ(rig.messages.shown[0].icon, lpd::MessageIcon::Warning);
    EXPECT_TRUE(jobs.Slot(slot).inUse) << "the hint deletes nothing";
}

// "lp" is the beginning of "lp2", so a comparison over the shorter name would change the wrong
// queue. The steps build on each other: each row gives the state of both queues after all the
// steps so far, and the printed bytes grow from "" to "[2]" to "[2][1]".
TEST_F(JobCommandsTest, PauseAndRestartActOnTheQueueOfTheJobsWholeName) {
    Queue("lp");
    Queue("lp2", "Printer B");
    int lpJob = Job("lp", 1);
    int lp2Job = Job("lp2", 2);
    rig.queues.At(0).state = QueueState::Paused; // lp: nothing of it prints here
    // The state in the table and the status file are set together by hand, since no command has
    // paused this queue. The first step expects both to be paused already.
    WriteBytes(QueuePath("lp", "status"), "1Printer is paused");
    struct Step {
        int slot;
        const char* entry;
        QueueState lp, lp2;
        const char* lpStatus;
        const char* lp2Status;
        const char* lpProgress;
        const char* lp2Progress;
        const char* printed;
    } steps[] = {
        {lp2Job, "ID_CTX_PAUSE_QUEUE", QueueState::Paused, QueueState::Paused, "1Printer is paused",
         "1Printer is paused", "Paused", "Paused", ""},
        // Restarting lp2 runs the start check at once: lp2's job prints, lp's waits.
        {lp2Job, "ID_CTX_RESTART_QUEUE", QueueState::Paused, QueueState::Online,
         "1Printer is paused", "0Printer is ready", "Paused", "Completed", "[2]"},
        {lpJob, "ID_CTX_RESTART_QUEUE", QueueState::Online, QueueState::Online, "0Printer is ready",
         "0Printer is ready", "Completed", "Completed", "[2][1]"},
        {lpJob, "ID_CTX_PAUSE_QUEUE", QueueState::Paused, QueueState::Online, "1Printer is paused",
         "0Printer is ready", "Paused", "Completed", "[2][1]"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.entry) + " on the job of " + jobs.Slot(s.slot).queueName);
        // A new spy for each step, so the count starts at zero and exactly one refresh is expected
        // from each command.
        QSignalSpy refreshed(&rig.doc, &lpd::CLpdDoc::refreshRequested);
        RightClickAndChoose(RowOf(s.slot), s.entry);
        EXPECT_EQ(rig.queues.At(0).state, s.lp);
        EXPECT_EQ(rig.queues.At(1).state, s.lp2);
        // The exact bytes: the state digit and the text, no line feed.
        EXPECT_EQ(Status("lp"), s.lpStatus);
        EXPECT_EQ(Status("lp2"), s.lp2Status);
        EXPECT_EQ(refreshed.count(), 1);
        // A paused queue hides the job's own progress. In the last step lp's job has already
        // printed, yet it shows "Paused" again because its queue is paused, while lp2's printed
        // job keeps "Completed".
        EXPECT_EQ(Progress(RowOf(lpJob)), s.lpProgress);
        EXPECT_EQ(Progress(RowOf(lp2Job)), s.lp2Progress);
        EXPECT_EQ(spooler.Bytes(), s.printed);
    }
    EXPECT_EQ(passes, 2) << "a pass after each restart, none after a pause";
    EXPECT_TRUE(rig.messages.shown.empty());
    // One state digit and the 17 characters of "Printer is paused" make 18. A trailing line feed
    // or null byte would make it longer.
    ASSERT_EQ(Status("lp").size(), 18u);
}

TEST_F(JobCommandsTest, APausedQueuesJobWaitsWhileAnotherQueuesJobPrints) {
    Queue("lp");
    Queue("other", "Printer B");
    int held = Job("lp", 1); // the lower slot, which would go first
    int ready = Job("other", 2);
    // The test means something only if the paused queue's job has the lower slot. The scheduler
    // must then pass over it to reach the other job, not stop at it.
    ASSERT_LT(held, ready);
    RightClickAndChoose(RowOf(held), "ID_CTX_PAUSE_QUEUE");
    EXPECT_EQ(Progress(RowOf(held)), "Paused") << "at once, before any tick";
    // Two ticks give both jobs a chance to print, so "[2]" alone shows that the pause held back
    // lp's job. That job stays Idle and is neither failed nor lost, and the restart below prints
    // it without another tick.
    scheduler.OnTimer(lpd::SCHEDULER_TIMER_ID);
    scheduler.OnTimer(lpd::SCHEDULER_TIMER_ID);
    EXPECT_EQ(spooler.Bytes(), "[2]");
    EXPECT_EQ(jobs.Slot(held).row->state, JobState::Idle);
    RightClickAndChoose(RowOf(held), "ID_CTX_RESTART_QUEUE");
    EXPECT_EQ(spooler.Bytes(), "[2][1]");
}

TEST_F(JobCommandsTest, StopAllPausesEveryNamedQueueGapsIncluded) {
    Queue("lp");
    Queue("gap");
    Queue("late");
    rig.queues.At(1).name.clear(); // a gap before "late"
    int slot = Job("late", 1);
    // The tool bar's Stop All button.
    QWidget* button = frame->ToolBar()->widgetForAction(frame->Action(lpd::ID_STOP_ALL));
    ASSERT_NE(button, nullptr);
    // Created before the click, since a spy counts only the signals sent after it is connected.
    // Pausing three positions must still give a single refresh.
    QSignalSpy refreshed(&rig.doc, &lpd::CLpdDoc::refreshRequested);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(rig.queues.At(0).state, QueueState::Paused);
    EXPECT_EQ(rig.queues.At(2).state, QueueState::Paused);
    EXPECT_EQ(Status("lp"), "1Printer is paused");
    EXPECT_EQ(Status("late"), "1Printer is paused");
    EXPECT_EQ(Status("gap"), "0Printer is ready") << "the emptied position is left alone";
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(passes, 0);
    // The queue after the gap shows paused; its job waits.
    rig.queues.At(1).name = "gap";
    EXPECT_EQ(Progress(RowOf(slot)), "Paused");
    // Called on the scheduler directly, so the passes counter is not touched. The only job belongs
    // to the paused queue, so nothing may reach the spooler.
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "");
}

TEST_F(JobCommandsTest, DeleteRemovesTheJobWhateverItsFiles) {
    Queue("lp");
    struct Case {
        const char* what;
        bool removeControl;
        bool dataKept;
    } cases[] = {
        {"with its control file: the data file it unlinks goes too", false, false},
        {"control file missing: the data file stays, row and slot go", true, true},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int slot = Job("lp", number);
        std::string cf = jobs.Slot(slot).controlPath;
        // The path is built here by hand because the slot is gone by the time it is checked. The
        // "dfA00" prefix fits numbers of one digit, and the two cases use 1 and 2.
        std::string df = QueuePath("lp", "dfA00" + std::to_string(number) + "host");
        ++number;
        // The data file's name for unlinking stands in the control file. Without that file the
        // deletion does not find the data file, which is why it is kept in the second case, while
        // row and slot go in both.
        if (c.removeControl) std::filesystem::remove(cf);
        jobs.Slot(slot).row->state = JobState::Printing; // whatever its state
        RightClickAndChoose(RowOf(slot), "ID_CTX_DELETE_JOB");
        EXPECT_FALSE(std::filesystem::exists(cf));
        EXPECT_EQ(std::filesystem::exists(df), c.dataKept);
        EXPECT_EQ(jobs.Slot(slot).inUse, 0);
        EXPECT_EQ(rig.rows.rowCount(), 0);
    }
    EXPECT_TRUE(rig.messages.shown.empty()) << "no question, no message";
}

TEST_F(JobCommandsTest, ContextCommandsWithoutAJobAtThePoint) {
    // The menu opened on a row whose job went away before the entry was chosen (it
    // printed and was cleaned up), or on a row that no job slot holds.
    Queue("lp");
    struct Case {
        const char* entry;
        const char* message; // null: nothing is shown
    } cases[] = {
        {"ID_CTX_DELETE_JOB", "Sorry - I cannot delete this print job"},
        {"ID_CTX_PAUSE_QUEUE", "Sorry - I cannot stop this print job"},
        {"ID_CTX_RESTART_QUEUE", "Sorry - I cannot start this print job"},
        {"ID_CTX_PROPERTIES", nullptr},
        {"ID_CTX_VIEW_DATA", "First select a document to view. "},
        {"ID_CTX_VIEW_CONTROL", "First select a document to view. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        rig.messages.shown.clear();
        // Each round makes the same job anew, as the one before it was discarded. The table
        // therefore holds no other job when the entry is chosen.
        int slot = Job("lp", 1);
        QMenu* menu = RightClick(RowOf(slot));
        jobs.DiscardJob(slot); // gone between the right-click and the choice
        // A guard against hanging. If an entry did open a dialog, its event loop would block the
        // test; rejecting it lets Choose() return, and Seen() then reports the failure.
        WhenModal dialog([](QDialog* d) { d->reject(); });
        Choose(menu, c.entry);
        EXPECT_FALSE(dialog.Seen()) << "no dialog";
        if (c.message) {
            ASSERT_EQ(Shown(), std::vector<std::string>{c.message});
            EXPECT_EQ(rig.messages.shown[0].icon, lpd::MessageIcon::Warning);
        } else {
            EXPECT_TRUE(rig.messages.shown.empty());
        }
        EXPECT_EQ(rig.queues.At(0).state, QueueState::Online);
    }
    // A row without a job slot: the view commands find no job and do nothing; the
    // queue commands report that they cannot act.
    rig.AddJob("stray", "lp", JobState::Idle, 10);
    rig.messages.shown.clear();
    RightClickAndChoose(0, "ID_CTX_VIEW_DATA");
    RightClickAndChoose(0, "ID_CTX_PAUSE_QUEUE");
    // One message after two commands: the view command said nothing, and the text is that of the
    // pause command.
    EXPECT_EQ(Shown(), std::vector<std::string>{"Sorry - I cannot stop this print job"});
    EXPECT_EQ(ViewerRecord(), "<missing>");
    EXPECT_EQ(rig.queues.At(0).state, QueueState::Online);
}

TEST_F(JobCommandsTest, PropertiesShowWhereTheJobsFilesLie) {
    Queue("lp");
    struct Case {
        bool printLine;
        const char* dataFile; // under the queue directory; "unknown" when no print line
    } cases[] = {{true, "dfA001host"}, {false, nullptr}};
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printLine ? "with print line" : "without print line");
        // The numbers run on, so the first case has dfA001host and the second dfA002host. The
        // second control file still has its "U" line, so "unknown" shows that the dialog takes the
        // data file from the print line.
        int slot = Job("lp", number++, c.printLine);
        std::map<int, std::string> fields;
        QString title;
        // The values are copied out while the dialog is open, because it has closed by the time
        // RightClickAndChoose() returns and the checks run.
        WhenModal seen([&](QDialog* d) {
            title = d->windowTitle();
            for (int id : {1001, 1002, 1003, 1004, 1005}) {
                auto* e = lpdtest::ById<QLineEdit>(d, id);
                // A missing field and an editable one each give a marker that cannot equal the
                // expected value, so the comparisons below also check that every field exists and
                // is read-only.
                fields[id] =
                    e ? (e->isReadOnly() ? e->text().toStdString() : "<editable>") : "<none>";
            }
            Click(d, lpd::IDC_OK);
        });
        RightClickAndChoose(RowOf(slot), "ID_CTX_PROPERTIES");
        ASSERT_TRUE(seen.Seen());
        EXPECT_EQ(title, QStringLiteral("Job informations"));
        EXPECT_EQ(fields[1001], jobs.Slot(slot).row->document);
        EXPECT_EQ(fields[1002], "lp");
        EXPECT_EQ(fields[1003], jobs.Slot(slot).row->owner);
        EXPECT_EQ(fields[1004], jobs.Slot(slot).controlPath);
        EXPECT_EQ(fields[1005], c.dataFile ? QueuePath("lp", c.dataFile) : "unknown");
    }
}

TEST_F(JobCommandsTest, TheViewerGetsTheJobFileAsItsOneArgument) {
    Queue("lp");
    int first = Job("lp", 1);
    int second = Job("lp", 2);
    int bare = Job("lp", 3, false);
    // A job whose control file has not come yet: its data file arrived first.
    int early = jobs.AllocateJobSlot("lp", "dfA004host");
    ASSERT_GE(early, 0);
    const std::string cf2 = jobs.Slot(second).controlPath;
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string argument; // empty: the viewer is not started
        const char* message;
    } cases[] = {
        {"context data", [&] { RightClickAndChoose(RowOf(second), "ID_CTX_VIEW_DATA"); },
         QueuePath("lp", "dfA002host"), nullptr},
        {"context control", [&] { RightClickAndChoose(RowOf(second), "ID_CTX_VIEW_CONTROL"); }, cf2,
         nullptr},
        {"context data without print line",
         [&] { RightClickAndChoose(RowOf(bare), "ID_CTX_VIEW_DATA"); }, "unknown", nullptr},
        {"context control before the control file came",
         [&] { RightClickAndChoose(RowOf(early), "ID_CTX_VIEW_CONTROL"); }, "unknown", nullptr},
        {"Edit data: the first selected row in list order",
         [&] {
             // The second job is selected before the first on purpose. The viewer must still get
             // dfA001host, the first in list order and not the first to be selected.
             view->clearSelection();
             view->selectionModel()->select(view->model()->index(RowOf(second), 0),
                                            QItemSelectionModel::Select |
                                                QItemSelectionModel::Rows);
             view->selectionModel()->select(view->model()->index(RowOf(first), 0),
                                            QItemSelectionModel::Select |
                                                QItemSelectionModel::Rows);
             Trigger("ID_VIEW_DATA_FILE");
         },
         QueuePath("lp", "dfA001host"), nullptr},
        {"Edit control",
         [&] {
             view->clearSelection();
             view->selectRow(RowOf(second));
             Trigger("ID_VIEW_CONTROL_FILE");
         },
         cf2, nullptr},
        {"Edit without selection",
         [&] {
             view->clearSelection();
             Trigger("ID_VIEW_DATA_FILE");
         },
         "", "First select a document to view. "},
    };
    // The script appends, so the expected record grows case by case. The case without a selection
    // adds no line, and a start that was not expected would show as an extra one.
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.messages.shown.clear();
        c.act();
        if (!c.argument.empty()) expected += c.argument + "\n";
        if (c.message)
            EXPECT_EQ(Shown(), std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(rig.messages.shown.empty());
        EXPECT_TRUE(WaitFor([&] { return ViewerRecord() == expected; })) << ViewerRecord();
    }
}

// A viewer that cannot be started is named, with why and what helps; nothing is passed
// over in silence.
TEST_F(JobCommandsTest, AViewerThatCannotStartIsNamed) {
    Queue("lp");
    int slot = Job("lp", 1);
    const std::string data = QueuePath("lp", "dfA001host");
    // This is the path of the viewer's record, used here for a plain file without execute
    // permission. It exists but cannot be run, which gives "Permission denied" where the other
    // cases give "No such file or directory".
    const std::string notExecutable = dir.filePath(QStringLiteral("viewer.txt")).toStdString();
    WriteBytes(notExecutable, "not a program");
    const QByteArray path = qgetenv("PATH");
    // With no usable PATH, xdg-open is not found even on a machine that has it installed, so the
    // first case gives the same message everywhere. The old value is kept because the environment
    // belongs to the whole test process.
    qputenv("PATH", "/nonexistent");
    struct Case {
        std::string editor;
        std::string message;
    } cases[] = {
        {"xdg-open", "The program xdg-open could not be started to open " + data +
                         ": No such file or directory. xdg-open opens files and folders with the "
                         "desktop's programs; it comes with the package xdg-utils (sudo apt "
                         "install xdg-utils). The viewer program is chosen in Settings > Files "
                         "and Directories..."},
        {"/opt/none/viewer", "The program /opt/none/viewer could not be started to open " + data +
                                 ": No such file or directory. The viewer program is chosen in "
                                 "Settings > Files and Directories..."},
        {notExecutable, "The program " + notExecutable + " could not be started to open " + data +
                            ": Permission denied. The viewer program is chosen in Settings > "
                            "Files and Directories..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editor);
        rig.messages.shown.clear();
        rig.settings.editor = c.editor;
        // The message is compared right after the choice, without waiting, so a failed start has
        // to be reported before the command returns.
        RightClickAndChoose(RowOf(slot), "ID_CTX_VIEW_DATA");
        EXPECT_EQ(Shown(), std::vector<std::string>{c.message});
    }
    // The loop has no fatal assertion of its own, so this line is reached, and PATH restored for
    // later tests, even when a case fails.
    qputenv("PATH", path);
}

// Table positions are lp2 at 0, lp at 1, the emptied one at 2 and aux at 3, but the dialog lists
// aux, lp, lp2. A list index is therefore not a table index, and a mix-up of the two would show in
// the states checked after each step.
TEST_F(JobCommandsTest, QueueControlDialog) {
    Queue("lp2");
    Queue("lp");
    Queue("gap");
    Queue("aux");
    rig.queues.At(2).name.clear(); // "aux" lies after a gap
    rig.queues.At(0).state = QueueState::Error;
    int lpJob = Job("lp", 1);
    using Texts = std::vector<std::string>;
    auto listTexts = [](QDialog* d) {
        Texts t;
        auto* list = lpdtest::ById<QListWidget>(d, 1072);
        for (int i = 0; list && i < list->count(); ++i)
            t.push_back(list->item(i)->text().toStdString());
        return t;
    };
    // The match is on the whole entry, state included, so each step must name the text that the
    // step before it left. For example, lp2 is picked as "lp2 \t- Error" first and as "lp2 \t-
    // Paused" later.
    auto select = [](QDialog* d, const char* text) {
        auto* list = lpdtest::ById<QListWidget>(d, 1072);
        auto items = list->findItems(QString::fromLatin1(text), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << text;
        list->setCurrentItem(items[0]);
    };
    // The steps share one open dialog and build on each other. Button 1065 pauses the selected
    // queue and 1066 starts it; 1067 pauses all the named queues and 1068 starts them.
    struct Step {
        const char* select; // null: no selection
        int button;
        Texts list;
        const char* message;
        QueueState lp2, lp, aux;
    } steps[] = {
        {nullptr,
         1065,
         {"aux \t- Online", "lp \t- Online", "lp2 \t- Error"},
         "First select a queue to pause.",
         QueueState::Error,
         QueueState::Online,
         QueueState::Online},
        {nullptr,
         1066,
         {"aux \t- Online", "lp \t- Online", "lp2 \t- Error"},
         "First select a queue to start.",
         QueueState::Error,
         QueueState::Online,
         QueueState::Online},
        // lp2's entry changes lp2, not lp (which its name begins with).
        {"lp2 \t- Error",
         1065,
         {"aux \t- Online", "lp \t- Online", "lp2 \t- Paused"},
         nullptr,
         QueueState::Paused,
         QueueState::Online,
         QueueState::Online},
        {"lp \t- Online",
         1065,
         {"aux \t- Online", "lp \t- Paused", "lp2 \t- Paused"},
         nullptr,
         QueueState::Paused,
         QueueState::Paused,
         QueueState::Online},
        {"lp2 \t- Paused",
         1066,
         {"aux \t- Online", "lp \t- Paused", "lp2 \t- Online"},
         nullptr,
         QueueState::Online,
         QueueState::Paused,
         QueueState::Online},
        {nullptr,
         1067,
         {"aux \t- Paused", "lp \t- Paused", "lp2 \t- Paused"},
         nullptr,
         QueueState::Paused,
         QueueState::Paused,
         QueueState::Paused},
        {nullptr,
         1068,
         {"aux \t- Online", "lp \t- Online", "lp2 \t- Online"},
         nullptr,
         QueueState::Online,
         QueueState::Online,
         QueueState::Online},
        {"aux \t- Online",
         1065,
         {"aux \t- Paused", "lp \t- Online", "lp2 \t- Online"},
         nullptr,
         QueueState::Online,
         QueueState::Online,
         QueueState::Paused},
    };
    QSignalSpy refreshed(&rig.doc, &lpd::CLpdDoc::refreshRequested);
    Texts opened;
    WhenModal seen([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Printer Queue Control"));
        opened = listTexts(d);
        for (const Step& s : steps) {
            SCOPED_TRACE(std::to_string(s.button) + " on " + (s.select ? s.select : "nothing"));
            rig.messages.shown.clear();
            if (s.select) {
                select(d, s.select);
            } else {
                // A successful step leaves its entry selected, so the selection has to be removed
                // for the steps that test a button without one.
                lpdtest::ById<QListWidget>(d, 1072)->clearSelection();
            }
            Click(d, s.button);
            EXPECT_EQ(listTexts(d), s.list);
            auto* list = lpdtest::ById<QListWidget>(d, 1072);
            if (s.select && !s.message) {
                // The changed entry stays selected under its new text.
                ASSERT_EQ(list->selectedItems().size(), 1);
                // The part before the first blank is the queue's name. For "lp2 \t- Error" it is
                // "lp2" on both sides, although the state behind it has changed.
                EXPECT_EQ(list->selectedItems()[0]->text().section(QLatin1Char(' '), 0, 0),
                          QString::fromLatin1(s.select).section(QLatin1Char(' '), 0, 0));
            }
            if (s.message)
                EXPECT_EQ(Shown(), Texts{s.message});
            else
                EXPECT_TRUE(rig.messages.shown.empty());
            EXPECT_EQ(rig.queues.At(0).state, s.lp2);
            EXPECT_EQ(rig.queues.At(1).state, s.lp);
            EXPECT_EQ(rig.queues.At(3).state, s.aux);
        }
        // Each change is in the status files at once.
        EXPECT_EQ(Status("lp2"), "0Printer is ready");
        EXPECT_EQ(Status("aux"), "1Printer is paused");
        EXPECT_EQ(refreshed.count(), 0) << "nothing is redrawn while the dialog is open";
        EXPECT_EQ(passes, 0);
        Click(d, 1045);
        lpd::CHelpWindow* help = lpd::CHelpWindow::Instance();
        EXPECT_TRUE(help && help->isVisible());
        if (help) {
            EXPECT_EQ(help->CurrentAnchor(), QStringLiteral("h98317"));
            help->close();
        }
        // This ends the dialog's event loop. Without it Trigger() below would not return.
        Click(d, lpd::IDC_OK);
    });
    Trigger("ID_PAUSE_PRINTING");
    ASSERT_TRUE(seen.Seen());
    EXPECT_EQ(opened, (Texts{"aux \t- Online", "lp \t- Online", "lp2 \t- Error"}))
        << "sorted, gaps included";
    // Close: the start check and a redraw.
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(refreshed.count(), 1);
    // lp was online during several steps while its job waited, and nothing was scheduled until the
    // dialog closed. The single pass after that finds lp online and prints the job.
    EXPECT_EQ(spooler.Bytes(), "[1]") << "lp's job printed in the pass after Close";
    (void)lpJob;
}

TEST_F(JobCommandsTest, QueueControlCloseBoxKeepsTheChangesWithoutPassOrRedraw) {
    Queue("lp");
    struct Case {
        const char* how;
        // Each way of leaving the dialog is a function, so the same body can run for all three.
        // Only the Close button is expected to bring a pass and a refresh.
        std::function<void(QDialog*)> close;
        int passes;
        int refreshes;
    } cases[] = {
        {"close box", [](QDialog* d) { d->close(); }, 0, 0},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, 0, 0},
        {"Close", [](QDialog* d) { Click(d, lpd::IDC_OK); }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        passes = 0;
        // Set back to online in each round, so that Pause All has a state to change again.
        rig.queues.At(0).state = QueueState::Online;
        QSignalSpy refreshed(&rig.doc, &lpd::CLpdDoc::refreshRequested);
        WhenModal seen([&](QDialog* d) {
            Click(d, 1067); // Pause All
            c.close(d);
        });
        Trigger("ID_START_PRINTING"); // the other entry opens the same dialog
        ASSERT_TRUE(seen.Seen());
        // The buttons act on the queues when clicked, not when the dialog closes, so leaving by
        // the close box or Escape takes nothing back. It only skips the pass and the redraw.
        EXPECT_EQ(rig.queues.At(0).state, QueueState::Paused) << "the change stays";
        EXPECT_EQ(Status("lp"), "1Printer is paused");
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(refreshed.count(), c.refreshes);
    }
}
