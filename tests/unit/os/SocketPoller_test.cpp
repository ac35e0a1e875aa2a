// The epoll set behind one notifier: level-triggered readiness, one-shot interest in
// writing, and handlers that drop sockets (their own or others) in the middle of a pass.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

#include "os/SocketPoller.h"

namespace lpd::test {
namespace {

struct Recorder final : PollHandler {
    int reads = 0, writes = 0;
    std::function<void()> onEvent;
    void OnPollEvents(bool readable, bool writable) override {
        reads += readable;
        writes += writable;
        if (onEvent) onEvent();
    }
};

// A connected pair: [0] is watched, [1] is the far end.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void Poke() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
};

TEST(SocketPoller, ReadinessIsReportedUntilTheBytesAreRead) {
    SocketPoller poller;
    ASSERT_TRUE(poller.IsValid());
    Pair p;
    Recorder r;
    ASSERT_TRUE(poller.Watch(p.fd[0], &r, true, false));
    poller.Dispatch();
    EXPECT_EQ(r.reads, 0) << "nothing to read yet";
    p.Poke();
    poller.Dispatch();
    poller.Dispatch();
    EXPECT_EQ(r.reads, 2) << "level-triggered: still there, still reported";
    char c;
    ASSERT_EQ(::read(p.fd[0], &c, 1), 1);
    poller.Dispatch();
    EXPECT_EQ(r.reads, 2);
    EXPECT_EQ(r.writes, 0) << "writing was not asked for";
    ASSERT_TRUE(poller.Watch(p.fd[0], &r, true, true));
    poller.Dispatch();
    EXPECT_EQ(r.writes, 1);
    // The notifier is what the event loop sees: it delivers without Dispatch by hand.
    p.Poke();
    for (int i = 0; i < 5 && r.reads == 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_GE(r.reads, 3);
    poller.Unwatch(p.fd[0]);
    int before = r.reads;
    poller.Dispatch();
    EXPECT_EQ(r.reads, before);
    EXPECT_EQ(poller.WatchedCount(), 0);
}

TEST(SocketPoller, ASocketDroppedEarlierInThePassHearsNothing) {
    // Both are readable in the same pass. Whichever is told first drops the other;
    // in the second case it also closes it and watches a new, quiet socket that gets
    // the same descriptor number, which must not inherit the old one's event.
    for (bool reuseNumber : {false, true}) {
        SCOPED_TRACE(reuseNumber ? "descriptor number reused" : "dropped");
        SocketPoller poller;
        Pair a, b;
        Recorder ra, rb, newcomer;
        Pair fresh;
        int heard = 0;
        auto dropOther = [&](Pair& other) {
            if (heard++) return;
            poller.Unwatch(other.fd[0]);
            if (!reuseNumber) return;
            int number = other.fd[0];
            ::close(other.fd[0]);
            // The quiet socket takes the freed number.
            ASSERT_EQ(::dup2(fresh.fd[0], number), number);
            other.fd[0] = number;
            ASSERT_TRUE(poller.Watch(number, &newcomer, true, false));
        };
        ra.onEvent = [&] { dropOther(b); };
        rb.onEvent = [&] { dropOther(a); };
        ASSERT_TRUE(poller.Watch(a.fd[0], &ra, true, false));
        ASSERT_TRUE(poller.Watch(b.fd[0], &rb, true, false));
        a.Poke();
        b.Poke();
        poller.Dispatch();
        EXPECT_EQ(ra.reads + rb.reads, 1) << "only the first one told";
        EXPECT_EQ(newcomer.reads, 0);
    }
}

} // namespace
} // namespace lpd::test
