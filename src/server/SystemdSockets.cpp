// Socket activation: the LISTEN_PID / LISTEN_FDS convention of systemd.
#include "server/SystemdSockets.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lpd {

namespace {
// The first descriptor the service manager passes (SD_LISTEN_FDS_START).
constexpr int FIRST_PASSED_FD = 3;
// More than any socket unit of ours passes; a larger count is not believed.
constexpr long MAX_PASSED_FDS = 64;

// Takes the whole text or nothing: "3x", a negative or an overflowing number returns false and
// leaves `out` as it was.
bool ReadNumber(const char* text, long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise be taken for one.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return false;
    out = v;
    return true;
}

int SocketOption(int fd, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    // -1 on failure equals none of the values compared below, so a descriptor that is no socket
    // counts as unusable.
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &size) == 0 ? value : -1;
}
} // namespace

int TakeServiceManagerSocket(std::vector<std::string>& notes) {
    long pid = 0, count = 0;
    // LISTEN_PID must name this very process: variables inherited from a parent carry another pid
    // and are ignored.
    bool forUs = ReadNumber(std::getenv("LISTEN_PID"), pid) && pid == long(::getpid()) &&
                 ReadNumber(std::getenv("LISTEN_FDS"), count);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // The variables are gone by now in either case, so children do not inherit them and a second
    // call returns -1.
    if (!forUs || count == 0) return -1;
    if (count > MAX_PASSED_FDS) {
        notes.push_back("LISTEN_FDS=" + std::to_string(count) +
                        " passes more sockets than a socket unit would: none is used.");
        return -1;
    }
    int taken = -1;
    // A count of 2 covers descriptors 3 and 4.
    for (int fd = FIRST_PASSED_FD; fd < FIRST_PASSED_FD + int(count); ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) continue; // not open after all
        int domain = SocketOption(fd, SO_DOMAIN);
        bool usable = SocketOption(fd, SO_TYPE) == SOCK_STREAM &&
                      SocketOption(fd, SO_ACCEPTCONN) == 1 &&
                      (domain == AF_INET || domain == AF_INET6);
        // The first usable socket is kept open and becomes the caller's; the rest fall through to
        // a note and are closed.
        if (usable && taken < 0) {
            taken = fd;
            continue;
        }
        notes.push_back("The service manager passed descriptor " + std::to_string(fd) + ", " +
                        (usable ? "a second listening socket" : "no listening TCP socket") +
                        ": it is closed. vlpd.socket passes one, with ListenStream= and "
                        "Accept=no.");
        ::close(fd);
    }
    return taken;
}

} // namespace lpd
