// The epoll set behind one notifier.
#include "os/SocketPoller.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace lpd {

namespace {
uint32_t EpollEvents(bool read, bool write) {
    return (read ? uint32_t(EPOLLIN) : 0u) | (write ? uint32_t(EPOLLOUT) : 0u);
}
} // namespace

SocketPoller::SocketPoller(QObject* parent) : QObject(parent) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return;
    notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Dispatch(); });
}

// The notifier goes first, so Qt never watches a descriptor number that is already closed. Watched
// sockets are not closed here; they stay with whoever opened them.
SocketPoller::~SocketPoller() {
    delete notifier_;
    if (epoll_ >= 0) ::close(epoll_);
}

bool SocketPoller::Watch(int fd, PollHandler* handler, bool read, bool write) {
    if (epoll_ < 0 || fd < 0 || !handler) {
        errno = epoll_ < 0 ? EBADF : EINVAL;
        return false;
    }
    // The table grows to the highest descriptor seen. Growing may move the entries, so the
    // reference below is taken only afterwards.
    if (std::size_t(fd) >= entries_.size()) entries_.resize(std::size_t(fd) + 1);
    Entry& e = entries_[std::size_t(fd)];
    const bool known = e.handler != nullptr;
    if (known && e.handler == handler && e.read == read && e.write == write) return true;
    // A change of handler or readiness keeps the serial, so events already fetched in the current
    // pass still match; a new registration gets the next one.
    uint32_t serial = known ? e.serial : ++nextSerial_;
    epoll_event ev{};
    ev.events = EpollEvents(read, write);
    // The kernel hands this value back with each event. Descriptor 7 with serial 3 travels as
    // 0x0000000300000007, which Dispatch splits again.
    ev.data.u64 = (uint64_t(serial) << 32) | uint32_t(fd);
    if (::epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    if (!known) ++watched_;
    // Stored only once the kernel has agreed, so a failed call leaves the entry and the count as
    // they were.
    e = Entry{handler, serial, read, write};
    return true;
}

void SocketPoller::Unwatch(int fd) {
    if (fd < 0 || std::size_t(fd) >= entries_.size()) return;
    Entry& e = entries_[std::size_t(fd)];
    if (!e.handler) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    // The empty handler makes Dispatch skip events of this descriptor that it has already fetched.
    e = Entry{};
    --watched_;
}

void SocketPoller::Dispatch() {
    if (epoll_ < 0) return;
    std::array<epoll_event, EVENTS_PER_PASS> ready;
    int n = 0;
    do {
        n = ::epoll_wait(epoll_, ready.data(), int(ready.size()), 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        const int fd = int(uint32_t(ready[std::size_t(i)].data.u64));
        const uint32_t serial = uint32_t(ready[std::size_t(i)].data.u64 >> 32);
        const uint32_t got = ready[std::size_t(i)].events;
        if (std::size_t(fd) >= entries_.size()) continue;
        const Entry& e = entries_[std::size_t(fd)];
        // Dropped (or replaced by another socket) by a handler earlier in this pass.
        if (!e.handler || e.serial != serial) continue;
        // A hang-up or an error is news for both directions: the read or the send
        // that follows finds out which.
        const bool trouble = (got & (EPOLLHUP | EPOLLERR)) != 0;
        const bool readable = e.read && (trouble || (got & (EPOLLIN | EPOLLRDHUP)) != 0);
        const bool writable = e.write && (trouble || (got & EPOLLOUT) != 0);
        // The entry is not touched after the callback, which may call Watch and so move the table.
        if (readable || writable) e.handler->OnPollEvents(readable, writable);
    }
}

} // namespace lpd
