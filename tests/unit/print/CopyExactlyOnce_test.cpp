// A copy on the built-in printer prints exactly once however the server stops. The first
// copy of a two-copy job is printed in a child process that ends itself (_exit, as a
// kill -9 would: no destructor, no clean-up) at one step boundary of the copy's end:
// before its record is written, after it, after the document took its name, after the
// print line was marked. The parent then restarts as the server does (a new FilePrinter
// on the folder, the start-up scan and reload) and prints what the job has left: every
// copy comes out exactly once, whole, and nothing is left behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "PrintFixture.h"
#include "output/FilePrinter.h"
#include "print/PagePrinter.h"
#include "print/RawPrinter.h"
#include "spool/ControlFile.h"
#include "spool/CopyRecord.h"
#include "spool/QueueScan.h"
#include "spool/SpoolPaths.h"

using namespace lpd;
using namespace lpd::test;

namespace {

enum class Stop {
    BeforeRecord, // in the naming hook, before the record is written
    AfterRecord,  // in the naming hook, after it: the document has not got its name
    AfterRename,  // EndDoc returned: the document has its name, the line is not marked
    AfterMark,    // the line is marked, the record not yet removed
    Never,        // the copy completes
};

// Where the child stops, and whether another document takes the first name chosen for
// the copy's document just after its record was written (the name has to change).
struct Plan {
    Stop stop = Stop::Never;
    bool nameTaken = false;
    int stopCall = 1;               // the naming call BeforeRecord and AfterRecord stop in
    int namings = 0;                // naming calls seen
    std::string record;             // the record as written, for Stop::AfterMark
    bool recordInAttribute = false; // it is the control file's attribute, not a file
    std::string controlPath;
    std::string squatter; // the document that took the first name
};

void Exit() {
    ::_exit(0);
}

const char* const RECORD_ATTRIBUTE = "user.lpd.copy";

// The copy record of a control file, wherever it was written: its text, or empty.
std::string ReadRecord(const std::string& cf, bool* inAttribute = nullptr) {
    char buf[8192];
    ssize_t n = ::lgetxattr(cf.c_str(), RECORD_ATTRIBUTE, buf, sizeof buf);
    if (inAttribute) *inAttribute = n > 0;
    if (n > 0) return std::string(buf, std::size_t(n));
    return std::filesystem::exists(CopyRecordPath(cf)) ? ReadFile(CopyRecordPath(cf)) : "";
}

void RestoreRecord(const Plan& plan) {
    if (plan.recordInAttribute)
        ::lsetxattr(plan.controlPath.c_str(), RECORD_ATTRIBUTE, plan.record.data(),
                    plan.record.size(), 0);
    else
        WriteFile(CopyRecordPath(plan.controlPath), plan.record);
}

// The naming hook wrapped with the plan's stop points.
NamingHook Wrap(Plan& plan, NamingHook inner) {
    return [&plan, inner](const OutputDocument& doc) {
        bool here = ++plan.namings == plan.stopCall;
        if (plan.stop == Stop::BeforeRecord && here) Exit();
        inner(doc);
        plan.record = ReadRecord(plan.controlPath, &plan.recordInAttribute);
        if (plan.nameTaken && plan.namings == 1) {
            plan.squatter = doc.path;
            WriteFile(doc.path, "another document\n");
        }
        if (plan.stop == Stop::AfterRecord && here) Exit();
    };
}

class StopSpooler : public PrintSpooler {
  public:
    StopSpooler(PrintSpooler& inner, Plan& plan) : inner_(inner), plan_(plan) {}
    std::vector<std::string> EnumPrinters(bool d) override { return inner_.EnumPrinters(d); }
    Orientation DefaultOrientation(const std::string& n) override {
        return inner_.DefaultOrientation(n);
    }
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override {
        auto h = inner_.OpenPrinter(name);
        return h ? std::make_unique<Handle>(std::move(h), plan_) : nullptr;
    }

