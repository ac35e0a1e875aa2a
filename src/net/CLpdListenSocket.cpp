// The listening socket and the creation of connections.
#include "net/CLpdListenSocket.h"

#include <cerrno>

#include "net/brsocket.h"
#include "spool/Strings.h"

namespace lpd {

CLpdListenSocket::CLpdListenSocket(LpdContext& context, MessageSink& messages, QObject* parent)
    : QObject(parent), ctx_(context), messages_(messages) {
    socket_.onAccept = [this](int fd) { OnAccept(fd); };
}

CLpdListenSocket::~CLpdListenSocket() = default;

bool CLpdListenSocket::StartListening(int port) {
    int error = socket_.Listen(port, LISTEN_BACKLOG);
    if (error != 0) {
        int id = error == EADDRINUSE                     ? IDS_PORT_BUSY
                 : (error == EACCES || error == EPERM) ? IDS_PORT_PRIVILEGED
                                                       : IDS_NO_SOCKETS;
        messages_.Show(id, StringText(id), MessageButtons::Ok);
        return false;
    }
    online_ = true;
    emit onlineChanged(true);
    if (ctx_.startCheck) ctx_.startCheck();
    return true;
}

void CLpdListenSocket::OnAccept(int fd) {
    auto* connection = new brsocket(ctx_, this);
    auto socket = std::make_unique<AsyncSocket>(fd, connection);
    Transport* transport = socket.get();
    connection->SetTransport(transport, std::move(socket));
    ++connections_;
    connect(connection, &brsocket::closed, this, [this] { --connections_; });
}

} // namespace lpd
