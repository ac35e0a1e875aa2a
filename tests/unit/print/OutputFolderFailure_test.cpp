// Jobs on the built-in printer whose output folder cannot be used. A page, raw or
// document job, printed inline or on the print worker, is never shown printed when no
// file was written: a folder that cannot be made leaves the job waiting (Idle, tried
// again at every check, logged once) until the folder can be made, and then it prints
// without a restart; a folder that stops taking the document part way (a full disk, the
// folder gone just before the document takes its name) leaves the job Printing with its
// copy not done and no document under any name, and it prints once, whole, at the next
// start.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

#include "PrintFixture.h"
#include "RecordingEvents.h"
#include "output/FilePrinter.h"
#include "print/PagePrinter.h"
#include "print/PrintScheduler.h"
#include "print/PrintWorker.h"
#include "spool/QueueScan.h"

using namespace lpd;
using namespace lpd::test;
namespace fs = std::filesystem;

namespace {

enum class Kind { Pages, Raw, Document };
enum class Path { Inline, Worker };

const char* KindName(Kind k) {
    return k == Kind::Pages ? "pages" : k == Kind::Raw ? "raw" : "PDF document";
}

const char* const NOT_STARTED =
    "failed: printer LPD PDF Output did not start the document (the job waits and is tried "
    "again)";
const char* const NOT_TAKEN = "failed: printer LPD PDF Output did not take all of the document";

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The built-in printer with a step run just before a document takes its name.
class BeforeNaming : public PrintSpooler, public PageDeviceFactory {
  public:
    explicit BeforeNaming(FilePrinter& inner) : inner_(inner) {}
    std::function<void()> action;

    std::vector<std::string> EnumPrinters(bool d) override { return inner_.EnumPrinters(d); }
    Orientation DefaultOrientation(const std::string& n) override {
        return inner_.DefaultOrientation(n);
    }
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override {
        auto h = inner_.OpenPrinter(name);
        return h ? std::make_unique<Handle>(std::move(h), *this) : nullptr;
    }
    std::unique_ptr<PageDevice> CreateDC(const std::string& name) override {
        auto d = inner_.CreateDC(name);
        return d ? std::make_unique<Device>(std::move(d), *this) : nullptr;
    }

  private:
    NamingHook Wrap(NamingHook hook) {
        return [this, hook](const OutputDocument& doc) {
            if (action) action();
            if (hook) hook(doc);
        };
    }
    struct Handle : RawPrinterHandle {
        Handle(std::unique_ptr<RawPrinterHandle> h, BeforeNaming& o) : h_(std::move(h)), o_(o) {}
        bool StartDocPrinter(const std::string& n) override { return h_->StartDocPrinter(n); }
        bool StartDocument(const std::string& n, const std::string& f) override {
            return h_->StartDocument(n, f);
        }
        bool StartPagePrinter() override { return h_->StartPagePrinter(); }
        std::size_t WritePrinter(const void* b, std::size_t n) override {
            return h_->WritePrinter(b, n);
        }
        bool EndPagePrinter() override { return h_->EndPagePrinter(); }
        bool EndDocPrinter() override { return h_->EndDocPrinter(); }
        void SetNamingHook(NamingHook hook) override { h_->SetNamingHook(o_.Wrap(hook)); }
        bool DocumentsAreFiles() const override { return h_->DocumentsAreFiles(); }
        std::unique_ptr<RawPrinterHandle> h_;
        BeforeNaming& o_;
    };
    struct Device : ForwardingPageDevice {
        Device(std::unique_ptr<PageDevice> d, BeforeNaming& o)
            : ForwardingPageDevice(std::move(d)), o_(o) {}
        void SetNamingHook(NamingHook hook) override { Inner().SetNamingHook(o_.Wrap(hook)); }
        BeforeNaming& o_;
    };
    FilePrinter& inner_;
};

class Messages : public MessageSink {
  public:
    MessageAnswer Show(int id, const std::string&, MessageButtons, MessageIcon) override {
        ids.push_back(id);
        return MessageAnswer::Ok;
    }
    std::vector<int> ids;
};

// One running server's print engine over a job table: the built-in printer on `folder`,
// the scheduler, and for Path::Worker the print worker with every job handed to it.
struct Engine {
    Engine(JobTable& jobs, QueueTable& queues, Settings& settings, Clock& clock,
           const std::string& folder, Path path)
        : files(folder, nullptr, nullptr, PaperSize{210, 297}), printer(files) {
        ebcdic.fill(' ');
        scheduler = std::make_unique<PrintScheduler>(jobs, queues, printer, printer, messages,
                                                     ebcdic, settings);
        scheduler->SetEventLog(EventLog(&events));
        if (path == Path::Worker) {
            auto worker = std::make_unique<PrintWorker>(printer, printer, clock);
            worker->SetMessages(&messages);
            scheduler->SetWorker(std::move(worker));
            scheduler->SetPacedLimit(-1);
        }
    }
    // One start check, to the end of the copy it starts.
    void Check() {
        scheduler->StartNextJob();
        ASSERT_TRUE(Drive([this] { return !scheduler->IsBusy(); }));
    }
    std::vector<std::string> Failures() { return events.Of(EventKind::JobFailed); }

