// lpd_load: load generator for LPD servers (RFC 1179, client side), checking every
// acknowledgement byte.
//
// A job, as BSD lpr sends it, on a fresh connection:
//   "\x02QUEUE\n"              -> 0   (recvjob)
//   "\x02<len> cfA<nnn><host>\n" -> 0 (cf-subcmd)
//   control file + "\0"        -> 0   (cf-data)
//   "\x03<len> dfA<nnn><host>\n" -> 0 (df-subcmd)
//   data + "\0"                -> 0   (df-data)
//   close
// Control file lines, in lpr's order: H P J l N U.
//
// Modes: small (sequential jobs), big (one large job), concurrent (C clients at
// once), overflow (a job beyond a full job table must be refused), query (short
// queue-state requests), idle (a job while K idle connections are held open),
// stream (sequential jobs that the server prints, timed until the last one is
// printed: --wait-files or --wait-bytes).
// Plain blocking sockets with per-operation time-outs; one thread per client in
// concurrent mode. Exit status: 0 all good, 1 a failure, 2 usage, 3 watchdog.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace lpd::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t DATA_CHUNK = 1 << 20; // one write of a big data file
constexpr std::size_t REPLY_KEEP = 8192;    // bytes of a query reply kept for --show-reply
constexpr int JOB_NUMBERS = 1000;           // job numbers are three digits

struct Options {
    std::string host = "127.0.0.1";
    int port = 515;
    std::string queue;
    std::string mode;
    int jobs = -1;         // jobs (small, concurrent) or queries; -1: mode default
    long long size = 1024; // data file bytes
    int clients = 10;      // concurrent mode
    double timeout = 300;  // whole run
    double opTimeout = 30; // one socket operation
    std::string user = "lpdload";
    std::string hostTag; // host part of the file names; random when empty
    int firstJobno = 0;
    int hold = 50;         // overflow: jobs sent before the one that must be refused
    bool holdOpen = false; // overflow: hold the jobs as open, unfinished transfers
    int idle = 200;        // idle mode: idle connections
    // stream mode: how the end of printing shows, and what a refusal does
    std::string waitFiles;    // folder that gets one file per printed job
    std::string waitBytes;    // file that printing appends every job's data to
    long long waitCount = -1; // files (default --jobs) or bytes (default --jobs * --size)
    double waitTimeout = 120; // seconds to wait for printing after the last ack
    double retryRefused = -1; // resend a refused job after this many seconds (as lpr); -1: never
    bool remove = false;      // idle mode: remove each job after it (untimed), as its owner
    std::string spool;        // overflow: queue directory to check for leftovers
    bool json = false;
    bool showReply = false;
    bool allowNonLoopback = false;
};

struct Failure {
    std::string step;
    std::string detail;
};

// --------------------------------------------------------------- helpers

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, n);
    std::string s(n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(s.data(), s.size(), fmt, ap);
    va_end(ap);
    s.resize(n);
    return s;
}

std::string ErrnoText(int e) {
    return Printf("%s (errno %d)", strerror(e), e);
}

std::string JsonEscape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += Printf("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A flat JSON object built in insertion order.
class JsonObject {
  public:
    void Num(const std::string& k, double v) {
        if (std::isfinite(v))
            Raw(k, Printf("%.6g", v));
        else
            Raw(k, "null");
    }
    void Int(const std::string& k, long long v) { Raw(k, Printf("%lld", v)); }
    void Str(const std::string& k, std::string_view v) { Raw(k, "\"" + JsonEscape(v) + "\""); }
    void Bool(const std::string& k, bool v) { Raw(k, v ? "true" : "false"); }
    void Raw(const std::string& k, const std::string& v) {
        if (!body.empty()) body += ", ";
        body += "\"" + JsonEscape(k) + "\": " + v;
    }
    std::string Text() const { return "{" + body + "}"; }

  private:
    std::string body;
};

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return NAN;
    long k = static_cast<long>(std::ceil(p / 100.0 * sorted.size())) - 1;
    k = std::clamp<long>(k, 0, static_cast<long>(sorted.size()) - 1);
    return sorted[k];
}

// Printable 80-column text, so that a server which formats it prints sensible pages.
const std::string& TextBlock() {
    static const std::string block = [] {
        std::string line =
            "LPDLOAD 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ .,;:";
        line.resize(79, '#');
        line += '\n';
        std::string b;
        b.reserve(DATA_CHUNK + line.size());
        while (b.size() < DATA_CHUNK)
            b += line;
        b.resize(DATA_CHUNK);
        return b;
    }();
    return block;
}

std::string RandomTag() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string tag = "lb";
    for (int i = 0; i < 3; ++i)
        tag += alphabet[rd() % (sizeof alphabet - 1)];
    return tag;
}

struct JobNames {
    std::string host;
    std::string number; // three digits
    std::string cfName;
    std::string dfName;
};

JobNames NamesFor(const std::string& host, int jobno) {
    JobNames n;
    n.host = host;
    n.number = Printf("%03d", ((jobno % JOB_NUMBERS) + JOB_NUMBERS) % JOB_NUMBERS);
    n.cfName = "cfA" + n.number + host;
    n.dfName = "dfA" + n.number + host;
    return n;
}

std::string ControlFileText(const Options& o, const JobNames& n) {
    std::string job = "lpdload-" + n.host + "-" + n.number;
    return "H" + n.host + "\nP" + o.user + "\nJ" + job + "\nl" + n.dfName + "\nN" + job + "\nU" +
           n.dfName + "\n";
}

