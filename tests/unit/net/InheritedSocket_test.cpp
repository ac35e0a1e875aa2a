// A listening socket passed by the service manager (socket activation): the listener
// takes it instead of binding one, keeps it when listening begins again (a reload),
// still applies the allow list, and says when the settings' port does not apply.
#include <QElapsedTimer>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetFixture.h"
#include "net/CLpdListenSocket.h"

namespace lpd::test {
namespace {

class Messages final : public MessageSink {
  public:
    std::vector<int> ids;
    std::vector<std::string> notices;
    MessageAnswer Show(int id, const std::string&, MessageButtons, MessageIcon) override {
        ids.push_back(id);
        return MessageAnswer::Ok;
    }
    void Notice(const std::string& text) override { notices.push_back(text); }
};

// A bound, listening dual-stack socket as systemd makes it for ListenStream=PORT, on a
// free port.
int ServiceManagerSocket(int& port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin6_port);
    return fd;
}

// The reply to a queue-state request from 127.0.0.1; empty when the server closed the
// connection without one.
std::string QueueState(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "no connection";
    }
    ::send(fd, "\x03lp\n", 4, 0);
    std::string got;
    QElapsedTimer t;
    t.start();
    char buf[1000];
    while (t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) got.append(buf, std::size_t(n));
    }
    ::close(fd);
    return got;
}

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

class InheritedSocket : public ServerFixture {
  protected:
    Messages messages;
};

TEST_F(InheritedSocket, IsTakenAndKeptAcrossListeningAgain) {
    AddQueue("lp");
    int port = 0;
    int fd = ServiceManagerSocket(port);
    ASSERT_GE(fd, 0);
    const std::string ready = "Printer is ready\nOwner\tJob\tFiles\t\n";
    {
        CLpdListenSocket listener(context, messages);
        listener.SetInheritedSocket(fd);
        ASSERT_TRUE(listener.StartListening(port));
        EXPECT_TRUE(listener.IsOnline());
        EXPECT_EQ(listener.LocalPort(), port);
        EXPECT_EQ(listener.ListeningText(), "[::]:" + std::to_string(port) + " (IPv4 and IPv6)");
        EXPECT_TRUE(messages.notices.empty());
        EXPECT_EQ(QueueState(port), ready);

        // A reload with another port and an allow list: the same socket, the list applies.
        ASSERT_TRUE(listener.StartListening(port + 1, "", "10.0.0.0/8"));
        EXPECT_EQ(listener.LocalPort(), port);
        ASSERT_EQ(messages.notices.size(), 1u);
        EXPECT_NE(messages.notices[0].find("do not apply"), std::string::npos)
            << messages.notices[0];
        EXPECT_EQ(QueueState(port), "") << "127.0.0.1 is not in the allow list";
        EXPECT_EQ(listener.RefusedCount(), 1);

        ASSERT_TRUE(listener.StartListening(port, "", ""));
        EXPECT_EQ(QueueState(port), ready);
        EXPECT_TRUE(messages.ids.empty());
        EXPECT_EQ(startChecks, 3) << "each listening runs the start check";
    }
    EXPECT_FALSE(IsOpen(fd)) << "the listener closes the socket it took";
}

TEST_F(InheritedSocket, NeverUsedIsClosedWithTheListener) {
    int port = 0;
    int fd = ServiceManagerSocket(port);
    ASSERT_GE(fd, 0);
    {
        CLpdListenSocket listener(context, messages);
        listener.SetInheritedSocket(fd);
    }
    EXPECT_FALSE(IsOpen(fd));
}

} // namespace
} // namespace lpd::test
