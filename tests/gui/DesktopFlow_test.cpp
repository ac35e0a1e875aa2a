// The first hour of a desktop user, on the running server with its window and command
// table wired as the windowed program wires them (ephemeral loopback port, jobs from
// CUPS's lpd backend): "Server settings..." takes effect at once, a port that cannot be
// used keeps the dialog open and the old port; a printed job's status line and the
// tray's notice name its PDF, and a click on the notice opens it; File > "Open Output
// Folder" shows the folder; the test page's box says where its PDF went; and a desktop
// without xdg-open says so. The desktop's opener is a recording stand-in first on PATH.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GuiSupport.h"
#include "TempSettingsHome.h"
#include "app/CommandTable.h"
#include "app/StatusBarEventSink.h"
#include "app/WindowCommands.h"
#include "output/FilePrinter.h"
#include "server/LpdServer.h"
#include "spool/QueueConfig.h"
#include "spool/Strings.h"
#include "ui/CLpdView.h"
#include "ui/CQueueSetupDlg.h"
#include "ui/CServerSettingsDlg.h"

namespace {

const char* const BACKEND = "/usr/lib/cups/backend/lpd";
constexpr int CLIENT_TIMEOUT_MS = 30000;
constexpr int PRINT_TIMEOUT_MS = 15000;

using lpdtest::WaitFor;

template <class T> void WhenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!d && ++*tries < 500) return;
        timer->stop();
        timer->deleteLater();
        if (d)
            act(d);
        else
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className();
    });
    timer->start(10);
}

template <class T> T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// A port nobody listens on now.
int FreePort() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin6_port);
}

