// The listening socket on real loopback sockets: accepting clients, port in use, the
// life of connections, the listening address, the host allow list, and the open-file
// limit.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetFixture.h"
#include "RecordingEvents.h"
#include "net/CLpdListenSocket.h"

namespace lpd::test {
namespace {

class RecordingMessages final : public MessageSink {
  public:
    std::vector<int> ids;
    std::vector<std::string> texts;
    std::vector<std::string> notices;
    MessageAnswer Show(int id, const std::string& text, MessageButtons, MessageIcon) override {
        ids.push_back(id);
        texts.push_back(text);
        return MessageAnswer::Ok;
    }
    void Notice(const std::string& text) override { notices.push_back(text); }
};

// Runs the event loop until the condition holds (or 5 s pass).
template <typename F> bool PumpUntil(F condition) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Connects a socket made beforehand (fd), or a new one (fd -1); -1 when refused.
int ConnectTo(int port, bool v6 = false, int fd = -1) {
    if (fd < 0) fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(uint16_t(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Reads from a blocking socket until `count` bytes or the peer's close (5 s at most).
std::string ReadSome(int fd, std::size_t count) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    while (got.size() < count) {
        // The server runs on this thread: let it work between reads.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EAGAIN) break;
            continue;
        }
        got.append(buf, std::size_t(n));
    }
    return got;
}

class Listening : public ServerFixture {
  protected:
    Listening() { context.events.SetSink(&events); }
    RecordingMessages messages;
    lpdtest::RecordingEvents events; // refused hosts and the open-file limit are told here
};

TEST_F(Listening, ClientsAtOnceEachDeliverAJob) {
    AddQueue("lp");
    CLpdListenSocket listener(context, messages);
    ASSERT_TRUE(listener.StartListening(0));
    EXPECT_TRUE(listener.IsOnline());
    EXPECT_EQ(startChecks, 1) << "listening starts the scheduler's check";
    int port = listener.LocalPort();
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i)
        fds.push_back(ConnectTo(port, i == 2));
    for (int fd : fds)
        ASSERT_GE(fd, 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 3; }));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        std::string cf = ControlFile(int(i), "h", "joe", "d" + std::to_string(i));
        std::string name = "A00" + std::to_string(i) + "h";
        std::string session = "\x02lp\n" + FileSubcommand(2, cf.size(), "cf" + name) + cf +
                              std::string(1, '\0') + FileSubcommand(3, 3, "df" + name) + "abc" +
                              std::string(1, '\0');
        ASSERT_EQ(::send(fds[i], session.data(), session.size(), 0), ssize_t(session.size()));
    }
    for (int fd : fds)
        EXPECT_EQ(ReadSome(fd, 5), std::string(5, '\0'));
    for (int fd : fds)
        ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 0; }));
    EXPECT_EQ(jobs.CountJobs(), 3);
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE(jobs.IsReady(s));
}

TEST_F(Listening, ManyIdleConnectionsStayOpenWhileANewClientIsServed) {
    // Both ends of every connection live in this process: two descriptors each.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 4200) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4200);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    const int idleCount =
        limit.rlim_cur == RLIM_INFINITY ? 2000 : std::min<int>(2000, int(limit.rlim_cur / 2) - 100);
    ASSERT_GT(idleCount, 100);
    AddQueue("lp");
    settings.max_connections_per_host = 0; // every connection comes from this machine
    CLpdListenSocket listener(context, messages);
    ASSERT_TRUE(listener.StartListening(0));
    const int port = listener.LocalPort();
    std::vector<int> idle;
    for (int i = 0; i < idleCount; ++i) {
        int fd = ConnectTo(port, i % 2 == 1);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
        // Accepted in batches, so that the backlog never overflows into SYN retries.
        if (i % 50 == 49) {
            ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == i + 1; }));
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == idleCount; }));

    int fresh = ConnectTo(port);
    ASSERT_GE(fresh, 0);
    std::string cf = ControlFile(1, "h", "joe", "late");
    std::string session = "\x02lp\n" + FileSubcommand(2, cf.size(), "cfA001h") + cf +
                          std::string(1, '\0') + FileSubcommand(3, 3, "dfA001h") + "abc" +
                          std::string(1, '\0');
    ASSERT_EQ(::send(fresh, session.data(), session.size(), 0), ssize_t(session.size()));
    EXPECT_EQ(ReadSome(fresh, 5), std::string(5, '\0'));
    ::close(fresh);
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == idleCount; }));
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_EQ(jobs.Slot(0).row->document, "late");

    // None of the idle ones was closed or sent anything, and each is still served.
    std::vector<pollfd> polls;
    for (int fd : idle)
        polls.push_back({fd, POLLIN, 0});
    EXPECT_EQ(::poll(polls.data(), polls.size(), 0), 0);
    for (int fd : {idle.front(), idle[std::size_t(idleCount / 2)], idle.back()}) {
        ASSERT_EQ(::send(fd, "\x03lp\n", 4, 0), 4);
        EXPECT_EQ(ReadSome(fd, 1000), "Printer is ready\nOwner\tJob\tFiles\t\njoe\t1\tlate\n");
    }
    for (int fd : idle)
        ::close(fd);
    EXPECT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 0; }));
}

