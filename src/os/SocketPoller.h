// One epoll set for many sockets, watched by a single QSocketNotifier on the UI thread.
//
// Qt's event dispatcher polls every descriptor that has a notifier on each pass of the
// loop, so with thousands of open connections every pass costs thousands of polls
// however few of them have anything to say. Here the dispatcher sees one descriptor,
// the epoll set; when it is readable, one epoll_wait without waiting returns the
// sockets that are ready and only they are told. A pass then costs what the ready
// sockets cost, not what the open ones do.
//
// Readiness is level-triggered, as with the notifiers it stands in for: a socket that
// still has bytes waiting is reported again on the next pass. A handler may watch,
// change or drop any socket from inside its callback, its own included; an event of
// a socket dropped earlier in the same pass is not delivered.
#pragma once

#include <QObject>
#include <cstdint>
#include <vector>

class QSocketNotifier;

namespace lpd {

class PollHandler {
  public:
    virtual ~PollHandler() = default;
    // The socket can be read (or has closed or failed: the read tells which), and/or it
    // can take data, as far as each was asked for.
    virtual void OnPollEvents(bool readable, bool writable) = 0;
};

class SocketPoller final : public QObject {
    Q_OBJECT
  public:
    // Ready sockets taken from the set in one pass; more wait for the next pass.
    static constexpr int EVENTS_PER_PASS = 256;

    explicit SocketPoller(QObject* parent = nullptr);
    ~SocketPoller() override;

    // False when the epoll set could not be made (no descriptor left); Watch then fails.
    bool IsValid() const { return epoll_ >= 0; }
    // Starts or changes watching fd for the given readiness. Returns false (errno set)
    // when the set does not take it.
    bool Watch(int fd, PollHandler* handler, bool read, bool write);
    // Stops watching fd; call it before the descriptor is closed.
    void Unwatch(int fd);
    // Sockets watched now.
    int WatchedCount() const { return watched_; }
    // Delivers what is ready now, without waiting (the notifier's activation).
    void Dispatch();

  private:
    struct Entry {
        PollHandler* handler = nullptr;
        uint32_t serial = 0; // tells a later socket on the same descriptor number apart
        bool read = false;
        bool write = false;
    };

    int epoll_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<Entry> entries_; // indexed by descriptor
    uint32_t nextSerial_ = 0;
    int watched_ = 0;
};

} // namespace lpd
