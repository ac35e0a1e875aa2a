// Socket stand-ins on POSIX non-blocking sockets: an accepted connection (AsyncSocket)
// and the listening socket (ListenSocket). Both are told of readiness by one epoll set
// (SocketPoller) that the listening socket makes and its connections share, so the
// event loop watches one descriptor however many connections are open. The loop knows
// descriptors and callbacks only; nothing here knows LPD.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "os/SocketPoller.h"
#include "os/Transport.h"

class QTimer;
struct sockaddr;
struct sockaddr_storage;

namespace lpd {

class AsyncSocket final : public QObject, public Transport, private PollHandler {
    Q_OBJECT
  public:
    // Takes ownership of a connected, non-blocking descriptor, watched in the poller's
    // set (a set of its own when none is given). If the set does not take it, the
    // socket is closed at once and reads fail with EBADF.
    AsyncSocket(int fd, TransportEvents* events, std::shared_ptr<SocketPoller> poller = {},
                QObject* parent = nullptr);
    ~AsyncSocket() override;

    long Receive(char* buffer, std::size_t capacity, int& error) override;
    long Send(const char* bytes, std::size_t count, int& error) override;
    void ArmWrite() override;
    void Shutdown() override;
    void Close() override;
    bool PeerIsLocal() const override;
    int Descriptor() const { return fd_; }

  private:
    void OnPollEvents(bool readable, bool writable) override;

    int fd_;
    TransportEvents* events_;
    std::shared_ptr<SocketPoller> poller_;
    bool writeArmed_ = false;
};

// The listening socket. At the open-file limit it stops accepting for a moment instead
// of spinning on a readable socket it cannot accept from: it keeps a small reserve of
// descriptors (open on /dev/null) and gives them up when accept fails with EMFILE or
// ENFILE, so the connections already open can still open their spool and status
// files; it tries again every ACCEPT_RETRY_MS and accepts once it holds its reserve
// again. Waiting clients stay in the kernel's backlog meanwhile.
class ListenSocket final : public QObject, private PollHandler {
    Q_OBJECT
  public:
    // Pause between attempts to accept while descriptors are short.
    static constexpr int ACCEPT_RETRY_MS = 250;
    // Descriptors held back for the open connections' files (fewer when the open-file
    // limit is very low as listening begins: an eighth of it, at least one).
    static constexpr int DESCRIPTOR_RESERVE = 16;

    explicit ListenSocket(QObject* parent = nullptr);
    ~ListenSocket() override;

    // Binds the port on every local address (dual-stack, IPv4 only where the machine has
    // no IPv6) and listens. Returns 0 or the errno value of the step that failed.
    int Listen(int port, int backlog);
    // Binds one address (sockaddr_in or sockaddr_in6 with its port; the IPv6 any
    // address :: is dual-stack, 0.0.0.0 IPv4 only) and listens. 0 or an errno value.
    int Listen(const ::sockaddr_storage& address, int backlog);
    // Takes a socket that is bound and listening already (one the service manager
    // passed): made non-blocking and close-on-exec, its backlog left as it was set. 0 or
    // an errno value; on failure the descriptor is closed.
    int Adopt(int fd);
    // The port actually bound (useful when 0 was asked for).
    int LocalPort() const;
    // The listening descriptor; -1 when not listening.
    int Descriptor() const { return fd_; }
    void Close();
    // The epoll set this socket is watched in; accepted connections join it.
    const std::shared_ptr<SocketPoller>& Poller() const { return poller_; }

    // Called with each accepted connection's descriptor (non-blocking, close-on-exec)
    // and the peer's address.
    std::function<void(int fd, const ::sockaddr* peer)> onAccept;
    // Called once when accepting stops for want of descriptors (EMFILE/ENFILE), or
    // because the owner is full and can make no room (with EMFILE); not again until
    // every waiting connection has been accepted after the shortage.
    std::function<void(int error)> onShortOfDescriptors;
    // The owner's own limit: while `isFull` says so, a connection that waits is accepted
    // only after `makeRoom` has made room for it (closing a connection of the owner's);
    // when it cannot, accepting pauses for ACCEPT_RETRY_MS and the client waits in the
    // backlog. Room is made only for a connection that is really waiting.
    std::function<bool()> isFull;
    std::function<bool()> makeRoom;

  private:
    void OnPollEvents(bool readable, bool writable) override;
    int Finish(int fd, int backlog);
    void AcceptPending();
    void EnterShortage(int error);
    // Stops accepting for ACCEPT_RETRY_MS without giving up the reserve.
    void PauseForRoom();
    // A connection waits in the backlog.
    bool Pending() const;
    void RetryAccept();
    bool TakeReserve();
    void ReleaseReserve();

    int fd_ = -1;
    std::shared_ptr<SocketPoller> poller_;
    QTimer* retry_ = nullptr;
    std::vector<int> reserve_;
    std::size_t reserveSize_ = 0;
    bool short_ = false;
};

// True when the address is loopback or one of this machine's interface addresses.
bool IsLocalAddress(const ::sockaddr* address);

} // namespace lpd
