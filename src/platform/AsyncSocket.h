// Socket stand-ins on POSIX non-blocking sockets with QSocketNotifier: an accepted
// connection (AsyncSocket) and the listening socket (ListenSocket). The event loop knows
// descriptors and callbacks only; nothing here knows LPD.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/Transport.h"

class QSocketNotifier;
struct sockaddr;

namespace lpd {

class AsyncSocket final : public QObject, public Transport {
    Q_OBJECT
public:
    // Takes ownership of a connected, non-blocking descriptor.
    AsyncSocket(int fd, TransportEvents* events, QObject* parent = nullptr);
    ~AsyncSocket() override;

    long Receive(char* buffer, std::size_t capacity, int& error) override;
    long Send(const char* bytes, std::size_t count, int& error) override;
    void ArmWrite() override;
    void Shutdown() override;
    void Close() override;
    bool PeerIsLocal() const override;
    int Descriptor() const { return fd_; }

private:
    int fd_;
    TransportEvents* events_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
};

class ListenSocket final : public QObject {
    Q_OBJECT
public:
    explicit ListenSocket(QObject* parent = nullptr);
    ~ListenSocket() override;

    // Binds the port on every local address (dual-stack, IPv4 only where the machine has
    // no IPv6) and listens. Returns 0 or the errno value of the step that failed.
    int Listen(int port, int backlog);
    // The port actually bound (useful when 0 was asked for).
    int LocalPort() const;
    void Close();

    // Called with each accepted connection's descriptor (non-blocking, close-on-exec).
    std::function<void(int fd)> onAccept;

private:
    void AcceptPending();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

// True when the address is loopback or one of this machine's interface addresses.
bool IsLocalAddress(const ::sockaddr* address);

} // namespace lpd
