// The headless server.
#include "app/HeadlessMain.h"

#include <QCoreApplication>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/LpdServer.h"
#include "app/QuitSignals.h"
#include "app/ServerReload.h"
#include "app/SystemdNotify.h"

namespace lpd {

MessageAnswer StderrMessageSink::Show(int id, const std::string& text, MessageButtons buttons,
                                      MessageIcon) {
    std::string oneLine = text;
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    while (!oneLine.empty() && oneLine.back() == ' ')
        oneLine.pop_back();
    std::fprintf(stderr, "%d: %s\n", id, oneLine.c_str());
    std::fflush(stderr);
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::OkCancel:
        return MessageAnswer::Cancel;
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    }
    return MessageAnswer::Cancel;
}

int RunHeadless(SettingsStore& store, int portOverride) {
    StderrMessageSink messages;
    LpdServer server(store, messages);
    server.SetPortOverride(portOverride);
    if (QByteArray dump = qgetenv("LPD_DUMP_ROWS"); !dump.isEmpty())
        server.EnableRowDump(QString::fromLocal8Bit(dump));

    // A server that cannot listen serves nobody: it ends, so that the service manager
    // (and whoever started it) sees the failure instead of a process running offline.
    bool started = false;
    QObject::connect(&server, &LpdServer::listeningDone, &server, [&](bool online) {
        if (!online) {
            QCoreApplication::exit(EXIT_PROBLEM);
            return;
        }
        started = true;
        NotifyServiceManager("READY=1\nSTATUS=Listening on port " +
                             std::to_string(server.Listener().LocalPort()));
    });
    QuitSignals quit(
        [&] {
            NotifyServiceManager("STOPPING=1");
            server.SaveChanges();
            QCoreApplication::exit(EXIT_OK);
        },
        [&] {
            // Before the start-up sequence has listened there is no socket to open anew;
            // the service manager sends no reload before READY=1.
            if (!started) return;
            NotifyServiceManager(ReloadingState());
            if (ReloadServer(server)) {
                NotifyServiceManager("READY=1");
            } else {
                // Neither the new nor the old listening settings could be used.
                QCoreApplication::exit(EXIT_PROBLEM);
            }
        });
    server.Start();
    int code = QCoreApplication::exec();
    if (code != EXIT_OK) NotifyServiceManager("STOPPING=1");
    // A printer that never gives the print worker back ends the process here (the copy
    // it was printing prints again at the next start).
    if (!server.StopThreads()) LpdServer::EndProcessNow(code);
    return code;
}

} // namespace lpd
