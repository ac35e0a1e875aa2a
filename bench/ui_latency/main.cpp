// ui_latency: how late the window's event loop answers while LPD clients send jobs.
//
// The windowed server runs as the program runs it: LpdServer with its main frame shown
// (offscreen, or on the X display when DISPLAY is set), everything on the UI thread.
// Two probes measure the event loop, first idle, then under load:
//  - timer lateness: a 5 ms single-shot precise timer, re-armed at each tick; lateness
//    is when it fired minus when it was due;
//  - posted-event delay: a helper thread posts a call to the UI thread every 5 ms; the
//    delay is when it ran minus when it was posted (how long input would wait).
// The load: client threads (plain POSIX sockets) each send, in rounds, a few jobs of
// a fixed size to the queue lp (no printer: jobs are held and shown), then remove them
// as their owner with daemon command 5. The job table holds 50 jobs, so clients times
// jobs per round must stay at or below 50.
//
//   ui_latency [--clients 20] [--jobs 2] [--size 65536] [--seconds 10] [--idle 3]
//              [--no-window]
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/CMainFrame.h"
#include "app/WindowCommands.h"
#include "server/HeadlessMain.h"
#include "server/LpdServer.h"
#include "ui/CLpdDoc.h"
#include "ui/CLpdView.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int PROBE_PERIOD_MS = 5;
constexpr int CLIENT_TIMEOUT_S = 10; // a client gives up on a silent server
constexpr int FIRST_JOB_NUMBER = 100;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

struct Options {
    int clients = 20;
    int jobs = 2;
    int size = 65536;
    int seconds = 10;
    int idle = 3;
    bool window = true; // --no-window: the same server with its frame never shown
};

// Both probes; every sample is recorded on the UI thread into the current phase.
class Probe : public QObject {
  public:
    struct Samples {
        std::vector<int64_t> timerLateNs;
        std::vector<int64_t> postDelayNs;
    };

    Probe() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            int64_t now = NowNs();
            Current().timerLateNs.push_back(now - dueNs_);
            Arm();
        });
    }
    void Start() {
        Arm();
        pinger_ = std::thread([this] {
            while (!stop_.load()) {
                int64_t posted = NowNs();
                QMetaObject::invokeMethod(
                    this, [this, posted] { Current().postDelayNs.push_back(NowNs() - posted); },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(PROBE_PERIOD_MS));
            }
        });
    }
    void Stop() {
        timer_.stop();
        stop_.store(true);
        if (pinger_.joinable()) pinger_.join();
    }
    void SetPhase(int phase) { phase_ = phase; }
    Samples& Phase(int phase) { return phases_[phase]; }

  private:
    Samples& Current() { return phases_[phase_]; }
    void Arm() {
        dueNs_ = NowNs() + int64_t(PROBE_PERIOD_MS) * 1000000;
        timer_.start(PROBE_PERIOD_MS);
    }

    QTimer timer_;
    int64_t dueNs_ = 0;
    int phase_ = 0;
    Samples phases_[2];
    std::thread pinger_;
    std::atomic<bool> stop_{false};
};

