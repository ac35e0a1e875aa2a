// The print scheduler: the timers that drive everything that happens without a user or
// a network event, the start-up sequence, the start check that picks one ready job and
// prints one copy of it, copy repetition and the clean-up of finished jobs.
//
// Wiring (the server object owns one scheduler and everything it refers to):
//
//   PrintScheduler scheduler(jobs, queues, spooler, pageDevices, messages, ebcdicToAscii,
//                            settings);
//   scheduler.SetStartupSteps({
//       .updateTitle = [&] { doc.UpdateTitle(listener.IsOnline()); },
//       .loadEbcdicMap = [&] { return LoadEbcdicMap(settings.ebcdic_name, ebcdicToAscii); },
//       .openTrafficLog = [&] { log.OpenTrafficLog(); },
//       .scanQueues = [&] { ScanQueues(queues, settings.spooldir); },
//       .ensureQueueExists = [&] { EnsureQueueExists(queues, messages, defineQueue); },
//       .reloadJobs = [&] { ReloadJobs(jobs, queues); },
//       .startListening = [&] { return listener.StartListening(settings.port); },
//       .askRunAsIcon = [&] { ... },             // window only; empty when headless
//   });
//   lpdContext.startCheck = [&] { scheduler.StartNextJob(); };   // end of a connection
//   scheduler.Scs().SetLog(...);                                 // SCS bytes to the log
//   connect(&scheduler, &PrintScheduler::trayStateRequested, frame, ...);  // 1 idle, 2 busy
//   connect(&scheduler, &PrintScheduler::titleRefreshRequested, ...);      // UpdateTitle
//   scheduler.Start();   // when the job list is first shown (the window's one second)
//   scheduler.Start(std::chrono::milliseconds(0));   // headless: at the loop's first pass
//
// The tray's Open command sets titleRefreshPending(); the queue dialogs print test pages
// through PrintTestPage (TestPage.h), on the same print paths.
//
// The start check makes the chosen copy's job value (MakePrintJob: its control file
// parsed, its queue's configuration read, once) and prints it. With a print worker
// (SetWorker) it hands the value to the worker and returns at once; the engine stays
// busy until the worker is done, then the start check runs again. Without one, the copy
// is printed inside the start check. Either way the print path's progress comes back to
// the job's row (PrintProgress.h). At the shut-down, StopWorker ends the worker's thread
// within a bound.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

#include "os/MessageSink.h"
#include "os/PrintSpooler.h"
#include "output/PageDevice.h"
#include "print/EbcdicMap.h"
#include "print/PagePrinter.h"
#include "print/PrintContext.h"
#include "print/PrintEvents.h"
#include "print/PrintJob.h"
#include "print/PrintProgress.h"
#include "print/PrintWorker.h"
#include "print/RawPrinter.h"
#include "print/ScsInterpreter.h"
#include "spool/JobTable.h"
#include "spool/JobTypes.h"
#include "spool/PrintingLock.h"
#include "spool/QueueConfig.h"
#include "spool/Settings.h"

namespace lpd {

// Timer ids, as the job list window's timer handler knows them.
constexpr int SCHEDULER_TIMER_ID = 3; // every 2000 ms: title, tray picture, start check
constexpr int CLEANUP_TIMER_ID = 4;   // every 5000 ms: title, removal of finished jobs
constexpr int STARTUP_TIMER_ID = 6;   // once, 1000 ms after start: the start-up sequence
constexpr int STARTUP_DELAY_MS = 1000;
constexpr int SCHEDULER_PERIOD_MS = 2000;
constexpr int CLEANUP_PERIOD_MS = 5000;

class PrintScheduler : public QObject {
    Q_OBJECT
  public:
    static constexpr int TRAY_IDLE = 1; // tray pictures
    static constexpr int TRAY_BUSY = 2;

    // The steps of the start-up sequence that live in other layers. Any may be empty.
    struct StartupSteps {
        std::function<void()> updateTitle;
        std::function<bool()> loadEbcdicMap; // false: the operator is warned, start-up goes on
        std::function<void()> openTrafficLog;
        std::function<void()> scanQueues;
        std::function<void()> ensureQueueExists;
        std::function<void()> reloadJobs;
        std::function<bool()> startListening; // true: online; the start check follows
        std::function<void()> askRunAsIcon;   // the first-run question (setting world)
    };

    PrintScheduler(JobTable& jobs, QueueTable& queues, PrintSpooler& spooler,
                   PageDeviceFactory& pageDevices, MessageSink& messages,
                   EbcdicTable& ebcdicToAscii, Settings& settings, QObject* parent = nullptr);
    ~PrintScheduler() override;

