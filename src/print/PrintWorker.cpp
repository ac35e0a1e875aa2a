// The print worker's thread and the wrappers through which it prints: the page devices
// and raw documents it opens stop drawing and sending once its job has been removed,
// and that job's document is dropped rather than ended.
#include "print/PrintWorker.h"

#include <QCoreApplication>

#include "print/PagePrinter.h"
#include "print/PrintContext.h"
#include "print/RawPrinter.h"
#include "print/ScsInterpreter.h"

namespace lpd {

namespace {

// Once the copy is to be dropped, nothing more is drawn and the document is aborted
// at its end, which the print path is told through its context (the copy is then not
// done); every question still reaches the device.
class AbortablePageDevice : public ForwardingPageDevice {
  public:
    AbortablePageDevice(std::unique_ptr<PageDevice> inner, const std::atomic<bool>& abort,
                        PrintContext& context)
        : ForwardingPageDevice(std::move(inner)), abort_(abort), context_(context) {}

    void TextOut(int32_t x, int32_t y, std::string_view bytes) override {
        if (!Aborted()) Inner().TextOut(x, y, bytes);
    }
    void TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) override {
        if (!Aborted()) Inner().TextOutAtPitch(x, y, bytes, pitch);
    }
    void StartDoc(const std::string& name) override {
        if (!Aborted()) Inner().StartDoc(name);
    }
    void StartPage() override {
        if (!Aborted()) Inner().StartPage();
    }
    void EndPage() override {
        if (!Aborted()) Inner().EndPage();
    }
    void EndDoc() override {
        // Read once: the document is either ended or dropped, and the copy follows it.
        if (Aborted()) {
            context_.dropped = true;
            Inner().AbortDoc();
        } else {
            Inner().EndDoc();
        }
    }

  private:
    bool Aborted() const { return abort_.load(std::memory_order_relaxed); }
    const std::atomic<bool>& abort_;
    PrintContext& context_;
};

class AbortablePageDevices : public PageDeviceFactory {
  public:
    AbortablePageDevices(PageDeviceFactory& inner, const std::atomic<bool>& abort,
                         PrintContext& context)
        : inner_(inner), abort_(abort), context_(context) {}
    std::unique_ptr<PageDevice> CreateDC(const std::string& printerName) override {
        auto dc = inner_.CreateDC(printerName);
        if (!dc) return nullptr;
        return std::make_unique<AbortablePageDevice>(std::move(dc), abort_, context_);
    }

  private:
    PageDeviceFactory& inner_;
    const std::atomic<bool>& abort_;
    PrintContext& context_;
};

// After the abort every write fails, so the raw path stops; the document is then not
// ended but closed half way, which drops it (a cancelled CUPS job, no file), and the
// print path is told so through its context.
class AbortableRawHandle : public RawPrinterHandle {
  public:
    AbortableRawHandle(std::unique_ptr<RawPrinterHandle> inner, const std::atomic<bool>& abort,
                       PrintContext& context)
        : inner_(std::move(inner)), abort_(abort), context_(context) {}
    bool StartDocPrinter(const std::string& name) override {
        return !Aborted() && inner_->StartDocPrinter(name);
    }
    bool StartDocument(const std::string& name, const std::string& format) override {
        return !Aborted() && inner_->StartDocument(name, format);
    }
    bool StartPagePrinter() override { return inner_->StartPagePrinter(); }
    std::size_t WritePrinter(const void* bytes, std::size_t count) override {
        return Aborted() ? 0 : inner_->WritePrinter(bytes, count);
    }
    bool EndPagePrinter() override { return inner_->EndPagePrinter(); }
    bool EndDocPrinter() override {
        if (Aborted()) {
            context_.dropped = true;
            return false;
        }
        return inner_->EndDocPrinter();
    }
    void SetNamingHook(NamingHook hook) override { inner_->SetNamingHook(std::move(hook)); }
    bool DocumentsAreFiles() const override { return inner_->DocumentsAreFiles(); }