// Whether something accepts connections on the loopback port.
bool Listens(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class DesktopFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(BACKEND, X_OK) != 0) GTEST_SKIP() << BACKEND << " is not installed";
        ASSERT_TRUE(home.IsValid());
        spool = work.filePath(QStringLiteral("spool"));
        output = work.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(spool + QStringLiteral("/pdf")));
        QFile status(spool + QStringLiteral("/pdf/status"));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        status.write("0Printer is ready");
        status.close();
        lpd::QueueConfig config;
        config.printerName = lpd::BUILTIN_PRINTER_NAME;
        config.rawMode = 1;
        lpd::Settings where;
        where.spooldir = spool.toStdString();
        lpd::SaveQueueConfig(config, where, "pdf");

        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpddesktoptest"));
        // A port of its own rather than 0, so that listening "as before" is that port.
        s.setValue(QStringLiteral("port"), FreePort());
        s.setValue(QStringLiteral("spooldir"), spool);
        s.setValue(QStringLiteral("world"), 0);
        s.setValue(QStringLiteral("output_dir"), output);
        s.setValue(QStringLiteral("ebcdic_name"),
                   QStringLiteral(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map"));
        s.sync();

        // The desktop's opener: records each start, one line of arguments.
        bin = work.filePath(QStringLiteral("bin"));
        opened = work.filePath(QStringLiteral("opened.log"));
        QDir().mkpath(bin);
        QFile opener(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\necho \"$*\" >> '" + opened.toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        qputenv("PATH", bin.toLocal8Bit() + ":/usr/bin:/bin");

        server = std::make_unique<lpd::LpdServer>(store, messages);
        server->SetWindowed(true);
        server->Start();
        frame = lpdtest::MakeMainFrame(*server, messages, &shell);
        events.SetStatusBar(frame->statusBar());
        server->SetEventSink(&events);
        commands = std::make_unique<lpd::CommandTable>(*frame);
        lpd::RegisterWindowCommands(*commands, *server, *frame);
        lpd::ConnectFrameToServer(*server, *frame);
        frame->ShowAtStart();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        server->Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
        ASSERT_TRUE(server->Listener().IsOnline());
        port = server->Listener().LocalPort();
        ASSERT_EQ(Shown(), "") << "at start-up";
    }
    void TearDown() override {
        frame.reset();
        commands.reset();
        server.reset();
        if (!oldPath.isNull()) qputenv("PATH", oldPath);
    }

    void Send(int toPort, const QByteArray& body, const QString& title) {
        QString path = work.filePath(title + QStringLiteral(".dat"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        QProcess backend;
        QProcessEnvironment env;
        env.insert(QStringLiteral("DEVICE_URI"),
                   QStringLiteral("lpd://127.0.0.1:%1/pdf?snmp=no").arg(toPort));
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("CUPS_SERVERBIN"), QStringLiteral("/usr/lib/cups"));
        env.insert(QStringLiteral("TMPDIR"), work.path());
        backend.setProcessEnvironment(env);
        backend.start(QString::fromLatin1(BACKEND), {QStringLiteral("1"), QStringLiteral("jane"),
                                                     title, QStringLiteral("1"), QString(), path});
        ASSERT_TRUE(backend.waitForStarted(5000));
        bool ended =
            WaitFor([&] { return backend.state() == QProcess::NotRunning; }, CLIENT_TIMEOUT_MS);
        if (!ended) {
            backend.kill();
            backend.waitForFinished(2000);
        }
        ASSERT_TRUE(ended);
        ASSERT_EQ(backend.exitCode(), 0) << backend.readAllStandardError().toStdString();
    }

    // The built-in printer's document of the job titled `title` in `folder`; empty while
    // there is none.
    static QString Document(const QString& folder, const QString& title) {
        QDir d(folder);
        const QStringList names =
            d.entryList({QStringLiteral("* ") + title + QStringLiteral(".prn")}, QDir::Files);
        return names.size() == 1 ? d.filePath(names[0]) : QString();
    }

    // The messages shown so far, one a line.
    std::string Shown() const {
        std::string out;
        for (const auto& m : messages.shown)
            out += std::to_string(m.id) + ": " + m.text + "\n";
        return out;
    }

    // The lines the opener stand-in recorded.
    QStringList Opened() const {
        QFile f(opened);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    lpd::test::TempSettingsHome home;
    QTemporaryDir& work = home.work;
    QString spool, output, bin, opened;
    QByteArray oldPath;
    lpd::SettingsStore store{QStringLiteral("lpddesktoptest")};
    lpdtest::RecordingShell shell;
    lpdtest::RecordingMessages messages;
    lpd::StatusBarEventSink events;
    std::unique_ptr<lpd::LpdServer> server;
    std::unique_ptr<lpd::CMainFrame> frame;
    std::unique_ptr<lpd::CommandTable> commands;
    int port = 0;
};

TEST_F(DesktopFlow, ServerSettingsTakeEffectAtOnce) {
    ASSERT_NE(frame->Action(lpd::ID_SERVER_SETTINGS), nullptr);
    EXPECT_TRUE(frame->Action(lpd::ID_SERVER_SETTINGS)->isEnabled());
    const int newPort = FreePort();
    const QString newOutput = work.filePath(QStringLiteral("new out"));
    WhenModal<lpd::CServerSettingsDlg>([&](lpd::CServerSettingsDlg* dlg) {
        EXPECT_EQ(Child<QSpinBox>(dlg, "portSpinBox")->value(), port);
        EXPECT_EQ(Child<QLineEdit>(dlg, "outputFolderEdit")->text(), output);
        Child<QSpinBox>(dlg, "portSpinBox")->setValue(newPort);
        Child<QLineEdit>(dlg, "allowHostsEdit")->setText(QStringLiteral("127.0.0.1, ::1"));
        Child<QSpinBox>(dlg, "idleTimeoutSpinBox")->setValue(15);
        Child<QLineEdit>(dlg, "outputFolderEdit")->setText(newOutput);
        QTest::mouseClick(Child<QPushButton>(dlg, "okButton"), Qt::LeftButton);
    });
    frame->Action(lpd::ID_SERVER_SETTINGS)->trigger();
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(server->Listener().LocalPort(), newPort);
    EXPECT_TRUE(Listens(newPort));
    EXPECT_FALSE(Listens(port)) << "the old port is closed";
    const lpd::Settings& s = server->GetSettings();
    EXPECT_EQ(s.port, newPort);
    EXPECT_EQ(s.allow_hosts, "127.0.0.1, ::1");
    EXPECT_EQ(s.idle_timeout, 15);
    EXPECT_EQ(s.output_dir, newOutput.toStdString());

    // The next job comes in on the new port and goes into the new folder.
    Send(newPort, "into the new folder\n", QStringLiteral("moved"));
    ASSERT_TRUE(WaitFor([&] { return !Document(newOutput, QStringLiteral("moved")).isEmpty(); },
                        PRINT_TIMEOUT_MS));
    EXPECT_FALSE(QDir(output).exists()) << "nothing went into the old folder";

    // The close writes what the dialog changed.
    server->Save(frame->StoreFrameSettings());
    QSettings saved(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("port")).toInt(), newPort);
    EXPECT_EQ(saved.value(QStringLiteral("idle_timeout")).toInt(), 15);
    EXPECT_EQ(saved.value(QStringLiteral("output_dir")).toString(), newOutput);
}

TEST_F(DesktopFlow, APortInUseKeepsTheDialogOpenAndTheOldPort) {
    // Another program holds the port asked for.
    int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const int taken = ntohs(a.sin6_port);

    bool stillOpen = false;
    WhenModal<lpd::CServerSettingsDlg>([&](lpd::CServerSettingsDlg* dlg) {
        Child<QSpinBox>(dlg, "portSpinBox")->setValue(taken);
        QTest::mouseClick(Child<QPushButton>(dlg, "okButton"), Qt::LeftButton);
        stillOpen = dlg->isVisible();
        // While it is open the status bar says why; the old port listens again.
        EXPECT_TRUE(frame->OfflinePane()->isHidden());
        QTest::mouseClick(Child<QPushButton>(dlg, "cancelButton"), Qt::LeftButton);
    });
    frame->Action(lpd::ID_SERVER_SETTINGS)->trigger();
    ::close(holder);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].id, lpd::IDS_PORT_BUSY);
    EXPECT_EQ(server->Listener().LocalPort(), port);
    EXPECT_TRUE(Listens(port));
    EXPECT_EQ(server->GetSettings().port, port) << "the setting stays as it was";
    EXPECT_EQ(frame->windowTitle(), "Online - Varnix LPD");
}

