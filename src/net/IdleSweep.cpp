// One timer for the idle time-outs of all connections.
#include "net/IdleSweep.h"

#include <algorithm>
#include <climits>

namespace lpd {

IdleSweep::IdleSweep(QObject* parent) : QObject(parent) {
    clock_.start();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Expire(); });
}

void IdleSweep::Add(IdleMember* member, int64_t timeoutMs, Handle& handle) {
    Remove(handle);
    timeoutMs = std::max<int64_t>(timeoutMs, 0);
    List& list = lists_[timeoutMs];
    list.push_back(Entry{member, &handle, Now()});
    ++count_;
    handle = Handle{&list, std::prev(list.end())};
    if (timeoutMs == 0) return;
    // The timer waits for the earliest deadline: a member with a shorter time-out than
    // those before it may bring that forward.
    if (!timer_.isActive() || list.back().lastMs + timeoutMs < armedFor_) Arm();
}

void IdleSweep::Touch(const Handle& handle) {
    if (!handle.IsSet()) return;
    handle.at->lastMs = Now();
    // To the end of its list, without moving the entry itself: the handle stays valid.
    handle.list->splice(handle.list->end(), *handle.list, handle.at);
}

void IdleSweep::Remove(Handle& handle) {
    if (!handle.IsSet()) return;
    handle.list->erase(handle.at);
    handle = Handle{};
    --count_;
    // The timer is left as it is: when it fires for a member that has gone it finds the
    // next deadline and waits for that, or stops when nobody is left.
}

int64_t IdleSweep::IdleMs(const Handle& handle) const {
    return handle.IsSet() ? Now() - handle.at->lastMs : -1;
}

IdleMember* IdleSweep::Longest(int64_t minIdleMs) const {
    // The front of each list is its longest idle member.
    const Entry* longest = nullptr;
    for (const auto& [timeout, list] : lists_)
        if (!list.empty() && (!longest || list.front().lastMs < longest->lastMs))
            longest = &list.front();
    return longest && Now() - longest->lastMs >= minIdleMs ? longest->member : nullptr;
}

void IdleSweep::Arm() {
    int64_t next = INT64_MAX;
    for (const auto& [timeout, list] : lists_)
        if (timeout > 0 && !list.empty()) next = std::min(next, list.front().lastMs + timeout);
    armedFor_ = next;
    if (next == INT64_MAX) {
        timer_.stop();
        return;
    }
    const int64_t wait = std::clamp<int64_t>(next - Now(), 0, INT_MAX);
    timer_.start(int(wait));
}

void IdleSweep::Expire() {
    const int64_t now = Now();
    // Each member due is taken out before it is told: its handler may close other
    // connections, which then leave the sweep on their own.
    for (;;) {
        IdleMember* due = nullptr;
        for (auto& [timeout, list] : lists_) {
            if (timeout > 0 && !list.empty() && list.front().lastMs + timeout <= now) {
                due = list.front().member;
                *list.front().handle = Handle{};
                list.pop_front();
                --count_;
                break;
            }
        }
        if (!due) break;
        due->OnIdleTimeout();
    }
    for (auto it = lists_.begin(); it != lists_.end();)
        it = it->second.empty() ? lists_.erase(it) : std::next(it);
    Arm();
}

} // namespace lpd
