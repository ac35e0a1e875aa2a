// The shared idle time-out: who is told, when, and what a handler may do meanwhile.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "net/IdleSweep.h"

namespace lpd::test {
namespace {

struct Member final : IdleMember {
    std::string name;
    std::vector<std::string>* told;
    IdleSweep::Handle handle;
    std::function<void()> also; // what the handler does besides noting the time-out
    Member(std::string n, std::vector<std::string>* t) : name(std::move(n)), told(t) {}
    void OnIdleTimeout() override {
        told->push_back(name);
        if (also) also();
    }
};

// Runs the event loop for about `ms`, calling `each` every few milliseconds.
void RunFor(int ms, const std::function<void()>& each = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (each) each();
    }
}

TEST(IdleSweep, ActivityPostponesTheTimeOutAndQuietMembersGoInTurn) {
    IdleSweep sweep;
    std::vector<std::string> told;
    Member quiet("quiet", &told), busy("busy", &told), late("late", &told);
    sweep.Add(&quiet, 500, quiet.handle);
    sweep.Add(&busy, 500, busy.handle);
    RunFor(150);
    sweep.Add(&late, 500, late.handle);
    ASSERT_EQ(sweep.MemberCount(), 3);
    // Busy is active all along; quiet's time is up first, then late's.
    RunFor(1200, [&] { sweep.Touch(busy.handle); });
    EXPECT_EQ(told, (std::vector<std::string>{"quiet", "late"}));
    EXPECT_FALSE(quiet.handle.IsSet()) << "a member told is out of the sweep";
    EXPECT_TRUE(busy.handle.IsSet());
    EXPECT_EQ(sweep.MemberCount(), 1);
    RunFor(900);
    EXPECT_EQ(told, (std::vector<std::string>{"quiet", "late", "busy"}));
    EXPECT_EQ(sweep.MemberCount(), 0);
}

TEST(IdleSweep, MembersThatLeaveAreNeverTold) {
    IdleSweep sweep;
    std::vector<std::string> told;
    Member a("a", &told), b("b", &told), c("c", &told);
    sweep.Add(&a, 100, a.handle);
    sweep.Add(&b, 100, b.handle);
    sweep.Add(&c, 100, c.handle);
    sweep.Remove(b.handle);
    sweep.Remove(b.handle); // twice is harmless
    EXPECT_FALSE(b.handle.IsSet());
    // a's handler closes c, which is due at the same moment: c leaves and is not told.
    a.also = [&] { sweep.Remove(c.handle); };
    RunFor(600);
    EXPECT_EQ(told, (std::vector<std::string>{"a"}));
    EXPECT_EQ(sweep.MemberCount(), 0);
}

TEST(IdleSweep, ShortTimeOutBehindLongOnesIsKept) {
    // A changed setting gives new members another time-out: a short one that joined
    // after long ones is told on time, not after them.
    IdleSweep sweep;
    std::vector<std::string> told;
    Member longOne("long", &told), shortOne("short", &told);
    sweep.Add(&longOne, 60000, longOne.handle);
    sweep.Add(&shortOne, 100, shortOne.handle);
    RunFor(800);
    EXPECT_EQ(told, (std::vector<std::string>{"short"}));
    EXPECT_TRUE(longOne.handle.IsSet());
    sweep.Remove(longOne.handle);
    EXPECT_EQ(sweep.MemberCount(), 0);
}

TEST(IdleSweep, MembersWithoutATimeOutStayInOrderAndTheLongestIdleIsFound) {
    IdleSweep sweep;
    std::vector<std::string> told;
    Member never("never", &told), timed("timed", &told), fresh("fresh", &told);
    sweep.Add(&never, 0, never.handle);
    sweep.Add(&timed, 100000, timed.handle);
    EXPECT_EQ(sweep.Longest(0), &never) << "idle longest, across time-outs";
    RunFor(250);
    sweep.Add(&fresh, 0, fresh.handle);
    EXPECT_TRUE(told.empty()) << "a member without a time-out is never told";
    EXPECT_EQ(sweep.Longest(200), &never);
    sweep.Touch(never.handle);
    EXPECT_EQ(sweep.Longest(200), &timed) << "activity moves a member to the back";
    EXPECT_GE(sweep.IdleMs(timed.handle), 200);
    EXPECT_LT(sweep.IdleMs(never.handle), 200);
    sweep.Remove(timed.handle);
    EXPECT_EQ(sweep.Longest(200), nullptr) << "none has been idle that long";
    EXPECT_EQ(sweep.Longest(0), &fresh);
    EXPECT_EQ(sweep.IdleMs(timed.handle), -1);
    EXPECT_EQ(sweep.MemberCount(), 2);
}

} // namespace
} // namespace lpd::test