    void SetStartupSteps(StartupSteps steps) { steps_ = std::move(steps); }
    // Where the outcome of each print (printed, failed) is logged.
    void SetEventLog(EventLog events) { printEvents_.SetEventLog(events); }
    // The documents completed as files by the built-in printer: each copy written to one
    // names it in its line and in copyWritten.
    void SetWrittenDocuments(const WrittenDocuments* written) {
        printEvents_.SetWrittenDocuments(written);
    }
    // Copies are printed by `worker` from now on, off the UI thread.
    void SetWorker(std::unique_ptr<PrintWorker> worker);
    PrintWorker* Worker() { return worker_.get(); }
    // The largest job (bytes of data) on the built-in printer whose copy paces the start
    // checks: a start check that finds such a copy still with the worker waits for its
    // end (a millisecond or two) and goes on from there, so a stream of small jobs is
    // taken at the speed they print and never fills the table with waiting jobs, while
    // each one prints as the next one is received. -1: no copy paces the checks.
    void SetPacedLimit(int64_t maxBytes) { pacedMaxBytes_ = maxBytes; }
    // How long such a start check waits at most: a copy that takes longer (a disk that
    // stalls) is left to end by itself, and its end runs the next start check.
    static constexpr std::chrono::milliseconds PACED_WAIT{500};

    // The shut-down: the worker takes no further copy, and the copy it is printing gets
    // `finish` to end, then is given up and the thread gets `drop` to come out of its
    // printer (PrintWorker::Stop). What became of that copy is logged: given up, it is
    // not done and prints again when the job is next loaded. False when the thread is
    // still inside its printer: the caller then ends the process at once, as a crash
    // would (the spool's copy rules hold for that too). True without a worker.
    bool StopWorker(std::chrono::milliseconds finish = PrintWorker::STOP_FINISH,
                    std::chrono::milliseconds drop = PrintWorker::STOP_DROP);

    // Arms the one-shot start-up timer: its tick comes after `delay`, by default the
    // window's one second; the server without a window starts at the event loop's first
    // pass, since nothing on a screen waits for it and clients should be served at once.
    void Start(std::chrono::milliseconds delay = std::chrono::milliseconds(STARTUP_DELAY_MS));
    // The timer handler: dispatches on the timer id; other ids do nothing.
    void OnTimer(int timerId);
    // Brings the server up: title, EBCDIC map, timers 3 and 4, traffic log, queue scan,
    // job reload, listening socket, first start check.
    void RunStartupSequence();
    // Tells the tray (trayStateRequested) when its picture must change.
    void UpdateTrayState();
    // Discards every completed job with at most one copy left.
    void CleanUpFinishedJobs();

    // The tray's Open command: the title is shown again at the next tick of timer 3 or 4.
    void SetTitleRefreshPending() { titleRefreshPending_ = true; }
    bool TitleRefreshPending() const { return titleRefreshPending_; }
    bool PrintStarted() const { return printStarted_; }
    int TrayState() const { return trayState_; }
    bool IsBusy() const { return context_.IsSet(); }

    RawPrinter& Raw() { return raw_; }
    PagePrinter& Page() { return page_; }
    ScsInterpreter& Scs() { return scs_; }
    QTimer& Timer(int timerId);

  public slots:
    // The start check: starts at most one ready job (the lowest slot of an online queue)
    // and prints one copy of it before returning (with a worker: hands it over). When a
    // copy has finished, the next start check is posted at once, so the next ready job
    // (or copy) starts as soon as the loop has served the events that arrived meanwhile,
    // not at the next tick.
    void StartNextJob();

  signals:
    // The tray picture to show: TRAY_IDLE or TRAY_BUSY.
    void trayStateRequested(int state);
    // The document title must be shown again (UpdateTitle).
    void titleRefreshRequested();
    // A copy of the job whose document name is `document` was written into `file`.
    void copyWritten(const QString& document, const QString& file);

  private:
    // The print path of the copy in `slot` has returned: its line, and copyWritten.
    // pages: those it drew, or -1 for a raw document.
    void EndCopy(int slot, int pages);
    void RefreshTitleIfPending();
    // A copy has finished: one start check is posted to run after the pending events.
    void PostStartCheck();
    // The start check from `first` on, with the printers of failedPrinters_ left out.
    void StartCheckFrom(int first);
    void HandOff(int slot, PrintJob job, const std::string& printer);
    void OnWorkerFinished(const PrintTicket& ticket, bool begun, int pages);
    void OnRowsAboutToBeRemoved(int first, int last);

    JobTable& jobs_;
    QueueTable& queues_;
    MessageSink& messages_;
    Settings& settings_;
    PrintContext context_;
    ScsInterpreter scs_;
    PrintEvents printEvents_;
    RawPrinter raw_;
    PagePrinter page_;
    StartupSteps steps_;
    QTimer startupTimer_;
    QTimer schedulerTimer_;
    QTimer cleanupTimer_;
    bool printStarted_ = false;
    bool titleRefreshPending_ = false;
    bool startCheckPosted_ = false;
    int trayState_ = TRAY_IDLE;
    EbcdicTable& ebcdicToAscii_;
    // Printers that could not begin a document in this start check: their other jobs
    // wait for the next check, so one unavailable printer costs one attempt per check.
    std::vector<std::string> failedPrinters_;
    std::string handedOffPrinter_; // the printer of the copy with the worker
    bool handedOffRaw_ = false;    // that copy is told in bytes, not pages
    bool handedOffPaced_ = false;  // that copy paces the start checks (SetPacedLimit)
    int64_t pacedMaxBytes_ = 64 * 1024;
    std::unique_ptr<PrintWorker> worker_;
    // The copy being printed, marked on its control file for the shell's job list.
    PrintingLock printing_;
};

} // namespace lpd
