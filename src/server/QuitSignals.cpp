// The self-pipe for SIGTERM, SIGINT and SIGHUP; SIGPIPE is ignored, as a client that goes
// away is handled where the send fails.
#include "server/QuitSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lpd {

namespace {
int signalPipe[2] = {-1, -1};

// The pipe carries the signal's number, so several signals in a row are each seen.
void OnSignal(int signo) {
    char c = char(signo);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

void SetHandler(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &sa, nullptr);
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit, std::function<void()> onReload,
                         QObject* parent)
    : QObject(parent), onQuit_(std::move(onQuit)), onReload_(std::move(onReload)) {
    std::signal(SIGPIPE, SIG_IGN);
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    SetHandler(OnSignal);
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        bool quit = false, reload = false;
        ssize_t n;
        while ((n = ::read(signalPipe[0], buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == char(SIGHUP)) {
                    reload = true;
                } else {
                    quit = true;
                    quitSignal_ = buf[i];
                }
            }
        }
        // A reload that arrived with the quit is of no use any more.
        if (quit) {
            if (onQuit_) onQuit_();
        } else if (reload && onReload_) {
            onReload_();
        }
    });
}

QuitSignals::~QuitSignals() {
    SetHandler(SIG_DFL);
}

} // namespace lpd
