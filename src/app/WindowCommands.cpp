// The commands of the windowed server, by command id. A new dialog adds one line here:
//   commands.Register(ID_..., [&] { ShowTheDialog(..., &frame); });
// Its Help button calls ShowHelp(65536 + the command id, dialog) (ui/CHelpWindow.h),
// and the help document res/help/lpd.html gets a section id="h<that number>".
#include "app/WindowCommands.h"

#include <memory>

#include "app/CMainFrame.h"
#include "app/CommandTable.h"
#include "app/JobWindowCommands.h"
#include "app/LpdServer.h"
#include "spool/QueueScan.h"
#include "spool/Strings.h"
#include "ui/CEbcdicEditDlg.h"
#include "ui/CFilesDirsDlg.h"
#include "ui/CHelpWindow.h"
#include "ui/CLogTrafficDlg.h"
#include "ui/CLpdView.h"
#include "ui/JobCommands.h"

namespace lpd {

QueueSetupServices QueueServices(LpdServer& server) {
    return {server.Queues(),
            server.GetSettings(),
            server.CurrentConfig(),
            server.Printers(),
            server.Printers(),
            server.Questions(),
            [&server] { server.Doc().RefreshViews(); }};
}

namespace {

// A new spool directory takes effect at once, as at a start: its queues replace the
// queue table, so jobs for them are taken from now on, and the jobs waiting in it are
// taken into the job list (unless the list already holds jobs from it, as after going
// back to a directory used before: those are its jobs). Jobs already held keep their
// files where they were received. A directory without queues brings the question of
// the start-up.
void UseNewSpoolDirectory(LpdServer& server, CommandTable& commands) {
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
    server.Doc().RefreshViews();
}

} // namespace

void RegisterWindowCommands(CommandTable& commands, LpdServer& server, CMainFrame& frame) {
    commands.Register(ID_HELP_FINDER, [&frame] { ShowHelp(HELP_CONTENTS, &frame); });
    commands.Register(ID_QUEUE_SETUP, [&server, &frame] {
        QueueSetupServices services = QueueServices(server);
        ShowQueueSetup(services, &frame);
    });
    commands.Register(ID_FILES_DIRECTORIES, [&server, &commands, &frame] {
        EditFilesAndDirectories(
            server.GetSettings(), server.EbcdicToAscii(), server.Messages(),
            [&server, &commands](const std::string&) { UseNewSpoolDirectory(server, commands); },
            &frame);
    });
    commands.Register(ID_LOG_TRAFFIC, [&server, &frame] {
        EditTrafficLog(server.GetSettings(), server.Log(), server.Messages(), &frame);
    });
    commands.Register(ID_EBCDIC_TRANSLATION, [&server, &frame] {
        EditEbcdicTranslation(server.GetSettings().ebcdic_name, server.EbcdicToAscii(),
                              server.Messages(), &frame);
    });
    // The job and queue commands (the table's handlers share the object).
    RegisterJobCommands(commands, std::make_shared<JobCommands>(
                                      *frame.View(), server.Jobs(), server.Queues(),
                                      server.GetSettings(), server.Messages(), server.Doc(),
                                      [&server] { server.Scheduler().StartNextJob(); }));
}

} // namespace lpd