  private:
    struct Handle : RawPrinterHandle {
        Handle(std::unique_ptr<RawPrinterHandle> h, Plan& p) : h_(std::move(h)), p_(p) {}
        bool StartDocPrinter(const std::string& n) override { return h_->StartDocPrinter(n); }
        bool StartPagePrinter() override { return h_->StartPagePrinter(); }
        std::size_t WritePrinter(const void* b, std::size_t n) override {
            return h_->WritePrinter(b, n);
        }
        bool EndPagePrinter() override { return h_->EndPagePrinter(); }
        bool EndDocPrinter() override {
            bool ended = h_->EndDocPrinter();
            if (p_.stop == Stop::AfterRename) Exit();
            return ended;
        }
        void SetNamingHook(NamingHook hook) override { h_->SetNamingHook(Wrap(p_, hook)); }
        std::unique_ptr<RawPrinterHandle> h_;
        Plan& p_;
    };
    PrintSpooler& inner_;
    Plan& plan_;
};

class StopDevices : public PageDeviceFactory {
  public:
    StopDevices(PageDeviceFactory& inner, Plan& plan) : inner_(inner), plan_(plan) {}
    std::unique_ptr<PageDevice> CreateDC(const std::string& name) override {
        auto d = inner_.CreateDC(name);
        return d ? std::make_unique<Device>(std::move(d), plan_) : nullptr;
    }

  private:
    struct Device : ForwardingPageDevice {
        Device(std::unique_ptr<PageDevice> d, Plan& p)
            : ForwardingPageDevice(std::move(d)), p_(p) {}
        void EndDoc() override {
            Inner().EndDoc();
            if (p_.stop == Stop::AfterRename) Exit();
        }
        void SetNamingHook(NamingHook hook) override { Inner().SetNamingHook(Wrap(p_, hook)); }
        Plan& p_;
    };
    PageDeviceFactory& inner_;
    Plan& plan_;
};

class NoMessages : public MessageSink {
  public:
    MessageAnswer Show(int, const std::string&, MessageButtons, MessageIcon) override {
        return MessageAnswer::Ok;
    }
};

class CopyExactlyOnce : public SpoolFixture {
  protected:
    std::string Output() { return settings.spooldir + "/LPD-Output"; }

    // One copy of job `slot` of table `table`, through `spooler` and `devices`.
    void PrintCopy(JobTable& table, int slot, bool raw, PrintSpooler& spooler,
                   PageDeviceFactory& devices) {
        PrintContext context;
        NoMessages messages;
        QueueConfig cfg;
        LoadQueueConfig(cfg, table.GetSettings(), table.Slot(slot).queueName);
        const PrintJob job = MakePrintJob(table, slot, cfg);
        JobRowProgress progress(table, slot);
        if (raw)
            RawPrinter(spooler, messages, context).PrintRawJob(job, progress);
        else
            PagePrinter(devices, context).PrintFormattedJob(job, progress);
    }

