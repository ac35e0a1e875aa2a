// POSIX socket stand-ins. Read and write readiness come from the shared epoll set on
// the UI thread; write readiness is asked for only while a send is armed, so an idle
// connection costs nothing.
#include "os/AsyncSocket.h"

#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lpd {

namespace {
bool SameAddress(const sockaddr* a, const sockaddr* b) {
    auto v4of = [](const sockaddr* s, in_addr& out) {
        if (s->sa_family == AF_INET) {
            out = reinterpret_cast<const sockaddr_in*>(s)->sin_addr;
            return true;
        }
        if (s->sa_family == AF_INET6) {
            const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(s)->sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(a6)) {
                std::memcpy(&out, a6->s6_addr + 12, 4);
                return true;
            }
        }
        return false;
    };
    in_addr x{}, y{};
    if (v4of(a, x) && v4of(b, y)) return x.s_addr == y.s_addr;
    if (a->sa_family == AF_INET6 && b->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, 16) == 0;
    return false;
}
} // namespace

bool IsLocalAddress(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        if ((a >> 24) == 127) return true;
    } else if (address->sa_family == AF_INET6) {
        const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(a6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(a6) && a6->s6_addr[12] == 127) return true;
    } else {
        return false;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
        if (i->ifa_addr && SameAddress(i->ifa_addr, address)) found = true;
    ::freeifaddrs(list);
    return found;
}

AsyncSocket::AsyncSocket(int fd, TransportEvents* events, std::shared_ptr<SocketPoller> poller,
                         QObject* parent)
    : QObject(parent), fd_(fd), events_(events), poller_(std::move(poller)) {
    if (!poller_) poller_ = std::make_shared<SocketPoller>();
    if (fd_ >= 0 && !poller_->Watch(fd_, this, true, false)) {
        // Never watched, it would never be heard from: the connection ends here.
        ::close(fd_);
        fd_ = -1;
    }
}

void AsyncSocket::OnPollEvents(bool readable, bool writable) {
    // The write notification is one-shot: the connection asks again when it has more.
    if (writable && writeArmed_) {
        writeArmed_ = false;
        if (fd_ >= 0) poller_->Watch(fd_, this, true, false);
        events_->OnWritable();
    }
    // The send may have ended the connection.
    if (readable && fd_ >= 0) events_->OnReadable();
}

AsyncSocket::~AsyncSocket() {
    Close();
}