    FilePrinter files;
    BeforeNaming printer;
    Messages messages;
    lpdtest::RecordingEvents events;
    EbcdicTable ebcdic{};
    std::unique_ptr<PrintScheduler> scheduler;
};

class OutputFolderFailure : public SpoolFixture {
  protected:
    void SetUp() override {
        SpoolFixture::SetUp();
        folder = settings.spooldir + "/LPD-Output";
    }

    void MakeLp(Kind kind) {
        QueueConfig c = PageQueueConfig(BUILTIN_PRINTER_NAME);
        c.rawMode = kind == Kind::Raw ? 1 : 0;
        c.passDocuments = kind == Kind::Document ? 1 : 0;
        MakeQueue("lp", c);
        queues.Add("lp", QueueState::Online);
    }
    // A job of some 20 kB: text lines, raw bytes or a PDF file by its signature.
    int AddLpJob(Kind kind) {
        std::string data;
        if (kind == Kind::Document) data = "%PDF-1.4\n";
        for (int i = 0; data.size() < 20000; ++i)
            data += "line " + std::to_string(i) + " of the job\n";
        if (kind == Kind::Document) data += "%%EOF\n";
        return AddTextJob("lp", data);
    }
    std::string Control() { return ReadFile(QueuePath("lp", "cfA001host")); }
    static const std::string& Unprinted() {
        static const std::string s = "Hunix1\nPjoe\nldfA001host\nUdfA001host\nNreport.txt\n";
        return s;
    }
    // The names in `dir`: visible ones (documents under their names) or hidden ones.
    static std::vector<std::string> Names(const std::string& dir, bool hidden) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec)) {
            std::string n = e.path().filename().string();
            if ((n[0] == '.') == hidden) out.push_back(n);
        }
        return out;
    }
    static std::string Extension(Kind kind) { return kind == Kind::Raw ? ".prn" : ".pdf"; }

    QueueTable queues;
    std::string folder;
};

struct Case {
    Kind kind;
    Path path;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Kind k : {Kind::Pages, Kind::Raw, Kind::Document})
        for (Path p : {Path::Inline, Path::Worker})
            cases.push_back({k, p});
    return cases;
}

std::string Trace(const Case& c) {
    return std::string(KindName(c.kind)) + (c.path == Path::Worker ? ", worker" : ", inline");
}

} // namespace