// ------------------------------------------------------------ transport

class Deadline {
  public:
    explicit Deadline(double seconds)
        : end(Clock::now() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {
    }
    double Remaining() const { return Seconds(end - Clock::now()); }

  private:
    Clock::time_point end;
};

struct Target {
    sockaddr_storage addr{};
    socklen_t addrLen = 0;
    int family = AF_INET;
};

// One client connection with blocking I/O bounded by a per-operation time-out.
class Connection {
  public:
    Connection(const Options& o, const Deadline& dl) : opts(o), deadline(dl) {}
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::optional<Failure> Connect(const Target& t) {
        fd = socket(t.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Failure{"connect", "socket: " + ErrnoText(errno)};
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (auto f = ArmTimeout("connect")) return f;
        while (connect(fd, reinterpret_cast<const sockaddr*>(&t.addr), t.addrLen) < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            if (e == EINPROGRESS || e == EAGAIN) return Failure{"connect", "timeout"};
            return Failure{"connect", ErrnoText(e)};
        }
        return std::nullopt;
    }

    std::optional<Failure> Send(std::string_view bytes, const char* step) {
        if (auto f = ArmTimeout(step)) return f;
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return Failure{step, "timeout while sending"};
                return Failure{step, "send: " + ErrnoText(errno)};
            }
            done += static_cast<std::size_t>(n);
        }
        return std::nullopt;
    }

    // Reads one acknowledgement byte. Returns it, or a failure for a time-out or close.
    std::optional<Failure> ReadAck(const char* step, unsigned char& ack) {
        if (auto f = ArmTimeout(step)) return f;
        for (;;) {
            ssize_t n = recv(fd, &ack, 1, 0);
            if (n == 1) return std::nullopt;
            if (n == 0) return Failure{step, "connection closed instead of ack"};
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Failure{step, "timeout waiting for ack"};
            return Failure{step, "recv: " + ErrnoText(errno)};
        }
    }

    std::optional<Failure> ExpectAck(const char* step) {
        unsigned char ack = 0;
        if (auto f = ReadAck(step, ack)) return f;
        if (ack == 0) return std::nullopt;
        std::string extra = ReadSome(0.2, 200);
        return Failure{step, Printf("ack byte 0x%02x", ack) +
                                 (extra.empty() ? "" : " then \"" + JsonEscape(extra) + "\"")};
    }

    // Up to max bytes that arrive within the given seconds (for error texts).
    std::string ReadSome(double seconds, std::size_t max) {
        std::string got;
        auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
        char buf[256];
        while (got.size() < max) {
            int ms = static_cast<int>(Seconds(end - Clock::now()) * 1000);
            if (ms <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) break;
            ssize_t n = recv(fd, buf, std::min(sizeof buf, max - got.size()), MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buf, n);
        }
        return got;
    }

    enum class EndSeen { Closed, Data, Open };
    // After a failure byte the server must close: waits for EOF (or a reset).
    EndSeen WaitForClose(double seconds) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(seconds * 1000));
        if (r <= 0) return EndSeen::Open;
        char c;
        ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return EndSeen::Closed;
        return n > 0 ? EndSeen::Data : EndSeen::Open;
    }

    // Reads until the server closes; counts the bytes, keeps the first `keep`.
    std::optional<Failure> ReadToEnd(const char* step, std::size_t& total, std::string& kept,
                                     std::size_t keep) {
        if (auto f = ArmTimeout(step)) return f;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) return std::nullopt;
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return Failure{step, "timeout (server did not close)"};
                return Failure{step, "recv: " + ErrnoText(errno)};
            }
            total += static_cast<std::size_t>(n);
            if (kept.size() < keep) kept.append(buf, std::min<std::size_t>(n, keep - kept.size()));
        }
    }

    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int Fd() const { return fd; }

  private:
    // Bounds the next blocking call by --op-timeout, or by what is left of the run.
    // The socket options are only set when the bound changes: two system calls per
    // step would be a noticeable part of a small job's cost.
    std::optional<Failure> ArmTimeout(const char* step) {
        double rem = deadline.Remaining();
        if (rem <= 0) return Failure{step, "run deadline (--timeout) reached"};
        double t = std::max(0.001, std::min(opts.opTimeout, rem));
        if (t == armed) return std::nullopt;
        armed = t;
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(t);
        tv.tv_usec = static_cast<suseconds_t>((t - tv.tv_sec) * 1e6);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return std::nullopt;
    }

    const Options& opts;
    const Deadline& deadline;
    int fd = -1;
    double armed = -1; // the time-out the socket has now
};

// ------------------------------------------------------------- the job

// Sends the data file body (size bytes) and its zero byte from the text block.
std::optional<Failure> SendBody(Connection& c, long long size) {
    const std::string& block = TextBlock();
    if (size < static_cast<long long>(block.size())) {
        std::string body = block.substr(0, static_cast<std::size_t>(size));
        body += '\0';
        return c.Send(body, "df-data");
    }
    long long left = size;
    while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<long long>(left, block.size()));
        if (auto f = c.Send(std::string_view(block.data(), n), "df-data")) return f;
        left -= static_cast<long long>(n);
    }
    return c.Send(std::string_view("\0", 1), "df-data");
}

struct JobPlan {
    JobNames names;
    long long size;
};

