// The windowed server: the engine object, the main frame on its job rows, and the
// scheduler's tray and title signals routed to the frame.
#include "app/GuiMain.h"

#include <QApplication>

#include "app/BoxMessageSink.h"
#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/CRunAsIconDlg.h"
#include "app/CommandTable.h"
#include "app/StatusBarEventSink.h"
#include "app/WindowCommands.h"
#include "server/LpdServer.h"
#include "server/QuitSignals.h"
#include "server/ServerReload.h"
#include "ui/CLpdDoc.h"
#include "ui/CLpdView.h"

namespace lpd {

int RunWithWindow(SettingsStore& store, int portOverride) {
    BoxMessageSink messages;
    StatusBarEventSink events; // outlives the server, which may log while it ends
    LpdServer server(store, messages);
    server.SetPortOverride(portOverride);
    server.SetWindowed(true);
    server.SetEventSink(&events);
    CLpdDoc doc;
    ConnectDocToServer(doc, server);
    CMainFrame* framePtr = nullptr;
    // No queue at start-up: the queue dialog, with "anyqueue" proposed.
    auto defineQueue = [&] {
        QueueSetupServices services = QueueServices(server, doc);
        ShowQueueSetup(services, framePtr);
    };
    server.SetWindowSteps(defineQueue, [&] {
        if (framePtr) AskRunAsIcon(server.GetSettings(), framePtr);
    });
    server.Start();
    CMainFrame frame(
        doc, server.Rows(), server.GetSettings(), server.GetFrameSettings(),
        [&] { return server.Jobs().CountJobs(); }, messages);
    framePtr = &frame;
    events.SetStatusBar(frame.statusBar());
    messages.SetParent(&frame);
    frame.ApplyLoadedSettings();
    CommandTable commands(frame);
    RegisterWindowCommands(commands, server, frame);
    QObject::connect(&frame, &CMainFrame::saveSettingsRequested, &server,
                     [&](bool placementNormal) { server.Save(placementNormal); });
    QObject::connect(&server.Scheduler(), &PrintScheduler::trayStateRequested, &frame,
                     &CMainFrame::SetTrayState);
    ConnectFrameToServer(server, frame);
    // The tray's Open command: the title is shown again at the next timer tick.
    QObject::connect(&frame, &CMainFrame::titleRefreshRequested, &server,
                     [&] { server.Scheduler().SetTitleRefreshPending(); });
    // SIGTERM and SIGINT end the program as closing the window does: bars, placement
    // (when normal) and settings are saved. SIGHUP takes over what was edited in the
    // settings file; values changed in the dialogs and not in the file stay.
    bool started = false;
    QObject::connect(&server, &LpdServer::listeningDone, &server, [&] { started = true; });
    QuitSignals quit(
        [&] {
            server.Save(frame.StoreFrameSettings());
            QApplication::quit();
        },
        [&] {
            if (started) ReloadServer(server);
        });
    frame.ShowAtStart();
    const int code = QApplication::exec();
    // A printer, or a question, that the print system never answers must not hold the
    // program at its end: the process ends at once instead (the settings were saved
    // before; a copy being printed prints again at the next start).
    if (!server.StopThreads()) LpdServer::EndProcessNow(code);
    return code;
}

} // namespace lpd