TEST_F(Listening, SecondListenerOnTheSamePortIsToldThePortIsBusy) {
    CLpdListenSocket first(context, messages);
    ASSERT_TRUE(first.StartListening(0));
    CLpdListenSocket second(context, messages);
    EXPECT_FALSE(second.StartListening(first.LocalPort()));
    EXPECT_FALSE(second.IsOnline());
    EXPECT_EQ(messages.ids, std::vector<int>{32771});
}

// A listening socket moved to a port it cannot have has closed the one it had: it is
// offline and says so once. An allow list that cannot be read fails before the socket
// is touched: it still listens (refusing every host).
TEST_F(Listening, AFailedMoveClosesTheSocketAndSaysItIsOffline) {
    CLpdListenSocket holder(context, messages);
    ASSERT_TRUE(holder.StartListening(0));
    CLpdListenSocket listener(context, messages);
    std::vector<bool> changes;
    QObject::connect(&listener, &CLpdListenSocket::onlineChanged,
                     [&](bool online) { changes.push_back(online); });
    ASSERT_TRUE(listener.StartListening(0));
    const int port = listener.LocalPort();

    EXPECT_FALSE(listener.StartListening(port, "", "printserver"));
    EXPECT_TRUE(listener.IsOnline());
    EXPECT_EQ(listener.LocalPort(), port);

    EXPECT_FALSE(listener.StartListening(holder.LocalPort()));
    EXPECT_FALSE(listener.IsOnline());
    EXPECT_EQ(listener.LocalPort(), -1);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(listener.StartListening(holder.LocalPort()));
    EXPECT_EQ(changes, (std::vector<bool>{true, false})) << "offline is said once";
    EXPECT_EQ(messages.ids, (std::vector<int>{32843, 32771, 32771}));

    ASSERT_TRUE(listener.StartListening(port));
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

TEST_F(Listening, PrivilegedPortWithoutTheRightIsToldAsSuch) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may bind any port";
    CLpdListenSocket listener(context, messages);
    EXPECT_FALSE(listener.StartListening(515));
    EXPECT_EQ(messages.ids, std::vector<int>{32840});
}

TEST_F(Listening, ClientThatSendsNothingLeavesNoTrace) {
    CLpdListenSocket listener(context, messages);
    ASSERT_TRUE(listener.StartListening(0));
    int fd = ConnectTo(listener.LocalPort());
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 1; }));
    ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 0; }));
    EXPECT_EQ(jobs.CountJobs(), 0);
    EXPECT_EQ(startChecks, 1) << "only the one from StartListening";
}

TEST_F(Listening, QueueStateReplyEndsTheConnection) {
    AddQueue("lp");
    CLpdListenSocket listener(context, messages);
    ASSERT_TRUE(listener.StartListening(0));
    int fd = ConnectTo(listener.LocalPort());
    ::send(fd, "\x03lp\n", 4, 0);
    EXPECT_EQ(ReadSome(fd, 1000), "Printer is ready\nOwner\tJob\tFiles\t\n");
    ::close(fd);
}

constexpr const char* READY_REPLY = "Printer is ready\nOwner\tJob\tFiles\t\n";

