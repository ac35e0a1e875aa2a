// Jobs sent by a real client while the window is open: the server and its main frame on
// one thread, wired as the windowed program wires them, on an ephemeral loopback port.
// CUPS's lpd backend sends the jobs from its own process; the test pumps the event loop
// meanwhile, so the server answers while the window shows the rows appear and go.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "TempSettingsHome.h"
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GuiSupport.h"
#include "server/LpdServer.h"
#include "spool/Strings.h"
#include "ui/CLpdView.h"

using lpd::JobRowModel;

namespace {

const char* const BACKEND = "/usr/lib/cups/backend/lpd";
constexpr int CLIENT_TIMEOUT_MS = 30000; // the backend, or the server's answer, is late
constexpr int ROW_TIMEOUT_MS = 5000;     // a row or pane that does not follow in time

using lpdtest::WaitFor;

class LiveJob : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.IsValid());

        // One queue without a printer: its jobs are received and held.
        spool = work.filePath(QStringLiteral("spool"));
        ASSERT_TRUE(QDir().mkpath(spool + QStringLiteral("/lp")));
        QFile status(spool + QStringLiteral("/lp/status"));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        status.write("0Printer is ready");
        status.close();

        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpdlivetest"));
        s.setValue(QStringLiteral("port"), 0); // the system picks a free port
        s.setValue(QStringLiteral("spooldir"), spool);
        s.setValue(QStringLiteral("world"), 0); // not a first run: no question
        s.setValue(QStringLiteral("ebcdic_name"),
                   QStringLiteral(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map"));
        s.setValue(QStringLiteral("output_dir"), work.filePath(QStringLiteral("out")));
        s.sync();
    }
    // Starts the server and the window as the windowed program does, and runs the
    // start-up sequence (the start-up timer's tick) at once.
    void StartServerAndWindow() {
        server = std::make_unique<lpd::LpdServer>(store, messages);
        server->Start();
        frame = lpdtest::MakeMainFrame(*server, messages, &shell);
        frame->ApplyLoadedSettings();
        QObject::connect(&server->Scheduler(), &lpd::PrintScheduler::trayStateRequested,
                         frame.get(), &lpd::CMainFrame::SetTrayState);
        frame->ShowAtStart();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        server->Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
        ASSERT_TRUE(server->Listener().IsOnline());
        port = server->Listener().LocalPort();
        ASSERT_GT(port, 0);
    }

    // Runs CUPS's lpd backend for one job, as CUPS would, and pumps the event loop
    // until it ends.
    void SendWithBackend(const QString& owner, const QString& title, const QByteArray& body) {
        QString path = work.filePath(title + QStringLiteral(".txt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        QProcess backend;
        QProcessEnvironment env;
        env.insert(QStringLiteral("DEVICE_URI"),
                   QStringLiteral("lpd://127.0.0.1:%1/lp?snmp=no").arg(port));
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("CUPS_SERVERBIN"), QStringLiteral("/usr/lib/cups"));
        env.insert(QStringLiteral("TMPDIR"), work.path());
        backend.setProcessEnvironment(env);
        backend.setWorkingDirectory(work.path());
        backend.start(QString::fromLatin1(BACKEND),
                      {QStringLiteral("1"), owner, title, QStringLiteral("1"), QString(), path});
        ASSERT_TRUE(backend.waitForStarted(5000)) << backend.errorString().toStdString();
        bool ended =
            WaitFor([&] { return backend.state() == QProcess::NotRunning; }, CLIENT_TIMEOUT_MS);
        if (!ended) {
            backend.kill();
            backend.waitForFinished(2000);
        }
        QByteArray err = backend.readAllStandardError();
        ASSERT_TRUE(ended) << "the backend did not finish:\n" << err.toStdString();
        ASSERT_EQ(backend.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(backend.exitCode(), 0) << err.toStdString();
        // The backend goes on without an acknowledgement, but says so.
        ASSERT_FALSE(err.contains("The printer did not respond")) << err.toStdString();
    }

    // Sends one daemon command on a fresh connection and pumps the event loop until
    // the server closes it; returns what the server answered.
    QByteArray SendCommand(const QByteArray& command) {
        bool closed = false;
        QByteArray answer = lpdtest::SendCommand(port, command, CLIENT_TIMEOUT_MS, &closed);
        EXPECT_TRUE(closed) << "the server kept the connection open";
        return answer;
    }

    std::string Cell(int row, int column) const {
        return frame->View()->model()->index(row, column).data().toString().toStdString();
    }
    int Rows() const { return frame->View()->model()->rowCount(); }
    QString JobsPane() const { return frame->JobsPane()->text(); }
    // The job number of a row: the first three characters of its files' key.
    QByteArray JobNumber(int row) const {
        const lpd::JobRow* r = server->Rows().RowAt(row);
        int slot = server->Jobs().FindSlotByRow(r);
        if (!lpd::JobTable::ValidSlot(slot)) return {};
        return QByteArray::fromStdString(server->Jobs().Slot(slot).jobKey.substr(0, 3));
    }
    // The row is really on screen in the view, not only in the model.
    bool RowVisible(int row) const {
        lpd::CLpdView* view = frame->View();
        QRect cell = view->visualRect(view->model()->index(row, JobRowModel::Document));
        return cell.isValid() && view->viewport()->rect().intersects(cell);
    }

    lpd::test::TempSettingsHome home; // settings folder and current directory of the test
    QTemporaryDir& work = home.work;
    QString spool;
    lpd::SettingsStore store{QStringLiteral("lpdlivetest")};
    lpdtest::RecordingShell shell;
    lpdtest::RecordingMessages messages;
    std::unique_ptr<lpd::LpdServer> server;
    std::unique_ptr<lpd::CMainFrame> frame;
    int port = 0;
};

} // namespace

TEST_F(LiveJob, JobsFromTheCupsBackendAppearInTheOpenWindowAndGoWhenRemoved) {
    if (::access(BACKEND, X_OK) != 0) GTEST_SKIP() << BACKEND << " is not installed";
    StartServerAndWindow();
    EXPECT_EQ(frame->Caption(), "Online - Varnix LPD");
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(WaitFor([&] { return JobsPane() == "0 jobs in queue"; }, ROW_TIMEOUT_MS))
        << JobsPane().toStdString();

    const QByteArray body = QByteArray("quarterly figures\n").repeated(200); // 3600 bytes
    SendWithBackend(QStringLiteral("joe"), QStringLiteral("report_q3"), body);
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1; }, ROW_TIMEOUT_MS)) << Rows();
    EXPECT_EQ(Cell(0, JobRowModel::Document), "report_q3");
    EXPECT_EQ(Cell(0, JobRowModel::Queue), "lp");
    EXPECT_EQ(Cell(0, JobRowModel::Owner), "joe");
    // A queue without a printer holds the complete job, and its row says why.
    EXPECT_TRUE(WaitFor(
        [&] {
            return Cell(0, JobRowModel::Progress) ==
                   "Held: no printer configured (the queue has no config file)";
        },
        ROW_TIMEOUT_MS))
        << Cell(0, JobRowModel::Progress);
    EXPECT_EQ(Cell(0, JobRowModel::Size), "3KB");
    EXPECT_EQ(Cell(0, JobRowModel::Copies), "1-1");
    EXPECT_TRUE(RowVisible(0));
    EXPECT_TRUE(WaitFor([&] { return JobsPane() == "1 jobs in queue"; }, ROW_TIMEOUT_MS))
        << JobsPane().toStdString();
    // The tray turns busy at the scheduler's next two-second tick.
    EXPECT_TRUE(
        WaitFor([&] { return frame->TrayState() == lpd::TRAY_STATE_BUSY; }, ROW_TIMEOUT_MS));

    SendWithBackend(QStringLiteral("mary"), QStringLiteral("second"), QByteArray("x\n"));
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }, ROW_TIMEOUT_MS)) << Rows();
    EXPECT_EQ(Cell(0, JobRowModel::Document), "report_q3");
    EXPECT_EQ(Cell(1, JobRowModel::Document), "second");
    EXPECT_EQ(Cell(1, JobRowModel::Owner), "mary");
    EXPECT_EQ(Cell(1, JobRowModel::Size), "2");
    EXPECT_TRUE(RowVisible(1));
    EXPECT_TRUE(WaitFor([&] { return JobsPane() == "2 jobs in queue"; }, ROW_TIMEOUT_MS))
        << JobsPane().toStdString();

    // Someone else may not remove joe's job; joe may (daemon command 5).
    const QByteArray number = JobNumber(0);
    ASSERT_EQ(number.size(), 3);
    SendCommand("\x05lp mary " + number + "\n");
    QTest::qWait(100);
    EXPECT_EQ(Rows(), 2) << "a job removed by someone who is not its owner";
    SendCommand("\x05lp joe " + number + "\n");
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1; }, ROW_TIMEOUT_MS)) << Rows();
    EXPECT_EQ(Cell(0, JobRowModel::Document), "second");
    EXPECT_TRUE(RowVisible(0));
    EXPECT_TRUE(WaitFor([&] { return JobsPane() == "1 jobs in queue"; }, ROW_TIMEOUT_MS))
        << JobsPane().toStdString();
    QDir queue(spool + QStringLiteral("/lp"));
    EXPECT_TRUE(
        queue.entryList({QStringLiteral("cfA") + QString::fromLatin1(number) + "*"}, QDir::Files)
            .isEmpty())
        << "the removed job's control file is deleted";
    EXPECT_TRUE(messages.shown.empty()) << messages.shown.front().text;
}

// A first start without any queue, in the window, while no queue dialog is wired: the
// question comes once, OK goes on with the start-up (it cannot open a dialog, so asking
// again would only repeat the box), and the server listens.
TEST_F(LiveJob, FirstStartWithoutQueuesAsksOnceAndGoesOn) {
    ASSERT_TRUE(QDir(spool + QStringLiteral("/lp")).removeRecursively());
    // Answers OK, as a user would; gives up after a few boxes so a loop cannot hang.
    struct OkMessages : lpd::MessageSink {
        std::vector<int> ids;
        lpd::MessageAnswer Show(int id, const std::string&, lpd::MessageButtons,
                                lpd::MessageIcon) override {
            ids.push_back(id);
            return ids.size() < 5 ? lpd::MessageAnswer::Ok : lpd::MessageAnswer::Cancel;
        }
    } okMessages;
    lpd::LpdServer server(store, okMessages);
    server.Start();
    server.Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
    EXPECT_EQ(okMessages.ids, std::vector<int>{lpd::IDS_NO_QUEUES});
    EXPECT_EQ(server.Queues().Count(), 0);
    EXPECT_TRUE(server.Listener().IsOnline());
}
