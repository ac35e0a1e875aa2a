// The print worker: one thread that prints one copy of one job at a time while the UI
// thread goes on serving the network, the window and the timers.
//
// The worker takes the copy by value: its job value (PrintJob.h: the parsed control
// file, the queue's configuration, the data files, the row) and a copy of the EBCDIC
// table. The UI thread's job table, rows model and sockets are never touched from the
// worker, and the worker reads no configuration of its own. What the print path tells
// of the copy (PrintProgress: the row's new contents, in order; the end, with the pages
// it drew) comes back to the UI thread by queued call; so do SCS lines for the traffic
// log and warnings for the operator (shown without waiting for an answer: the print
// paths only ever ask OK). What goes to the UI thread is queued under the worker's own lock
// and the UI thread is only woken by Qt's event, so the hand-over never rests on how
// the event loop is woken.
//
//   PrintWorker worker(spooler, pageDevices, clock);
//   worker.SetRowChanged([&](const PrintTicket& t, const JobRow& row) { ... });
//   worker.SetFinished([&](const PrintTicket& t, bool begun, int pages) { ... });
//   worker.Print({ticket, MakePrintJob(jobs, slot, config), ebcdic});  // false while busy
//   worker.Abort();               // the job was removed: its document is dropped
//   worker.Stop(finish, drop);    // shut-down: bounded, see StopResult
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/Clock.h"
#include "os/MessageSink.h"
#include "os/PrintSpooler.h"
#include "output/PageDevice.h"
#include "print/EbcdicMap.h"
#include "print/PrintJob.h"
#include "print/PrintProgress.h"
#include "spool/JobTypes.h"

namespace lpd {

// One copy of one job, with everything the worker needs to print it.
struct PrintOrder {
    PrintTicket ticket; // whose rows the copy's progress goes to
    PrintJob job;
    EbcdicTable ebcdicToAscii{};
    bool logOpen = false; // the traffic log takes SCS lines
};

class PrintWorker : public QObject {
    Q_OBJECT
  public:
    using RowChanged = std::function<void(const PrintTicket&, const JobRow&)>;
    // begun: the copy got past the start of its output (false: the job stayed Idle, as
    // when its printer could not be opened). pages: the pages it drew (page path).
    using Finished = std::function<void(const PrintTicket&, bool begun, int pages)>;
    using LogLine = std::function<void(const std::string&)>;

    PrintWorker(PrintSpooler& spooler, PageDeviceFactory& pageDevices, Clock& clock,
                QObject* parent = nullptr);
    // How Stop left the copy that was being printed.
    enum class StopResult {
        Idle,     // none was being printed (one handed over and not yet begun is not
                  // printed, and stays not done)
        Finished, // it ended within the first bound, and counts as printed
        Dropped,  // it was given up: its document dropped, the copy not done (it prints
                  // again when the job is next loaded, at the next start)
        Stuck,    // the printer did not give the thread back within both bounds: the
                  // thread is still inside it and is not joined; the copy is not done
    };

    // Stops the thread (Stop with the default bounds, when not stopped yet); a thread
    // still inside a printer is waited for to its end. Where a printer may never answer,
    // call Stop first and end the process on Stuck.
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
    // Waits at most `bound` for the copy handed over to be printed; when it was, runs
    // here what the worker posted for it, in order: its rows, then Finished. False when
    // the copy is still being printed (its Finished comes later, from the event loop).
    // UI thread; true at once while idle.
    bool FinishCurrent(std::chrono::milliseconds bound);
    const PrintTicket& Current() const { return current_; }
    // The job being printed was removed: nothing more of it is drawn or sent, and its
    // document is dropped (no file, a cancelled CUPS job); its copy is not marked done.
    void Abort();

    // The shut-down: no further copy is taken; the copy being printed has `finish` to
    // end; then it is given up as by Abort, and the thread has `drop` to come out of the
    // printer. The thread is joined unless the result is Stuck. What the copy posted waits
    // for FinishPosted. UI thread.
    StopResult Stop(std::chrono::milliseconds finish, std::chrono::milliseconds drop);
    bool Stopped() const { return stopped_; }
    // After a Stop that joined the thread: runs here what it posted, in order.
    void FinishPosted() { RunAllPosted(); }
    static constexpr std::chrono::milliseconds STOP_FINISH{5000};
    static constexpr std::chrono::milliseconds STOP_DROP{2000};

  private:
    class PostedProgress;
    void Run();
    // True when the copy's document was dropped (not done).
    bool PrintOne(PrintOrder& order);
    // Runs `f` on the UI thread, after what was posted before it (any thread).
    void Post(std::function<void()> f);
    // Runs the posted calls, oldest first; while one runs, a wake for the rest is on its
    // way, so that a call that opens a message box (a nested loop) lets them run there.
    Q_INVOKABLE void RunPosted();
    // Runs the calls posted so far, in order (those posted meanwhile wait for the loop).
    void RunAllPosted();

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
    bool running_ = true;      // the thread has not left its loop
    bool lastDropped_ = false; // the last copy printed was dropped
    bool stopped_ = false;     // UI thread: Stop has run
    std::thread thread_;

    // Calls for the UI thread, in the order posted.
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
    bool wakePending_ = false; // a RunPosted event is on its way and has not started
};

} // namespace lpd
