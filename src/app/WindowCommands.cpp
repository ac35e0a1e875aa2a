// The commands of the windowed server, by command id. A new dialog adds one line here:
//   commands.Register(ID_..., [&] { ShowTheDialog(..., &frame); });
// Its Help button calls ShowHelp(65536 + the command id, dialog) (ui/CHelpWindow.h),
// and the help document res/help/lpd.html gets a section id="h<that number>".
#include "app/WindowCommands.h"

#include "app/CMainFrame.h"
#include "app/CommandTable.h"
#include "app/LpdServer.h"
#include "ui/CHelpWindow.h"
#include "ui/CLpdView.h"

namespace lpd {

QueueSetupServices QueueServices(LpdServer& server) {
    return {server.Queues(),
            server.GetSettings(),
            server.CurrentConfig(),
            server.Printers(),
            server.Printers(),
            server.Scheduler(),
            [&server] { server.Doc().RefreshViews(); }};
}

void RegisterWindowCommands(CommandTable& commands, LpdServer& server, CMainFrame& frame) {
    commands.Register(ID_HELP_FINDER, [&frame] { ShowHelp(HELP_CONTENTS, &frame); });
    commands.Register(ID_QUEUE_SETUP, [&server, &frame] {
        QueueSetupServices services = QueueServices(server);
        ShowQueueSetup(services, &frame);
    });
}

} // namespace lpd