TEST_F(Listening, AllowListDecidesWhichHostsAreServed) {
    struct Case {
        const char* allowHosts;
        bool v6; // client on ::1, else on 127.0.0.1 (a mapped peer on the dual-stack socket)
        bool served;
    } cases[] = {
        {"", false, true},
        {"", true, true},
        {"127.0.0.1", false, true},
        {"127.0.0.1", true, false},
        {"::1", true, true},
        {"::1", false, false},
        {"127.0.0.0/8 ::1", false, true},
        {"127.0.0.0/8 ::1", true, true},
        {"10.0.0.0/8, fd00::/8", false, false},
        {"10.0.0.0/8, fd00::/8", true, false},
        {"0.0.0.0/0", true, false},
        {"::/0", false, false},
        {"::/0", true, true},
    };
    AddQueue("lp");
    settings.log_enable = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("allow_hosts \"") + c.allowHosts + "\", client " +
                     (c.v6 ? "::1" : "127.0.0.1"));
        log.OpenTrafficLog();
        events.Clear();
        CLpdListenSocket listener(context, messages);
        ASSERT_TRUE(listener.StartListening(0, "", c.allowHosts));
        int fd = ConnectTo(listener.LocalPort(), c.v6);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "\x03lp\n", 4, 0), 4);
        EXPECT_EQ(ReadSome(fd, 1000), c.served ? READY_REPLY : "");
        ::close(fd);
        log.Close();
        std::string line = std::string("Refused a connection from ") +
                           (c.v6 ? "::1" : "127.0.0.1") + ": not in allow_hosts";
        if (c.served) {
            EXPECT_EQ(listener.RefusedCount(), 0);
            EXPECT_TRUE(events.lines.empty());
        } else {
            EXPECT_EQ(listener.RefusedCount(), 1);
            EXPECT_EQ(listener.ConnectionCount(), 0);
            EXPECT_EQ(events.Of(EventKind::ConnectionRefused), std::vector<std::string>{line});
            std::string logged = LogText();
            EXPECT_NE(logged.find("(" + line + ")\n"), std::string::npos) << logged;
            EXPECT_EQ(logged.find("HOST"), std::string::npos) << "a byte was read:\n" << logged;
        }
    }
}

TEST_F(Listening, AllowListEntryThatIsNoAddressKeepsTheServerOffline) {
    CLpdListenSocket listener(context, messages);
    EXPECT_FALSE(listener.StartListening(0, "", "127.0.0.1, printserver ::1"));
    EXPECT_FALSE(listener.IsOnline());
    EXPECT_EQ(listener.LocalPort(), -1) << "nothing may listen";
    EXPECT_EQ(messages.ids, std::vector<int>{32843});
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("\"printserver\" in the setting allow_hosts"),
              std::string::npos)
        << messages.texts[0];
    EXPECT_EQ(startChecks, 0);
}

TEST_F(Listening, ListenAddressDecidesWhichFamiliesReachTheServer) {
    struct Case {
        const char* address;
        bool v4;
        bool v6;
    } cases[] = {
        {"", true, true},         {"::", true, true},   {"127.0.0.1", true, false},
        {"0.0.0.0", true, false}, {"::1", false, true}, {" 127.0.0.1 ", true, false},
    };
    AddQueue("lp");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("listen_address \"") + c.address + "\"");
        CLpdListenSocket listener(context, messages);
        ASSERT_TRUE(listener.StartListening(0, c.address));
        int port = listener.LocalPort();
        for (bool v6 : {false, true}) {
            int fd = ConnectTo(port, v6);
            EXPECT_EQ(fd >= 0, v6 ? c.v6 : c.v4) << (v6 ? "::1" : "127.0.0.1");
            if (fd < 0) continue;
            ::send(fd, "\x03lp\n", 4, 0);
            EXPECT_EQ(ReadSome(fd, 1000), READY_REPLY);
            ::close(fd);
        }
    }
    EXPECT_TRUE(messages.ids.empty());
}

TEST_F(Listening, ListenAddressThatIsNotOneOfThisMachineIsTold) {
    for (const char* address :
         {"localhost", "192.0.2.1", "2001:db8::1", "127.1", "fe80::1%nosuchif"}) {
        SCOPED_TRACE(address);
        messages.ids.clear();
        messages.texts.clear();
        CLpdListenSocket listener(context, messages);
        EXPECT_FALSE(listener.StartListening(0, address));
        EXPECT_FALSE(listener.IsOnline());
        EXPECT_EQ(messages.ids, std::vector<int>{32842});
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_NE(messages.texts[0].find(std::string("\"") + address +
                                         "\" of the setting "
                                         "listen_address"),
                  std::string::npos)
            << messages.texts[0];
    }
}

