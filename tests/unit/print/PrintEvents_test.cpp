// What the event log says about each print: printed (printer, pages or bytes, time) or
// failed and why, with the start check and recording printers.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <regex>

#include "PrintFixture.h"
#include "RecordingEvents.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "output/FilePrinter.h"
#include "print/PrintScheduler.h"

using namespace lpd;
using namespace lpd::test;

namespace {

// Answers every message at once, so a print that fails can't stop the test to wait for a user.
class QuietMessages : public MessageSink {
  public:
    MessageAnswer Show(int, const std::string&, MessageButtons, MessageIcon) override {
        return MessageAnswer::Ok;
    }
};

class PrintEventsTest : public SpoolFixture {
  protected:
    PrintEventsTest() : scheduler(jobs, queues, spooler, devices, messages, ebcdic, settings) {
        // The body runs after all members are built, so `events` can be handed over here although
        // it is declared below the scheduler.
        ebcdic.fill(' ');
        scheduler.SetEventLog(EventLog(&events));
    }
    // The queue is needed in two places: its configuration in the spool, and an Online entry in
    // the table that the scheduler goes through. With `raw` 1 the data goes to the spooler, with 0
    // it is drawn on the page device.
    void Queue(const std::string& name, int raw) {
        QueueConfig c;
        c.printerName = "Printer A";
        c.rawMode = raw;
        c.fontFace = "Courier New";
        c.fontHeight = -17;
        MakeQueue(name, c);
        queues.Add(name, QueueState::Online);
    }

