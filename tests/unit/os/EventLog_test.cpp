// Event lines: one line per kind of event, in the words the operator reads.
#include <gtest/gtest.h>

#include <functional>

#include "RecordingEvents.h"
#include "os/EventLog.h"

using namespace lpd;

namespace {

// Checks the wording and kind of the events that EventLog hands to its sink. The first test runs a
// table: each case calls one EventLog method through a function, and a recording sink must then
// hold exactly one event with the expected kind and text. The second test attaches and detaches
// the sink on one log, to show that an event without a sink is lost, not kept for later.
struct LineCase {
    const char* what;
    std::function<void(EventLog&)> emit;
    EventKind kind;
    const char* line;
};

// The order is queue, job number, host, user, as the expected lines show; each case that uses JOB
// therefore starts with the same words.
const JobEventInfo JOB{"lp", 123, "pc1.example", "joe"};

TEST(EventLog, OneLinePerEventInPlainWords) {
    // The number cases cover the edges of the wording: a count of 1 takes the singular, for pages
    // and bytes alike, and a page count of -1 leaves the pages out. Seconds have one decimal: 0.04
    // gives 0.0, and 1.25, which is exact in binary, gives 1.2 because the tie goes to the even
    // digit.
    const LineCase cases[] = {
        {"host not allowed",
         [](EventLog& e) {
             // This text reaches the sink unchanged; the method adds only the kind.
             e.ConnectionRefused("Refused a connection from 10.1.2.3: not in allow_hosts");
         },
         EventKind::ConnectionRefused, "Refused a connection from 10.1.2.3: not in allow_hosts"},
        {"job received", [](EventLog& e) { e.JobReceived(JOB, 5000); }, EventKind::JobReceived,
         "job 123 of queue lp from host pc1.example (user joe) received: 5000 bytes"},
        {"one byte", [](EventLog& e) { e.JobReceived(JOB, 1); }, EventKind::JobReceived,
         "job 123 of queue lp from host pc1.example (user joe) received: 1 byte"},
        {"printed in pages", [](EventLog& e) { e.JobPrinted(JOB, "office", 3, 5000, 1.25); },
         EventKind::JobPrinted,
         "job 123 of queue lp from host pc1.example (user joe) printed on office: 3 pages, 5000 "
         "bytes in 1.2 s"},
        {"printed raw", [](EventLog& e) { e.JobPrinted(JOB, "office", -1, 5000, 0.04); },
         EventKind::JobPrinted,
         "job 123 of queue lp from host pc1.example (user joe) printed on office: 5000 bytes in "
         "0.0 s"},
        {"one page", [](EventLog& e) { e.JobPrinted(JOB, "office", 1, 6, 2); },
         EventKind::JobPrinted,
         "job 123 of queue lp from host pc1.example (user joe) printed on office: 1 page, 6 bytes "
         "in 2.0 s"},
        {"failed",
         [](EventLog& e) { e.JobFailed(JOB, "printer office did not take all of the document"); },
         EventKind::JobFailed,
         "job 123 of queue lp from host pc1.example (user joe) failed: printer office did not take "
         "all of the document"},
        {"held", [](EventLog& e) { e.JobHeld(JOB, "printer not found: office"); },
         EventKind::JobHeld,
         "job 123 of queue lp from host pc1.example (user joe) held: printer not found: office"},
        {"job without host and user",
         [](EventLog& e) {
             // With host and user empty, their parts of the line disappear altogether, instead of
             // leaving "from host" or "(user )" with nothing in it.
             e.JobHeld({"lp", 7, "", ""}, "no printer configured");
         },
         EventKind::JobHeld, "job 7 of queue lp held: no printer configured"},
        {"refused job", [](EventLog& e) { e.RequestRefused("lp", "the job table is full"); },
         EventKind::RequestRefused, "refused a job for queue lp: the job table is full"},
        {"refused request", [](EventLog& e) { e.RequestRefused("", "unknown daemon command 9"); },
         EventKind::RequestRefused, "refused a request: unknown daemon command 9"},
        {"queue found", [](EventLog& e) { e.QueueFound("sales"); }, EventKind::QueueChanged,
         "queue sales found"},
        {"queue removed", [](EventLog& e) { e.QueueRemoved("sales"); }, EventKind::QueueChanged,
         "queue sales removed"},
        {"queue cannot print",
         [](EventLog& e) { e.QueueCannotPrint("sales", "no printer configured"); },
         EventKind::QueueChanged, "queue sales cannot print: no printer configured"},
        {"queue prints again", [](EventLog& e) { e.QueueCanPrint("sales", "office"); },
         EventKind::QueueChanged, "queue sales prints on office"},
        {"folder not served",
         [](EventLog& e) { e.QueueFolderSkipped("a\nqueue lp removed", "it holds a blank"); },
         EventKind::QueueChanged,
         "folder a?queue lp removed of the spool directory is not a queue: it holds a blank"},
        {"removed outside",
         [](EventLog& e) { e.JobRemoved(JOB, "its control file was deleted outside the server"); },
         EventKind::JobRemoved,
         "job 123 of queue lp from host pc1.example (user joe) removed: its control file was "
         "deleted outside the server"},
        // Names come from the network: a line feed in one must not start a second line.
        {"control characters in names",
         [](EventLog& e) {
             // The line feed and the carriage return each become one question mark, so the rest of
             // the name stays readable within the same line. The size of 0 also shows that zero
             // takes the plural, "0 bytes".
             e.JobReceived({"lp", 1, "evil\nqueue lp removed", "jo\re"}, 0);
         },
         EventKind::JobReceived,
         "job 1 of queue lp from host evil?queue lp removed (user jo?e) received: 0 bytes"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sink for each case, so the count below covers this case's call alone.
        lpdtest::RecordingEvents sink;
        EventLog log(&sink);
        c.emit(log);
        // Stops the test when nothing was recorded, since events[0] would then be read out of
        // range; a second event for one call fails here too.
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].first, c.kind);
        EXPECT_EQ(sink.events[0].second, c.line);
    }
}

TEST(EventLog, WithoutASinkNothingIsWritten) {
    lpdtest::RecordingEvents sink;
    // Built without a sink, the log must accept the next call and drop it.
    EventLog log;
    log.JobReceived(JOB, 5);
    log.SetSink(&sink);
    // The same call as before the sink was set: one copy in the result means the first was not
    // held back and delivered late.
    log.JobReceived(JOB, 5);
    // A null sink detaches the recorder again, so the queue event after it must leave no line.
    log.SetSink(nullptr);
    log.QueueFound("lp");
    EXPECT_EQ(sink.lines,
              std::vector<std::string>{
                  "job 123 of queue lp from host pc1.example (user joe) received: 5 bytes"});
}

} // namespace
