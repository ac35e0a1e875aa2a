// The job and queue commands, by command id.
#include "app/JobWindowCommands.h"

#include "app/CommandTable.h"
#include "ui/CLpdView.h"
#include "ui/JobCommands.h"

namespace lpd {

void RegisterJobCommands(CommandTable& commands, std::shared_ptr<JobCommands> j) {
    commands.Register(ID_CTX_DELETE_JOB, [j] { j->DeleteJob(); });
    commands.Register(ID_CTX_PAUSE_QUEUE, [j] { j->PauseJobQueue(); });
    commands.Register(ID_CTX_RESTART_QUEUE, [j] { j->RestartJobQueue(); });
    commands.Register(ID_CTX_PROPERTIES, [j] { j->ShowJobInfo(); });
    commands.Register(ID_CTX_VIEW_DATA, [j] { j->ViewJobFile(true, true); });
    commands.Register(ID_CTX_VIEW_CONTROL, [j] { j->ViewJobFile(false, true); });
    commands.Register(ID_VIEW_DATA_FILE, [j] { j->ViewJobFile(true, false); });
    commands.Register(ID_VIEW_CONTROL_FILE, [j] { j->ViewJobFile(false, false); });
    commands.Register(ID_DELETE_PRINT_JOB, [j] { j->ShowDeleteHint(); });
    commands.Register(ID_STOP_ALL, [j] { j->StopAllQueues(); });
    commands.Register(ID_PAUSE_START, [j] { j->ShowQueueControl(); });
}

} // namespace lpd