    QueueTable queues;
    RecordingSpooler spooler;
    RecordingPageDeviceFactory devices;
    QuietMessages messages;
    EbcdicTable ebcdic;
    PrintScheduler scheduler;
    lpdtest::RecordingEvents events;
};

// `line` holds only the part after the job's own description, which the test puts in front. As it
// is a regular expression, literal brackets are escaped. `setUp` may be null when the spooler
// needs no special behaviour.
struct OutcomeCase {
    const char* what;
    int raw;
    const char* data;
    std::function<void(RecordingSpooler&)> setUp;
    EventKind kind;
    const char* line; // a regular expression for the whole line
};

TEST_F(PrintEventsTest, EachPrintIsLoggedWithItsOutcome) {
    const std::string job = "job 1 of queue q from host unix1 \\(user joe\\) ";
    const OutcomeCase cases[] = {
        {"raw: bytes", 1, "hello", nullptr, EventKind::JobPrinted,
         "printed on Printer A: 5 bytes in \\d+\\.\\d s"},
        {"raw, the spooler stops taking bytes", 1, "hello",
         [](RecordingSpooler& s) { s.failAfterBytes = 2; }, EventKind::JobFailed,
         "failed: printer Printer A did not take all of the document"},
        {"raw data refused", 1, "hello",
         [](RecordingSpooler& s) { s.refuseRaw.insert("Printer A"); }, EventKind::JobFailed,
         "failed: printer Printer A did not start the document \\(the job waits and is tried "
         "again\\)"},
        {"formatted: pages", 0, "one\fand two\fand three\n", nullptr, EventKind::JobPrinted,
         "printed on Printer A: 3 pages, 22 bytes in \\d+\\.\\d s"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        events.Clear();
        // The spooler is shared by all cases, so the limit and the refusals left by the case
        // before are taken back before this case sets its own.
        spooler.failAfterBytes = -1;
        spooler.refuseRaw.clear();
        devices.events.clear();
        if (c.setUp) c.setUp(spooler);
        // The expected text says "job 1" in every case, and a refused job would still be waiting,
        // so each case starts with no job in any slot.
        for (int s = 0; s < JOB_SLOTS; ++s)
            if (jobs.Slot(s).inUse) jobs.AbandonJob(s);
        queues.Clear();
        Queue("q", c.raw);
        AddTextJob("q", c.data);
        scheduler.StartNextJob();
        // Exactly one event per print; an ASSERT, because the lines below read element 0.
        ASSERT_EQ(events.events.size(), 1u) << (events.lines.empty() ? "" : events.lines[0]);
        EXPECT_EQ(events.events[0].first, c.kind);
        // regex_match has to cover the whole line, so extra text at either end fails too. For the
        // formatted case the 22 bytes are 3 + 7 + 9 letters and blanks, two form feeds and the LF.
        EXPECT_TRUE(std::regex_match(events.lines[0], std::regex(job + c.line))) << events.lines[0];
        if (!c.raw) {
            // The page count in the log line is checked against the pages the device really ended.
            EXPECT_EQ(devices.Count(PageEvent::EndPage), 3u) << "the pages the device ended";
        }
    }
}

// On the built-in printer the line names the file each copy was written to, and the
// scheduler tells of it (the tray's notice); a copy on another printer names none.
class PrintEventsFilesTest : public SpoolFixture {};

TEST_F(PrintEventsFilesTest, ACopyWrittenToAFileNamesIt) {
    QTemporaryDir out;
    FilePrinter files(out.filePath("LPD-Output").toStdString(), nullptr, nullptr);
    QueueTable queues;
    QuietMessages messages;
    EbcdicTable ebcdic;
    ebcdic.fill(' ');
    lpdtest::RecordingEvents events;
    // The same FilePrinter is passed twice, as the spooler and as the page device factory, so raw
    // and formatted copies would both go to it.
    PrintScheduler scheduler(jobs, queues, files, files, messages, ebcdic, settings);
    scheduler.SetEventLog(EventLog(&events));
    // The scheduler gets a pointer to the printer's list of written files, from which the file
    // name in the log line comes, so `files` is declared first and outlives the scheduler.
    scheduler.SetWrittenDocuments(&files.Written());
    std::vector<std::pair<QString, QString>> told;
    // The signal arrives by a direct call in the same thread, so `told` is already filled when
    // StartNextJob() returns and no event loop is needed.
    QObject::connect(&scheduler, &PrintScheduler::copyWritten,
                     [&](const QString& d, const QString& p) { told.emplace_back(d, p); });
    QueueConfig c;
    c.printerName = BUILTIN_PRINTER_NAME;
    c.rawMode = 1;
    MakeQueue("q", c);
    queues.Add("q", QueueState::Online);
    AddTextJob("q", "hello");
    scheduler.StartNextJob();
    ASSERT_EQ(events.Of(EventKind::JobPrinted).size(), 1u) << events.lines.size();
    ASSERT_EQ(files.Written().Count(), 1u);
    const std::string file = files.Written().Last();
    EXPECT_TRUE(std::regex_match(
        events.lines[0], std::regex("job 1 of queue q from host unix1 \\(user joe\\) printed "
                                    "on LPD PDF Output: 5 bytes in \\d+\\.\\d s, written to .*")))
        << events.lines[0];
    // The expression above accepts any path; this check ties it to the very file that the printer
    // lists as its last.
    EXPECT_TRUE(events.lines[0].ends_with(", written to " + file)) << events.lines[0];
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, QStringLiteral("report.txt"));
    EXPECT_EQ(told[0].second.toStdString(), file);
}

// A refused job stays Idle, so each of the three checks tries it again. Only the first failure may
// be logged, or a printer that is down would fill the log with the same line.
TEST_F(PrintEventsTest, AJobThatCannotStartIsLoggedOnceNotAtEveryCheck) {
    spooler.refuseRaw.insert("Printer A");
    Queue("q", 1);
    int slot = AddTextJob("q", "hello");
    for (int i = 0; i < 3; ++i)
        scheduler.StartNextJob();
    EXPECT_EQ(events.Of(EventKind::JobFailed).size(), 1u);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Idle);
    // Once it can, it prints, and that is told.
    spooler.refuseRaw.clear();
    scheduler.StartNextJob();
    ASSERT_EQ(events.Of(EventKind::JobPrinted).size(), 1u);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

TEST_F(PrintEventsTest, AQueueThatCannotPrintIsNotTried) {
    Queue("q", 1);
    // The problem text on the table entry is what holds the queue back: while it is set, the
    // spooler isn't even opened. Clearing it is enough for the next check to print the job.
    queues.At(0).problem = "printer not found: Printer A";
    int slot = AddTextJob("q", "hello");
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Count(SpoolEvent::Open), 0u);
    EXPECT_TRUE(events.lines.empty()) << "a held job is logged as held, not as failed";
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Idle);
    queues.At(0).problem.clear();
    scheduler.StartNextJob();
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

} // namespace
