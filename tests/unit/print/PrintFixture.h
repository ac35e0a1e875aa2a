// A spool directory with queues, jobs and a job table, for the print path tests; and the
// print paths called on a job's next copy as the scheduler calls them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "os/Clock.h"
#include "print/PagePrinter.h"
#include "print/PrintJob.h"
#include "print/PrintProgress.h"
#include "print/RawPrinter.h"
#include "spool/JobRowModel.h"
#include "spool/JobTable.h"
#include "spool/QueueConfig.h"
#include "spool/Settings.h"

namespace lpd::test {

// Processes UI events until `done` holds (false after 20 s), then the events that are
// left, so that what the last step posted has run.
inline bool Drive(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    QCoreApplication::processEvents();
    return true;
}

// A page queue's settings as the README's example queue has them: Courier New at 71 dots
// (-17 at 600 dpi), top margin 70 and left margin 100 dots, on `printer`.
inline QueueConfig PageQueueConfig(const std::string& printer) {
    QueueConfig c;
    c.printerName = printer;
    c.fontFace = "Courier New";
    c.fontHeight = -17;
    c.topMargin = 70;
    c.leftMargin = 100;
    return c;
}

class FixedClock : public Clock {
  public:
    int64_t now = 1700000000; // Tue Nov 14 22:13:20 2023 UTC
    int64_t Now() override { return now; }
    LocalTimeMs LocalTimeOfDay() override { return {}; }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class SpoolFixture : public ::testing::Test {
  protected:
    SpoolFixture() : jobs(rows, settings, clock) {}

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.spooldir = dir.path().toStdString();
    }

    std::string QueuePath(const std::string& queue, const std::string& file = {}) {
        return settings.spooldir + "/" + queue + (file.empty() ? "" : "/" + file);
    }

    // Creates the queue directory and writes its config file.
    void MakeQueue(const std::string& queue, const QueueConfig& c) {
        std::filesystem::create_directories(QueuePath(queue));
        SaveQueueConfig(c, settings, queue);
    }

    // A ready job: the control file (given whole) and its data files, both marks set.
    int AddJob(const std::string& queue, const std::string& control,
               const std::string& controlName = "cfA001host",
               std::initializer_list<std::pair<std::string, std::string>> dataFiles = {}) {
        std::filesystem::create_directories(QueuePath(queue));
        WriteFile(QueuePath(queue, controlName), control);
        for (const auto& [name, bytes] : dataFiles)
            WriteFile(QueuePath(queue, name), bytes);
        int slot = jobs.AllocateJobSlot(queue, controlName.c_str());
        EXPECT_GE(slot, 0);
        if (slot < 0) return slot;
        jobs.Slot(slot).controlPath = QueuePath(queue, controlName);
        jobs.MarkControlReceived(slot);
        jobs.MarkDataReceived(slot);
        jobs.ApplyControlFile(slot);
        return slot;
    }

    // The usual text job: one data file printed `copies` times and unlinked.
    int AddTextJob(const std::string& queue, const std::string& data, int number = 1,
                   int copies = 1, const std::string& extra = "Hunix1\nPjoe\n") {
        char num[8];
        std::snprintf(num, sizeof num, "%03d", number);
        std::string df = std::string("dfA") + num + "host";
        std::string control = extra;
        for (int i = 0; i < copies; ++i)
            control += "l" + df + "\n";
        control += "U" + df + "\nNreport.txt\n";
        return AddJob(queue, control, std::string("cfA") + num + "host", {{df, data}});
    }

    // The next copy of the job in `slot` as the start check makes it: its queue's
    // definition read from the queue's file.
    PrintJob CopyOf(int slot) {
        QueueConfig queue;
        LoadQueueConfig(queue, settings, jobs.Slot(slot).queueName);
        return MakePrintJob(jobs, slot, queue);
    }

    // The next copy of the job in `slot` printed as the start check prints it without a
    // worker: its progress goes straight to its row.
    bool PrintCopy(RawPrinter& printer, int slot) {
        JobRowProgress progress(jobs, slot);
        return printer.PrintRawJob(CopyOf(slot), progress);
    }
    void PrintCopy(PagePrinter& printer, int slot) {
        JobRowProgress progress(jobs, slot);
        printer.PrintFormattedJob(CopyOf(slot), progress);
    }
    // The test page of `config`.
    bool PrintTestPage(RawPrinter& printer) {
        NoProgress progress;
        return printer.PrintRawJob(TestPageJob(config), progress);
    }
    void PrintTestPage(PagePrinter& printer) {
        NoProgress progress;
        printer.PrintFormattedJob(TestPageJob(config), progress);
    }

    QTemporaryDir dir;
    Settings settings;
    FixedClock clock;
    JobRowModel rows;
    JobTable jobs;
    QueueConfig config;
};

} // namespace lpd::test
