// Clients that send a whole job again, addresses that take more than their share of the
// job table, and transfers that trickle: the first job stays as it was, other addresses
// still get slots, and a trickle is ended like a silent client.
#include <chrono>
#include <thread>

#include <QTest>

#include "NetFixture.h"
#include "RecordingEvents.h"

namespace lpd::test {
namespace {

const std::string Z(1, '\0');

std::string Named(const char* prefix, int number, const char* host = "host") {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d%s", prefix, number, host);
    return name;
}

// A control file and a data file announced and sent whole.
std::string WholeFile(char code, const std::string& name, const std::string& body) {
    return FileSubcommand(code, body.size(), name) + body + Z;
}

class Retry : public ServerFixture {
  protected:
    Retry() { context.events.SetSink(&events); }
    lpdtest::RecordingEvents events;
};

struct RowSeen {
    std::string document, owner;
    int32_t copiesTotal, copiesLeft;
    int64_t size;
    JobState state;
    bool operator==(const RowSeen&) const = default;
};

RowSeen SeenOf(const JobRow& row) {
    return {row.document, row.owner, row.copiesTotal, row.copiesLeft, row.size, row.state};
}

// What another client sends for the same job names (owner, copies and bytes of its own),
// how many acknowledgements it hears, and whether it closes at the end.
struct RetryCase {
    const char* name;
    std::string session; // after "\2lp\n"
    std::size_t acks;    // zero bytes expected, the command's included
    bool waitForEmptyFile = false;
};

const std::string THEIR_CF = ControlFile(123, "host", "mallory", "theirs.txt", 3);
const std::string THEIR_DATA = "not the first job's bytes\n";

std::vector<RetryCase> RetryCases() {
    return {
        {"control file, then data file",
         WholeFile(2, "cfA123host", THEIR_CF) + WholeFile(3, "dfA123host", THEIR_DATA), 5},
        {"data file, then control file",
         WholeFile(3, "dfA123host", THEIR_DATA) + WholeFile(2, "cfA123host", THEIR_CF), 5},
        {"a data file of count 0 that ends at the close",
         WholeFile(2, "cfA123host", THEIR_CF) + FileSubcommand(3, 0, "dfA123host") + THEIR_DATA, 4},
        {"an empty data file of count 0 (a lone zero byte)", FileSubcommand(3, 0, "dfA123host") + Z,
         2, true},
        {"a retry cut off in its control file",
         FileSubcommand(2, THEIR_CF.size(), "cfA123host") + THEIR_CF.substr(0, 10), 2},
        {"the abort after a whole retry",
         WholeFile(2, "cfA123host", THEIR_CF) + WholeFile(3, "dfA123host", THEIR_DATA) + "\x01\n",
         6},
    };
}

TEST_F(Retry, FilesSentAgainForACompleteJobAreAcknowledgedAndDropped) {
    const std::string cf = ControlFile(123, "host", "joe", "report.txt");
    const std::string data = "the first job's bytes\n";
    AddQueue("lp");
    // The first job as it waits, as it prints, and printed but not yet cleaned up.
    for (JobState first : {JobState::Idle, JobState::Printing, JobState::Completed}) {
        for (const RetryCase& c : RetryCases()) {
            SCOPED_TRACE(std::string(c.name) + ", first job " + JobStateText(int32_t(first)));
            Client a = Connect();
            ASSERT_EQ(Send(a, "\x02lp\n" + WholeFile(2, "cfA123host", cf) +
                                  WholeFile(3, "dfA123host", data)),
                      std::string(5, '\0'));
            Close(a);
            ASSERT_TRUE(jobs.IsReady(0));
            jobs.SetJobProgress(0, first, -1, -1);
            const auto files = SpoolFiles("lp");
            const RowSeen row = SeenOf(*jobs.Slot(0).row);
            events.Clear();

            Client b = Connect();
            EXPECT_EQ(Send(b, "\x02lp\n" + c.session), std::string(c.acks, '\0'))
                << "a retry after a lost acknowledgement hears no error";
            if (c.waitForEmptyFile) {
                QTest::qWait(EMPTY_FILE_WAIT_MS + 300);
                EXPECT_EQ(b.transport->sent, std::string(c.acks + 1, '\0'));
            }
            Close(b);

            EXPECT_EQ(SpoolFiles("lp"), files) << "not one byte of the first job changed";
            EXPECT_EQ(SeenOf(*jobs.Slot(0).row), row) << "owner, copies and state as they were";
            EXPECT_EQ(jobs.CountJobs(), 1);
            EXPECT_EQ(rows.rowCount(), 1);
            EXPECT_EQ(jobs.IsReady(0), first == JobState::Idle) << "it prints once";
            EXPECT_EQ(events.Of(EventKind::JobReceived),
                      std::vector<std::string>{
                          "job 123 of queue lp from host host (user joe) sent again from a "
                          "client while complete: kept as it was, the files sent again were "
                          "dropped"});
            jobs.DiscardJob(0);
        }
    }
}

TEST_F(Retry, TheOwnerOfTheFirstJobAloneMayRemoveIt) {
    AddQueue("lp");
    const std::string cf = ControlFile(7, "pc1", "joe", "mine");
    Client a = Connect();
    Send(a, "\x02lp\n" + WholeFile(2, "cfA007pc1", cf) + WholeFile(3, "dfA007pc1", "x"));
    Close(a);
    Client b = Connect();
    Send(b, "\x02lp\n" + WholeFile(2, "cfA007pc1", ControlFile(7, "pc1", "mallory", "mine")));
    Close(b);
    Client c = Connect();
    EXPECT_EQ(Send(c, "\x05lp mallory 7\n"), "Varnix LPD says: Cannot remove job number 7\n");
    EXPECT_EQ(jobs.CountJobs(), 1);
    Client d = Connect();
    EXPECT_EQ(Send(d, "\x05lp joe 7\n"), "Varnix LPD says: Remove job command was a success\n");
    EXPECT_EQ(jobs.CountJobs(), 0);
}

TEST_F(Retry, TheConnectionThatMadeAJobWholeMaySendItsFurtherDataFiles) {
    AddQueue("lp");
    // One job with two data files, sent control file first on one connection: the job is
    // whole once the first data file is in, and the second still belongs to it.
    const std::string cf =
        "Hhost\nPjoe\nldfA005host\nldfB005host\nUdfA005host\nUdfB005host\nNtwo\n";
    Client a = Connect();
    EXPECT_EQ(Send(a, "\x02lp\n" + WholeFile(2, "cfA005host", cf) +
                          WholeFile(3, "dfA005host", "one") + WholeFile(3, "dfB005host", "two") +
                          WholeFile(3, "dfA005host", "again")),
              std::string(9, '\0'));
    Close(a);
    EXPECT_EQ(SpoolFiles("lp"),
              (std::map<std::string, std::string>{
                  {"cfA005host", cf}, {"dfA005host", "one"}, {"dfB005host", "two"}}))
        << "the second data file is stored; the first sent twice keeps its first bytes";
    EXPECT_EQ(jobs.CountJobs(), 1);

    // A whole job missing a data file its control file names takes it from nobody else.
    const std::string cf2 = "Hhost\nPjoe\nldfA006host\nldfB006host\nUdfA006host\nUdfB006host\nN2\n";
    Client b = Connect();
    Send(b, "\x02lp\n" + WholeFile(2, "cfA006host", cf2) + WholeFile(3, "dfA006host", "one"));
    Close(b);
    Client c = Connect();
    EXPECT_EQ(Send(c, "\x02lp\n" + WholeFile(3, "dfB006host", "forged")), std::string(3, '\0'));
    Close(c);
    EXPECT_FALSE(Exists(QueuePath("lp") + "/dfB006host"));
}

// Connections counted against one address, as the listener sets them up.
class Shares : public Retry {
  protected:
    Client From(const std::string& address) {
        Client c = Connect();
        c.connection->SetPeer("key " + address, address);
        return c;
    }
    // A job that holds its slot until its data file comes: the control file alone.
    std::string ControlOnly(int number) {
        return WholeFile(2, Named("cfA", number), ControlFile(number, "host", "joe", "d"));
    }
};

TEST_F(Shares, AnAddressTakesNoMoreSlotsThanItsShareWhileOthersStillGetTheirs) {
    AddQueue("lp");
    settings.max_jobs_per_host = 3;
    Client a = From("192.0.2.1");
    Client b = From("192.0.2.1");
    EXPECT_EQ(Send(a, "\x02lp\n" + ControlOnly(1) + ControlOnly(2)), std::string(5, '\0'));
    EXPECT_EQ(Send(b, "\x02lp\n" + ControlOnly(3)), std::string(3, '\0'));
    EXPECT_EQ(Send(b, ControlOnly(4)), std::string(1, '\x01')) << "the fourth slot is refused";
    EXPECT_EQ(events.Of(EventKind::RequestRefused),
              std::vector<std::string>{"refused a job for queue lp: 3 jobs are arriving from "
                                       "192.0.2.1 already (max_jobs_per_host)"});
    EXPECT_EQ(jobs.CountJobs(), 2) << "the refused connection's own job went with it";

    Client other = From("198.51.100.7");
    EXPECT_EQ(Send(other, "\x02lp\n" + ControlOnly(5)), std::string(3, '\0'));
    // The address's jobs still take their own files, and a job made whole frees a share.
    EXPECT_EQ(Send(a, WholeFile(3, Named("dfA", 1), "abc")), std::string(2, '\0'));
    EXPECT_TRUE(jobs.IsReady(0));
    Client c = From("192.0.2.1");
    EXPECT_EQ(Send(c, "\x02lp\n" + ControlOnly(6)), std::string(3, '\0'));

    // Without a cap an address may take every slot.
    settings.max_jobs_per_host = 0;
    EXPECT_EQ(Send(c, ControlOnly(7) + ControlOnly(8)), std::string(4, '\0'));
}

// A client that keeps its transfer alive with a byte now and then, against one that
// pauses and then sends at once: (what, what comes first, what comes after the pause,
// whether the server ends the connection).
struct TrickleCase {
    const char* name;
    std::string first, later;
    bool ended;
};

TEST_F(Shares, ATransferThatMakesAlmostNoProgressIsEndedAsAnIdleOneIs) {
    const std::string cf = ControlFile(9, "host", "joe", "slow");
    const std::string body(600, 'x');
    const TrickleCase cases[] = {
        {"a data file trickled",
         WholeFile(2, "cfA009host", cf) + FileSubcommand(3, 600, "dfA009host") + "x", "x", true},
        {"a data file that pauses, then comes whole",
         WholeFile(2, "cfA009host", cf) + FileSubcommand(3, 600, "dfA009host"), body + Z, false},
        {"a control file trickled", FileSubcommand(2, cf.size(), "cfA009host") + "H", "h", true},
        {"a line trickled", "\x03l", "p", true},
        {"a job that holds its slot with a file now and then", WholeFile(2, "cfA009host", cf),
         WholeFile(2, "cfA010host", ControlFile(10, "host", "joe", "next")), true},
        {"a connection between jobs",
         WholeFile(2, "cfA009host", cf) + WholeFile(3, "dfA009host", body),
         WholeFile(2, "cfA011host", ControlFile(11, "host", "joe", "next")) +
             WholeFile(3, "dfA011host", body),
         false},
    };
    AddQueue("lp");
    settings.transfer_window = 1;
    settings.min_transfer_rate = 100;
    for (const TrickleCase& c : cases) {
        SCOPED_TRACE(c.name);
        events.Clear();
        Client t = From("192.0.2.9");
        Send(t, "\x02lp\n" + c.first);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        std::string answer = Send(t, c.later);
        EXPECT_EQ(t.connection->IsClosed(), c.ended);
        if (c.ended) {
            EXPECT_EQ(answer, "") << "ended without a word, as an idle connection is";
            EXPECT_EQ(jobs.CountJobs(), 0) << "its unfinished job gives its slot back";
            ASSERT_EQ(events.Of(EventKind::ConnectionRefused).size(), 1u);
            const std::string line = events.Of(EventKind::ConnectionRefused)[0];
            EXPECT_EQ(line.rfind("Closed a connection from 192.0.2.9: it sent ", 0), 0u) << line;
            EXPECT_NE(line.find(" in 1.1 s, below min_transfer_rate (100 bytes/s)"),
                      std::string::npos)
                << line;
        } else {
            EXPECT_TRUE(events.Of(EventKind::ConnectionRefused).empty());
            Close(t);
        }
        for (int s = 0; s < JOB_SLOTS; ++s)
            if (jobs.Slot(s).inUse) jobs.DiscardJob(s);
    }
    // With the rate 0 a trickle goes on as long as it is not silent.
    settings.min_transfer_rate = 0;
    Client t = From("192.0.2.9");
    Send(t, "\x02lp\n\x03l");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Send(t, "p");
    EXPECT_FALSE(t.connection->IsClosed());
}

} // namespace
} // namespace lpd::test
