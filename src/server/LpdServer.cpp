// The server object and its start-up sequence.
#include "server/LpdServer.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "os/AtomicFile.h"
#include "print/EbcdicMap.h"
#include "server/FirstQueue.h"
#include "server/PortAdvice.h"
#include "spool/QueueScan.h"
#include "spool/Strings.h"

namespace lpd {

namespace {
constexpr int ROW_DUMP_DELAY_MS = 50;
} // namespace

LpdServer::LpdServer(SettingsStore& store, MessageSink& messages, QObject* parent)
    : QObject(parent), store_(store), messages_(messages), rows_(&queues_), jobs_(rows_, settings_),
      log_(settings_, ebcdicToAscii_), context_(jobs_, queues_, settings_, log_),
      listener_(context_, listenMessages_) {
    ebcdicToAscii_.fill(32);
    context_.events.SetSink(eventSink_);
    connect(&listener_, &CLpdListenSocket::onlineChanged, this, [this](bool online) {
        emit titleUpdateRequested(online);
        if (online) {
            offlineReason_.clear();
            offlineMessage_.clear();
        }
        emit listeningChanged(online);
        if (!online) {
            listeningLogged_.clear();
            return;
        }
        std::string where = listener_.ListeningText();
        if (listener_.IsInherited()) where += ", a socket passed by the service manager";
        // A reload that opens the socket anew where it was (new allow_hosts) says only
        // what changed.
        if (where == listeningLogged_) return;
        listeningLogged_ = where;
        EventLog(eventSink_).Listening(where);
    });
}

// Members go in reverse order, so the listening socket and its connections outlive the
// scheduler and the row dump's timer: a connection cut by the shut-down gives back its
// job's row and would run a start check. Neither may reach what is already gone.
LpdServer::~LpdServer() {
    disconnect(&rows_, nullptr, this, nullptr);
    dumpTimer_.stop();
    context_.startCheck = nullptr;
}

void LpdServer::SetEventSink(EventSink* sink) {
    eventSink_ = sink;
    context_.events.SetSink(sink);
    if (scheduler_) scheduler_->SetEventLog(EventLog(sink));
    if (watch_) watch_->SetEventLog(EventLog(sink));
}

bool LpdServer::RescanQueues() {
    return watch_ && watch_->Rescan(true);
}

void LpdServer::SetWindowSteps(std::function<void()> defineQueue,
                               std::function<void()> askRunAsIcon) {
    defineQueue_ = std::move(defineQueue);
    askRunAsIcon_ = std::move(askRunAsIcon);
}

void LpdServer::Start() {
    for (const SettingsNote& note : store_.LoadSettings(settings_, frame_, &spoolMade_))
        messages_.Notice(note.text);
    loaded_ = settings_;
    loadedFrame_ = frame_;
    if (portOverride_ >= 0) settings_.port = portOverride_;
    printers_ = std::make_unique<FilePrinter>(outputCaches_, settings_.output_dir, &cupsSpooler_,
                                              &cupsPages_);
    scheduler_ = std::make_unique<PrintScheduler>(jobs_, queues_, *printers_, *printers_, messages_,
                                                  ebcdicToAscii_, settings_);
    scheduler_->SetEventLog(EventLog(eventSink_));
    scheduler_->SetWrittenDocuments(&printers_->Written());
    connect(scheduler_.get(), &PrintScheduler::copyWritten, this, &LpdServer::documentPrinted);
    watch_ = std::make_unique<QueueWatch>(queues_, jobs_, settings_, *printers_);
    watch_->SetEventLog(EventLog(eventSink_));
    watch_->SetQueuesChanged([this] { scheduler_->StartNextJob(); });
    scheduler_->SetStartupSteps({
        .updateTitle = [this] { emit titleUpdateRequested(listener_.IsOnline()); },
        .loadEbcdicMap = [this] { return LoadEbcdicMap(settings_.ebcdic_name, ebcdicToAscii_); },
        .openTrafficLog = [this] { log_.OpenTrafficLog(); },
        .scanQueues =
            [this] {
                if (spoolMade_) {
                    FirstQueueResult first = MakeFirstQueue(
                        settings_, [this] { return cupsSpooler_.DefaultDestination(); });
                    if (first.made)
                        EventLog(eventSink_).Write(EventKind::QueueChanged, first.line);
                    else if (!first.line.empty())
                        messages_.Notice(first.line);
                }
                ScanQueues(queues_, settings_.spooldir);
            },
        .ensureQueueExists =
            [this] {
                if (defineQueue_) {
                    EnsureQueueExists(queues_, messages_, defineQueue_);
                } else if (queues_.Count() == 0) {
                    // Without a queue dialog, OK could only bring the same question
                    // back: the operator is told once and start-up goes on.
                    messages_.Show(IDS_NO_QUEUES, StringText(IDS_NO_QUEUES),
                                   MessageButtons::OkCancel);
                }
            },
        .reloadJobs =
            [this] {
                ReloadJobs(jobs_, queues_, EventLog(eventSink_));
                // From here on the queue table follows the spool directory, and every
                // queue that cannot print, and every job it holds, is logged.
                watch_->Check(true);
                watch_->Start();
            },
        .startListening =
            [this] {
                bool online = listener_.StartListening(settings_.port, settings_.listen_address,
                                                       settings_.allow_hosts);
                emit listeningDone(online);
                return online;
            },
        .askRunAsIcon = askRunAsIcon_,
    });
    scheduler_->Scs().SetLog([this](const char* text) { log_.LogMessage(text); },
                             [this] { return log_.IsOpen(); });
    // Jobs print on the print worker's thread, so the service never waits for a printer.
    auto worker = std::make_unique<PrintWorker>(*printers_, *printers_, jobs_.GetClock());
    worker->SetLog([this](const std::string& text) { log_.LogMessage(text.c_str()); },
                   [this] { return log_.IsOpen(); });
    worker->SetMessages(&messages_);
    scheduler_->SetWorker(std::move(worker));
    connect(scheduler_.get(), &PrintScheduler::titleRefreshRequested, this,
            [this] { emit titleUpdateRequested(listener_.IsOnline()); });
    context_.startCheck = [this] {
        // A queue configured since the last check prints the job that just came.
        watch_->RescanHeldQueues();
        watch_->LogHeldJobs();
        scheduler_->StartNextJob();
    };
    scheduler_->Start(startupDelay_);
}

bool LpdServer::StopThreads() {
    // All are told first, so that their bounds run side by side.
    questions_.Stop(std::chrono::milliseconds(0));
    bool ended = true;
    if (scheduler_) {
        watch_->StopPrinterList(std::chrono::milliseconds(0));
        ended = scheduler_->StopWorker();
        ended = watch_->StopPrinterList(PRINTER_LIST_STOP) && ended;
    }
    return questions_.Stop(QUESTIONS_STOP) && ended;
}

void LpdServer::EndProcessNow(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The port of the command line is this run's alone: the store keeps the setting's.
Settings LpdServer::SettingsToSave() const {
    Settings out = settings_;
    if (portOverride_ >= 0) out.port = loaded_.port;
    return out;
}

void LpdServer::Save(bool placementNormal) {
    const Settings out = SettingsToSave();
    // A placement that is the one read was not changed here: the file's stays.
    const bool moved = placementNormal && !frame_.SamePlacement(loadedFrame_);
    store_.SaveWindowSettings(out, loaded_, frame_, loadedFrame_, moved);
    // A second save (log-off, then the close) writes only what changed after the first.
    loaded_ = out;
    loaded_.world = 0;
    loadedFrame_ = frame_;
}

bool LpdServer::Relisten(const Settings& previous) {
    const bool wasOnline = listener_.IsOnline();
    if (listener_.StartListening(settings_.port, settings_.listen_address, settings_.allow_hosts))
        return true;
    settings_.port = previous.port;
    settings_.listen_address = previous.listen_address;
    settings_.allow_hosts = previous.allow_hosts;
    if (wasOnline)
        listener_.StartListening(settings_.port, settings_.listen_address, settings_.allow_hosts);
    return false;
}

void LpdServer::UseOutputFolder(const std::string& folder) {
    settings_.output_dir = folder;
    if (printers_) printers_->SetFolder(folder);
}

MessageAnswer LpdServer::ListenMessages::Show(int id, const std::string& text,
                                              MessageButtons buttons, MessageIcon icon) {
    LpdServer& s = server_;
    // The socket is opened on the settings' port (at start-up, on a reload, after a
    // dialog), so that is the port the message is about.
    const int port = s.settings_.port;
    std::string reason = OfflineReasonText(id, port);
    std::string shown = text;
    if (id == IDS_PORT_PRIVILEGED)
        shown = PrivilegedPortText({port, QCoreApplication::applicationFilePath().toStdString(),
                                    s.store_.FileName().toStdString(), s.windowed_});
    if (!reason.empty()) {
        s.offlineReason_ = reason;
        s.offlineMessage_ = shown;
        emit s.listeningChanged(false);
    }
    return s.messages_.Show(id, shown, buttons, icon);
}

void LpdServer::ListenMessages::Notice(const std::string& text) {
    server_.messages_.Notice(text);
}

void LpdServer::SaveChanges() {
    store_.SaveChangedSettings(SettingsToSave(), loaded_);
}

void LpdServer::EnableRowDump(const QString& path) {
    dumpPath_ = path;
    dumpTimer_.setSingleShot(true);
    dumpTimer_.setInterval(ROW_DUMP_DELAY_MS);
    connect(&dumpTimer_, &QTimer::timeout, this, &LpdServer::WriteRowDump);
    auto schedule = [this] {
        if (!dumpTimer_.isActive()) dumpTimer_.start();
    };
    connect(&rows_, &QAbstractItemModel::rowsInserted, this, schedule);
    connect(&rows_, &QAbstractItemModel::rowsRemoved, this, schedule);
    connect(&rows_, &QAbstractItemModel::dataChanged, this, schedule);
    connect(&rows_, &QAbstractItemModel::layoutChanged, this, schedule);
    WriteRowDump();
}

void LpdServer::WriteRowDump() {
    QByteArray dump;
    for (int i = 0; i < rows_.rowCount(); ++i) {
        const JobRow* row = rows_.RowAt(i);
        dump += QByteArray::number(jobs_.FindSlotByRow(row)) + '\t' +
                QByteArray::fromStdString(row->document) + '\t' +
                QByteArray::fromStdString(row->queue) + '\t' +
                QByteArray::fromStdString(row->owner) + '\t' + JobStateText(int32_t(row->state)) +
                '\t' + QByteArray::number(row->copiesLeft) + '\t' +
                QByteArray::number(row->copiesTotal) + '\t' +
                QByteArray::number(qlonglong(row->size)) + '\t' +
                QByteArray::fromStdString(rows_.CellText(*row, JobRowModel::Progress)) + '\n';
    }
    // Not synced: a snapshot for whoever watches the rows, written again at every change.
    WriteFileAtomically(QFile::encodeName(dumpPath_).toStdString(),
                        std::string_view(dump.constData(), std::size_t(dump.size())),
                        FileSync::Crash, {.userFile = true});
}

} // namespace lpd
