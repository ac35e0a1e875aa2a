// The LPD listening socket: one per program run, opened once the queues are known; each
// accepted connection gets a brsocket that then runs on its own.
#pragma once

#include <QObject>
#include <functional>

#include "net/LpdContext.h"
#include "platform/AsyncSocket.h"
#include "platform/MessageSink.h"

namespace lpd {

// Connections waiting to be accepted. Far deeper than the classic 5: a burst of clients
// is accepted at once instead of waiting for SYN retries; what is accepted is the same.
constexpr int LISTEN_BACKLOG = 128;

class CLpdListenSocket final : public QObject {
    Q_OBJECT
public:
    CLpdListenSocket(LpdContext& context, MessageSink& messages, QObject* parent = nullptr);
    ~CLpdListenSocket() override;

    // Binds and listens on the port; on failure tells the operator (port busy, no
    // privilege for the port, or no socket interface) and stays offline.
    bool StartListening(int port);
    bool IsOnline() const { return online_; }
    int LocalPort() const { return socket_.LocalPort(); }
    int ConnectionCount() const { return connections_; }

signals:
    void onlineChanged(bool online);

private:
    void OnAccept(int fd);

    LpdContext& ctx_;
    MessageSink& messages_;
    ListenSocket socket_;
    bool online_ = false;
    int connections_ = 0;
};

} // namespace lpd