// The status bar keeps the reason while the server is offline; the title says Offline.
TEST_F(DesktopFlow, TheStatusBarKeepsSayingWhyTheServerIsOffline) {
    int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const int taken = ntohs(a.sin6_port);

    // A reload that names a busy port, as the settings file edited by hand: the server
    // goes back to its port; with no port to go back to it stays offline.
    lpd::Settings before = server->GetSettings();
    server->GetSettings().port = taken;
    before.port = taken; // nothing else to fall back on
    EXPECT_FALSE(server->Relisten(before));
    ::close(holder);
    EXPECT_FALSE(frame->OfflinePane()->isHidden());
    EXPECT_EQ(frame->OfflinePane()->text().toStdString(),
              "Offline: port " + std::to_string(taken) + " is in use by another program");
    EXPECT_NE(frame->OfflinePane()->toolTip().toStdString().find("Another LPD server"),
              std::string::npos);
    // Event lines come and go in the message pane; the reason stays.
    server->Context().events.QueueFound("later");
    QTest::qWait(50);
    EXPECT_FALSE(frame->OfflinePane()->isHidden());

    // A port that can be used: online, and the reason is gone.
    lpd::Settings previous = server->GetSettings();
    server->GetSettings().port = FreePort();
    EXPECT_TRUE(server->Relisten(previous));
    EXPECT_TRUE(frame->OfflinePane()->isHidden());
    EXPECT_EQ(frame->windowTitle(), "Online - Varnix LPD");
}

TEST_F(DesktopFlow, APrintedDocumentIsNamedInItsLineAndItsNoticeOpensIt) {
    Send(port, "where is my PDF?\n", QStringLiteral("wanted"));
    ASSERT_TRUE(WaitFor([&] { return !Document(output, QStringLiteral("wanted")).isEmpty(); },
                        PRINT_TIMEOUT_MS));
    const QString file = Document(output, QStringLiteral("wanted"));
    ASSERT_TRUE(WaitFor([&] { return frame->statusBar()->currentMessage().contains(file); }, 3000))
        << frame->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(frame->statusBar()->currentMessage().contains(
        QStringLiteral("printed on LPD PDF Output: ")));
    EXPECT_TRUE(
        frame->statusBar()->currentMessage().endsWith(QStringLiteral(", written to ") + file));

    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].first, QStringLiteral("Printed: wanted"));
    EXPECT_EQ(shell.messages[0].second, file + QStringLiteral("\nClick to open it."));
    frame->Tray().OnMessageClicked();
    ASSERT_TRUE(WaitFor([&] { return !Opened().isEmpty(); }, 5000)) << "the viewer was not started";
    EXPECT_EQ(Opened(), QStringList{file});
    EXPECT_EQ(Shown(), "");
}

