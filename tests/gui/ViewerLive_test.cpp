// A job file opened in the viewer program while the server runs: the viewer is a
// process of its own, and the server, wired as the windowed program wires it, answers
// a real client's queue-state request at once while the viewer is still open.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GuiSupport.h"
#include "TempSettingsHome.h"
#include "app/CommandTable.h"
#include "app/WindowCommands.h"
#include "server/LpdServer.h"
#include "ui/CLpdView.h"

namespace {

constexpr int START_TIMEOUT_MS = 5000;  // the viewer that does not start
constexpr int ANSWER_TIMEOUT_MS = 1000; // a queue-state answer is due at once

using lpdtest::WaitFor;

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ViewerLive, TheServerAnswersAClientWhileTheViewerIsOpen) {
    lpd::test::TempSettingsHome home;
    ASSERT_TRUE(home.IsValid());
    QTemporaryDir& work = home.work;
    const QString spool = work.filePath(QStringLiteral("spool"));
    ASSERT_TRUE(QDir().mkpath(spool + QStringLiteral("/lp")));
    WriteFile(spool + QStringLiteral("/lp/status"), "0Printer is ready");
    // A job already in the spool directory (reloaded at start-up; the queue has no
    // printer, so it stays).
    WriteFile(spool + QStringLiteral("/lp/cfA001host"), "Hhost\nPjoe\nNreport.txt\nldfA001host\n");
    WriteFile(spool + QStringLiteral("/lp/dfA001host"), "some text\n");
    // The viewer writes its argument and its process id, then stays open.
    const QString viewer = work.filePath(QStringLiteral("viewer.sh"));
    const QString record = work.filePath(QStringLiteral("viewer.txt"));
    WriteFile(viewer, QStringLiteral("#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" $$ > '%1.part'\n"
                                     "mv '%1.part' '%1'\nexec sleep 30\n")
                          .arg(record)
                          .toLocal8Bit());
    QFile::setPermissions(viewer, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpdviewertest"));
        s.setValue(QStringLiteral("port"), 0);
        s.setValue(QStringLiteral("spooldir"), spool);
        s.setValue(QStringLiteral("world"), 0);
        s.setValue(QStringLiteral("editor"), viewer);
        s.setValue(QStringLiteral("ebcdic_name"),
                   QStringLiteral(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map"));
        s.setValue(QStringLiteral("output_dir"), work.filePath(QStringLiteral("out")));
    }
    lpd::SettingsStore store(QStringLiteral("lpdviewertest"));
    lpdtest::RecordingMessages messages;
    lpdtest::RecordingShell shell;
    lpd::LpdServer server(store, messages);
    server.Start();
    std::unique_ptr<lpd::CMainFrame> window = lpdtest::MakeMainFrame(server, messages, &shell);
    lpd::CMainFrame& frame = *window;
    lpd::CommandTable commands(frame);
    lpd::RegisterWindowCommands(commands, server, frame);
    frame.resize(800, 300);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    server.Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
    ASSERT_TRUE(server.Listener().IsOnline());
    ASSERT_EQ(server.Rows().rowCount(), 1);

    // Right-click the job, View data file.
    lpd::CLpdView* view = frame.View();
    QPoint local = view->visualRect(view->model()->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, view->viewport()->mapToGlobal(local));
    QApplication::sendEvent(view->viewport(), &event);
    QMenu* menu = view->ContextMenu();
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, START_TIMEOUT_MS));
    QAction* viewData = view->ActionByName(QStringLiteral("ID_CTX_VIEW_DATA"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(viewData).center());

    // The command has returned; the viewer runs.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(record); }, START_TIMEOUT_MS));
    const QList<QByteArray> lines = ReadFile(record).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], (spool + QStringLiteral("/lp/dfA001host")).toLocal8Bit());
    const pid_t pid = pid_t(lines[1].toInt());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "the viewer is open";

    // A queue-state request from a real socket is answered within a second.
    bool closed = false;
    QByteArray answer =
        lpdtest::SendCommand(server.Listener().LocalPort(), "\x03lp\n", ANSWER_TIMEOUT_MS, &closed);
    EXPECT_EQ(::kill(pid, 0), 0) << "the viewer is still open while the server answers";
    ::kill(pid, SIGTERM); // the viewer this test started
    EXPECT_TRUE(closed) << "no complete answer within a second: " << answer.toStdString();
    EXPECT_TRUE(answer.startsWith("Printer cannot print: no printer configured")) // no config
        << answer.toStdString();
    EXPECT_TRUE(answer.contains("joe")) << answer.toStdString();
    EXPECT_TRUE(messages.shown.empty());
}
