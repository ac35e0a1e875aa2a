// sd_notify over a datagram socket: the path of NOTIFY_SOCKET, or an abstract name when
// it starts with "@".
#include "server/SystemdNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lpd {

// Sends one state text to the service manager as a single datagram, opening and closing a socket
// for each call, so no state is kept between calls. ReloadingState only builds a text, which the
// caller then passes to NotifyServiceManager.
bool NotifyServiceManager(const std::string& state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@')) return false;
    std::size_t length = std::strlen(name);
    sockaddr_un address{};
    if (length >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The size counts the name's own bytes without a terminator, because in an abstract name every
    // counted byte is significant: "@abc" gives a zero byte and "abc", 4 bytes after the offset.
    socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + length);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
    return sent == ssize_t(state.size());
}

std::string ReloadingState() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678900 ns give 12345678; the division drops the rest.
    unsigned long long usec =
        (unsigned long long)now.tv_sec * 1000000ull + (unsigned long long)now.tv_nsec / 1000ull;
    return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
}

} // namespace lpd