// The steps of a job, each timed from the start of its send to its ack (connect: the
// connect call), so that a slow server step shows by name.
constexpr const char* STEP_NAMES[] = {"connect", "recvjob",   "cf-subcmd",
                                      "cf-data", "df-subcmd", "df-data"};
constexpr int STEPS = 6;
using StepTimes = std::array<double, STEPS>;

class StepClock {
  public:
    explicit StepClock(StepTimes* t) : times(t), last(Clock::now()) {}
    void Lap(int step) {
        auto now = Clock::now();
        if (times) (*times)[step] = Seconds(now - last);
        last = now;
    }

  private:
    StepTimes* times;
    Clock::time_point last;
};

// The steps of one job up to (not including) the data file body.
std::optional<Failure> SendJobHead(const Options& o, Connection& c, const JobPlan& job,
                                   StepClock* clock = nullptr) {
    auto lap = [&](int step) {
        if (clock) clock->Lap(step);
    };
    std::string cf = ControlFileText(o, job.names);
    if (auto f = c.Send("\x02" + o.queue + "\n", "recvjob")) return f;
    if (auto f = c.ExpectAck("recvjob")) return f;
    lap(1);
    if (auto f = c.Send(Printf("\x02%zu %s\n", cf.size(), job.names.cfName.c_str()), "cf-subcmd"))
        return f;
    if (auto f = c.ExpectAck("cf-subcmd")) return f;
    lap(2);
    cf += '\0';
    if (auto f = c.Send(cf, "cf-data")) return f;
    if (auto f = c.ExpectAck("cf-data")) return f;
    lap(3);
    if (auto f = c.Send(Printf("\x03%lld %s\n", job.size, job.names.dfName.c_str()), "df-subcmd"))
        return f;
    if (auto f = c.ExpectAck("df-subcmd")) return f;
    lap(4);
    return std::nullopt;
}

// One complete job on a fresh connection; latency from connect to the last ack.
std::optional<Failure> SendJob(const Options& o, const Target& t, const Deadline& dl,
                               const JobPlan& job, double& latency, StepTimes* steps = nullptr) {
    auto t0 = Clock::now();
    StepClock clock(steps);
    Connection c(o, dl);
    if (auto f = c.Connect(t)) return f;
    clock.Lap(0);
    if (auto f = SendJobHead(o, c, job, &clock)) return f;
    if (auto f = SendBody(c, job.size)) return f;
    if (auto f = c.ExpectAck("df-data")) return f;
    clock.Lap(5);
    latency = Seconds(Clock::now() - t0);
    return std::nullopt;
}

// ------------------------------------------------------------ statistics

class Stats {
  public:
    void Success(double latency, long long payload, const StepTimes* steps = nullptr) {
        std::lock_guard lock(mu);
        ++ok;
        lat.push_back(latency);
        bytes += payload;
        if (steps)
            for (int i = 0; i < STEPS; ++i)
                stepLat[i].push_back((*steps)[i]);
    }
    void Fail(const Failure& f) {
        std::lock_guard lock(mu);
        ++failed;
        ++failSteps[f.step];
        if (errors.size() < 10) errors.push_back(f.step + ": " + f.detail);
    }

    std::mutex mu;
    long ok = 0;
    long failed = 0;
    long long bytes = 0;
    std::vector<double> lat;
    std::array<std::vector<double>, STEPS> stepLat; // per step, of the successful jobs
    std::map<std::string, long> failSteps;
    std::vector<std::string> errors;
};

struct Report {
    JsonObject extra;               // mode-specific values
    std::vector<std::string> lines; // mode-specific human-readable lines
    long attempted = 0;
    long refusals = 0; // stream: jobs refused with a failure byte (then retried)
    double wall = 0;
    bool extraFailure = false; // a check beyond the acks failed
};

// ----------------------------------------------------------------- modes

void RunSequential(const Options& o, const Target& t, const Deadline& dl, Stats& st, int n,
                   const std::string& host, int firstJobno, long long size) {
    for (int i = 0; i < n; ++i) {
        JobPlan job{NamesFor(host, firstJobno + i), size};
        double lat = 0;
        StepTimes steps{};
        if (auto f = SendJob(o, t, dl, job, lat, &steps))
            st.Fail(*f);
        else
            st.Success(lat, size, &steps);
    }
}

void RunSmall(const Options& o, const Target& t, const Deadline& dl, Stats& st, Report& r,
              const std::string& tag) {
    r.attempted = o.jobs;
    auto t0 = Clock::now();
    RunSequential(o, t, dl, st, o.jobs, tag, o.firstJobno, o.size);
    r.wall = Seconds(Clock::now() - t0);
}

void RunConcurrent(const Options& o, const Target& t, const Deadline& dl, Stats& st, Report& r,
                   const std::string& tag) {
    int clients = std::min(o.clients, o.jobs);
    std::vector<int> counts(clients, o.jobs / clients);
    for (int i = 0; i < o.jobs % clients; ++i)
        ++counts[i];
    std::barrier start(clients + 1);
    std::vector<std::thread> threads;
    int first = o.firstJobno;
    for (int i = 0; i < clients; ++i) {
        // each client has its own host part and its own range of job numbers: some
        // servers key a job on its number and the connecting host only
        threads.emplace_back([&, i, first] {
            start.arrive_and_wait();
            RunSequential(o, t, dl, st, counts[i], tag + Printf("c%02d", i), first, o.size);
        });
        first += counts[i];
    }
    auto t0 = Clock::now();
    start.arrive_and_wait();
    for (auto& th : threads)
        th.join();
    r.wall = Seconds(Clock::now() - t0);
    r.attempted = o.jobs;
}

