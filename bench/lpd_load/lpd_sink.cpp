// lpd_sink: the smallest LPD receiver that acknowledges correctly, to measure the
// ceiling of lpd_load. One thread, epoll, non-blocking sockets; file bodies are
// counted and discarded. It acks command 2 and every subcommand 2/3 and body with 0,
// answers 3/4 with one line and closes, and refuses anything else with 1.
// With --jobs-max N it refuses the control file of every job after the first N with 1,
// as a server with a full job table does. --port 0 takes a free port (printed).
//   lpd_sink --port P [--bind 127.0.0.1] [--max-seconds S] [--jobs-max N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace lpd::bench {
namespace {

constexpr std::size_t READ_BUFFER = 1 << 20; // one read of file bytes
constexpr std::size_t MAX_LINE = 4096;       // a longer command line is refused
constexpr int BACKLOG = 1024;

enum class SinkState { AwaitCommand, AwaitSubcommand, Body, Closing };

struct SinkConnection {
    int fd = -1;
    SinkState state = SinkState::AwaitCommand;
    std::string line;       // partial command line
    long long bodyLeft = 0; // body bytes still to come, the zero byte included
    std::string out;        // bytes waiting to be sent
    bool closeAfterSend = false;
};

class Sink {
  public:
    Sink(int listenFd, long jobsMax)
        : listener(listenFd), jobsMax(jobsMax), buf(new char[READ_BUFFER]) {
        ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener;
        epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    }

    void Run(double maxSeconds) {
        auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(maxSeconds));
        epoll_event evs[256];
        while (std::chrono::steady_clock::now() < end) {
            int n = epoll_wait(ep, evs, 256, 500);
            for (int i = 0; i < n; ++i) {
                int fd = evs[i].data.fd;
                if (fd == listener) {
                    AcceptAll();
                    continue;
                }
                auto it = conns.find(fd);
                if (it == conns.end()) continue;
                SinkConnection& c = *it->second;
                if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) OnReadable(c);
                if (c.state != SinkState::Closing && (evs[i].events & EPOLLOUT)) Flush(c);
                if (c.state == SinkState::Closing) Drop(fd);
            }
        }
    }

  private:
    void AcceptAll() {
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<SinkConnection>();
            c->fd = fd;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
            conns[fd] = std::move(c);
        }
    }

    void Drop(int fd) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        conns.erase(fd);
    }

    void OnReadable(SinkConnection& c) {
        ssize_t n = recv(c.fd, buf.get(), READ_BUFFER, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            c.state = SinkState::Closing;
            return;
        }
        if (n < 0) return;
        const char* p = buf.get();
        const char* end = p + n;
        while (p < end && c.state != SinkState::Closing) {
            if (c.state == SinkState::Body) {
                long long take = std::min<long long>(c.bodyLeft, end - p);
                p += take;
                c.bodyLeft -= take;
                if (c.bodyLeft == 0) {
                    c.state = SinkState::AwaitSubcommand;
                    Reply(c, std::string(1, '\0'), false);
                }
                continue;
            }
            const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
            if (!nl) {
                c.line.append(p, end);
                p = end;
                if (c.line.size() > MAX_LINE) Reply(c, "\x01", true);
                break;
            }
            c.line.append(p, nl);
            p = nl + 1;
            std::string line;
            line.swap(c.line);
            HandleLine(c, line);
        }
        if (c.closeAfterSend && c.out.empty()) c.state = SinkState::Closing;
    }

    void HandleLine(SinkConnection& c, const std::string& line) {
        if (line.empty()) return;
        char code = line[0];
        if (c.state == SinkState::AwaitCommand) {
            if (code == 2) {
                c.state = SinkState::AwaitSubcommand;
                Reply(c, std::string(1, '\0'), false);
            } else if (code == 3 || code == 4) {
                std::string q =
                    line.substr(1, line.find(' ') == std::string::npos ? std::string::npos
                                                                       : line.find(' ') - 1);
                Reply(c, "lpd_sink: queue " + q + ": no entries\n", true);
            } else
                Reply(c, "\x01", true);
            return;
        }
        if (code == 1) { // abort job
            Reply(c, std::string(1, '\0'), false);
            c.state = SinkState::AwaitCommand;
            return;
        }
        long long count = -1;
        char name[256];
        bool wellFormed = (code == 2 || code == 3) &&
                          sscanf(line.c_str() + 1, "%lld %255s", &count, name) == 2 && count > 0;
        if (wellFormed && code == 2 && jobsMax >= 0 && controlFiles++ >= jobsMax) {
            Reply(c, "\x01", true); // "job table full"
            return;
        }
        if (wellFormed) {
            c.bodyLeft = count + 1;
            c.state = SinkState::Body;
            Reply(c, std::string(1, '\0'), false);
        } else {
            Reply(c, "\x01", true);
        }
    }

    void Reply(SinkConnection& c, const std::string& bytes, bool thenClose) {
        c.out += bytes;
        c.closeAfterSend = c.closeAfterSend || thenClose;
        Flush(c);
    }

    void Flush(SinkConnection& c) {
        while (!c.out.empty()) {
            ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) break;
                c.state = SinkState::Closing;
                return;
            }
            c.out.erase(0, n);
        }
        epoll_event ev{};
        ev.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
        ev.data.fd = c.fd;
        epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        if (c.out.empty() && c.closeAfterSend) c.state = SinkState::Closing;
    }

    int listener;
    long jobsMax; // control files accepted before every further one is refused; -1: no limit
    long controlFiles = 0; // control files announced so far
    int ep;
    std::unique_ptr<char[]> buf;
    std::unordered_map<int, std::unique_ptr<SinkConnection>> conns;
};

int Main(int argc, char** argv) {
    int port = 0;
    std::string bindAddr = "127.0.0.1";
    double maxSeconds = 1800;
    long jobsMax = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 < argc && a == "--port")
            port = atoi(argv[++i]);
        else if (i + 1 < argc && a == "--bind")
            bindAddr = argv[++i];
        else if (i + 1 < argc && a == "--max-seconds")
            maxSeconds = atof(argv[++i]);
        else if (i + 1 < argc && a == "--jobs-max")
            jobsMax = atol(argv[++i]);
        else {
            fprintf(stderr,
                    "usage: lpd_sink --port P [--bind ADDR] [--max-seconds S] [--jobs-max N]\n");
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        fprintf(stderr, "lpd_sink: --port takes 0 (any free port) to 65535\n");
        return 2;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, bindAddr.c_str(), &a.sin_addr) != 1) {
        fprintf(stderr, "lpd_sink: --bind takes an IPv4 address\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(fd, BACKLOG) < 0) {
        fprintf(stderr, "lpd_sink: cannot listen on %s:%d: %s\n", bindAddr.c_str(), port,
                strerror(errno));
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    printf("lpd_sink listening on %s:%d pid %d\n", bindAddr.c_str(), ntohs(a.sin_port), getpid());
    fflush(stdout);
    Sink(fd, jobsMax).Run(maxSeconds);
    return 0;
}

} // namespace
} // namespace lpd::bench

int main(int argc, char** argv) {
    return lpd::bench::Main(argc, argv);
}
