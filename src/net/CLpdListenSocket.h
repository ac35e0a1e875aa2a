// The LPD listening socket: one per program run, opened once the queues are known; each
// accepted connection from an allowed host gets a brsocket that then runs on its own.
#pragma once

#include <QObject>
#include <climits>
#include <functional>
#include <string>
#include <unordered_set>

#include "net/HostAllowList.h"
#include "net/LpdContext.h"
#include "os/AsyncSocket.h"
#include "os/MessageSink.h"

namespace lpd {

// Connections waiting to be accepted. Far deeper than the classic 5: a burst of clients
// is accepted at once instead of waiting for SYN retries; what is accepted is the same.
constexpr int LISTEN_BACKLOG = 128;

// Connection objects alive at once that make it worth giving their memory back once
// three quarters of them are gone (smaller waves are reused by the next connections).
constexpr std::size_t HEAP_TRIM_MIN_CONNECTIONS = 256;

class CLpdListenSocket final : public QObject {
    Q_OBJECT
  public:
    CLpdListenSocket(LpdContext& context, MessageSink& messages, QObject* parent = nullptr);
    ~CLpdListenSocket() override;

    // Binds and listens on the port, on listenAddress (an IPv4 or IPv6 literal; empty:
    // every address, dual-stack), taking connections only from the hosts of allowHosts
    // (addresses and CIDR networks; empty: every host). On failure tells the operator
    // (an address or allow list entry that is not valid, port busy, no privilege for
    // the port, or no socket interface) and stays offline: a list that cannot be read
    // never lets everyone in.
    bool StartListening(int port, const std::string& listenAddress = {},
                        const std::string& allowHosts = {});
    // A socket the service manager passed, bound and listening already (socket
    // activation): StartListening takes it in place of binding one, and keeps it across
    // later calls; the port and address are then the socket unit's, the allow list still
    // applies. Owned from here on; set before StartListening.
    void SetInheritedSocket(int fd) { inherited_ = fd; }
    bool IsInherited() const { return inherited_ >= 0; }
    // Where the socket listens: "[::]:515 (IPv4 and IPv6)", "127.0.0.1:5515"; empty
    // when it does not.
    std::string ListeningText() const;
    bool IsOnline() const { return online_; }
    int LocalPort() const { return socket_.LocalPort(); }
    int ConnectionCount() const { return connections_; }
    // Connections the open-file limit leaves room for (set as listening begins): beyond
    // them the connection idle longest is closed to admit a new one.
    int ConnectionBudget() const { return budget_; }
    // Connections closed at once because their host is not in the allow list.
    int RefusedCount() const { return refused_; }

  signals:
    // Emitted each time listening begins, on a new socket or (a reload) the same one, and
    // when a failed attempt has closed the socket that listened.
    void onlineChanged(bool online);

  private:
    void OnAccept(int fd, const ::sockaddr* peer);
    void Notice(const std::string& text);
    // Fixes budget_ from the open-file limit and the descriptors in use beside the
    // connections.
    void SetConnectionBudget();
    // Closes the connection idle longest (for at least EVICT_MIN_IDLE_MS) to admit a
    // new one at the budget; false when every connection is busy.
    bool MakeRoom();
    // At the per-address cap: closes that address's connection idle longest, or refuses
    // the new one (false; it is closed already).
    bool AdmitFromHost(int fd, const ::sockaddr* peer, const std::string& key);
    bool TakeInherited(int port, const std::string& listenAddress);
    bool Listened();
    // After a failed attempt: false, and offline if the socket is closed.
    bool NotListening();

    LpdContext& ctx_;
    MessageSink& messages_;
    ListenSocket socket_;
    HostAllowList allowed_;
    int inherited_ = -1;
    bool online_ = false;
    int connections_ = 0;
    int refused_ = 0;
    int budget_ = INT_MAX;
    bool budgetLogged_ = false; // the line about closing idle connections at the limit
    // Every connection object not yet destroyed, the closed ones waiting for their
    // deferred deletion included. They are not QObject children: a child leaving its
    // parent is looked for in the parent's list, a walk through every open connection.
    std::unordered_set<QObject*> live_;
    // The most connection objects alive at once since the heap was last given back: when
    // a large number of them has gone again, their memory is returned to the system.
    std::size_t liveHigh_ = 0;
    bool trimPosted_ = false;
    void ConnectionGone(QObject* gone);
};

} // namespace lpd