void RunBig(const Options& o, const Target& t, const Deadline& dl, Stats& st, Report& r,
            const std::string& tag) {
    r.attempted = 1;
    auto t0 = Clock::now();
    RunSequential(o, t, dl, st, 1, tag, o.firstJobno, o.size);
    r.wall = Seconds(Clock::now() - t0);
}

// Names of entries in dir that contain needle.
std::vector<std::string> EntriesContaining(const std::string& dir, const std::string& needle,
                                           bool& listed) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    listed = d != nullptr;
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.find(needle) != std::string::npos) found.push_back(name);
    }
    closedir(d);
    return found;
}

void RunOverflow(const Options& o, const Target& t, const Deadline& dl, Stats& st, Report& r,
                 const std::string& tag) {
    auto t0 = Clock::now();
    std::vector<std::unique_ptr<Connection>> held;
    // 1. the jobs that fill the table: finished, or held open half way through the data
    for (int i = 0; i < o.hold; ++i) {
        JobPlan job{NamesFor(tag, o.firstJobno + i), o.size};
        if (!o.holdOpen) {
            double lat = 0;
            if (auto f = SendJob(o, t, dl, job, lat))
                st.Fail(*f);
            else
                st.Success(lat, o.size);
            continue;
        }
        auto c = std::make_unique<Connection>(o, dl);
        std::optional<Failure> f = c->Connect(t);
        if (!f) f = SendJobHead(o, *c, job);
        if (!f && job.size > 1)
            f = c->Send(std::string_view(TextBlock().data(), job.size / 2), "df-data");
        if (f)
            st.Fail(*f);
        else
            held.push_back(std::move(c));
    }
    // 2. one more job, under a host part of its own: it must be refused with byte 1,
    //    the server must close, and nothing of it may be left in the spool
    std::string extraHost = tag + "x";
    JobPlan extra{NamesFor(extraHost, o.firstJobno + o.hold), o.size};
    Connection c(o, dl);
    std::string refusedAt, outcome;
    bool closed = false;
    std::optional<Failure> f = c.Connect(t);
    if (f) {
        outcome = "connect failed: " + f->detail;
    } else {
        // walk the job's steps; the first non-zero ack ends it
        std::string cf = ControlFileText(o, extra.names);
        struct Step {
            const char* name;
            std::string bytes;
        };
        std::vector<Step> steps = {
            {"recvjob", "\x02" + o.queue + "\n"},
            {"cf-subcmd", Printf("\x02%zu %s\n", cf.size(), extra.names.cfName.c_str())},
            {"cf-data", cf + std::string(1, '\0')},
            {"df-subcmd", Printf("\x03%lld %s\n", extra.size, extra.names.dfName.c_str())},
        };
        for (const Step& s : steps) {
            if ((f = c.Send(s.bytes, s.name))) break;
            unsigned char ack = 0;
            if ((f = c.ReadAck(s.name, ack))) break;
            if (ack != 0) {
                refusedAt = Printf("%s (ack 0x%02x)", s.name, ack);
                break;
            }
        }
        if (refusedAt.empty() && !f) {
            if (!(f = SendBody(c, extra.size))) {
                unsigned char ack = 0;
                if (!(f = c.ReadAck("df-data", ack)) && ack != 0)
                    refusedAt = Printf("df-data (ack 0x%02x)", ack);
            }
        }
        if (!refusedAt.empty()) {
            auto end = c.WaitForClose(std::min(o.opTimeout, 5.0));
            closed = end == Connection::EndSeen::Closed;
            outcome = closed ? "refused at " + refusedAt + ", connection closed by the server"
                             : "refused at " + refusedAt +
                                   (end == Connection::EndSeen::Data
                                        ? ", but the server sent more bytes"
                                        : ", but the server did not close within 5 s");
        } else if (f) {
            // a close or reset without any failure byte is not the protocol's answer
            outcome = "no failure byte: " + f->step + ": " + f->detail;
        } else {
            outcome = "accepted: every step acked 0";
        }
    }
    c.Close();
    bool refusedOk = !refusedAt.empty() && closed;
    // 3. leftovers of the refused job
    std::string leftText = "not checked (no --spool)";
    bool leftOk = true;
    long heldStored = -1;
    if (!o.spool.empty()) {
        // the refused job's name has to settle first: give the server a moment
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bool listed = false;
        auto left = EntriesContaining(o.spool, extraHost, listed);
        auto cfs = EntriesContaining(o.spool, "cfA", listed);
        heldStored = static_cast<long>(cfs.size());
        if (!listed) {
            leftOk = false;
            leftText = "cannot list " + o.spool;
        } else if (left.empty()) {
            leftText = "none";
        } else {
            leftOk = false;
            leftText.clear();
            for (auto& n : left)
                leftText += (leftText.empty() ? "" : " ") + n;
        }
    }
    // 4. finish the held jobs (the refused one must not have disturbed them)
    long finishedOk = 0;
    for (auto& h : held) {
        long long rest = o.size - o.size / 2;
        std::optional<Failure> hf;
        if (rest > 0) hf = h->Send(std::string_view(TextBlock().data(), rest), "df-data");
        if (!hf) hf = h->Send(std::string_view("\0", 1), "df-data");
        if (!hf) hf = h->ExpectAck("df-data");
        if (hf)
            st.Fail(*hf);
        else {
            ++finishedOk;
            st.Success(0, o.size);
        }
    }
    held.clear();
    r.wall = Seconds(Clock::now() - t0);
    r.attempted = o.hold;
    r.extraFailure = !refusedOk || !leftOk;
    r.extra.Str("extra_job", extra.names.cfName);
    r.extra.Str("extra_outcome", outcome);
    r.extra.Bool("extra_refused_and_closed", refusedOk);
    r.extra.Str("extra_leftovers", leftText);
    r.extra.Bool("hold_open", o.holdOpen);
    if (heldStored >= 0) r.extra.Int("spool_control_files", heldStored);
    r.lines.push_back(Printf("held jobs: %d (%s)", o.hold,
                             o.holdOpen ? "open, half of the data sent" : "stored"));
    r.lines.push_back(Printf("job after the %d held (%s): ", o.hold, extra.names.cfName.c_str()) +
                      outcome + (refusedOk ? "  [ok]" : "  [FAILED]"));
    r.lines.push_back("its files in the spool: " + leftText + (leftOk ? "" : "  [FAILED]"));
    if (heldStored >= 0) r.lines.push_back(Printf("control files in the spool: %ld", heldStored));
}

