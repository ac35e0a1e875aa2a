// The headless server. Signals reach the event loop through a self-pipe, so the
// settings are saved on the UI thread like at any other close.
#include "app/HeadlessMain.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/LpdServer.h"

namespace lpd {

MessageAnswer StderrMessageSink::Show(int id, const std::string& text, MessageButtons buttons,
                                      MessageIcon) {
    std::string oneLine = text;
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    while (!oneLine.empty() && oneLine.back() == ' ') oneLine.pop_back();
    std::fprintf(stderr, "%d: %s\n", id, oneLine.c_str());
    std::fflush(stderr);
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo: return MessageAnswer::No;
    }
    return MessageAnswer::Cancel;
}

namespace {
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}
} // namespace

int RunHeadless(const QString& applicationName) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    StderrMessageSink messages;
    SettingsStore store(applicationName);
    LpdServer server(store, messages);
    if (QByteArray dump = qgetenv("LPD_DUMP_ROWS"); !dump.isEmpty())
        server.EnableRowDump(QString::fromLocal8Bit(dump));

    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [&] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        server.Save();
        QCoreApplication::exit(0);
    });
    server.Start();
    return QCoreApplication::exec();
}

} // namespace lpd