TEST_F(OutputFolderFailure, FolderThatCannotBeMadeKeepsTheJobWaitingUntilItCanBe) {
    // The folder's path runs through a regular file: it can never be made.
    const std::string blocker = settings.spooldir + "/not-a-folder";
    folder = blocker + "/LPD-Output";
    for (const Case& c : AllCases()) {
        SCOPED_TRACE(Trace(c));
        fs::remove_all(settings.spooldir + "/lp");
        fs::remove_all(blocker);
        WriteFile(blocker, "");
        ASSERT_TRUE(fs::is_regular_file(blocker));
        queues.Clear();
        MakeLp(c.kind);
        int slot = AddLpJob(c.kind);
        Engine engine(jobs, queues, settings, clock, folder, c.path);

        engine.Check();
        engine.Check();
        ASSERT_EQ(jobs.Slot(slot).row->state, JobState::Idle) << "not shown printed";
        EXPECT_EQ(Control(), Unprinted()) << "the copy is not marked done";
        auto failed = engine.Failures();
        ASSERT_EQ(failed.size(), 1u) << "logged once, not at every check";
        EXPECT_TRUE(EndsWith(failed[0], NOT_STARTED)) << failed[0];
        EXPECT_TRUE(engine.events.Of(EventKind::JobPrinted).empty());
        // As for a printer that refuses the document: the raw path's warning at each
        // attempt, nothing from the page path.
        std::vector<int> warnings =
            c.kind == Kind::Pages ? std::vector<int>{} : std::vector<int>{32799, 32799};
        EXPECT_EQ(engine.messages.ids, warnings);
        engine.scheduler->CleanUpFinishedJobs();
        ASSERT_EQ(jobs.Slot(slot).inUse, 1) << "the job stays in the spool";
        EXPECT_TRUE(fs::exists(QueuePath("lp", "dfA001host")));

        // The folder can be made now: the next check prints the job, without a restart.
        fs::remove(blocker);
        engine.Check();
        EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
        auto docs = Names(folder, false);
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_TRUE(EndsWith(docs[0], " report.txt" + Extension(c.kind))) << docs[0];
        EXPECT_TRUE(Names(folder, true).empty());
        EXPECT_EQ(Control().find("\nl"), std::string::npos) << Control();
        EXPECT_EQ(engine.events.Of(EventKind::JobPrinted).size(), 1u);
        engine.scheduler->CleanUpFinishedJobs();
        EXPECT_EQ(jobs.Slot(slot).inUse, 0);
    }
}

TEST_F(OutputFolderFailure, FolderThatFailsPartWayLeavesNoDocumentAndTheCopyToPrintAgain) {
    enum class Failure { DiskFull, FolderGoneBeforeNaming };
    struct rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const std::string moved = folder + ".moved";
    for (Failure failure : {Failure::DiskFull, Failure::FolderGoneBeforeNaming}) {
        for (const Case& c : AllCases()) {
            SCOPED_TRACE(Trace(c) +
                         (failure == Failure::DiskFull ? ", disk full" : ", folder gone"));
            fs::remove_all(settings.spooldir + "/lp");
            fs::remove_all(folder);
            fs::remove_all(moved);
            fs::create_directories(folder);
            queues.Clear();
            MakeLp(c.kind);
            int slot = AddLpJob(c.kind);
            {
                Engine engine(jobs, queues, settings, clock, folder, c.path);
                if (failure == Failure::DiskFull) {
                    // A file size limit stands in for a full disk: the document's writes
                    // beyond 8 kB fail; the small files of the spool stay below it.
                    struct rlimit small = unlimited;
                    small.rlim_cur = 8192;
                    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
                } else {
                    // Just before the document takes its name, its folder is moved away
                    // and a file takes the folder's place.
                    engine.printer.action = [&] {
                        fs::rename(folder, moved);
                        WriteFile(folder, "");
                    };
                }
                engine.Check();
                setrlimit(RLIMIT_FSIZE, &unlimited);
                engine.printer.action = nullptr;

                ASSERT_EQ(jobs.Slot(slot).row->state, JobState::Printing)
                    << "shown as a failed write, not printed";
                EXPECT_EQ(Control(), Unprinted()) << "no document: the copy is not done";
                EXPECT_FALSE(fs::exists(QueuePath("lp", ".output.cfA001host")))
                    << "no copy record left to settle";
                auto failed = engine.Failures();
                ASSERT_EQ(failed.size(), 1u);
                EXPECT_TRUE(EndsWith(failed[0], NOT_TAKEN)) << failed[0];
                EXPECT_TRUE(engine.events.Of(EventKind::JobPrinted).empty());
                const std::string& where = failure == Failure::DiskFull ? folder : moved;
                EXPECT_TRUE(Names(where, false).empty()) << "nothing under a document's name";
                if (failure == Failure::DiskFull) {
                    EXPECT_TRUE(Names(folder, true).empty());
                }
                // As after a failed write, the job stays, and no check starts it again.
                engine.scheduler->CleanUpFinishedJobs();
                ASSERT_EQ(jobs.Slot(slot).inUse, 1);
                engine.Check();
                EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Printing);
                EXPECT_EQ(engine.events.lines.size(), failed.size());
            }

            // The folder is fixed and the server starts again: the job is loaded from
            // the spool and prints once, whole.
            if (failure == Failure::FolderGoneBeforeNaming) {
                fs::remove(folder);
                fs::rename(moved, folder);
            }
            JobRowModel restartedRows;
            JobTable restarted(restartedRows, settings, clock);
            ReloadJobs(restarted, queues);
            Engine engine(restarted, queues, settings, clock, folder, c.path);
            int again = -1;
            for (int s = 0; s < JOB_SLOTS; ++s)
                if (restarted.Slot(s).inUse) again = s;
            ASSERT_GE(again, 0) << "the job was still in the spool";
            engine.Check();
            EXPECT_EQ(restarted.Slot(again).row->state, JobState::Completed);
            auto docs = Names(folder, false);
            ASSERT_EQ(docs.size(), 1u) << "one document for the one copy";
            if (c.kind != Kind::Pages) {
                EXPECT_EQ(fs::file_size(folder + "/" + docs[0]),
                          fs::file_size(QueuePath("lp", "dfA001host")));
            }
            EXPECT_TRUE(Names(folder, true).empty()) << "the start removed the hidden part";
            EXPECT_EQ(Control().find("\nl"), std::string::npos) << Control();
            jobs.DiscardJob(slot);
        }
    }
    std::signal(SIGXFSZ, oldHandler);
}

