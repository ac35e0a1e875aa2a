// The listening socket, the host allow list and the creation of connections.
#include "net/CLpdListenSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/brsocket.h"
#include "os/HeapTrim.h"
#include "os/ProcessLimits.h"
#include "spool/Strings.h"

namespace lpd {

namespace {
// Descriptors kept free at the open-file limit for the print path (fonts, the output
// file, CUPS), the logs and the queue watch, besides one spool file per job slot.
constexpr int64_t FILE_HEADROOM = 64;

std::string Trimmed(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}
} // namespace

CLpdListenSocket::CLpdListenSocket(LpdContext& context, MessageSink& messages, QObject* parent)
    : QObject(parent), ctx_(context), messages_(messages) {
    socket_.onAccept = [this](int fd, const sockaddr* peer) { OnAccept(fd, peer); };
    socket_.onShortOfDescriptors = [this](int error) {
        std::string text = "Accepting paused: ";
        rlimit limit{};
        if (error == EMFILE) {
            text += "the open-file limit";
            if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
                text += " of " + std::to_string(limit.rlim_cur) + " descriptors";
            text += " is reached";
        } else if (error == ENFILE) {
            text += "the system's file table is full";
        } else {
            text += "no memory for another connection";
        }
        Notice(text + "; new connections wait until open ones end");
    };
    socket_.isFull = [this] { return connections_ >= budget_; };
    socket_.makeRoom = [this] { return MakeRoom(); };
}

void CLpdListenSocket::SetConnectionBudget() {
    const int64_t limit = OpenFileLimit();
    const int open = OpenDescriptorCount();
    if (limit <= 0 || limit == INT64_MAX || open < 0) {
        budget_ = INT_MAX; // no limit to keep to, or none known: accept until EMFILE
        return;
    }
    // What the connections may not use: the descriptors open beside them now (the
    // listening socket's reserve among them), a spool file for every job slot, and some
    // for the print path, the logs and the queue watch; at most a quarter of the limit.
    const int64_t besides = std::max<int64_t>(open - connections_, 0);
    const int64_t headroom = std::min<int64_t>(JOB_SLOTS + FILE_HEADROOM, limit / 4);
    budget_ = int(std::clamp<int64_t>(limit - besides - headroom, 1, INT_MAX));
}

bool CLpdListenSocket::MakeRoom() {
    auto* idle = static_cast<brsocket*>(ctx_.idleSweep.Longest(EVICT_MIN_IDLE_MS));
    if (!idle) return false;
    if (!budgetLogged_) {
        budgetLogged_ = true;
        int64_t limit = OpenFileLimit();
        Notice("The open-file limit" +
               (limit > 0 && limit != INT64_MAX ? " of " + std::to_string(limit) + " descriptors"
                                                : std::string()) +
               " allows " + std::to_string(budget_) +
               " connections: the connection idle longest is closed for each new one");
    }
    idle->Evict("Connection closed to admit a new one: idle longest at the open-file limit");
    return connections_ < budget_;
}

bool CLpdListenSocket::AdmitFromHost(int fd, const sockaddr* peer, const std::string& key) {
    const int32_t cap = ctx_.settings.max_connections_per_host;
    HostShare* host = cap > 0 ? ctx_.hosts.Find(key) : nullptr;
    if (!host || int64_t(host->connections.size()) < cap) return true;
    brsocket* idle = nullptr;
    for (brsocket* c : host->connections)
        if (c->IdleMs() >= EVICT_MIN_IDLE_MS && (!idle || c->IdleMs() > idle->IdleMs())) idle = c;
    if (idle) {
        idle->Evict("Connection closed to admit a new one from its address: idle longest of "
                    "the address's connections (max_connections_per_host)");
        return true;
    }
    ::close(fd);
    ++refused_;
    if (!host->refusalLogged) {
        host->refusalLogged = true;
        Notice("Refused a connection from " + AddressText(peer) + ": " + std::to_string(cap) +
               " connections from " + host->text + " are open (max_connections_per_host)");
    }
    return false;
}

CLpdListenSocket::~CLpdListenSocket() {
    if (inherited_ >= 0 && socket_.Descriptor() != inherited_) ::close(inherited_);
    // The connections go before the listening socket, as children would.
    std::unordered_set<QObject*> left;
    left.swap(live_);
    for (QObject* c : left) {
        disconnect(c, nullptr, this, nullptr);
        delete c;
    }
}

bool CLpdListenSocket::StartListening(int port, const std::string& listenAddress,
                                      const std::string& allowHosts) {
    std::string badEntry;
    if (!allowed_.Parse(allowHosts, badEntry)) {
        messages_.Show(IDS_BAD_ALLOW_HOSTS, StringText(IDS_BAD_ALLOW_HOSTS, badEntry),
                       MessageButtons::Ok);
        return NotListening();
    }
    std::string address = Trimmed(listenAddress);
    if (inherited_ >= 0) return TakeInherited(port, address);
    int error = 0;
    if (address.empty()) {
        error = socket_.Listen(port, LISTEN_BACKLOG);
    } else {
        sockaddr_storage bindTo{};
        if (!ParseListenAddress(address, port, bindTo)) {
            error = EADDRNOTAVAIL;
        } else {
            error = socket_.Listen(bindTo, LISTEN_BACKLOG);
        }
        if (error == EADDRNOTAVAIL) {
            messages_.Show(IDS_BAD_LISTEN_ADDRESS, StringText(IDS_BAD_LISTEN_ADDRESS, address),
                           MessageButtons::Ok);
            return NotListening();
        }
    }
    if (error != 0) {
        int id = error == EADDRINUSE                   ? IDS_PORT_BUSY
                 : (error == EACCES || error == EPERM) ? IDS_PORT_PRIVILEGED
                                                       : IDS_NO_SOCKETS;
        messages_.Show(id, StringText(id), MessageButtons::Ok);
        return NotListening();
    }
    return Listened();
}

bool CLpdListenSocket::TakeInherited(int port, const std::string& address) {
    if (socket_.Descriptor() != inherited_) {
        int error = socket_.Adopt(inherited_);
        if (error != 0) {
            inherited_ = -1; // closed by the failed adoption
            messages_.Show(IDS_NO_SOCKETS, StringText(IDS_NO_SOCKETS), MessageButtons::Ok);
            return NotListening();
        }
    }
    if (port != socket_.LocalPort() || !address.empty())
        messages_.Notice("The settings port and listen_address do not apply: the socket "
                         "passed by the service manager listens on " +
                         ListeningText() + "; its socket unit says where.");
    return Listened();
}

bool CLpdListenSocket::NotListening() {
    // The attempt closed the socket it was to replace (a new port or address): the
    // server no longer listens. One that failed before (an allow list that cannot be
    // read) leaves the socket as it was, refusing every host.
    if (online_ && socket_.Descriptor() < 0) {
        online_ = false;
        emit onlineChanged(false);
    }
    return false;
}

bool CLpdListenSocket::Listened() {
    SetConnectionBudget();
    budgetLogged_ = false;
    online_ = true;
    emit onlineChanged(true);
    if (ctx_.startCheck) ctx_.startCheck();
    return true;
}

std::string CLpdListenSocket::ListeningText() const {
    int fd = socket_.Descriptor();
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return {};
    std::string port = std::to_string(socket_.LocalPort());
    if (a.ss_family != AF_INET6) return AddressText(reinterpret_cast<sockaddr*>(&a)) + ":" + port;
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&a);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    std::string out = "[" + std::string(text) + "]:" + port;
    int v6only = 1;
    socklen_t size = sizeof v6only;
    if (IN6_IS_ADDR_UNSPECIFIED(&a6->sin6_addr) &&
        ::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) == 0)
        out += v6only ? " (IPv6 only)" : " (IPv4 and IPv6)";
    return out;
}