    // The names in a directory: the visible ones, or the hidden ones.
    static std::vector<std::string> Names(const std::string& d, bool hidden) {
        std::vector<std::string> all, out;
        ListDirectory(d, all);
        for (auto& n : all)
            if ((n[0] == '.') == hidden) out.push_back(n);
        return out;
    }
};

TEST_F(CopyExactlyOnce, EveryStepBoundaryOfACopysEndGivesOneDocumentPerCopy) {
    struct Case {
        const char* name;
        Stop stop;
        int stopCall;
        bool nameTaken;
        bool printedBeforeRestart; // the first copy's document exists at the stop
    } cases[] = {
        {"before the record", Stop::BeforeRecord, 1, false, false},
        {"after the record", Stop::AfterRecord, 1, false, false},
        {"after the document took its name", Stop::AfterRename, 1, false, true},
        {"after the mark", Stop::AfterMark, 1, false, true},
        {"after the copy completed", Stop::Never, 1, false, true},
        {"name taken: after the record of the first name", Stop::AfterRecord, 1, true, false},
        {"name taken: before the record of the new name", Stop::BeforeRecord, 2, true, false},
        {"name taken: after the record of the new name", Stop::AfterRecord, 2, true, false},
        {"name taken: after the document took the new name", Stop::AfterRename, 1, true, true},
        {"name taken: after the mark", Stop::AfterMark, 1, true, true},
    };
    const std::string data = "line one\nline two\n";
    for (bool raw : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(raw ? "raw, " : "pages, ") + c.name);
            std::filesystem::remove_all(settings.spooldir);
            QueueConfig queue;
            queue.printerName = BUILTIN_PRINTER_NAME;
            queue.rawMode = raw ? 1 : 0;
            queue.fontFace = "Courier New";
            queue.fontHeight = -17;
            MakeQueue("lp", queue);
            const std::string cf = QueuePath("lp", "cfA001host");
            Plan plan;
            plan.stop = c.stop;
            plan.nameTaken = c.nameTaken;
            plan.controlPath = cf;
            plan.stopCall = c.stopCall;
            QueueTable queues;
            queues.Add("lp", QueueState::Online);

            WriteFile(cf, "Hunix1\nPjoe\nldfA001host\nldfA001host\nUdfA001host\nNreport.txt\n");
            WriteFile(QueuePath("lp", "dfA001host"), data);

            // The first copy, in a child that starts as the server does and stops where
            // the plan says.
            std::fflush(nullptr);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                JobRowModel rows1;
                JobTable table(rows1, settings, clock);
                FilePrinter printer(Output(), nullptr, nullptr);
                ReloadJobs(table, queues);
                StopSpooler spooler(printer, plan);
                StopDevices devices(printer, plan);
                PrintCopy(table, table.FindSlotByRow(table.Rows().RowAt(0)), raw, spooler, devices);
                if (plan.stop == Stop::AfterMark && !plan.record.empty()) RestoreRecord(plan);
                Exit();
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ASSERT_TRUE(std::filesystem::exists(cf)) << "the job is still there";
            if (c.stop == Stop::AfterMark) {
                ASSERT_NE(ReadRecord(cf), "");
            }
            std::vector<std::string> before = Names(Output(), false);
            std::string squatter;
            if (c.nameTaken) {
                for (const std::string& n : before)
                    if (ReadFile(Output() + "/" + n) == "another document\n")
                        squatter = Output() + "/" + n;
                ASSERT_FALSE(squatter.empty()) << "the other document took the first name";
            }
            EXPECT_EQ(before.size(), (c.printedBeforeRestart ? 1u : 0u) + (c.nameTaken ? 1 : 0))
                << "documents at the stop";

            // The restart: the printer removes abandoned part-files, the scan settles the
            // record and reloads the job, and the job prints what it has left.
            JobRowModel rows2;
            JobTable table(rows2, settings, clock);
            FilePrinter printer(Output(), nullptr, nullptr);
            ReloadJobs(table, queues);
            EXPECT_EQ(Names(QueuePath("lp"), true), std::vector<std::string>{})
                << "no record or hidden file in the queue after the start-up scan";
            int slot = table.FindSlotByRow(table.Rows().RowAt(0));
            ASSERT_TRUE(JobTable::ValidSlot(slot)) << "the job was reloaded";
            for (int i = 0; i < 4 && FirstPrintLineOffset(cf) >= 0; ++i)
                PrintCopy(table, slot, raw, printer, printer);
            EXPECT_EQ(FirstPrintLineOffset(cf), -1) << "every copy done";

            std::vector<std::string> docs;
            for (const std::string& n : Names(Output(), false))
                if (Output() + "/" + n != squatter) docs.push_back(n);
            EXPECT_EQ(docs.size(), 2u) << "one document per copy";
            for (const std::string& n : docs) {
                std::string body = ReadFile(Output() + "/" + n);
                if (raw)
                    EXPECT_EQ(body, data) << n;
                else
                    EXPECT_NE(body.find("%%EOF"), std::string::npos) << n << " is a whole PDF";
            }
            if (c.nameTaken) {
                EXPECT_EQ(ReadFile(squatter), "another document\n");
            }
            EXPECT_EQ(Names(Output(), true), std::vector<std::string>{}) << "hidden files left";
            EXPECT_EQ(ReadRecord(cf), "") << "the record is gone";
            EXPECT_FALSE(std::filesystem::exists(CopyRecordPath(cf)));
            table.DiscardJob(slot);
        }
    }
}

} // namespace
