// documents_bench: the cost of recognising document jobs (PDF, PostScript, PJL/PCL) in
// the scheduler's start check.
//
//   documents_bench [--runs R] [--work DIR]
//
// A spool directory under DIR (default: a fresh one in /tmp) holds a raw queue and a
// page-mode queue that passes documents, both printing on a spooler that takes every
// byte and keeps none, so that what is timed is the print engine, not a disk or CUPS.
// For each data size (4 KiB and 1 MiB) R start checks (default 2000; a tenth of that
// for 1 MiB) are timed one by one, each printing one copy of a ready job:
//
//   raw           a raw job on the raw queue, as the scheduler prints it
//   raw+detect    the same, with the whole detection run in front of it (control file
//                 parse, open and read of the data file's first bytes): what it would
//                 cost if raw jobs were examined too
//   detect        the detection alone
//   pdf on page   a PDF job on the page-mode queue (detection, then the document path)
//   pdf on raw    the same PDF on the raw queue (no detection)
//
// raw and raw+detect run interleaved, as do the two PDF rows, so that drift of the
// machine falls on both alike. The table shows the median and the 10th and 90th
// percentile of each in microseconds.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/MessageSink.h"
#include "os/PrintSpooler.h"
#include "output/PageDevice.h"
#include "print/DocumentFormat.h"
#include "print/PrintJob.h"
#include "print/PrintScheduler.h"
#include "spool/JobRowModel.h"
#include "spool/JobTable.h"
#include "spool/QueueConfig.h"
#include "spool/QueueStatus.h"
#include "spool/Settings.h"

namespace {

namespace fs = std::filesystem;
using namespace lpd;
using Clock = std::chrono::steady_clock;

constexpr const char* PRINTER = "sink";

// A printer that takes every byte and keeps none.
class SinkSpooler : public PrintSpooler {
  public:
    std::size_t bytes = 0;
    std::vector<std::string> EnumPrinters(bool) override { return {PRINTER}; }
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override {
        if (name != PRINTER) return nullptr;
        return std::make_unique<Handle>(*this);
    }
    Orientation DefaultOrientation(const std::string&) override { return Orientation::Portrait; }

  private:
    class Handle : public RawPrinterHandle {
      public:
        explicit Handle(SinkSpooler& s) : s_(s) {}
        bool StartDocPrinter(const std::string&) override { return true; }
        bool StartDocument(const std::string&, const std::string&) override { return true; }
        bool StartPagePrinter() override { return true; }
        std::size_t WritePrinter(const void*, std::size_t count) override {
            s_.bytes += count;
            return count;
        }
        bool EndPagePrinter() override { return true; }
        bool EndDocPrinter() override { return true; }

      private:
        SinkSpooler& s_;
    };
};

// The page path is never reached here; a factory without printers says so if it were.
class NoPages : public PageDeviceFactory {
  public:
    std::unique_ptr<PageDevice> CreateDC(const std::string&) override {
        std::fprintf(stderr, "documents_bench: the page path was reached\n");
        std::exit(1);
    }
};

class NoMessages : public MessageSink {
  public:
    MessageAnswer Show(int, const std::string&, MessageButtons, MessageIcon) override {
        return MessageAnswer::Ok;
    }
};

struct Stats {
    double p10, median, p90;
};

Stats Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::size_t(q * double(us.size() - 1))]; };
    return {at(0.1), at(0.5), at(0.9)};
}

class Bench {
  public:
    explicit Bench(const std::string& spool)
        : jobs_(rows_, settings_),
          scheduler_(jobs_, queues_, spooler_, pages_, messages_, ebcdic_, settings_) {
        ebcdic_.fill(' ');
        settings_.spooldir = spool;
        MakeQueue("raw", true);
        MakeQueue("page", false);
    }

    // A ready job in `queue` whose data file holds `data`; returns its slot.
    int AddJob(const std::string& queue, const std::string& data, int number) {
        char num[8];
        std::snprintf(num, sizeof num, "%03d", number);
        const std::string df = std::string("dfA") + num + "bench";
        const std::string cf = std::string("cfA") + num + "bench";
        std::ofstream(settings_.spooldir + "/" + queue + "/" + df, std::ios::binary) << data;
        control_[number] = "Hbench\nPjoe\nNjob\nl" + df + "\n";
        const std::string path = settings_.spooldir + "/" + queue + "/" + cf;
        std::ofstream(path, std::ios::binary) << control_[number];
        int slot = jobs_.AllocateJobSlot(queue, cf.c_str());
        jobs_.Slot(slot).controlPath = path;
        jobs_.MarkControlReceived(slot);
        jobs_.MarkDataReceived(slot);
        jobs_.ApplyControlFile(slot);
        return slot;
    }

    // Gives the job of `slot` its print line back (not done), so that it has a copy to
    // print; with `ready` its row goes back to Idle too.
    void Restore(int slot, int number, bool ready = true) {
        std::ofstream(jobs_.Slot(slot).controlPath, std::ios::binary) << control_[number];
        if (ready) jobs_.Slot(slot).row->state = JobState::Idle;
    }