void RunQuery(const Options& o, const Target& t, const Deadline& dl, Stats& st, Report& r) {
    std::size_t minBytes = SIZE_MAX, maxBytes = 0;
    long minLines = -1, maxLines = -1;
    std::string sample;
    auto t0 = Clock::now();
    for (int i = 0; i < o.jobs; ++i) {
        auto q0 = Clock::now();
        Connection c(o, dl);
        std::size_t total = 0;
        std::string kept;
        std::optional<Failure> f = c.Connect(t);
        if (!f) f = c.Send("\x03" + o.queue + "\n", "query-send");
        if (!f) f = c.ReadToEnd("query-read", total, kept, REPLY_KEEP);
        if (f) {
            st.Fail(*f);
            continue;
        }
        st.Success(Seconds(Clock::now() - q0), 0);
        minBytes = std::min(minBytes, total);
        maxBytes = std::max(maxBytes, total);
        long lines = static_cast<long>(std::count(kept.begin(), kept.end(), '\n'));
        minLines = minLines < 0 ? lines : std::min(minLines, lines);
        maxLines = std::max(maxLines, lines);
        if (i == 0) sample = kept;
    }
    r.wall = Seconds(Clock::now() - t0);
    r.attempted = o.jobs;
    if (maxLines >= 0) {
        r.extra.Int("reply_bytes_min", static_cast<long long>(minBytes));
        r.extra.Int("reply_bytes_max", static_cast<long long>(maxBytes));
        r.extra.Int("reply_lines_min", minLines);
        r.extra.Int("reply_lines_max", maxLines);
        r.lines.push_back(Printf("reply bytes: min %zu max %zu   lines: min %ld max %ld", minBytes,
                                 maxBytes, minLines, maxLines));
    }
    if (o.showReply && !sample.empty()) r.lines.push_back("first reply:\n" + sample);
}

void RunIdle(const Options& o, const Target& t, const Deadline& dl, Stats& st, Report& r,
             const std::string& tag) {
    // 1. open the idle connections in batches, each connected without waiting for its
    //    sockets one by one: thousands at once would overrun the server's backlog and
    //    wait for SYN retries, which measures the backlog, not the server
    std::vector<int> idle;
    long connected = 0;
    constexpr int BATCH = 100;
    for (int first = 0; first < o.idle; first += BATCH) {
        std::vector<pollfd> p;
        for (int i = first; i < std::min(o.idle, first + BATCH); ++i) {
            int fd = socket(t.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) break;
            if (connect(fd, reinterpret_cast<const sockaddr*>(&t.addr), t.addrLen) < 0 &&
                errno != EINPROGRESS) {
                close(fd);
                continue;
            }
            idle.push_back(fd);
            p.push_back({fd, POLLOUT, 0});
        }
        auto end = Clock::now() + std::chrono::seconds(5);
        std::vector<bool> done(p.size(), false);
        std::size_t left = p.size();
        while (left > 0 && Clock::now() < end) {
            int ms = static_cast<int>(Seconds(end - Clock::now()) * 1000) + 1;
            if (poll(p.data(), p.size(), ms) <= 0) break;
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (!done[i] && p[i].revents) {
                    done[i] = true;
                    --left;
                    int err = 0;
                    socklen_t len = sizeof err;
                    getsockopt(p[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err == 0) ++connected;
                    p[i].events = 0;
                }
            }
        }
        if (static_cast<long>(idle.size()) < first + BATCH && first + BATCH < o.idle) break;
    }
    // give the server time to accept them all before the measured job
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + o.idle / 20));
    // 2. the measured job(s); with --remove each is removed by its owner after its last
    //    ack (not timed), so a server with a job table never fills it
    auto t0 = Clock::now();
    long removeFailures = 0;
    if (!o.remove) {
        RunSequential(o, t, dl, st, o.jobs, tag, o.firstJobno, o.size);
    } else {
        for (int i = 0; i < o.jobs; ++i) {
            JobPlan job{NamesFor(tag, o.firstJobno + i), o.size};
            double lat = 0;
            StepTimes steps{};
            if (auto f = SendJob(o, t, dl, job, lat, &steps))
                st.Fail(*f);
            else
                st.Success(lat, o.size, &steps);
            Connection c(o, dl);
            std::size_t total = 0;
            std::string kept;
            std::optional<Failure> f = c.Connect(t);
            if (!f)
                f = c.Send("\x05" + o.queue + " " + o.user + " " + job.names.number + "\n",
                           "remove");
            if (!f) f = c.ReadToEnd("remove", total, kept, 0);
            if (f) ++removeFailures;
        }
        r.extra.Int("remove_failures", removeFailures);
    }
    r.wall = Seconds(Clock::now() - t0);
    r.attempted = o.jobs;
    // 3. the idle connections must still be open (a server may not drop them meanwhile)
    long stillOpen = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 0) {
            ++stillOpen;
            continue;
        }
        char c;
        ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++stillOpen;
    }
    for (int fd : idle)
        close(fd);
    r.extra.Int("idle_requested", o.idle);
    r.extra.Int("idle_connected", connected);
    r.extra.Int("idle_still_open", stillOpen);
    r.lines.push_back(Printf("idle connections: %d requested, %ld connected, %ld still open "
                             "after the job",
                             o.idle, connected, stillOpen));
}

