// The server: one object that owns every process-wide table (settings, job table with
// its rows, queue table, EBCDIC table, traffic log) and the listening socket, and runs
// the start-up sequence. The same object serves the window and --headless.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

#include "net/CLpdListenSocket.h"
#include "net/LpdContext.h"
#include "net/TrafficLog.h"
#include "os/EventLog.h"
#include "os/MessageSink.h"
#include "output/CupsPdfDevice.h"
#include "output/CupsSpooler.h"
#include "output/FilePrinter.h"
#include "output/OutputCaches.h"
#include "output/QtPageDevice.h"
#include "print/PrintScheduler.h"
#include "print/PrinterQuestions.h"
#include "print/QueueWatch.h"
#include "server/SettingsStore.h"
#include "spool/JobRowModel.h"
#include "spool/JobTable.h"
#include "spool/QueueConfig.h"

namespace lpd {

class LpdServer : public QObject {
    Q_OBJECT
  public:
    LpdServer(SettingsStore& store, MessageSink& messages, QObject* parent = nullptr);
    ~LpdServer() override;

    // Loads the settings and arms the one-shot start-up timer (SetStartupDelay), whose
    // tick runs the start-up sequence: title,
    // EBCDIC map, timers, traffic log, queue scan, job reload, listening, first start check.
    void Start();
    // The start-up steps that belong to the window (the queue dialog when there is no
    // queue, the first-run question); set before Start.
    void SetWindowSteps(std::function<void()> defineQueue, std::function<void()> askRunAsIcon);
    // Where the event lines go: standard error unless set (the window shows them in its
    // status bar). May be set before or after Start; null: nowhere.
    void SetEventSink(EventSink* sink);
    // The queue table follows the spool directory again (a queue directory made or
    // removed, a changed spooldir setting), the jobs spooled in any queue directory that
    // the job table does not hold yet join it, each queue's readiness is checked and what
    // changed is logged. The watcher does the same by itself within a second for the
    // queues it finds; a reload of the settings calls this. True when queues were added
    // or removed or jobs loaded.
    bool RescanQueues();
    // Saves the window's settings (at close, log-off or SIGTERM): only what the program
    // changed since they were read, the placement when the window in its normal state
    // was moved or resized (placementNormal: FrameSettings holds its placement), and on a
    // first run the defaults the file does not hold (SettingsStore::SaveWindowSettings).
    void Save(bool placementNormal = false);
    // The shut-down, after the event loop: the print worker, the printer list's thread
    // and the questions' thread end within a bound (PrintScheduler::StopWorker; the
    // printer list and the questions wait at most PRINTER_LIST_STOP and QUESTIONS_STOP
    // for the print system). False when one of them is still inside a printer or the
    // print system: the process must then end at once, without running the destructors
    // that thread would still reach (EndProcessNow).
    bool StopThreads();
    static constexpr std::chrono::milliseconds PRINTER_LIST_STOP{2000};
    static constexpr std::chrono::milliseconds QUESTIONS_STOP{2000};
    // Ends the process with `code` now: the output streams are flushed (the settings
    // were saved before), no destructor runs.
    [[noreturn]] static void EndProcessNow(int code);
    // Saves only the settings the program itself changed since they were read (the
    // server without windows: edits made in the file meanwhile stay).
    void SaveChanges();
    // A port for this run only (--port), used instead of the setting and never saved;
    // set before Start. -1: none.
    void SetPortOverride(int port) { portOverride_ = port; }
    // How long after Start the start-up sequence runs: the window's one second after it
    // is shown (the default), or 0 for the server without a window, which has nothing
    // to show first and listens at the event loop's first pass. Set before Start.
    void SetStartupDelay(std::chrono::milliseconds delay) { startupDelay_ = delay; }
    int PortOverride() const { return portOverride_; }
    // The settings as last read from the store, before any change of the program's.
    Settings& LoadedSettings() { return loaded_; }
    // The texts the listening socket's failures get: the window's (its menus) or the
    // command line's. Set before Start.
    void SetWindowed(bool windowed) { windowed_ = windowed; }
    // Listens anew on the settings' port, address and allow list (changed by the Server
    // settings dialog or by a reload of the file). When they cannot be used the operator
    // has been told why, `previous` (the values before the change) is put back into the
    // settings and, if the server listened, it listens there again. True when the new
    // values listen.
    bool Relisten(const Settings& previous);
    // The built-in printer's next document goes into `folder`, which is the setting
    // output_dir from now on (the dialog and a reload check it first with
    // OutputFolderProblem).
    void UseOutputFolder(const std::string& folder);
    // Why the server does not listen, in a few words for the status bar; empty while it
    // listens and before the start-up sequence has tried.
    const std::string& OfflineReason() const { return offlineReason_; }
    // The whole message that said why (its tool tip).
    const std::string& OfflineMessage() const { return offlineMessage_; }
    SettingsStore& Store() { return store_; }