    // One start check, in microseconds; with `detect` the detection runs first.
    double TimeStartCheck(int slot, bool detect) {
        auto t0 = Clock::now();
        if (detect && JobDocumentFormat(MakePrintJob(jobs_, slot, config_)) == DocumentFormat::Pdf)
            sink_ = sink_ + 1;
        scheduler_.StartNextJob();
        auto t1 = Clock::now();
        if (jobs_.Slot(slot).row->state != JobState::Completed) {
            std::fprintf(stderr, "documents_bench: the job did not print\n");
            std::exit(1);
        }
        return std::chrono::duration<double, std::micro>(t1 - t0).count();
    }

    double TimeDetection(int slot) {
        auto t0 = Clock::now();
        if (JobDocumentFormat(MakePrintJob(jobs_, slot, config_)) == DocumentFormat::Pdf)
            sink_ = sink_ + 1;
        auto t1 = Clock::now();
        return std::chrono::duration<double, std::micro>(t1 - t0).count();
    }

    std::size_t BytesPrinted() const { return spooler_.bytes; }

  private:
    void MakeQueue(const std::string& name, bool raw) {
        fs::create_directories(settings_.spooldir + "/" + name);
        QueueConfig c;
        c.printerName = PRINTER;
        c.rawMode = raw;
        c.passDocuments = 1;
        SaveQueueConfig(c, settings_, name);
        queues_.Add(name, QueueState::Online);
    }

    Settings settings_;
    QueueTable queues_;
    JobRowModel rows_{&queues_};
    JobTable jobs_;
    QueueConfig config_;
    SinkSpooler spooler_;
    NoPages pages_;
    NoMessages messages_;
    EbcdicTable ebcdic_{};
    PrintScheduler scheduler_;
    std::string control_[1000];
    volatile int sink_ = 0;
};

std::string MakeData(std::size_t size, const char* head) {
    std::string data(head);
    uint32_t s = 12345;
    while (data.size() < size) {
        s = s * 1664525u + 1013904223u;
        data += char(32 + (s >> 8) % 95);
        if (data.size() % 81 == 0) data += '\n';
    }
    data.resize(size);
    return data;
}

void Row(const char* what, std::size_t size, const Stats& s) {
    std::printf("%-12s %8zu %10.1f %10.1f %10.1f\n", what, size, s.p10, s.median, s.p90);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 2000;
    std::string work;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(10, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--work") && i + 1 < argc)
            work = argv[++i];
        else {
            std::fprintf(stderr, "usage: documents_bench [--runs R] [--work DIR]\n");
            return 2;
        }
    }
    QTemporaryDir tmp(work.empty() ? QDir::tempPath() + "/documents_bench-XXXXXX"
                                   : QString::fromStdString(work) + "/documents_bench-XXXXXX");
    if (!tmp.isValid()) {
        std::fprintf(stderr, "documents_bench: no work directory\n");
        return 1;
    }
    Bench bench(tmp.path().toStdString());
    std::printf("%-12s %8s %10s %10s %10s   (microseconds per start check)\n", "", "bytes", "p10",
                "median", "p90");
    int number = 0;
    for (std::size_t size : {std::size_t(4096), std::size_t(1) << 20}) {
        const int n = size > 100000 ? std::max(10, runs / 10) : runs;
        const std::string text = MakeData(size, "plain text\n");
        const std::string pdf = MakeData(size, "%PDF-1.7\n");

        int rawSlot = bench.AddJob("raw", text, ++number);
        const int rawNumber = number;
        std::vector<double> plain, detected, detection;
        for (int i = 0; i < n + 5; ++i) { // five warm-up rounds
            bench.Restore(rawSlot, rawNumber);
            double a = bench.TimeStartCheck(rawSlot, false);
            bench.Restore(rawSlot, rawNumber);
            double b = bench.TimeStartCheck(rawSlot, true);
            bench.Restore(rawSlot, rawNumber, false); // detection only: not ready
            double c = bench.TimeDetection(rawSlot);
            if (i < 5) continue;
            plain.push_back(a);
            detected.push_back(b);
            detection.push_back(c);
        }
        Row("raw", size, Summarise(plain));
        Row("raw+detect", size, Summarise(detected));
        Row("detect", size, Summarise(detection));

        int pageSlot = bench.AddJob("page", pdf, ++number);
        const int pageNumber = number;
        int pdfRawSlot = bench.AddJob("raw", pdf, ++number);
        const int pdfRawNumber = number;
        std::vector<double> onPage, onRaw;
        for (int i = 0; i < n + 5; ++i) {
            bench.Restore(pageSlot, pageNumber);
            double a = bench.TimeStartCheck(pageSlot, false);
            bench.Restore(pdfRawSlot, pdfRawNumber);
            double b = bench.TimeStartCheck(pdfRawSlot, false);
            if (i < 5) continue;
            onPage.push_back(a);
            onRaw.push_back(b);
        }
        Row("pdf on page", size, Summarise(onPage));
        Row("pdf on raw", size, Summarise(onRaw));
    }
    std::printf("(%zu bytes printed in all)\n", bench.BytesPrinted());
    return 0;
}
