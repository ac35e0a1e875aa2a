// A non-blocking stream connection as the LPD connection logic sees it: read what has
// arrived, send what the socket takes, ask to be told when sending is possible again.
#pragma once

#include <cstddef>

namespace lpd {

// Notifications from a transport, delivered on the one thread that owns the job table.
class TransportEvents {
  public:
    virtual ~TransportEvents() = default;
    virtual void OnReadable() = 0;
    virtual void OnWritable() = 0;
};

class Transport {
  public:
    virtual ~Transport() = default;
    // > 0: bytes read; 0: the peer has closed; -1: failed, with the errno value in `error`
    // (EAGAIN/EWOULDBLOCK when nothing is there).
    virtual long Receive(char* buffer, std::size_t capacity, int& error) = 0;
    // >= 0: bytes taken; -1: failed, with the errno value in `error` (EAGAIN: would block).
    virtual long Send(const char* bytes, std::size_t count, int& error) = 0;
    // One OnWritable notification as soon as the socket can take data.
    virtual void ArmWrite() = 0;
    virtual void Shutdown() = 0;
    // Stops all notifications and releases the socket.
    virtual void Close() = 0;
    // The peer is this machine: a loopback address or one of this machine's addresses.
    virtual bool PeerIsLocal() const = 0;
};

} // namespace lpd
