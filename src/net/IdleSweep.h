// The idle time-out of every connection, kept by one timer. Each connection is a member
// in a list ordered by its last activity: a read that brings bytes moves it to the end
// (constant time, no timer touched), and the one timer is armed for the member at the
// front. When it fires, the members whose time is up are told, and the timer waits on
// for the next one. A timer per connection would cost each start and stop a walk
// through the thread's list of timers, one per open connection.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <list>
#include <map>

namespace lpd {

class IdleMember {
  public:
    virtual ~IdleMember() = default;
    // Nothing has come for the member's time-out. The member is out of the sweep already.
    virtual void OnIdleTimeout() = 0;
};

class IdleSweep final : public QObject {
    Q_OBJECT
  public:
    struct Handle;
    struct Entry {
        IdleMember* member;
        Handle* handle; // cleared when the member leaves
        int64_t lastMs; // the last activity, on the sweep's clock
    };
    using List = std::list<Entry>;
    // A member's place in the sweep, kept by the member: set from Add until Remove or
    // its time-out.
    struct Handle {
        List* list = nullptr;
        List::iterator at{};
        bool IsSet() const { return list != nullptr; }
    };

    explicit IdleSweep(QObject* parent = nullptr);

    // The member is told after timeoutMs without activity (0: never; it is kept in the
    // order all the same); `handle` (not set yet) is its place, and must stay where it
    // is until the member leaves.
    void Add(IdleMember* member, int64_t timeoutMs, Handle& handle);
    // Activity now: the time-out starts again.
    void Touch(const Handle& handle);
    // Leaves the sweep (clears the handle); a handle not set is left alone.
    void Remove(Handle& handle);
    int MemberCount() const { return count_; }
    // Milliseconds since the member's last activity (-1: not a member).
    int64_t IdleMs(const Handle& handle) const;
    // The member idle longest, if it has been idle for at least minIdleMs; else null.
    IdleMember* Longest(int64_t minIdleMs) const;
    // The sweep's clock, in milliseconds.
    int64_t Now() const { return clock_.elapsed(); }

  private:
    void Arm();
    void Expire();

    QElapsedTimer clock_;
    QTimer timer_;
    // One list per time-out value (a changed setting applies to new connections; 0 for
    // members that never time out): in each list the last activity, and so the
    // deadline, only grows from front to back.
    std::map<int64_t, List> lists_;
    int count_ = 0;
    int64_t armedFor_ = 0; // the deadline the timer waits for
};

} // namespace lpd