  private:
    bool Aborted() const { return abort_.load(std::memory_order_relaxed); }
    std::unique_ptr<RawPrinterHandle> inner_;
    const std::atomic<bool>& abort_;
    PrintContext& context_;
};

class AbortableSpooler : public PrintSpooler {
  public:
    AbortableSpooler(PrintSpooler& inner, const std::atomic<bool>& abort, PrintContext& context)
        : inner_(inner), abort_(abort), context_(context) {}
    std::vector<std::string> EnumPrinters(bool defaultFirst) override {
        return inner_.EnumPrinters(defaultFirst);
    }
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override {
        auto handle = inner_.OpenPrinter(name);
        if (!handle) return nullptr;
        return std::make_unique<AbortableRawHandle>(std::move(handle), abort_, context_);
    }
    Orientation DefaultOrientation(const std::string& name) override {
        return inner_.DefaultOrientation(name);
    }

  private:
    PrintSpooler& inner_;
    const std::atomic<bool>& abort_;
    PrintContext& context_;
};

// Warnings of the print paths go to the operator on the UI thread; the worker does not
// wait for the box (every such warning has only an OK button). A copy given up (its job
// removed, or the shut-down) warns of nothing more: what fails after that is the drop's
// doing, not the printer's.
class PostedMessages : public MessageSink {
  public:
    PostedMessages(std::function<void(std::function<void()>)> post, MessageSink* sink,
                   const std::atomic<bool>& abort)
        : post_(std::move(post)), sink_(sink), abort_(abort) {}
    MessageAnswer Show(int id, const std::string& text, MessageButtons buttons,
                       MessageIcon icon) override {
        if (sink_ && !abort_.load(std::memory_order_relaxed))
            post_([sink = sink_, id, text, buttons, icon] { sink->Show(id, text, buttons, icon); });
        return MessageAnswer::Ok;
    }
    void Notice(const std::string& text) override {
        if (sink_ && !abort_.load(std::memory_order_relaxed))
            post_([sink = sink_, text] { sink->Notice(text); });
    }

  private:
    std::function<void(std::function<void()>)> post_;
    MessageSink* sink_;
    const std::atomic<bool>& abort_;
};

} // namespace

PrintWorker::PrintWorker(PrintSpooler& spooler, PageDeviceFactory& pageDevices, Clock& clock,
                         QObject* parent)
    : QObject(parent), spooler_(spooler), pageDevices_(pageDevices), clock_(clock) {
    thread_ = std::thread([this] { Run(); });
}

PrintWorker::~PrintWorker() {
    if (!stopped_) Stop(STOP_FINISH, STOP_DROP);
    // Stuck: the thread is inside a printer and uses this object until it comes out.
    if (thread_.joinable()) thread_.join();
}

PrintWorker::StopResult PrintWorker::Stop(std::chrono::milliseconds finish,
                                          std::chrono::milliseconds drop) {
    if (stopped_) return StopResult::Idle;
    stopped_ = true;
    std::unique_lock lock(mutex_);
    quit_ = true;
    // Handed over and not yet begun: not printed, so not done either.
    order_.reset();
    const bool printing = printing_;
    wake_.notify_all();
    if (!done_.wait_for(lock, finish, [this] { return !running_; })) {
        abort_ = true;
        if (!done_.wait_for(lock, drop, [this] { return !running_; })) return StopResult::Stuck;
    }
    lock.unlock();
    thread_.join();
    if (!printing) return StopResult::Idle;
    // Given up after its document had ended, the copy counts as printed.
    return lastDropped_ ? StopResult::Dropped : StopResult::Finished;
}

bool PrintWorker::Print(PrintOrder order) {
    if (busy_ || stopped_) return false;
    busy_ = true;
    current_ = order.ticket;
    order.logOpen = log_ && (!logOpen_ || logOpen_());
    abort_ = false;
    {
        std::lock_guard lock(mutex_);
        order_ = std::move(order);
    }
    wake_.notify_all();
    return true;
}

