// SIGHUP's reload in the windowed server: the server and its main frame wired as the
// program wires them; the reload is what the signal runs (ReloadServer).
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GuiSupport.h"
#include "TempSettingsHome.h"
#include "app/WindowCommands.h"
#include "server/LpdServer.h"
#include "server/ServerReload.h"
#include "spool/Strings.h"

namespace {

// A loopback port held by the test, so that the server finds it busy.
class HeldPort {
  public:
    HeldPort() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        int zero = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0) {
            socklen_t n = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
            port_ = ntohs(a.sin6_port);
        }
    }
    ~HeldPort() { ::close(fd_); }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class WindowReload : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.IsValid());
        ASSERT_GT(held.Port(), 0);
        spool = home.work.filePath(QStringLiteral("spool"));
        ASSERT_TRUE(QDir().mkpath(spool + QStringLiteral("/lp")));
        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpdreloadtest"));
        s.setValue(QStringLiteral("port"), held.Port());
        s.setValue(QStringLiteral("spooldir"), spool);
        s.setValue(QStringLiteral("world"), 0);
        s.setValue(QStringLiteral("ebcdic_name"),
                   QStringLiteral(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map"));
        s.setValue(QStringLiteral("output_dir"), home.work.filePath(QStringLiteral("out")));
        s.sync();
    }

    lpd::test::TempSettingsHome home;
    HeldPort held;
    QString spool;
    lpd::SettingsStore store{QStringLiteral("lpdreloadtest")};
    lpdtest::RecordingShell shell;
    lpdtest::RecordingMessages messages;
};

// Started on a busy port the window stays offline, as it always has; once the file
// names a free port, the reload brings it online. A value changed in a dialog and not
// in the file stays, and the close saves both.
TEST_F(WindowReload, ReloadBringsAnOfflineWindowOnlineAndKeepsDialogChanges) {
    lpd::LpdServer server(store, messages);
    server.Start();
    auto frame = lpdtest::MakeMainFrame(server, messages, &shell);
    frame->ApplyLoadedSettings();
    frame->ShowAtStart();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    server.Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
    ASSERT_FALSE(server.Listener().IsOnline());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].id, lpd::IDS_PORT_BUSY);

    server.GetSettings().editor = "/usr/bin/mousepad"; // the Files dialog
    {
        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpdreloadtest"));
        s.setValue(QStringLiteral("port"), 0); // any free port
        s.sync();
    }
    EXPECT_TRUE(lpd::ReloadServer(server));
    EXPECT_TRUE(server.Listener().IsOnline());
    EXPECT_GT(server.Listener().LocalPort(), 0);
    EXPECT_TRUE(lpdtest::WaitFor([&] { return frame->Caption() == "Online - Varnix LPD"; }, 5000))
        << frame->Caption().toStdString();
    EXPECT_EQ(server.GetSettings().editor, "/usr/bin/mousepad");
    EXPECT_EQ(messages.shown.size(), 1u) << "no further message box";

    server.Save(false);
    QSettings saved(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("port").toInt(), 0);
    EXPECT_EQ(saved.value("editor").toString(), QStringLiteral("/usr/bin/mousepad"));
}

struct NoticeRecorder : lpdtest::RecordingMessages {
    std::vector<std::string> notices;
    void Notice(const std::string& text) override { notices.push_back(text); }
    bool Said(const std::string& part) const {
        for (const std::string& n : notices)
            if (n.find(part) != std::string::npos) return true;
        return false;
    }
};

// A new output_dir in the file takes the next document at the reload, as the Server
// settings dialog's does, after the dialog's own check: a folder that cannot be used
// keeps the one in use, in the settings and in the reading, so the close writes nothing
// over the edit. The dialog's apply and a later reload then agree on the folder in use.
TEST_F(WindowReload, ReloadTakesANewOutputFolderAfterTheDialogsCheck) {
    {
        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpdreloadtest"));
        s.setValue(QStringLiteral("port"), 0);
        s.sync();
    }
    NoticeRecorder notes;
    lpd::LpdServer server(store, notes);
    server.Start();
    server.Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
    ASSERT_TRUE(server.Listener().IsOnline());
    const std::string first = home.work.filePath(QStringLiteral("out")).toStdString();
    ASSERT_EQ(server.Printers().Folder(), first);

    QFile plain(home.work.filePath(QStringLiteral("a file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::string underFile = plain.fileName().toStdString() + "/out";
    const struct {
        std::string folder;
        std::string why;
    } refused[] = {
        {"relative/out", "it is not a full path"},
        {underFile, "it cannot be made"},
        {plain.fileName().toStdString(), "it is not a folder"},
    };
    auto setFolder = [](const std::string& folder) {
        QSettings s(QStringLiteral("Quellant"), QStringLiteral("lpdreloadtest"));
        s.setValue(QStringLiteral("output_dir"), QString::fromStdString(folder));
        s.sync();
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.folder);
        notes.notices.clear();
        setFolder(c.folder);
        EXPECT_TRUE(lpd::ReloadServer(server));
        EXPECT_TRUE(notes.Said("The output folder " + c.folder + " cannot be used: " + c.why +
                               "; " + first + " stays in use."));
        EXPECT_TRUE(notes.Said(": nothing changed.")) << "the refused folder is no change";
        EXPECT_EQ(server.GetSettings().output_dir, first);
        EXPECT_EQ(server.LoadedSettings().output_dir, first);
        EXPECT_EQ(server.Printers().Folder(), first);
    }

    const std::string second = home.work.filePath(QStringLiteral("second/out")).toStdString();
    notes.notices.clear();
    setFolder(second);
    EXPECT_TRUE(lpd::ReloadServer(server));
    EXPECT_TRUE(notes.Said("changed: output_dir \"" + first + "\" -> \"" + second + "\"."));
    EXPECT_EQ(server.Printers().Folder(), second);
    EXPECT_TRUE(QDir(QString::fromStdString(second)).exists()) << "made as it is checked";

    // The dialog moves it on; a reload that finds the file unchanged keeps the dialog's.
    const std::string third = home.work.filePath(QStringLiteral("third")).toStdString();
    lpd::ServerSettingsValues values = lpd::CurrentServerSettings(server);
    values.output_dir = third;
    ASSERT_TRUE(lpd::ApplyServerSettings(server, values));
    EXPECT_EQ(server.Printers().Folder(), third);
    EXPECT_TRUE(lpd::ReloadServer(server));
    EXPECT_EQ(server.Printers().Folder(), third);

    server.Save(false);
    QSettings saved(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("output_dir").toString().toStdString(), third);
}

} // namespace
