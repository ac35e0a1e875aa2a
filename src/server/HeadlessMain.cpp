// The headless server.
#include "server/HeadlessMain.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "server/CommandLine.h"
#include "server/InstallPaths.h"
#include "server/LpdServer.h"
#include "server/QuitSignals.h"
#include "server/ServerReload.h"
#include "server/SystemdNotify.h"
#include "spool/Strings.h"

namespace lpd {

std::string HeadlessMessageText(int id, const std::string& text,
                                const HeadlessMessageContext& context) {
    const std::string file =
        context.settingsFile.empty() ? "the settings file" : context.settingsFile;
    switch (id) {
    case IDS_NO_QUEUES: {
        std::string queue = context.program + " queue ";
        if (context.explicitFile) queue += "--config " + context.settingsFile + " ";
        std::string out = "No print queues have been defined. LPD cannot accept any print "
                          "jobs, without any queue configuration. Make one with \"" +
                          queue + "add NAME --builtin\" (PDF files in the output folder) or \"" +
                          queue + "add NAME --printer PRINTER\" (a CUPS printer)";
        if (context.settings) out += " in the spool directory " + context.settings->spooldir;
        return out + "; the server takes it within a second.";
    }
    case IDS_NO_EBCDIC_FILE: {
        std::string out = "Cannot open the EBCDIC translation file";
        if (context.settings) out += " " + context.settings->ebcdic_name;
        out += ". Set ebcdic_name in " + file + " to a mapping file";
        if (!context.dataDir.empty())
            out += " (the installed ones are " + context.dataDir + "/ebcdic52.*)";
        return out + " and reload the server (SIGHUP); SCS jobs print blanks until then.";
    }
    default:
        return text;
    }
}

MessageAnswer StderrMessageSink::Show(int id, const std::string& text, MessageButtons buttons,
                                      MessageIcon) {
    std::string oneLine = HeadlessMessageText(id, text, context_);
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

namespace {
// The journal's last line of a run: what ended it, and the jobs left for the next start.
void LogStop(LpdServer& server, int signo) {
    std::string why = signo == SIGINT ? "by SIGINT" : "by SIGTERM";
    if (server.Listener().IsOnline())
        why += "; no longer listening on " + server.Listener().ListeningText();
    // Printed jobs wait only for the clean-up; the others are reloaded at the next start.
    int jobs = 0;
    for (int slot = 0; slot < JOB_SLOTS; ++slot)
        if (server.Jobs().Slot(slot).inUse && !server.Jobs().IsFinished(slot)) ++jobs;
    if (jobs > 0)
        why += "; " + std::to_string(jobs) + (jobs == 1 ? " job stays" : " jobs stay") +
               " in the spool directory for the next start";
    server.Context().events.Stopped(why);
}
} // namespace

int RunHeadless(SettingsStore& store, int portOverride, const QString& configFile,
                const PassedSocket& passed) {
    StderrMessageSink messages;
    LpdServer server(store, messages);
    messages.SetContext({
        .program = QCoreApplication::applicationName().toStdString(),
        .settingsFile = store.FileName().toStdString(),
        .explicitFile = !configFile.isEmpty(),
        .settings = &server.GetSettings(),
        .dataDir = InstalledDataDir(ProgramDirectory()),
    });
    server.SetPortOverride(portOverride);
    server.SetStartupDelay(std::chrono::milliseconds(0));
    for (const std::string& note : passed.notes)
        messages.Notice(note);
    if (passed.fd >= 0) server.Listener().SetInheritedSocket(passed.fd);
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
    QuitSignals* quitPtr = nullptr;
    QuitSignals quit(
        [&] {
            NotifyServiceManager("STOPPING=1");
            server.SaveChanges();
            LogStop(server, quitPtr ? quitPtr->QuitSignal() : 0);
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
    quitPtr = &quit;
    server.Start();
    // Test aid: the periodic queue check's period, to show what happens without it.
    if (int ms = qEnvironmentVariableIntValue("LPD_QUEUE_CHECK_MS"); ms > 0)
        server.Watch().SetCheckPeriod(ms);
    int code = QCoreApplication::exec();
    if (code != EXIT_OK) {
        NotifyServiceManager("STOPPING=1");
        server.Context().events.Stopped("with exit status " + std::to_string(code) +
                                        ": the server cannot listen");
    }
    // A printer that never gives the print worker back ends the process here (the copy
    // it was printing prints again at the next start).
    if (!server.StopThreads()) LpdServer::EndProcessNow(code);
    return code;
}

} // namespace lpd