    Settings& GetSettings() { return settings_; }
    FrameSettings& GetFrameSettings() { return frame_; }
    JobTable& Jobs() { return jobs_; }
    JobRowModel& Rows() { return rows_; }
    QueueTable& Queues() { return queues_; }
    EbcdicTable& EbcdicToAscii() { return ebcdicToAscii_; }
    TrafficLog& Log() { return log_; }
    CLpdListenSocket& Listener() { return listener_; }
    LpdContext& Context() { return context_; }
    MessageSink& Messages() { return messages_; }
    PrintScheduler& Scheduler() { return *scheduler_; }
    QueueConfig& CurrentConfig() { return config_; }
    FilePrinter& Printers() { return *printers_; }
    // What the page devices keep from one document to the next (fonts found, code
    // pages...); a reload clears it.
    OutputCaches& Caches() { return outputCaches_; }
    // The dialogs' questions to the printers, on a thread of their own.
    PrinterQuestions& Questions() { return questions_; }
    QueueWatch& Watch() { return *watch_; }

    // Test aid: with LPD_DUMP_ROWS naming a file, the rows are written there (one line
    // per row: slot, document, queue, owner, state text, copies left, copies, size, the
    // Progress column's text)
    // shortly after each change.
    void EnableRowDump(const QString& path);

  signals:
    // The window's title is to show the listening socket's state again ("Online" or
    // "Offline", CLpdDoc::UpdateTitle): it changed, the start-up sequence reached that
    // step, or the tray asked for it.
    void titleUpdateRequested(bool online);
    // The start-up sequence has tried to open the listening socket.
    void listeningDone(bool online);
    // An attempt to listen has succeeded (online) or failed, at start-up, on a reload or
    // after a dialog (OfflineReason says why not).
    void listeningChanged(bool online);
    // A copy of the job whose document name is `document` has been written into `file`
    // by the built-in printer.
    void documentPrinted(const QString& document, const QString& file);

  private:
    // The listening socket's messages: the advice for a port below 1024 takes the place
    // of the socket's own text, and each failure leaves its reason for the status bar.
    class ListenMessages final : public MessageSink {
      public:
        explicit ListenMessages(LpdServer& server) : server_(server) {}
        MessageAnswer Show(int id, const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;
        void Notice(const std::string& text) override;

      private:
        LpdServer& server_;
    };

    Settings SettingsToSave() const;

    void WriteRowDump();

    SettingsStore& store_;
    MessageSink& messages_;
    // Before every member that logs: the connections cut by the shut-down still log
    // their jobs while the listening socket and the scheduler go.
    StderrEventSink stderrEvents_;
    Settings settings_;
    Settings loaded_;
    int portOverride_ = -1;
    // This start made the spool directory: the first queue (first_queue) is made with it.
    bool spoolMade_ = false;
    FrameSettings frame_;
    FrameSettings loadedFrame_; // the frame's values as read
    bool windowed_ = false;
    std::chrono::milliseconds startupDelay_{STARTUP_DELAY_MS};
    std::string offlineReason_;
    std::string offlineMessage_;
    ListenMessages listenMessages_{*this};
    EbcdicTable ebcdicToAscii_;
    QueueTable queues_;
    JobRowModel rows_;
    JobTable jobs_;
    TrafficLog log_;
    LpdContext context_;
    CLpdListenSocket listener_;
    QueueConfig config_;
    CupsSpooler cupsSpooler_;
    OutputCaches outputCaches_;                  // before every page device that takes them
    QtPageDeviceFactory qtPages_{outputCaches_}; // CUPS printers that take no PDF
    CupsPdfDeviceFactory cupsPages_{outputCaches_, &qtPages_}; // page output on CUPS printers
    std::unique_ptr<FilePrinter> printers_;
    PrinterQuestions questions_; // after printers_: it ends before they go
    std::unique_ptr<PrintScheduler> scheduler_;
    EventSink* eventSink_ = &stderrEvents_;
    std::string listeningLogged_; // where the last "listening on" line said
    std::unique_ptr<QueueWatch> watch_;
    std::function<void()> defineQueue_;
    std::function<void()> askRunAsIcon_;
    QTimer dumpTimer_;
    QString dumpPath_;
};

} // namespace lpd
