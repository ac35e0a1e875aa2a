// The print worker: one thread that prints one copy of one job at a time while the UI
// thread goes on serving the network, the window and the timers.
//
// The worker owns everything the copy needs: a copy of the job's record and row, of the
// settings and of the EBCDIC table, its own queue configuration (loaded from the queue's
// file as the print paths always do), its own job table holding just that job, and the
// job's files. The UI thread's job table, rows model and sockets are never touched from
// the worker. What the print path does to its row (document, copies, Printing,
// Completed) comes back to the UI thread as the row's new contents, in order, by queued
// call; so does the end of the copy, SCS lines for the traffic log and warnings for the
// operator (shown without waiting for an answer: the print paths only ever ask OK).
//
//   PrintWorker worker(spooler, pageDevices, clock);
//   worker.SetRowChanged([&](const PrintTicket& t, const JobRow& row) { ... });
//   worker.SetFinished([&](const PrintTicket& t, bool begun) { ... });
//   worker.Print(order);          // false while a copy is being printed
//   worker.Abort();               // the job was removed: its document is dropped
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/PageDevice.h"
#include "platform/PrintSpooler.h"
#include "print/DocumentFormat.h"
#include "print/EbcdicMap.h"
#include "spool/JobTypes.h"
#include "spool/Settings.h"

namespace lpd {

// Which copy of which job: the slot and the generation of the job that held it.
struct PrintTicket {
    int slot = -1;
    uint64_t generation = 0;
};

// One copy of one job, with everything the worker needs to print it.
struct PrintOrder {
    PrintTicket ticket;
    bool rawMode = false; // the raw path, else the page path
    // Of a page-mode job: Text lays it out in pages; a document format passes the data
    // to the printer as that document (RawPrinter::PrintDocumentJob).
    DocumentFormat document = DocumentFormat::Text;
    std::string queueName;
    std::string controlPath;
    std::string spoolDir;
    std::vector<std::string> dataFiles;
    JobRow row;
    Settings settings;
    EbcdicTable ebcdicToAscii{};
    bool logOpen = false; // the traffic log takes SCS lines
};

class PrintWorker : public QObject {
    Q_OBJECT
  public:
    using RowChanged = std::function<void(const PrintTicket&, const JobRow&)>;
    // begun: the copy got past the start of its output (false: the job stayed Idle, as
    // when its printer could not be opened).
    using Finished = std::function<void(const PrintTicket&, bool begun)>;
    using LogLine = std::function<void(const std::string&)>;

    PrintWorker(PrintSpooler& spooler, PageDeviceFactory& pageDevices, Clock& clock,
                QObject* parent = nullptr);
    // Lets a copy being printed finish, then ends the thread.
    ~PrintWorker() override;

    void SetRowChanged(RowChanged f) { rowChanged_ = std::move(f); }
    void SetFinished(Finished f) { finished_ = std::move(f); }
    // SCS lines for the traffic log, while isOpen (asked as each copy is handed over).
    void SetLog(LogLine f, std::function<bool()> isOpen) {
        log_ = std::move(f);
        logOpen_ = std::move(isOpen);
    }
    void SetMessages(MessageSink* messages) { messages_ = messages; }

    // Hands one copy to the worker; false while another is being printed.
    bool Print(PrintOrder order);
    // True from Print until its Finished callback has run (UI thread).
    bool Busy() const { return busy_; }
    // Waits until the copy handed over has been printed, then runs here what the worker
    // posted for it, in order: its rows, then Finished (UI thread; nothing while idle).
    void FinishCurrent();
    const PrintTicket& Current() const { return current_; }
    // The job being printed was removed: nothing more of it is drawn or sent, and its
    // document is dropped (no file, a cancelled CUPS job); its copy is not marked done.
    void Abort();

  private:
    void Run();
    void PrintOne(PrintOrder& order);
    // Runs `f` on the UI thread, after what was posted before it.
    void Post(std::function<void()> f);

    PrintSpooler& spooler_;
    PageDeviceFactory& pageDevices_;
    Clock& clock_;
    RowChanged rowChanged_;
    Finished finished_;
    LogLine log_;
    std::function<bool()> logOpen_;
    MessageSink* messages_ = nullptr;

    // UI thread only.
    bool busy_ = false;
    PrintTicket current_;

    std::atomic<bool> abort_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<PrintOrder> order_; // the copy handed over, until the thread takes it
    bool printing_ = false;           // the thread is printing the copy it took
    bool quit_ = false;
    std::thread thread_;
};

} // namespace lpd