// Every descriptor of the process in use: the soft limit lowered to just above the
// highest open one and the holes below filled. Undone at the end of the scope.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 2;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') highest = std::max(highest, std::atoi(e->d_name));
            ::closedir(d);
        }
        rlimit low = saved_;
        low.rlim_cur = rlim_t(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers_.push_back(fd);
    }
    ~DescriptorsExhausted() { Free(); }
    bool Exhausted() const { return ::open("/dev/null", O_RDONLY) < 0 && errno == EMFILE; }
    void Free() {
        for (int fd : fillers_)
            ::close(fd);
        fillers_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Lets the event loop wait in poll for the given time, as the server's loop does.
void RunLoopFor(QEventLoop& loop, int ms) {
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(Listening, AtTheOpenFileLimitAcceptingPausesAndOpenConnectionsAreServed) {
    AddQueue("lp");
    CLpdListenSocket listener(context, messages);
    ASSERT_TRUE(listener.StartListening(0));
    int port = listener.LocalPort();
    int open = ConnectTo(port);
    ASSERT_GE(open, 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 1; }));
    // The waiting client's socket is made while descriptors are still to be had.
    int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(waiting, 0);
    // Made and run once beforehand too: the sanitizer's first check of a type may need
    // to open a file.
    QEventLoop loop;
    RunLoopFor(loop, 1);
    {
        DescriptorsExhausted full;
        ASSERT_TRUE(full.Exhausted());
        ASSERT_EQ(ConnectTo(port, false, waiting), waiting)
            << "the kernel takes it into the backlog";
        ASSERT_EQ(::send(waiting, "\x03lp\n", 4, 0), 4);

        double before = CpuSeconds();
        RunLoopFor(loop, 1000);
        double used = CpuSeconds() - before;
        EXPECT_LT(used, 0.3) << "the loop spins on a socket it cannot accept from";
        EXPECT_EQ(listener.ConnectionCount(), 1) << "accepted without a descriptor to spare";
        ASSERT_EQ(events.lines.size(), 1u) << "one line per shortage, not per attempt";
        EXPECT_EQ(events.lines[0].rfind("Accepting paused: the open-file limit of ", 0), 0u)
            << events.lines[0];

        // The open connection still gets its answer: it needs the status file and the
        // queue directory, which the reserve given up provides.
        ASSERT_EQ(::send(open, "\x03lp\n", 4, 0), 4);
        EXPECT_EQ(ReadSome(open, 1000), READY_REPLY);
        full.Free();
    }
    EXPECT_EQ(ReadSome(waiting, 1000), READY_REPLY) << "served once descriptors are free";
    EXPECT_EQ(events.lines.size(), 1u);
    ::close(open);
    ::close(waiting);
}

TEST_F(Listening, IdleTimeOutCountsFromTheLastBytesReceived) {
    settings.idle_timeout = 1;
    AddQueue("lp");
    CLpdListenSocket listener(context, messages);
    ASSERT_TRUE(listener.StartListening(0));
    int talking = ConnectTo(listener.LocalPort());
    int silent = ConnectTo(listener.LocalPort());
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 2; }));
    // A queue-state command, one byte every 300 ms: 1.8 s in all, never 1 s quiet.
    const std::string command = "\x03lp";
    QElapsedTimer clock;
    clock.start();
    for (char c : command + "\x20\x20\x20") {
        ASSERT_EQ(::send(talking, &c, 1, MSG_NOSIGNAL), 1);
        QEventLoop loop;
        RunLoopFor(loop, 300);
    }
    EXPECT_EQ(listener.ConnectionCount(), 1) << "the silent one is gone, the talking one stays";
    ASSERT_EQ(::send(talking, "\n", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(ReadSome(talking, 1000), READY_REPLY);
    EXPECT_EQ(ReadSome(silent, 1), "") << "closed without a reply";
    ::close(talking);
    ::close(silent);
}

} // namespace
} // namespace lpd::test
