// Fixtures of the window tests: a recording tray, a fixed clock, a recording message
// sink, and a frame built on a fresh model with its own settings records.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/CMainFrame.h"
#include "app/CTrayIcon.h"
#include "app/WindowCommands.h"
#include "os/Clock.h"
#include "os/MessageSink.h"
#include "server/LpdServer.h"
#include "server/SettingsStore.h"
#include "spool/JobRowModel.h"
#include "spool/JobTypes.h"
#include "spool/Settings.h"
#include "ui/CLpdDoc.h"

namespace lpdtest {

// Pumps the event loop until pred holds or ms have passed; returns pred's last value.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// Sends one daemon command on a fresh loopback connection to port and pumps the event
// loop until the server closes it or ms have passed; returns what the server answered.
// closed (when given) tells whether the server closed the connection in time.
inline QByteArray SendCommand(int port, const QByteArray& command, int ms, bool* closed = nullptr) {
    QByteArray answer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return answer;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Loopback connects at once (the listener's backlog takes it before any accept).
    bool sent =
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, command.constData(), size_t(command.size()), MSG_NOSIGNAL) == command.size();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    bool ended =
        sent && WaitFor(
                    [&] {
                        char buf[512];
                        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                        if (n > 0) answer.append(buf, int(n));
                        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                    },
                    ms);
    ::close(fd);
    if (closed) *closed = ended;
    return answer;
}

struct RecordingShell : lpd::TrayShell {
    struct Call {
        Operation op;
        qint64 iconKey;
        bool setTip;
        QString tip;
    };
    bool available = true;
    bool refuse = false; // the shell refuses to add or change the icon
    std::vector<Call> calls;
    QMenu* menu = nullptr;
    int popUps = 0;
    QString tip; // what the tray shows now

    bool Available() const override { return available; }
    bool Notify(Operation op, const QIcon& icon, bool setTip, const QString& t) override {
        calls.push_back({op, icon.cacheKey(), setTip, t});
        if (refuse && op != Delete) return false;
        if (setTip) tip = t;
        return true;
    }
    void SetMenu(QMenu* m) override { menu = m; }
    void PopUpMenu(QMenu* m) override {
        ++popUps;
        m->popup(QPoint(200, 200));
    }
    // Notifications beside the icon: each one's title and text.
    bool notifications = true;
    std::vector<std::pair<QString, QString>> messages;
    bool ShowMessage(const QString& title, const QString& text) override {
        if (!notifications) return false;
        messages.emplace_back(title, text);
        return true;
    }
};

struct FixedClock : lpd::Clock {
    int64_t now = 1627913109; // Mon Aug 02 14:05:09 2021 UTC
    lpd::LocalTimeMs time{9, 5, 3, 0};
    int64_t Now() override { return now; }
    lpd::LocalTimeMs LocalTimeOfDay() override { return time; }
};

struct RecordingMessages : lpd::MessageSink {
    struct Message {
        int id;
        std::string text;
        lpd::MessageIcon icon;
    };
    std::vector<Message> shown;
    lpd::MessageAnswer Show(int id, const std::string& text, lpd::MessageButtons,
                            lpd::MessageIcon icon) override {
        shown.push_back({id, text, icon});
        return lpd::MessageAnswer::Ok;
    }
};

// Everything a frame needs, owned in one place.
struct FrameRig {
    lpd::QueueTable queues;
    lpd::JobRowModel rows{&queues};
    lpd::Settings settings;
    lpd::FrameSettings frame;
    lpd::CLpdDoc doc;
    RecordingShell shell;
    FixedClock clock;
    RecordingMessages messages;
    int jobsInUse = 0;
    std::unique_ptr<lpd::CMainFrame> window;

    lpd::CMainFrame& Make() {
        window = std::make_unique<lpd::CMainFrame>(
            doc, rows, settings, frame, [this] { return jobsInUse; }, messages, &shell, clock);
        window->SetQuitOnClose(false);
        window->SetAboutHandler([] {});
        return *window;
    }
    lpd::JobRow* AddJob(const std::string& document, const std::string& queue, lpd::JobState state,
                        int64_t size, int copiesTotal = 1, int copiesLeft = 1,
                        const std::string& owner = "jsmith", int64_t startTime = 1627913109) {
        auto row = std::make_unique<lpd::JobRow>();
        row->document = document;
        row->queue = queue;
        row->state = state;
        row->owner = owner;
        row->size = size;
        row->copiesTotal = copiesTotal;
        row->copiesLeft = copiesLeft;
        row->startTime = startTime;
        return rows.AddRow(rows.rowCount(), std::move(row));
    }
};

// Where screenshots go when LPD_SCREENSHOT_DIR is set; empty otherwise.
inline QString ScreenshotPath(const QString& name) {
    QByteArray dir = qgetenv("LPD_SCREENSHOT_DIR");
    if (dir.isEmpty()) return {};
    QDir().mkpath(QString::fromLocal8Bit(dir));
    return QDir(QString::fromLocal8Bit(dir)).filePath(name);
}

// Counts pixels of an image for which pred holds.
template <typename Pred> int CountPixels(const QImage& image, Pred pred) {
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += pred(QColor(img.pixel(x, y))) ? 1 : 0;
    return n;
}

// The main window on a started server, as the windowed program makes it, except that
// closing it does not end the test program and About shows nothing. Its document follows
// the server and goes with the window. Made before the event loop runs, so the document
// sees every title the start-up sequence sets.
inline std::unique_ptr<lpd::CMainFrame>
MakeMainFrame(lpd::LpdServer& server, lpd::MessageSink& messages, lpd::TrayShell* shell) {
    auto doc = std::make_unique<lpd::CLpdDoc>();
    lpd::ConnectDocToServer(*doc, server);
    auto frame = std::make_unique<lpd::CMainFrame>(
        *doc, server.Rows(), server.GetSettings(), server.GetFrameSettings(),
        [&server] { return server.Jobs().CountJobs(); }, messages, shell);
    doc.release()->setParent(frame.get());
    frame->SetQuitOnClose(false);
    frame->SetAboutHandler([] {});
    return frame;
}

} // namespace lpdtest