bool PrintWorker::FinishCurrent(std::chrono::milliseconds bound) {
    if (!busy_) return true;
    {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, bound, [this] { return !order_.has_value() && !printing_; }))
            return false;
    }
    RunAllPosted();
    return true;
}

void PrintWorker::Abort() {
    if (busy_) abort_ = true;
}

void PrintWorker::Post(std::function<void()> f) {
    bool wake = false;
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(f));
        wake = !wakePending_;
        wakePending_ = true;
    }
    // By name: the event carries nothing of ours, everything crosses under the lock.
    if (wake) QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void PrintWorker::RunPosted() {
    {
        std::lock_guard lock(postedMutex_);
        wakePending_ = false;
    }
    for (;;) {
        std::function<void()> f;
        bool wake = false;
        {
            std::lock_guard lock(postedMutex_);
            if (posted_.empty()) return;
            f = std::move(posted_.front());
            posted_.pop_front();
            // A call that opens a message box runs a nested loop: a wake for the calls
            // after it lets that loop run them, in order.
            if (!posted_.empty() && !wakePending_) wake = wakePending_ = true;
        }
        if (wake) QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
        f();
    }
}

void PrintWorker::RunAllPosted() {
    // Only what was posted before: calls posted while these run wait for the loop.
    std::size_t count;
    {
        std::lock_guard lock(postedMutex_);
        count = posted_.size();
    }
    for (; count > 0; --count) {
        std::function<void()> f;
        {
            std::lock_guard lock(postedMutex_);
            if (posted_.empty()) return;
            f = std::move(posted_.front());
            posted_.pop_front();
        }
        f();
    }
}

void PrintWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || order_.has_value(); });
        if (quit_) break;
        PrintOrder order = std::move(*order_);
        order_.reset();
        printing_ = true;
        lock.unlock();
        const bool dropped = PrintOne(order);
        lock.lock();
        printing_ = false;
        lastDropped_ = dropped;
        done_.notify_all();
    }
    running_ = false;
    done_.notify_all();
}

// The copy's progress, posted to the UI thread in the order the print path tells it.
class PrintWorker::PostedProgress : public PrintProgress {
  public:
    PostedProgress(PrintWorker& worker, PrintTicket ticket) : worker_(worker), ticket_(ticket) {}
    void RowChanged(const JobRow& row) override {
        worker_.Post([&worker = worker_, ticket = ticket_, row] {
            if (worker.rowChanged_) worker.rowChanged_(ticket, row);
        });
    }
    // The copy's own count, handed over with its end.
    void PageEnded() override { ++pages_; }
    void Ended(bool begun) override {
        worker_.Post([&worker = worker_, ticket = ticket_, begun, pages = pages_] {
            worker.busy_ = false;
            if (worker.finished_) worker.finished_(ticket, begun, pages);
        });
    }

  private:
    PrintWorker& worker_;
    PrintTicket ticket_;
    int pages_ = 0;
};

bool PrintWorker::PrintOne(PrintOrder& order) {
    const PrintJob& job = order.job;
    PrintContext context;
    ScsInterpreter scs(order.ebcdicToAscii);
    scs.SetLog(
        [this](const char* text) {
            std::string line(text);
            Post([this, line] {
                if (log_) log_(line);
            });
        },
        [open = order.logOpen] { return open; });
    PostedMessages messages([this](std::function<void()> f) { Post(std::move(f)); }, messages_,
                            abort_);
    PostedProgress progress(*this, order.ticket);
    if (job.config.rawMode || job.document != DocumentFormat::Text) {
        AbortableSpooler spooler(spooler_, abort_, context);
        RawPrinter(spooler, messages, context, &scs).PrintRawJob(job, progress);
    } else {
        AbortablePageDevices devices(pageDevices_, abort_, context);
        PagePrinter(devices, context, clock_, &scs).PrintFormattedJob(job, progress);
    }
    return context.dropped;
}

} // namespace lpd