// Files in dir whose names do not start with '.' (documents still being written have
// hidden names); -1 when the folder cannot be read.
long VisibleFiles(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    long n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

void RunStream(const Options& o, const Target& t, const Deadline& dl, Stats& st, Report& r,
               const std::string& tag) {
    // What shows that everything is printed, counted before the first job so that a
    // folder or file that already holds something is measured from there.
    const bool byFiles = !o.waitFiles.empty();
    const long long want = o.waitCount >= 0 ? o.waitCount : byFiles ? o.jobs : o.jobs * o.size;
    auto progress = [&]() -> long long {
        if (byFiles) return VisibleFiles(o.waitFiles);
        struct stat sb {};
        return ::stat(o.waitBytes.c_str(), &sb) == 0 ? static_cast<long long>(sb.st_size) : 0;
    };
    const long long before = progress();
    auto t0 = Clock::now();
    for (int i = 0; i < o.jobs; ++i) {
        // Job numbers have three digits: each thousand gets a host part of its own, so
        // that no two jobs of the run share a name.
        JobPlan job{NamesFor(tag + std::to_string(i / JOB_NUMBERS), o.firstJobno + i), o.size};
        for (;;) {
            double lat = 0;
            StepTimes steps{};
            auto f = SendJob(o, t, dl, job, lat, &steps);
            if (!f) {
                st.Success(lat, o.size, &steps);
                break;
            }
            const bool refused = f->detail.rfind("ack byte", 0) == 0;
            if (refused) ++r.refusals;
            if (!refused || o.retryRefused < 0 || dl.Remaining() <= o.retryRefused) {
                st.Fail(*f);
                break;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(o.retryRefused));
        }
    }
    const double sendWall = Seconds(Clock::now() - t0);
    // Printed: poll what printing leaves behind until all of it is there.
    long long got = progress() - before;
    auto waitEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.waitTimeout));
    while (got < want && Clock::now() < waitEnd) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        got = progress() - before;
    }
    r.wall = Seconds(Clock::now() - t0);
    r.attempted = o.jobs;
    const bool printed = got >= want;
    r.extraFailure = !printed;
    const double e2e = printed ? o.jobs / r.wall : 0;
    r.extra.Num("send_wall_s", sendWall);
    r.extra.Num("send_per_s", sendWall > 0 ? st.ok / sendWall : NAN);
    r.extra.Num("printed_per_s", e2e);
    r.extra.Int("refusals", r.refusals);
    r.extra.Int("printed_want", want);
    r.extra.Int("printed_got", got);
    r.lines.push_back(Printf(
        "sent: %ld jobs in %.3f s (%.1f jobs/s), %ld refusals%s", st.ok, sendWall,
        sendWall > 0 ? st.ok / sendWall : 0.0, r.refusals,
        o.retryRefused >= 0 ? Printf(" (each retried after %.2f s)", o.retryRefused).c_str() : ""));
    r.lines.push_back(Printf("printed: %lld of %lld %s%s; end to end %.3f s, %.1f jobs/s", got,
                             want, byFiles ? "files" : "bytes",
                             printed ? "" : "  [FAILED: not all printed]", r.wall, e2e));
}

// ------------------------------------------------------------------ main

void Usage(FILE* f) {
    fprintf(
        f,
        "usage: lpd_load --queue Q --mode small|big|concurrent|overflow|query|idle|stream "
        "[options]\n"
        "  --host H (127.0.0.1)  --port P (515)  --jobs N  --size BYTES (1024)\n"
        "  --clients C (10; concurrent)  --hold N (50; overflow)  --hold-open (overflow)\n"
        "  --spool DIR (overflow: queue directory checked for leftovers)\n"
        "  --idle K (200; idle)  --timeout S (300)  --op-timeout S (30)\n"
        "  --wait-files DIR | --wait-bytes FILE  --wait-count N  --wait-timeout S (120)\n"
        "  --retry-refused S (stream: resend a refused job after S seconds)\n"
        "  --remove (idle: remove each job as its owner after it, untimed)\n"
        "  --user NAME  --host-tag TAG  --first-jobno N  --json  --show-reply\n"
        "  --allow-nonloopback\n"
        "Defaults for --jobs: small 50, concurrent = --clients, query 200, idle 1, stream 2000.\n"
        "Exit: 0 all acks good, 1 a failure, 2 usage, 3 watchdog.\n");
}