void CLpdListenSocket::OnAccept(int fd, const sockaddr* peer) {
    if (!allowed_.Allows(peer)) {
        // Closed before a byte is read: the host learns nothing but the close.
        ::close(fd);
        ++refused_;
        Notice("Refused a connection from " + AddressText(peer) + ": not in allow_hosts");
        return;
    }
    std::string key, text;
    if (HostShares::KeyOf(peer, key, text) && !AdmitFromHost(fd, peer, key)) return;
    // Well below the limit again: reaching it is worth a line once more.
    if (budgetLogged_ && connections_ < budget_ - std::max(1, budget_ / 10)) budgetLogged_ = false;
    auto* connection = new brsocket(ctx_);
    auto socket = std::make_unique<AsyncSocket>(fd, connection, socket_.Poller());
    Transport* transport = socket.get();
    connection->SetTransport(transport, std::move(socket));
    connection->SetPeer(key, AddressText(peer));
    ++connections_;
    live_.insert(connection);
    liveHigh_ = std::max(liveHigh_, live_.size());
    connect(connection, &brsocket::closed, this, [this] { --connections_; });
    connect(connection, &QObject::destroyed, this, [this](QObject* gone) { ConnectionGone(gone); });
    // A client sends its first line as soon as it is connected, so it is usually here
    // already: read it now rather than after another pass of the event loop. (A socket
    // the epoll set did not take ends here, instead of waiting for news that never come.)
    connection->OnReadable();
}

void CLpdListenSocket::ConnectionGone(QObject* gone) {
    live_.erase(gone);
    if (liveHigh_ < HEAP_TRIM_MIN_CONNECTIONS || live_.size() > liveHigh_ / 4 || trimPosted_)
        return;
    // After the other objects of this wave have gone too (their deletions are queued
    // around this one), once.
    trimPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            trimPosted_ = false;
            liveHigh_ = live_.size();
            ReturnFreeHeap();
        },
        Qt::QueuedConnection);
}

void CLpdListenSocket::Notice(const std::string& text) {
    ctx_.log.LogMessage(text.c_str());
    ctx_.events.ConnectionRefused(text);
}

} // namespace lpd
