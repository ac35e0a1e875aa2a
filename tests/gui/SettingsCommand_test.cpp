// The Settings commands of the running server: the server, its window and its command
// table wired as the windowed program wires them, on an ephemeral loopback port, with
// jobs sent by a real client (CUPS's lpd backend). What the dialogs change takes effect
// at once: a new mapping prints the next SCS job, a new spool directory's queues take
// jobs, the traffic log starts writing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ControlById.h"
#include "GuiSupport.h"
#include "TempSettingsHome.h"
#include "app/CommandTable.h"
#include "app/WindowCommands.h"
#include "output/FilePrinter.h"
#include "server/LpdServer.h"
#include "spool/QueueConfig.h"
#include "ui/CEbcdicEditDlg.h"
#include "ui/CFilesDirsDlg.h"
#include "ui/CLogTrafficDlg.h"
#include "ui/CLpdView.h"

namespace {

// SetUp skips the tests when this program cannot be executed, so a machine without CUPS reports
// them as skipped, not failed.
const char* const BACKEND = "/usr/lib/cups/backend/lpd";
// How long Send lets one backend process run before it is killed. The waits for what the server
// does with a job use PRINT_TIMEOUT_MS.
constexpr int CLIENT_TIMEOUT_MS = 30000;
constexpr int PRINT_TIMEOUT_MS = 10000;

using lpdtest::WaitFor;

// Runs `act` on the next modal dialog of type T once it is open.
template <class T> void WhenModal(std::function<void(T*)> act) {
    // Call this before the action that opens the dialog. A modal dialog holds up its caller in a
    // nested event loop, and this timer fires inside that loop. It has no parent, so the callback
    // has to delete it.
    auto* timer = new QTimer;
    // The count sits behind a shared pointer because a lambda that is not mutable cannot change an
    // int it captured by value.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        // With a tick every 10 ms, the 500th tick without the dialog gives up, after about five
        // seconds. The failure is then reported below.
        if (!d && ++*tries < 500) return;
        // The timer stops before `act` runs, because `act` may process events itself and another
        // tick would then run it a second time. deleteLater() keeps the timer, and the lambda it
        // owns, alive until this call has returned.
        timer->stop();
        timer->deleteLater();
        if (d)
            act(d);
        else
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className();
    });
    timer->start(10);
}

template <class T> T* Child(QWidget* w, int id) {
    return lpdtest::ById<T>(w, id);
}

void MakeQueue(const QString& spool, const char* queue, bool scsOnBuiltIn) {
    // A failed ASSERT leaves just this helper. The failure is recorded, but the caller goes on
    // with its next line.
    ASSERT_TRUE(QDir().mkpath(spool + QLatin1Char('/') + QLatin1String(queue)));
    QFile status(spool + QLatin1Char('/') + QLatin1String(queue) + QStringLiteral("/status"));
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    status.write("0Printer is ready");
    if (!scsOnBuiltIn) return; // no printer: its jobs are received and held
    // This queue prints on the built-in printer in raw mode with the SCS translation on, so the
    // translated bytes can be read back from the output directory.
    lpd::QueueConfig config;
    config.printerName = lpd::BUILTIN_PRINTER_NAME;
    config.rawMode = 1;
    config.scsEbcdic = 1;
    // The configuration is saved through a temporary Settings in which just the spool directory is
    // set. That is how a queue can be prepared in a directory the server is not using yet.
    lpd::Settings where;
    where.spooldir = spool.toStdString();
    lpd::SaveQueueConfig(config, where, queue);
}