bool ParseArgs(int argc, char** argv, Options& o) {
    auto need = [&](int& i) -> const char* {
        if (i + 1 >= argc) {
            fprintf(stderr, "lpd_load: %s needs a value\n", argv[i]);
            return nullptr;
        }
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = nullptr;
        auto num = [&](auto& out) {
            if (!(v = need(i))) return false;
            char* end = nullptr;
            double d = strtod(v, &end);
            if (*v == '\0' || *end != '\0') {
                fprintf(stderr, "lpd_load: %s: not a number: %s\n", a.c_str(), v);
                return false;
            }
            out = static_cast<std::remove_reference_t<decltype(out)>>(d);
            return true;
        };
        auto str = [&](std::string& out) {
            if (!(v = need(i))) return false;
            out = v;
            return true;
        };
        bool ok = true;
        if (a == "--host")
            ok = str(o.host);
        else if (a == "--port")
            ok = num(o.port);
        else if (a == "--queue")
            ok = str(o.queue);
        else if (a == "--mode")
            ok = str(o.mode);
        else if (a == "--jobs")
            ok = num(o.jobs);
        else if (a == "--size")
            ok = num(o.size);
        else if (a == "--clients")
            ok = num(o.clients);
        else if (a == "--timeout")
            ok = num(o.timeout);
        else if (a == "--op-timeout")
            ok = num(o.opTimeout);
        else if (a == "--user")
            ok = str(o.user);
        else if (a == "--host-tag")
            ok = str(o.hostTag);
        else if (a == "--first-jobno")
            ok = num(o.firstJobno);
        else if (a == "--hold")
            ok = num(o.hold);
        else if (a == "--hold-open")
            o.holdOpen = true;
        else if (a == "--idle")
            ok = num(o.idle);
        else if (a == "--spool")
            ok = str(o.spool);
        else if (a == "--wait-files")
            ok = str(o.waitFiles);
        else if (a == "--wait-bytes")
            ok = str(o.waitBytes);
        else if (a == "--wait-count")
            ok = num(o.waitCount);
        else if (a == "--wait-timeout")
            ok = num(o.waitTimeout);
        else if (a == "--retry-refused")
            ok = num(o.retryRefused);
        else if (a == "--remove")
            o.remove = true;
        else if (a == "--json")
            o.json = true;
        else if (a == "--show-reply")
            o.showReply = true;
        else if (a == "--allow-nonloopback")
            o.allowNonLoopback = true;
        else if (a == "--help" || a == "-h") {
            Usage(stdout);
            exit(0);
        } else {
            fprintf(stderr, "lpd_load: unknown option %s\n", a.c_str());
            ok = false;
        }
        if (!ok) return false;
    }
    static const char* modes[] = {"small", "big",  "concurrent", "overflow",
                                  "query", "idle", "stream"};
    if (std::none_of(std::begin(modes), std::end(modes),
                     [&](const char* m) { return o.mode == m; })) {
        fprintf(stderr, "lpd_load: --mode must be one of small big concurrent overflow query idle "
                        "stream\n");
        return false;
    }
    if (o.mode == "stream" && o.waitFiles.empty() == o.waitBytes.empty()) {
        fprintf(stderr, "lpd_load: stream mode needs one of --wait-files DIR, --wait-bytes FILE\n");
        return false;
    }
    if (o.queue.empty() || o.queue.find_first_of("\n ") != std::string::npos) {
        fprintf(stderr, "lpd_load: --queue is required (one word)\n");
        return false;
    }
    if (o.jobs < 0) {
        o.jobs = o.mode == "small"        ? 50
                 : o.mode == "concurrent" ? o.clients
                 : o.mode == "query"      ? 200
                 : o.mode == "stream"     ? 2000
                                          : 1;
    }
    if (o.mode == "big") o.jobs = 1;
    if (o.jobs < 1 || o.clients < 1 || o.size < 1 || o.size >= 268435455 || o.timeout <= 0 ||
        o.opTimeout <= 0 || o.hold < 0 || o.idle < 0 || o.port < 1 || o.port > 65535) {
        fprintf(stderr, "lpd_load: --jobs/--clients >= 1, 1 <= --size < 268435455, "
                        "--timeout/--op-timeout > 0, --hold/--idle >= 0\n");
        return false;
    }
    if (o.user.empty() || o.user.find_first_of(" \n") != std::string::npos ||
        (!o.hostTag.empty() && o.hostTag.find_first_of(" \n/") != std::string::npos)) {
        fprintf(stderr, "lpd_load: --user and --host-tag must be single words\n");
        return false;
    }
    return true;
}

bool Resolve(const Options& o, Target& t) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string port = std::to_string(o.port);
    if (int e = getaddrinfo(o.host.c_str(), port.c_str(), &hints, &res); e != 0) {
        fprintf(stderr, "lpd_load: cannot resolve %s: %s\n", o.host.c_str(), gai_strerror(e));
        return false;
    }
    memcpy(&t.addr, res->ai_addr, res->ai_addrlen);
    t.addrLen = res->ai_addrlen;
    t.family = res->ai_family;
    freeaddrinfo(res);
    bool loopback = false;
    if (t.family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&t.addr);
        loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    } else if (t.family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&t.addr);
        loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
    }
    if (!loopback && !o.allowNonLoopback) {
        fprintf(stderr, "lpd_load: %s is not a loopback address (use --allow-nonloopback)\n",
                o.host.c_str());
        return false;
    }
    return true;
}