namespace {

// A page device that fails its document at StartDoc or at EndDoc, as a CUPS printer
// that refuses the job or the end of its document does, or a file printer.
class FailingDevices : public PageDeviceFactory {
  public:
    enum class At { StartDoc, EndDoc };
    At at = At::StartDoc;
    bool files = false;
    std::vector<std::string> calls;

    std::unique_ptr<PageDevice> CreateDC(const std::string&) override {
        return std::make_unique<Device>(*this);
    }

  private:
    struct Device : PageDevice {
        explicit Device(FailingDevices& o) : o_(o) {}
        void ResetDC(Orientation) override {}
        int32_t LogPixelsY() override { return 600; }
        int32_t VertRes() override { return 6600; }
        int32_t HorzRes() override { return 4800; }
        TextMetrics SelectFont(const FontSpec&) override { return {100, 0, 60}; }
        void TextOut(int32_t, int32_t, std::string_view) override { o_.calls.push_back("TextOut"); }
        void StartDoc(const std::string&) override {
            o_.calls.push_back("StartDoc");
            failed_ = o_.at == At::StartDoc;
        }
        void StartPage() override {}
        void EndPage() override {}
        void EndDoc() override {
            o_.calls.push_back("EndDoc");
            failed_ = failed_ || o_.at == At::EndDoc;
        }
        bool Failed() const override { return failed_; }
        bool DocumentsAreFiles() const override { return o_.files; }
        FailingDevices& o_;
        bool failed_ = false;
    };
};

} // namespace

TEST_F(OutputFolderFailure, PagePathTellsADocumentThatFailedFromAPrintedCopy) {
    struct Row {
        FailingDevices::At at;
        bool files;
        JobState state;
        bool marked; // the copy's print line is marked done
        const char* calls;
    } rows[] = {
        // Refused at its start: nothing drawn, the job waits as for a printer that
        // cannot be opened.
        {FailingDevices::At::StartDoc, false, JobState::Idle, false, "StartDoc"},
        {FailingDevices::At::StartDoc, true, JobState::Idle, false, "StartDoc"},
        // Failed at its end: shown as a failed write. A spooler may have printed some of
        // it, so the copy is done, as after a short raw write; a file printer left
        // nothing, so it is not.
        {FailingDevices::At::EndDoc, false, JobState::Printing, true, "StartDoc TextOut EndDoc"},
        {FailingDevices::At::EndDoc, true, JobState::Printing, false, "StartDoc TextOut EndDoc"},
    };
    QueueConfig c;
    c.printerName = "Printer A";
    c.fontFace = "Courier New";
    c.fontHeight = -17;
    MakeQueue("lp", c);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.at == FailingDevices::At::StartDoc ? "StartDoc" : "EndDoc") +
                     (r.files ? ", files" : ", spooler"));
        int slot = AddTextJob("lp", "one line\n");
        FailingDevices devices;
        devices.at = r.at;
        devices.files = r.files;
        PrintContext context;
        PagePrinter pages(devices, context, clock);
        PrintCopy(pages, slot);
        EXPECT_FALSE(context.IsSet());
        std::string calls;
        for (const auto& s : devices.calls)
            calls += (calls.empty() ? "" : " ") + s;
        EXPECT_EQ(calls, r.calls);
        EXPECT_EQ(jobs.Slot(slot).row->state, r.state);
        EXPECT_EQ(Control() == Unprinted(), !r.marked) << Control();
        jobs.DiscardJob(slot);
    }
}