// One LPD client connection with blocking calls that time out.
class Connection {
  public:
    explicit Connection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        timeval tv{CLIENT_TIMEOUT_S, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    bool Ack() {
        char c = 1;
        return ::recv(fd_, &c, 1, 0) == 1 && c == 0;
    }
    // Reads until the server closes.
    bool DrainToClose() {
        char buf[512];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }

  private:
    int fd_ = -1;
};

bool SendJob(int port, const std::string& user, int number, const std::string& body) {
    Connection c(port);
    if (!c.Ok()) return false;
    char num[8];
    std::snprintf(num, sizeof num, "%03d", number);
    const std::string name = std::string("A") + num + "bench";
    const std::string doc = user + "-" + num + ".txt";
    const std::string cf =
        "Hbench\nP" + user + "\nJ" + doc + "\nN" + doc + "\nldf" + name + "\nUdf" + name + "\n";
    return c.Send("\2lp\n") && c.Ack() &&
           c.Send("\2" + std::to_string(cf.size()) + " cf" + name + "\n") && c.Ack() &&
           c.Send(cf + std::string(1, '\0')) && c.Ack() &&
           c.Send("\3" + std::to_string(body.size()) + " df" + name + "\n") && c.Ack() &&
           c.Send(body) && c.Send(std::string(1, '\0')) && c.Ack();
}

bool RemoveJobs(int port, const std::string& user, const std::vector<int>& numbers) {
    Connection c(port);
    if (!c.Ok()) return false;
    std::string line = "\5lp " + user;
    for (int n : numbers)
        line += " " + std::to_string(n);
    return c.Send(line + "\n") && c.DrainToClose();
}

struct ClientResult {
    int jobs = 0;
    int failures = 0;
    std::vector<int64_t> jobNs; // connect to last acknowledgement, per job
};

// Pumps the UI thread's event loop until done() holds.
void RunUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start();
    loop.exec();
}

void RunFor(int ms) {
    int64_t end = NowNs() + int64_t(ms) * 1000000;
    RunUntil([end] { return NowNs() >= end; });
}

struct Stats {
    size_t n = 0;
    double p50 = 0, p99 = 0, max = 0; // milliseconds
};

Stats Summarise(std::vector<int64_t> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return double(v[std::min(v.size() - 1, size_t(q * double(v.size())))]) / 1e6;
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = double(v.back()) / 1e6;
    return s;
}

void PrintStats(const char* what, const char* phase, const Stats& s) {
    std::printf("%-22s %-6s %8zu %9.3f %9.3f %9.3f\n", what, phase, s.n, s.p50, s.p99, s.max);
}

