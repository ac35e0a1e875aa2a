// The print scheduler. Everything here runs on the one UI thread inside timer ticks and
// the callers of the start check. Without a worker a print path runs to its end inside
// StartNextJob; while it runs, a message box of the path lets further ticks arrive, and
// the busy mark makes those nested start checks return at once. With a worker the busy
// mark stays set from the hand-off to the worker's end, and what the print path does to
// the job's row arrives as queued calls, applied only while the slot still holds that
// job (it may have been removed meanwhile, and the slot given to another).
#include "print/PrintScheduler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "output/FilePrinter.h"
#include "spool/Strings.h"

namespace lpd {

PrintScheduler::PrintScheduler(JobTable& jobs, QueueTable& queues, PrintSpooler& spooler,
                               PageDeviceFactory& pageDevices, MessageSink& messages,
                               EbcdicTable& ebcdicToAscii, Settings& settings, QObject* parent)
    : QObject(parent), jobs_(jobs), queues_(queues), messages_(messages), settings_(settings),
      scs_(ebcdicToAscii), raw_(spooler, messages, context_, &scs_),
      page_(pageDevices, context_, jobs.GetClock(), &scs_), ebcdicToAscii_(ebcdicToAscii) {
    startupTimer_.setSingleShot(true);
    startupTimer_.setInterval(STARTUP_DELAY_MS);
    schedulerTimer_.setInterval(SCHEDULER_PERIOD_MS);
    cleanupTimer_.setInterval(CLEANUP_PERIOD_MS);
    connect(&startupTimer_, &QTimer::timeout, this, [this] { OnTimer(STARTUP_TIMER_ID); });
    connect(&schedulerTimer_, &QTimer::timeout, this, [this] { OnTimer(SCHEDULER_TIMER_ID); });
    connect(&cleanupTimer_, &QTimer::timeout, this, [this] { OnTimer(CLEANUP_TIMER_ID); });
}

PrintScheduler::~PrintScheduler() = default;

void PrintScheduler::SetWorker(std::unique_ptr<PrintWorker> worker) {
    worker_ = std::move(worker);
    if (!worker_) return;
    worker_->SetRowChanged(
        [this](const PrintTicket& t, const JobRow& row) { ApplyJobRow(jobs_, t, row); });
    worker_->SetFinished(
        [this](const PrintTicket& t, bool begun, int pages) { OnWorkerFinished(t, begun, pages); });
    connect(
        &jobs_.Rows(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex&, int first, int last) { OnRowsAboutToBeRemoved(first, last); });
}

void PrintScheduler::HandOff(int slot, PrintJob job, const std::string& printer) {
    PrintOrder order;
    order.ticket = {slot, jobs_.Slot(slot).generation};
    order.job = std::move(job);
    order.ebcdicToAscii = ebcdicToAscii_;
    handedOffPrinter_ = printer;
    context_.handedOff = true;
    printing_.Take(order.job.controlPath);
    // A stopped worker takes nothing: the engine is not left busy for ever.
    if (!worker_->Print(std::move(order))) {
        context_.handedOff = false;
        printing_.Release();
    }
}

void PrintScheduler::OnWorkerFinished(const PrintTicket& ticket, bool begun, int pages) {
    context_.handedOff = false;
    printing_.Release();
    EndCopy(ticket.slot, handedOffRaw_ ? -1 : pages);
    // A copy that could not begin leaves its job Idle: the check goes on with the next
    // slot, as it does when the copy is printed inline; anything else ends the check and
    // the next one starts at once.
    if (!begun && HoldsJob(jobs_, ticket) && jobs_.Slot(ticket.slot).row->state == JobState::Idle) {
        failedPrinters_.push_back(handedOffPrinter_);
        StartCheckFrom(ticket.slot + 1);
        return;
    }
    StartNextJob();
}

void PrintScheduler::EndCopy(int slot, int pages) {
    std::optional<WrittenCopy> written = printEvents_.End(jobs_, slot, pages);
    if (written)
        emit copyWritten(QString::fromLocal8Bit(written->document.c_str()),
                         QString::fromLocal8Bit(written->file.c_str()));
}

void PrintScheduler::OnRowsAboutToBeRemoved(int first, int last) {
    if (!worker_ || !worker_->Busy()) return;
    const PrintTicket& t = worker_->Current();
    if (!HoldsJob(jobs_, t)) {
        worker_->Abort();
        return;
    }
    int i = jobs_.Rows().IndexOf(jobs_.Slot(t.slot).row);
    if (i >= first && i <= last) worker_->Abort();
}

QTimer& PrintScheduler::Timer(int timerId) {
    switch (timerId) {
    case SCHEDULER_TIMER_ID:
        return schedulerTimer_;
    case CLEANUP_TIMER_ID:
        return cleanupTimer_;
    default:
        return startupTimer_;
    }
}

void PrintScheduler::Start(std::chrono::milliseconds delay) {
    startupTimer_.start(delay);
}

void PrintScheduler::RefreshTitleIfPending() {
    if (!titleRefreshPending_) return;
    titleRefreshPending_ = false;
    emit titleRefreshRequested();
}

void PrintScheduler::OnTimer(int timerId) {
    switch (timerId) {
    case STARTUP_TIMER_ID:
        startupTimer_.stop();
        RunStartupSequence();
        if (settings_.world != 0 && steps_.askRunAsIcon) steps_.askRunAsIcon();
        break;
    case SCHEDULER_TIMER_ID:
        RefreshTitleIfPending();
        UpdateTrayState();
        StartNextJob();
        break;
    case CLEANUP_TIMER_ID:
        RefreshTitleIfPending();
        CleanUpFinishedJobs();
        break;
    default:
        break;
    }
}

void PrintScheduler::RunStartupSequence() {
    if (steps_.updateTitle) steps_.updateTitle();
    if (steps_.loadEbcdicMap && !steps_.loadEbcdicMap())
        messages_.Show(IDS_NO_EBCDIC_FILE, StringText(IDS_NO_EBCDIC_FILE), MessageButtons::Ok);
    schedulerTimer_.start();
    cleanupTimer_.start();
    if (steps_.openTrafficLog) steps_.openTrafficLog();
    if (steps_.scanQueues) steps_.scanQueues();
    if (steps_.ensureQueueExists) steps_.ensureQueueExists();
    if (steps_.reloadJobs) steps_.reloadJobs();
    // Offline, the timers still run, so jobs already in the spool directory still print.
    if (steps_.startListening && steps_.startListening()) StartNextJob();
}

void PrintScheduler::PostStartCheck() {
    if (startCheckPosted_) return;
    startCheckPosted_ = true;
    QMetaObject::invokeMethod(this, &PrintScheduler::StartNextJob, Qt::QueuedConnection);
}

bool PrintScheduler::StopWorker(std::chrono::milliseconds finish, std::chrono::milliseconds drop) {
    if (!worker_) return true;
    const int slot = context_.handedOff ? worker_->Current().slot : -1;
    const PrintWorker::StopResult result = worker_->Stop(finish, drop);
    const auto seconds = [](std::chrono::milliseconds ms) {
        return std::to_string((ms.count() + 999) / 1000) + " s";
    };
    switch (result) {
    case PrintWorker::StopResult::Dropped:
        printEvents_.NotFinished(slot, "the shut-down stopped its printing after " +
                                           seconds(finish) +
                                           "; the copy prints again at the next start");
        break;
    case PrintWorker::StopResult::Stuck:
        printEvents_.NotFinished(slot, "its printer did not answer within " +
                                           seconds(finish + drop) +
                                           " of the shut-down; the copy prints again at "
                                           "the next start");
        return false;
    case PrintWorker::StopResult::Idle:
    case PrintWorker::StopResult::Finished:
        break;
    }
    // The thread has ended: what it posted is taken now, so a copy that ended is logged
    // as printed and its row shows it.
    worker_->FinishPosted();
    return true;
}

void PrintScheduler::StartNextJob() {
    startCheckPosted_ = false;
    if (worker_ && worker_->Stopped()) return;
    if (context_.handedOff && handedOffPaced_ && worker_ && worker_->Busy()) {
        // Its end runs the start check (OnWorkerFinished), which hands over the next copy;
        // a copy that takes longer than the bound is left to run that check itself.
        worker_->FinishCurrent(PACED_WAIT);
        return;
    }
    if (context_.IsSet()) return;
    failedPrinters_.clear();
    StartCheckFrom(0);
}

void PrintScheduler::StartCheckFrom(int first) {
    if (context_.IsSet()) return;
    std::vector<std::string>& failedPrinters = failedPrinters_;
    // The definition of each queue seen in this check: a queue's configuration is read
    // once per check, however many of its jobs are waiting, and the copy chosen prints
    // by the definition read.
    std::vector<std::pair<std::string, QueueConfig>> configOfQueue;
    for (int slot = first; slot < JOB_SLOTS; ++slot) {
        JobRecord& job = jobs_.Slot(slot);
        // Copy repetition: a completed job with copies left goes back to Idle, one fewer.
        if (job.inUse == 1 && job.row && job.row->state == JobState::Completed &&
            job.row->copiesLeft > 1) {
            --job.row->copiesLeft;
            job.row->state = JobState::Idle;
            jobs_.Rows().RefreshAll();
        }
        if (!jobs_.IsReady(slot)) continue;
        int q = queues_.FindExact(job.queueName); // lp2's jobs are not lp's
        if (q < 0 || queues_.At(q).state != QueueState::Online) continue;
        if (!queues_.At(q).problem.empty()) continue; // held, and logged so (QueueWatch)

        // The print path prints on the printer of the job's own queue. A job whose queue
        // names no printer is passed over (it stays Idle and is tried again at every
        // check), so it cannot hold back the jobs in higher slots.
        auto known = std::find_if(configOfQueue.begin(), configOfQueue.end(),
                                  [&](const auto& c) { return c.first == job.queueName; });
        if (known == configOfQueue.end()) {
            QueueConfig config;
            LoadQueueConfig(config, settings_, job.queueName);
            known = configOfQueue.insert(configOfQueue.end(), {job.queueName, std::move(config)});
        }
        const std::string printer = known->second.printerName;
        if (printer.empty() || std::find(failedPrinters.begin(), failedPrinters.end(), printer) !=
                                   failedPrinters.end())
            continue;
        printStarted_ = true;
        // The copy as the print paths take it: its control file parsed, once, and its
        // queue's definition. A PDF, PostScript or PCL job of a page-mode queue prints as
        // that document (its document format).
        PrintJob print = MakePrintJob(jobs_, slot, known->second);
        // Raw data and documents are told in bytes, formatted pages in pages.
        const bool raw = print.config.rawMode != 0 || print.document != DocumentFormat::Text;
        printEvents_.Begin(jobs_, slot, print, printer);
        // Every copy prints on the worker, so the service never waits for a printer. A
        // small job on the built-in printer takes a millisecond or two: the next start
        // check waits for it (StartNextJob), which paces a stream of such jobs to the
        // speed they print at while the next one is received meanwhile.
        if (worker_) {
            handedOffRaw_ = raw;
            handedOffPaced_ =
                printer == BUILTIN_PRINTER_NAME && job.row && job.row->size <= pacedMaxBytes_;
            HandOff(slot, std::move(print), printer);
            return;
        }
        printing_.Take(job.controlPath);
        JobRowProgress progress(jobs_, slot);
        if (raw)
            raw_.PrintRawJob(print, progress);
        else
            page_.PrintFormattedJob(print, progress);
        printing_.Release();
        EndCopy(slot, raw ? -1 : progress.Pages());
        // A print path that could not begin (printer gone, raw data refused, no device)
        // leaves the job Idle; the next ready slot gets its turn in this same check.
        // Anything else - one copy printed, or output begun - ends the check.
        const JobRecord& after = jobs_.Slot(slot);
        if (!(after.inUse == 1 && after.row && after.row->state == JobState::Idle)) {
            if (!context_.IsSet()) PostStartCheck();
            return;
        }
        if (context_.IsSet()) return;
        failedPrinters.push_back(printer);
    }
}

void PrintScheduler::UpdateTrayState() {
    int busy = 0;
    for (int slot = 0; slot < JOB_SLOTS; ++slot) {
        const JobRecord& job = jobs_.Slot(slot);
        if (job.inUse && job.row && job.row->state != JobState::Completed) ++busy;
    }
    if ((trayState_ == TRAY_IDLE && busy != 0) || printStarted_) {
        trayState_ = TRAY_BUSY;
        emit trayStateRequested(TRAY_BUSY);
    } else if (trayState_ == TRAY_BUSY && busy == 0) {
        trayState_ = TRAY_IDLE;
        emit trayStateRequested(TRAY_IDLE);
    }
    printStarted_ = false;
}

void PrintScheduler::CleanUpFinishedJobs() {
    for (int slot = 0; slot < JOB_SLOTS; ++slot) {
        const JobRecord& job = jobs_.Slot(slot);
        if (job.inUse == 1 && job.row && job.row->state == JobState::Completed &&
            job.row->copiesLeft <= 1)
            jobs_.DiscardJob(slot);
    }
}

} // namespace lpd