TEST_F(DesktopFlow, NoticesCanBeTurnedOff) {
    QAction* notify = frame->Action(lpd::ID_NOTIFY_PRINTED);
    ASSERT_NE(notify, nullptr);
    EXPECT_TRUE(notify->isChecked());
    notify->trigger();
    EXPECT_EQ(server->GetSettings().notify_printed, 0);
    EXPECT_FALSE(notify->isChecked());
    Send(port, "quietly\n", QStringLiteral("quiet"));
    ASSERT_TRUE(WaitFor([&] { return !Document(output, QStringLiteral("quiet")).isEmpty(); },
                        PRINT_TIMEOUT_MS));
    QTest::qWait(100);
    EXPECT_TRUE(shell.messages.empty());
    frame->Tray().OnMessageClicked(); // an old notice of another program's: nothing opens
    QTest::qWait(200);
    EXPECT_TRUE(Opened().isEmpty());
    server->Save(false);
    QSettings saved(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("notify_printed")).toInt(), 0);
}

TEST_F(DesktopFlow, OpenOutputFolderShowsTheFolderEvenBeforeTheFirstDocument) {
    QAction* open = frame->Action(lpd::ID_OPEN_OUTPUT_FOLDER);
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_TRUE(frame->View()->MenuActions("File").size() + 1 >= 2);
    ASSERT_FALSE(QDir(output).exists());
    open->trigger();
    ASSERT_TRUE(WaitFor([&] { return !Opened().isEmpty(); }, 5000));
    EXPECT_EQ(Opened(), QStringList{output});
    EXPECT_TRUE(QDir(output).exists());
}

TEST_F(DesktopFlow, WithoutXdgOpenTheUserIsToldWhichProgramIsMissing) {
    qputenv("PATH", "/nonexistent");
    frame->Action(lpd::ID_OPEN_OUTPUT_FOLDER)->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text,
              "The program xdg-open could not be started to open " + output.toStdString() +
                  ": No such file or directory. xdg-open opens files and folders with the "
                  "desktop's programs; it comes with the package xdg-utils (sudo apt install "
                  "xdg-utils).");
}

TEST_F(DesktopFlow, TheTestPageBoxSaysWhereItsPdfWent) {
    // The queue uses the built-in printer on the page path here.
    lpd::SaveQueueConfig(lpd::NewQueueDefaults(lpd::BUILTIN_PRINTER_NAME), server->GetSettings(),
                         "pdf");
    QString boxText;
    WhenModal<lpd::CQueueSetupDlg>([&](lpd::CQueueSetupDlg* dlg) {
        auto* name = dlg->findChild<QLineEdit*>();
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("pdf"));
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            boxText = box->text();
            box->accept();
        });
        QPushButton* testPage = nullptr;
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            if (b->text().remove(QLatin1Char('&')) == QLatin1String("Test Page")) testPage = b;
        ASSERT_NE(testPage, nullptr);
        QTest::mouseClick(testPage, Qt::LeftButton);
        // The page is printed off the UI thread; its box comes when it has gone.
        EXPECT_TRUE(lpdtest::WaitFor([&] { return !dlg->SendingTestPage(); }, 20000));
        dlg->reject();
    });
    frame->Action(lpd::ID_QUEUE_SETUP)->trigger();
    const QStringList pages =
        QDir(output).entryList({QStringLiteral("*TEST PAGE.pdf")}, QDir::Files);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(boxText, QStringLiteral("The test page has been written to ") +
                           QDir(output).filePath(pages[0]) +
                           QStringLiteral("\n\nFile > Open Output Folder shows the folder."));
}

} // namespace