class SettingsCommands : public ::testing::Test {
  protected:
    // The order matters: queues, mapping file and stored settings have to be on disk before the
    // server is built and started, and the window and its commands need the server. After a skip
    // or a failed ASSERT here the test body does not run, but TearDown does.
    void SetUp() override {
        if (::access(BACKEND, X_OK) != 0) GTEST_SKIP() << BACKEND << " is not installed";
        ASSERT_TRUE(home.IsValid());
        spool = work.filePath(QStringLiteral("spool"));
        output = work.filePath(QStringLiteral("out"));
        mapping = work.filePath(QStringLiteral("ebcdic52.map"));
        MakeQueue(spool, "lp", false);
        MakeQueue(spool, "as400", true);
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map"), mapping));
        // QFile::copy() also copies the permissions. A read-only source tree would give a
        // read-only mapping, which the translation editor could not save.
        QFile::setPermissions(mapping, QFile::ReadOwner | QFile::WriteOwner);
        // The application name has to equal the one given to `store`, or the server would not find
        // these values.
        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpdsettingstest"));
        // Port 0 lets the system pick a free port. The number it picked is read back from the
        // listener at the end of SetUp.
        s.setValue(QStringLiteral("port"), 0);
        s.setValue(QStringLiteral("spooldir"), spool);
        s.setValue(QStringLiteral("world"), 0);
        s.setValue(QStringLiteral("ebcdic_name"), mapping);
        s.setValue(QStringLiteral("output_dir"), output);
        s.setValue(QStringLiteral("logname"), work.filePath(QStringLiteral("traffic.log")));
        s.setValue(QStringLiteral("log_enable"), 0);
        s.sync();

        server = std::make_unique<lpd::LpdServer>(store, messages);
        server->Start();
        frame = lpdtest::MakeMainFrame(*server, messages, &shell);
        commands = std::make_unique<lpd::CommandTable>(*frame);
        lpd::RegisterWindowCommands(*commands, *server, *frame);
        frame->ShowAtStart();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        // The start-up timer's work is run by hand here, so the listener must be online on the
        // next line without any waiting.
        server->Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
        ASSERT_TRUE(server->Listener().IsOnline());
        port = server->Listener().LocalPort();
    }
    void TearDown() override {
        // The window and the command table were built on the server, so the server goes last.
        // reset() accepts a null pointer, which is what a skipped or failed SetUp leaves behind.
        frame.reset();
        commands.reset();
        server.reset();
    }