int Main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        Usage(stderr);
        return 2;
    }
    Target target;
    if (!Resolve(o, target)) return 2;
    std::string tag = o.hostTag.empty() ? RandomTag() : o.hostTag;

    // the run never outlives --timeout by more than a grace period
    std::thread([limit = o.timeout + 10] {
        std::this_thread::sleep_for(std::chrono::duration<double>(limit));
        fprintf(stderr, "lpd_load: watchdog: run exceeded --timeout, exiting\n");
        _exit(3);
    }).detach();

    // Thousands of idle connections need more descriptors than the usual soft limit.
    if (o.mode == "idle") {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            limit.rlim_cur < static_cast<rlim_t>(o.idle) + 64) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(o.idle) + 64);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

    Deadline dl(o.timeout);
    Stats st;
    Report r;
    if (o.mode == "small")
        RunSmall(o, target, dl, st, r, tag);
    else if (o.mode == "big")
        RunBig(o, target, dl, st, r, tag);
    else if (o.mode == "concurrent")
        RunConcurrent(o, target, dl, st, r, tag);
    else if (o.mode == "overflow")
        RunOverflow(o, target, dl, st, r, tag);
    else if (o.mode == "query")
        RunQuery(o, target, dl, st, r);
    else if (o.mode == "stream")
        RunStream(o, target, dl, st, r, tag);
    else
        RunIdle(o, target, dl, st, r, tag);

    std::vector<double> lat = st.lat;
    std::sort(lat.begin(), lat.end());
    const bool isQuery = o.mode == "query";
    const char* what = isQuery ? "queries" : "jobs";
    const int clients = o.mode == "concurrent" ? std::min(o.clients, o.jobs) : 1;
    double perS = r.wall > 0 ? st.ok / r.wall : NAN;
    double mbS = r.wall > 0 ? st.bytes / r.wall / 1e6 : NAN;

    printf("mode=%s target=%s:%d queue=%s size=%lld clients=%d host_tag=%s\n", o.mode.c_str(),
           o.host.c_str(), o.port, o.queue.c_str(), isQuery ? 0LL : o.size, clients, tag.c_str());
    std::string steps;
    for (auto& [k, v] : st.failSteps)
        steps += Printf(" %s=%ld", k.c_str(), v);
    printf("%s completed: %ld / %ld   failures: %ld%s\n", what, st.ok, r.attempted, st.failed,
           steps.c_str());
    for (std::size_t i = 0; i < st.errors.size() && i < 5; ++i)
        printf("  error: %s\n", st.errors[i].c_str());
    printf("wall time: %.4f s   %s/s: %.1f   MB/s (data payload): %.1f\n", r.wall, what, perS, mbS);
    if (!lat.empty() && o.mode != "overflow")
        printf("latency ms: p50 %.3f  p95 %.3f  p99 %.3f  max %.3f\n", Percentile(lat, 50) * 1e3,
               Percentile(lat, 95) * 1e3, Percentile(lat, 99) * 1e3, lat.back() * 1e3);
    std::string stepText;
    JsonObject stepJson;
    for (int i = 0; i < STEPS; ++i) {
        std::vector<double> v = st.stepLat[i];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        stepText += Printf("  %s %.3f", STEP_NAMES[i], Percentile(v, 50) * 1e3);
        stepJson.Num(STEP_NAMES[i], Percentile(v, 50) * 1e3);
    }
    if (!stepText.empty()) printf("step p50 ms:%s\n", stepText.c_str());
    for (auto& l : r.lines)
        printf("%s\n", l.c_str());

    bool failed = st.failed > 0 || r.extraFailure;
    if (o.json) {
        JsonObject j;
        j.Str("mode", o.mode);
        j.Str("host", o.host);
        j.Int("port", o.port);
        j.Str("queue", o.queue);
        j.Int("size", isQuery ? 0 : o.size);
        j.Int("clients", clients);
        j.Int("jobs_requested", r.attempted);
        j.Int("completed", st.ok);
        j.Int("failures", st.failed);
        JsonObject fs;
        for (auto& [k, v] : st.failSteps)
            fs.Int(k, v);
        j.Raw("failure_steps", fs.Text());
        std::string errs;
        for (auto& e : st.errors)
            errs += (errs.empty() ? "\"" : ", \"") + JsonEscape(e) + "\"";
        j.Raw("errors", "[" + errs + "]");
        j.Num("wall_s", r.wall);
        j.Num("per_s", perS);
        j.Num("MB_s", mbS);
        j.Int("payload_bytes", st.bytes);
        if (!lat.empty() && o.mode != "overflow") {
            j.Num("lat_p50_ms", Percentile(lat, 50) * 1e3);
            j.Num("lat_p95_ms", Percentile(lat, 95) * 1e3);
            j.Num("lat_p99_ms", Percentile(lat, 99) * 1e3);
            j.Num("lat_max_ms", lat.back() * 1e3);
        }
        if (!stepText.empty()) j.Raw("step_p50_ms", stepJson.Text());
        j.Str("host_tag", tag);
        j.Bool("ok", !failed);
        std::string extra = r.extra.Text();
        if (extra.size() > 2) j.Raw("detail", extra);
        printf("JSON %s\n", j.Text().c_str());
    }
    fflush(stdout);
    return failed ? 1 : 0;
}

} // namespace
} // namespace lpd::bench

int main(int argc, char** argv) {
    return lpd::bench::Main(argc, argv);
}
