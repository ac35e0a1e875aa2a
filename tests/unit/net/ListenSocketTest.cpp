// The listening socket on real loopback sockets: accepting clients, port in use, and the
// life of connections.
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetFixture.h"
#include "net/CLpdListenSocket.h"

namespace lpd::test {
namespace {

class RecordingMessages final : public MessageSink {
public:
    std::vector<int> ids;
    MessageAnswer Show(int id, const std::string&, MessageButtons, MessageIcon) override {
        ids.push_back(id);
        return MessageAnswer::Ok;
    }
};

// Runs the event loop until the condition holds (or 5 s pass).
template <typename F> bool PumpUntil(F condition) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

int ConnectTo(int port, bool v6 = false) {
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(uint16_t(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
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
    RecordingMessages messages;
};

TEST_F(Listening, ClientsAtOnceEachDeliverAJob) {
    AddQueue("lp");
    CLpdListenSocket listener(context, messages);
    ASSERT_TRUE(listener.StartListening(0));
    EXPECT_TRUE(listener.IsOnline());
    EXPECT_EQ(startChecks, 1) << "listening starts the scheduler's check";
    int port = listener.LocalPort();
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) fds.push_back(ConnectTo(port, i == 2));
    for (int fd : fds) ASSERT_GE(fd, 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 3; }));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        std::string cf = ControlFile(int(i), "h", "joe", "d" + std::to_string(i));
        std::string name = "A00" + std::to_string(i) + "h";
        std::string session = "\x02lp\n" + FileSubcommand(2, cf.size(), "cf" + name) + cf +
                              std::string(1, '\0') + FileSubcommand(3, 3, "df" + name) + "abc" +
                              std::string(1, '\0');
        ASSERT_EQ(::send(fds[i], session.data(), session.size(), 0), ssize_t(session.size()));
    }
    for (int fd : fds) EXPECT_EQ(ReadSome(fd, 5), std::string(5, '\0'));
    for (int fd : fds) ::close(fd);
    ASSERT_TRUE(PumpUntil([&] { return listener.ConnectionCount() == 0; }));
    EXPECT_EQ(jobs.CountJobs(), 3);
    for (int s = 0; s < 3; ++s) EXPECT_TRUE(jobs.IsReady(s));
}

TEST_F(Listening, SecondListenerOnTheSamePortIsToldThePortIsBusy) {
    CLpdListenSocket first(context, messages);
    ASSERT_TRUE(first.StartListening(0));
    CLpdListenSocket second(context, messages);
    EXPECT_FALSE(second.StartListening(first.LocalPort()));
    EXPECT_FALSE(second.IsOnline());
    EXPECT_EQ(messages.ids, std::vector<int>{32771});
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

} // namespace
} // namespace lpd::test