    // One job by CUPS's lpd backend; the event loop runs meanwhile.
    void Send(const char* queue, const QByteArray& body, const QString& title) {
        // The title names both the data file and the job. Printed finds a job's output by that
        // title and wants exactly one match, so a test needs a different title for each job it
        // looks up.
        QString path = work.filePath(title + QStringLiteral(".dat"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        QProcess backend;
        // The environment starts empty, so the backend sees just the variables set here and
        // nothing from the shell that runs the tests.
        QProcessEnvironment env;
        env.insert(
            QStringLiteral("DEVICE_URI"),
            QStringLiteral("lpd://127.0.0.1:%1/%2?snmp=no").arg(port).arg(QLatin1String(queue)));
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("CUPS_SERVERBIN"), QStringLiteral("/usr/lib/cups"));
        env.insert(QStringLiteral("TMPDIR"), work.path());
        backend.setProcessEnvironment(env);
        // A CUPS backend takes job id, user, title, copies, options and file, in that order. The
        // options are empty but must still be passed, or the path would be taken for them.
        backend.start(QString::fromLatin1(BACKEND), {QStringLiteral("1"), QStringLiteral("qsysopr"),
                                                     title, QStringLiteral("1"), QString(), path});
        ASSERT_TRUE(backend.waitForStarted(5000));
        // The server answering the backend lives in this same process. A plain waitForFinished()
        // would stop the event loop and leave the two waiting for each other.
        bool ended =
            WaitFor([&] { return backend.state() == QProcess::NotRunning; }, CLIENT_TIMEOUT_MS);
        if (!ended) {
            // The process is ended before the assertion below leaves the function and destroys the
            // QProcess.
            backend.kill();
            backend.waitForFinished(2000);
        }
        ASSERT_TRUE(ended);
        ASSERT_EQ(backend.exitCode(), 0) << backend.readAllStandardError().toStdString();
    }

    // The bytes of the built-in printer's raw document of a job ("<time> <title>.prn");
    // "<none>" while there is none.
    QByteArray Printed(const QString& title) const {
        QDir d(output);
        const QStringList names =
            d.entryList({QStringLiteral("* ") + title + QStringLiteral(".prn")}, QDir::Files);
        // Two documents with the same title also count as none, so a job printed twice makes the
        // waiting test time out instead of passing.
        if (names.size() != 1) return "<none>";
        QFile f(d.filePath(names[0]));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }

    lpd::test::TempSettingsHome home;
    // This refers into `home`, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    QTemporaryDir& work = home.work;
    QString spool, output, mapping;
    lpd::SettingsStore store{QStringLiteral("lpdsettingstest")};
    lpdtest::RecordingShell shell;
    lpdtest::RecordingMessages messages;
    std::unique_ptr<lpd::LpdServer> server;
    std::unique_ptr<lpd::CMainFrame> frame;
    std::unique_ptr<lpd::CommandTable> commands;
    int port = 0;
};

// A usable entry needs two things: an enabled action in the window and a handler under the same id
// in the command table.
TEST_F(SettingsCommands, TheThreeEntriesAreEnabled) {
    for (int id : {lpd::ID_FILES_DIRECTORIES, lpd::ID_LOG_TRAFFIC, lpd::ID_EBCDIC_TRANSLATION}) {
        ASSERT_NE(frame->Action(id), nullptr) << id;
        EXPECT_TRUE(frame->Action(id)->isEnabled()) << id;
        EXPECT_TRUE(commands->Has(id)) << id;
    }
}

TEST_F(SettingsCommands, AnEditedMappingPrintsTheNextScsJobWithoutARestart) {
    // EBCDIC "ABC" and a new line.
    const QByteArray job("\xc1\xc2\xc3\x15", 4);
    Send("as400", job, QStringLiteral("before"));
    ASSERT_TRUE(
        WaitFor([&] { return Printed(QStringLiteral("before")) != "<none>"; }, PRINT_TIMEOUT_MS));
    // Just the start is compared, which leaves open how the new line is written after the letters.
    EXPECT_TRUE(Printed(QStringLiteral("before")).startsWith("ABC"))
        << Printed(QStringLiteral("before")).toStdString();

    // Settings > EBCDIC Translation: 0xc1 prints as 'Z' from now on.
    WhenModal<lpd::CEbcdicEditDlg>([](lpd::CEbcdicEditDlg* dlg) {
        auto* ebcdic = Child<QListWidget>(dlg, 1077);
        auto found = ebcdic->findItems(QStringLiteral("0xc1"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        // The current EBCDIC entry is the one that the double click in the ASCII list maps.
        ebcdic->setCurrentItem(found[0]);
        auto* ascii = Child<QListWidget>(dlg, 1078);
        // The row number in the ASCII list is the code itself: 'Z' is row 90, or 0x5a.
        QListWidgetItem* z = ascii->item('Z');
        ascii->scrollToItem(z);
        // The scrolling has to take effect before the row's rectangle is asked for, or the clicks
        // would land on another line.
        QApplication::processEvents();
        QRect r = ascii->visualItemRect(z);
        QTest::mouseClick(ascii->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(ascii->viewport(), Qt::LeftButton, {}, r.center());
        EXPECT_EQ(Child<QLineEdit>(dlg, 1001)->text(), "0x5a  [Z]");
        QTest::mouseClick(Child<QPushButton>(dlg, lpd::IDC_OK), Qt::LeftButton);
    });
    // trigger() returns after the dialog has closed, so the saved file can be checked right away.
    frame->Action(lpd::ID_EBCDIC_TRANSLATION)->trigger();
    QFile saved(mapping);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The line breaks on both sides make sure that "c1 5a" is a whole line of the file and not
    // part of another.
    EXPECT_TRUE(saved.readAll().contains("\nc1 5a\n"));

    Send("as400", job, QStringLiteral("after"));
    ASSERT_TRUE(
        WaitFor([&] { return Printed(QStringLiteral("after")) != "<none>"; }, PRINT_TIMEOUT_MS));
    EXPECT_TRUE(Printed(QStringLiteral("after")).startsWith("ZBC"))
        << Printed(QStringLiteral("after")).toStdString();
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(SettingsCommands, ANewSpoolDirectoryTakesJobsAtOnceAndHeldJobsKeepTheirFiles) {
    const QString lp = spool + QStringLiteral("/lp");
    auto jobFiles = [](const QString& dir) {
        // The pattern matches control files (cfA...) and data files (dfA...), so each stored job
        // counts as two: the two jobs sent below give four.
        return QDir(dir).entryList({QStringLiteral("?fA*")}, QDir::Files, QDir::Name);
    };
    Send("lp", "held in the old spool directory\n", QStringLiteral("old1"));
    Send("lp", "held there too\n", QStringLiteral("old2"));
    ASSERT_TRUE(WaitFor([&] { return server->Jobs().CountJobs() == 2; }, PRINT_TIMEOUT_MS));
    ASSERT_EQ(jobFiles(lp).size(), 4) << jobFiles(lp).join(QLatin1Char(' ')).toStdString();

    // The new directory has a queue with a job left in it.
    const QString next = work.filePath(QStringLiteral("spool2"));
    MakeQueue(next, "next", false);
    for (const char* name : {"cfA900left", "dfA900left"}) {
        QFile f(next + QStringLiteral("/next/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The control file names the host, the user, the document and the data file to print and
        // then remove. The document "left.txt" and the 8 bytes of "waiting\n" are checked in the
        // job list below.
        f.write(name[0] == 'c' ? "Hleft\nPjoe\nNleft.txt\nfdfA900left\nUdfA900left\n"
                               : "waiting\n");
    }
    WhenModal<lpd::CFilesDirsDlg>([next](lpd::CFilesDirsDlg* dlg) {
        auto* dirBox = Child<QLineEdit>(dlg, 1001);
        // The box already holds the current directory. Selecting it all makes the typed path
        // replace it instead of being added to it.
        dirBox->selectAll();
        QTest::keyClicks(dirBox, next);
        QTest::mouseClick(Child<QPushButton>(dlg, lpd::IDC_OK), Qt::LeftButton);
    });
    frame->Action(lpd::ID_FILES_DIRECTORIES)->trigger();
    EXPECT_EQ(server->GetSettings().spooldir, next.toStdString());
    ASSERT_EQ(server->Queues().Count(), 1);
    EXPECT_EQ(server->Queues().At(0).name, "next");
    // Two jobs held from the old directory plus the one found in the new directory make three. The
    // found one comes last, at row 2.
    EXPECT_EQ(server->Jobs().CountJobs(), 3) << "the job waiting there is in the list";
    ASSERT_EQ(server->Rows().rowCount(), 3);
    EXPECT_EQ(server->Rows().RowAt(2)->document, "left.txt");
    EXPECT_EQ(server->Rows().RowAt(2)->size, 8);

    // A job for the new directory's queue is taken and stored there.
    Send("next", "for the new spool directory\n", QStringLiteral("new"));
    ASSERT_TRUE(WaitFor([&] { return server->Jobs().CountJobs() == 4; }, PRINT_TIMEOUT_MS));
    // Two files belong to the job that was waiting here and two to the one just sent. The old
    // directory keeps its four.
    EXPECT_EQ(jobFiles(next + QStringLiteral("/next")).size(), 4);
    EXPECT_EQ(jobFiles(lp).size(), 4);

    // A job held from before still has its files where they arrived: removing it
    // deletes them there and nothing in the new directory.
    int oldSlot = -1;
    for (int i = 0; i < lpd::JOB_SLOTS && oldSlot < 0; ++i)
        if (server->Jobs().Slot(i).inUse && server->Jobs().Slot(i).queueName == "lp") oldSlot = i;
    ASSERT_GE(oldSlot, 0);
    // The name "x" need not exist. Just the folder that the job's slot resolves to is of interest.
    EXPECT_EQ(QFileInfo(QString::fromStdString(server->Jobs().JobFilePath(oldSlot, "x"))).path(),
              lp);
    server->Jobs().DiscardJob(oldSlot);
    EXPECT_EQ(jobFiles(lp).size(), 2);
    EXPECT_EQ(jobFiles(next + QStringLiteral("/next")).size(), 4);
    EXPECT_EQ(server->Jobs().CountJobs(), 3);

    // Back to the first directory: its queues again, and its held job not twice.
    WhenModal<lpd::CFilesDirsDlg>([this](lpd::CFilesDirsDlg* dlg) {
        Child<QLineEdit>(dlg, 1001)->setText(spool);
        QTest::mouseClick(Child<QPushButton>(dlg, lpd::IDC_OK), Qt::LeftButton);
    });
    frame->Action(lpd::ID_FILES_DIRECTORIES)->trigger();
    // "lp" and "as400" are back. Of the three jobs one is in "lp", whose files are found again by
    // the switch but must not add a second entry, and two are in "next".
    EXPECT_EQ(server->Queues().Count(), 2);
    EXPECT_EQ(server->Jobs().CountJobs(), 3);
}

TEST_F(SettingsCommands, SwitchingTheTrafficLogOnLogsTheNextConnection) {
    const QString log = work.filePath(QStringLiteral("t.log"));
    WhenModal<lpd::CLogTrafficDlg>([log](lpd::CLogTrafficDlg* dlg) {
        Child<QLineEdit>(dlg, 1001)->setText(log);
        // SetUp stored the log as switched off, so one press of Space switches it on.
        QTest::keyClick(Child<QCheckBox>(dlg, 1052), Qt::Key_Space);
        QTest::mouseClick(Child<QPushButton>(dlg, lpd::IDC_OK), Qt::LeftButton);
    });
    frame->Action(lpd::ID_LOG_TRAFFIC)->trigger();
    EXPECT_EQ(server->GetSettings().log_enable, 1);
    // The file exists before any client connects, so it was OK that opened the log and not the
    // first traffic.
    EXPECT_TRUE(QFileInfo::exists(log));
    Send("lp", "logged\n", QStringLiteral("logged"));
    QFile f(log);
    ASSERT_TRUE(WaitFor([&] { return f.size() > 0; }, PRINT_TIMEOUT_MS));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("HOST 1.0 -- ")) << text.left(200).toStdString();
    // The command is byte 02 (receive a job), the queue name "lp" as 6c 70, and the line feed 0a.
    EXPECT_TRUE(text.contains("02 6c 70 0a")) << "the receive-job command for lp";
}

} // namespace