long AsyncSocket::Receive(char* buffer, std::size_t capacity, int& error) {
    error = 0;
    if (fd_ < 0) {
        error = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

long AsyncSocket::Send(const char* bytes, std::size_t count, int& error) {
    error = 0;
    if (fd_ < 0) {
        error = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = ::send(fd_, bytes, count, MSG_NOSIGNAL);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

void AsyncSocket::ArmWrite() {
    if (fd_ < 0 || writeArmed_) return;
    writeArmed_ = poller_->Watch(fd_, this, true, true);
}

void AsyncSocket::Shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void AsyncSocket::Close() {
    // Close may run inside this socket's own callback: the poller skips what is left
    // of it in the current pass.
    if (fd_ >= 0) {
        poller_->Unwatch(fd_);
        ::close(fd_);
    }
    fd_ = -1;
    writeArmed_ = false;
}

bool AsyncSocket::PeerIsLocal() const {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
    return IsLocalAddress(reinterpret_cast<sockaddr*>(&peer));
}

ListenSocket::ListenSocket(QObject* parent)
    : QObject(parent), poller_(std::make_shared<SocketPoller>()) {
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(ACCEPT_RETRY_MS);
    connect(retry_, &QTimer::timeout, this, [this] { RetryAccept(); });
}

ListenSocket::~ListenSocket() {
    Close();
}

int ListenSocket::Listen(int port, int backlog) {
    Close();
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1, zero = 0;
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(uint16_t(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            int e = errno;
            ::close(fd);
            fd = -1;
            // Only a machine without IPv6 falls back to IPv4; other errors are final.
            if (e != EAFNOSUPPORT && e != EADDRNOTAVAIL) return e;
        }
    }
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            int e = errno;
            ::close(fd);
            return e;
        }
    }
    return Finish(fd, backlog);
}

int ListenSocket::Listen(const sockaddr_storage& address, int backlog) {
    Close();
    int family = address.ss_family;
    if (family != AF_INET && family != AF_INET6) return EAFNOSUPPORT;
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        // The any address serves IPv4 as well; any other IPv6 address only itself.
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&address);
        int v6only = IN6_IS_ADDR_UNSPECIFIED(&a6->sin6_addr) ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    return Finish(fd, backlog);
}

int ListenSocket::Adopt(int fd) {
    Close();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    return Finish(fd, -1);
}

// backlog < 0: the socket listens already.
int ListenSocket::Finish(int fd, int backlog) {
    if (backlog >= 0 && ::listen(fd, backlog) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    // A set that could not be made at construction (no descriptor then) is made anew.
    if (!poller_->IsValid()) poller_ = std::make_shared<SocketPoller>();
    if (!poller_->Watch(fd, this, true, false)) {
        int e = errno;
        ::close(fd);
        return e;
    }
    fd_ = fd;
    // The size of the reserve follows the limit in force when listening begins.
    rlimit limit{};
    rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    reserveSize_ = soft >= rlim_t(8 * DESCRIPTOR_RESERVE)
                       ? std::size_t(DESCRIPTOR_RESERVE)
                       : std::max<std::size_t>(1, std::size_t(soft / 8));
    TakeReserve();
    return 0;
}

int ListenSocket::LocalPort() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

void ListenSocket::OnPollEvents(bool readable, bool) {
    if (readable) AcceptPending();
}

void ListenSocket::Close() {
    retry_->stop();
    if (fd_ >= 0) {
        poller_->Unwatch(fd_);
        ::close(fd_);
    }
    fd_ = -1;
    ReleaseReserve();
    short_ = false;
}

void ListenSocket::AcceptPending() {
    // Take every connection that is waiting: under a burst of clients this empties the
    // backlog in one notification.
    for (int i = 0; i < 64 && fd_ >= 0; ++i) {
        if (isFull && isFull()) {
            if (!Pending()) {
                short_ = false;
                return;
            }
            if (!makeRoom || !makeRoom()) {
                PauseForRoom();
                return;
            }
        }
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            int e = errno;
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                EnterShortage(e);
            } else if (e == EAGAIN || e == EWOULDBLOCK) {
                short_ = false; // every waiting connection is in: the shortage is over
            } else if (e == ECONNABORTED || e == EINTR || e == EPROTO) {
                continue; // this one is gone; the next may be waiting
            }
            return; // any other failed accept leaves no trace
        }
        if (onAccept)
            onAccept(c, reinterpret_cast<const sockaddr*>(&peer));
        else
            ::close(c);
    }
}

void ListenSocket::EnterShortage(int error) {
    // The readable socket would wake the loop at once and fail again: stop listening
    // to it, hand the reserve to the open connections, and try again later.
    if (fd_ >= 0) poller_->Unwatch(fd_);
    ReleaseReserve();
    retry_->start();
    if (!short_) {
        short_ = true;
        if (onShortOfDescriptors) onShortOfDescriptors(error);
    }
}

void ListenSocket::PauseForRoom() {
    if (fd_ >= 0) poller_->Unwatch(fd_);
    retry_->start();
    if (!short_) {
        short_ = true;
        if (onShortOfDescriptors) onShortOfDescriptors(EMFILE);
    }
}

bool ListenSocket::Pending() const {
    if (fd_ < 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
}

void ListenSocket::RetryAccept() {
    if (fd_ < 0) return;
    if (!TakeReserve()) {
        retry_->start();
        return;
    }
    poller_->Watch(fd_, this, true, false);
    AcceptPending();
}

bool ListenSocket::TakeReserve() {
    while (reserve_.size() < reserveSize_) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ReleaseReserve();
            return false;
        }
        reserve_.push_back(fd);
    }
    return true;
}

void ListenSocket::ReleaseReserve() {
    for (int fd : reserve_)
        ::close(fd);
    reserve_.clear();
}

} // namespace lpd
