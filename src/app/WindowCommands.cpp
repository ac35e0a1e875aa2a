// The commands of the windowed server, by command id. A new dialog adds one line here:
//   commands.Register(ID_..., [&] { ShowTheDialog(..., &frame); });
// Its Help button calls ShowHelp(65536 + the command id, dialog) (ui/CHelpWindow.h),
// and the help document res/help/lpd.html gets a section id="h<that number>".
#include "app/WindowCommands.h"

#include <QDir>
#include <memory>

#include "app/CMainFrame.h"
#include "app/CommandTable.h"
#include "app/JobWindowCommands.h"
#include "server/LpdServer.h"
#include "spool/QueueScan.h"
#include "spool/Strings.h"
#include "ui/CEbcdicEditDlg.h"
#include "ui/CFilesDirsDlg.h"
#include "ui/CHelpWindow.h"
#include "ui/CLogTrafficDlg.h"
#include "ui/CLpdDoc.h"
#include "ui/CLpdView.h"
#include "ui/JobCommands.h"
#include "ui/ProgramStart.h"

namespace lpd {

void ConnectDocToServer(CLpdDoc& doc, LpdServer& server) {
    QObject::connect(&server, &LpdServer::titleUpdateRequested, &doc, &CLpdDoc::UpdateTitle);
    QObject::connect(&doc, &CLpdDoc::refreshRequested, &server,
                     [&server] { server.Rows().RefreshAll(); });
}

QueueSetupServices QueueServices(LpdServer& server, CLpdDoc& doc) {
    return {server.Queues(),
            server.GetSettings(),
            server.CurrentConfig(),
            server.Printers(),
            server.Printers(),
            server.Questions(),
            [&doc] { doc.RefreshViews(); },
            &server.Printers().Written()};
}

namespace {

// A new spool directory takes effect at once, as at a start: its queues replace the
// queue table, so jobs for them are taken from now on, and the jobs waiting in it are
// taken into the job list (unless the list already holds jobs from it, as after going
// back to a directory used before: those are its jobs). Jobs already held keep their
// files where they were received. A directory without queues brings the question of
// the start-up.
void UseNewSpoolDirectory(LpdServer& server, CommandTable& commands, CLpdDoc& doc) {
    const std::string& dir = server.GetSettings().spooldir;
    ScanQueues(server.Queues(), dir);
    if (server.Queues().Count() == 0) {
        if (commands.Has(ID_QUEUE_SETUP))
            EnsureQueueExists(server.Queues(), server.Messages(),
                              [&commands] { commands.Run(ID_QUEUE_SETUP); });
        else
            server.Messages().Show(IDS_NO_QUEUES, StringText(IDS_NO_QUEUES),
                                   MessageButtons::OkCancel);
    }
    bool holdsJobsFromIt = false;
    for (int i = 0; i < JOB_SLOTS; ++i) {
        const JobRecord& rec = server.Jobs().Slot(i);
        holdsJobsFromIt = holdsJobsFromIt || (rec.inUse && rec.spoolDir == dir);
    }
    if (!holdsJobsFromIt) ReloadJobs(server.Jobs(), server.Queues(), server.Context().events);
    doc.RefreshViews();
}

} // namespace

ServerSettingsValues CurrentServerSettings(LpdServer& server) {
    const Settings& s = server.GetSettings();
    return {s.port, s.listen_address, s.allow_hosts, s.idle_timeout, s.output_dir};
}

bool ApplyServerSettings(LpdServer& server, const ServerSettingsValues& values) {
    Settings& s = server.GetSettings();
    const Settings before = s;
    if (values.port != s.port || values.listen_address != s.listen_address ||
        values.allow_hosts != s.allow_hosts) {
        s.port = values.port;
        s.listen_address = values.listen_address;
        s.allow_hosts = values.allow_hosts;
        if (!server.Relisten(before)) return false;
        // The port chosen here is the setting's: a --port of this run no longer stands
        // in for it, and it is saved.
        if (values.port != before.port) server.SetPortOverride(-1);
    }
    s.idle_timeout = values.idle_timeout;
    // The dialog has checked the folder (OutputFolderProblem), as a reload does.
    if (values.output_dir != s.output_dir) server.UseOutputFolder(values.output_dir);
    return true;
}

void ConnectFrameToServer(LpdServer& server, CMainFrame& frame) {
    QObject::connect(&server, &LpdServer::listeningChanged, &frame, [&server, &frame] {
        frame.SetOfflineReason(QString::fromLocal8Bit(server.OfflineReason().c_str()),
                               QString::fromLocal8Bit(server.OfflineMessage().c_str()));
    });
    QObject::connect(&server, &LpdServer::documentPrinted, &frame,
                     &CMainFrame::NotifyDocumentPrinted);
}

void RegisterWindowCommands(CommandTable& commands, LpdServer& server, CMainFrame& frame) {
    commands.Register(ID_HELP_FINDER, [&frame] { ShowHelp(HELP_CONTENTS, &frame); });
    commands.Register(ID_QUEUE_SETUP, [&server, &frame] {
        QueueSetupServices services = QueueServices(server, frame.Doc());
        ShowQueueSetup(services, &frame);
    });
    commands.Register(ID_FILES_DIRECTORIES, [&server, &commands, &frame] {
        EditFilesAndDirectories(
            server.GetSettings(), server.EbcdicToAscii(), server.Messages(),
            [&server, &commands, &frame](const std::string&) {
                UseNewSpoolDirectory(server, commands, frame.Doc());
            },
            &frame);
    });
    commands.Register(ID_LOG_TRAFFIC, [&server, &frame] {
        EditTrafficLog(server.GetSettings(), server.Log(), server.Messages(), &frame);
    });
    commands.Register(ID_SERVER_SETTINGS, [&server, &frame] {
        EditServerSettings(
            CurrentServerSettings(server),
            [&server](const ServerSettingsValues& v) { return ApplyServerSettings(server, v); },
            server.Messages(), &frame);
    });
    commands.Register(ID_OPEN_OUTPUT_FOLDER, [&server] {
        // Made first, as the first document would make it, so that there is a folder to
        // show before anything has been printed.
        const QString folder = QString::fromLocal8Bit(server.Printers().Folder().c_str());
        QDir().mkpath(folder);
        OpenWithDesktop(folder, server.Messages());
    });
    commands.Register(ID_EBCDIC_TRANSLATION, [&server, &frame] {
        EditEbcdicTranslation(server.GetSettings().ebcdic_name, server.EbcdicToAscii(),
                              server.Messages(), &frame);
    });
    // The job and queue commands (the table's handlers share the object).
    RegisterJobCommands(commands, std::make_shared<JobCommands>(
                                      *frame.View(), server.Jobs(), server.Queues(),
                                      server.GetSettings(), server.Messages(), frame.Doc(),
                                      [&server] { server.Scheduler().StartNextJob(); }));
}

} // namespace lpd