int ArgInt(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    o.clients = ArgInt(argc, argv, "--clients", o.clients);
    o.jobs = ArgInt(argc, argv, "--jobs", o.jobs);
    o.size = ArgInt(argc, argv, "--size", o.size);
    o.seconds = ArgInt(argc, argv, "--seconds", o.seconds);
    o.idle = ArgInt(argc, argv, "--idle", o.idle);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-window") == 0) o.window = false;
    if (o.clients < 1 || o.jobs < 1 || o.clients * o.jobs > 50 || o.size < 1) {
        std::fprintf(stderr, "clients x jobs must be 1..50 (the job table's size)\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir config, work;
    if (!config.isValid() || !work.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QDir::setCurrent(work.path());

    // One queue without a printer: jobs are received, held and shown.
    const QString spool = work.filePath(QStringLiteral("spool"));
    QDir().mkpath(spool + QStringLiteral("/lp"));
    QFile status(spool + QStringLiteral("/lp/status"));
    if (!status.open(QIODevice::WriteOnly)) return 1;
    status.write("0Printer is ready");
    status.close();
    {
        QSettings s(QStringLiteral("Quellant"), QStringLiteral("ui_latency"));
        s.setValue(QStringLiteral("port"), 0);
        s.setValue(QStringLiteral("spooldir"), spool);
        s.setValue(QStringLiteral("world"), 0);
        s.setValue(QStringLiteral("ebcdic_name"),
                   QStringLiteral(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map"));
        s.setValue(QStringLiteral("output_dir"), work.filePath(QStringLiteral("out")));
    }

    lpd::StderrMessageSink messages;
    lpd::SettingsStore store(QStringLiteral("ui_latency"));
    lpd::LpdServer server(store, messages);
    lpd::CLpdDoc doc;
    lpd::ConnectDocToServer(doc, server);
    server.Start();
    lpd::CMainFrame frame(
        doc, server.Rows(), server.GetSettings(), server.GetFrameSettings(),
        [&] { return server.Jobs().CountJobs(); }, messages);
    frame.SetQuitOnClose(false);
    frame.ApplyLoadedSettings();
    QObject::connect(&server.Scheduler(), &lpd::PrintScheduler::trayStateRequested, &frame,
                     &lpd::CMainFrame::SetTrayState);
    if (o.window) frame.ShowAtStart();
    RunFor(500);
    server.Scheduler().OnTimer(lpd::STARTUP_TIMER_ID);
    const int port = server.Listener().LocalPort();
    if (!server.Listener().IsOnline() || port <= 0) {
        std::fprintf(stderr, "the server did not start listening\n");
        return 1;
    }

    // Rows the window showed at once, at most (sampled by the probe's loop).
    int maxRows = 0;
    QObject::connect(&server.Rows(), &QAbstractItemModel::rowsInserted, &frame,
                     [&] { maxRows = std::max(maxRows, server.Rows().rowCount()); });

    Probe probe;
    probe.Start();
    probe.SetPhase(0);
    RunFor(o.idle * 1000);

    probe.SetPhase(1);
    const std::string body = [&] {
        std::string b(size_t(o.size), ' ');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = (i % 64 == 63) ? '\n' : char('a' + i % 26);
        return b;
    }();
    std::vector<ClientResult> results(size_t(o.clients));
    std::atomic<int> running{o.clients};
    const int64_t loadStart = NowNs();
    const int64_t loadEnd = loadStart + int64_t(o.seconds) * 1000000000;
    std::vector<std::thread> clients;
    for (int i = 0; i < o.clients; ++i) {
        clients.emplace_back([&, i] {
            ClientResult& r = results[size_t(i)];
            char user[16];
            std::snprintf(user, sizeof user, "user%02d", i);
            std::vector<int> numbers;
            for (int k = 0; k < o.jobs; ++k)
                numbers.push_back(FIRST_JOB_NUMBER + i * o.jobs + k);
            while (NowNs() < loadEnd && r.failures == 0) {
                for (int n : numbers) {
                    int64_t t0 = NowNs();
                    if (SendJob(port, user, n, body)) {
                        ++r.jobs;
                        r.jobNs.push_back(NowNs() - t0);
                    } else {
                        ++r.failures;
                    }
                }
                if (!RemoveJobs(port, user, numbers)) ++r.failures;
            }
            running.fetch_sub(1);
        });
    }
    RunUntil([&] { return running.load() == 0; });
    const double loadSeconds = double(NowNs() - loadStart) / 1e9;
    for (std::thread& t : clients)
        t.join();
    RunFor(200); // the last removals reach the window
    probe.Stop();

    int jobs = 0, failures = 0;
    std::vector<int64_t> jobNs;
    for (const ClientResult& r : results) {
        jobs += r.jobs;
        failures += r.failures;
        jobNs.insert(jobNs.end(), r.jobNs.begin(), r.jobNs.end());
    }

    std::printf(
        "platform %s, window %s, %d clients x %d jobs of %d bytes per round, %.1f s of load\n",
        qPrintable(QGuiApplication::platformName()), o.window ? "shown" : "hidden", o.clients,
        o.jobs, o.size, loadSeconds);
    std::printf("%-22s %-6s %8s %9s %9s %9s\n", "probe (ms)", "phase", "samples", "p50", "p99",
                "max");
    PrintStats("timer lateness", "idle", Summarise(probe.Phase(0).timerLateNs));
    PrintStats("timer lateness", "load", Summarise(probe.Phase(1).timerLateNs));
    PrintStats("posted-event delay", "idle", Summarise(probe.Phase(0).postDelayNs));
    PrintStats("posted-event delay", "load", Summarise(probe.Phase(1).postDelayNs));
    PrintStats("job send (client)", "load", Summarise(jobNs));
    std::printf("jobs %d (%.0f jobs/s, %.1f MB/s of data), failures %d, most rows shown %d, "
                "rows left %d\n",
                jobs, double(jobs) / loadSeconds, double(jobs) * o.size / loadSeconds / 1e6,
                failures, maxRows, server.Rows().rowCount());
    return failures == 0 ? 0 : 1;
}
