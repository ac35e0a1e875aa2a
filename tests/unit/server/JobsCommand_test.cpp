// The shell's job list and cancel on a temporary spool directory: what each job's state
// is judged from (its files, the printing lock), and that cancel deletes exactly what
// the window's Delete Job deletes, refusing a job still arriving.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "output/FilePrinter.h"
#include "server/JobsCommand.h"
#include "server/QueueCommand.h"

#include "DrainFile.h"
#include "spool/PrintingLock.h"

namespace lpd::test {
namespace {

namespace fs = std::filesystem;

// A control file as rlpr writes one: host, owner, document, one print line per copy
// and the U lines of its data files.
std::string ControlFile(const std::string& host, const std::string& user,
                        const std::vector<std::string>& data, const std::string& document) {
    std::string cf = "H" + host + "\nP" + user + "\nJ" + document + "\n";
    for (const std::string& d : data)
        cf += "f" + d + "\n";
    for (const std::string& d : data)
        cf += "U" + d + "\n";
    return cf + "N" + document + "\n";
}

class JobsCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        spool = fs::path(tmp.path().toStdString()) / "spool";
        fs::create_directories(spool);
        env.out = out;
        env.err = err;
        env.printers = [] { return std::vector<std::string>{"Office", BUILTIN_PRINTER_NAME}; };
        ASSERT_EQ(Queue({"add", "lp", "--builtin"}), QUEUE_EXIT_OK);
        ASSERT_EQ(Queue({"add", "sales", "--builtin"}), QUEUE_EXIT_OK);
    }
    void TearDown() override {
        std::fclose(out);
        std::fclose(err);
    }
    int Finish(int rc) {
        lastOut = Drain(out);
        lastErr = Drain(err);
        return rc;
    }
    std::vector<std::string> WithSpool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--spooldir", spool.string()});
        return args;
    }
    int Queue(std::vector<std::string> args) {
        return Finish(RunQueueCommand(WithSpool(std::move(args)), env));
    }
    int Jobs(std::vector<std::string> args) {
        return Finish(RunJobsCommand(WithSpool(std::move(args)), env));
    }
    int Cancel(std::vector<std::string> args) {
        return Finish(RunCancelCommand(WithSpool(std::move(args)), env));
    }
    // A complete job: its control file and data files.
    void Job(const std::string& queue, const std::string& host, const std::string& user, int number,
             const std::string& document, const std::string& body = "hello\n") {
        char key[64];
        std::snprintf(key, sizeof key, "%03d%s", number, host.c_str());
        const std::string df = std::string("dfA") + key;
        std::ofstream(spool / queue / (std::string("cfA") + key))
            << ControlFile(host, user, {df}, document);
        std::ofstream(spool / queue / df) << body;
    }
    std::vector<std::string> Files(const std::string& queue) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(spool / queue)) {
            const std::string n = e.path().filename();
            if (n != "config" && n != "status") names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The table's lines, each split at runs of two or more blanks.
    std::vector<std::vector<std::string>> Table() {
        std::vector<std::vector<std::string>> rows;
        std::size_t pos = 0;
        while (pos < lastOut.size()) {
            std::size_t end = lastOut.find('\n', pos);
            std::string line = lastOut.substr(pos, end - pos);
            pos = end + 1;
            std::vector<std::string> cells;
            std::size_t at = 0;
            while (at < line.size()) {
                while (at < line.size() && line[at] == ' ')
                    ++at;
                std::size_t stop = line.find("  ", at);
                if (stop == std::string::npos) stop = line.size();
                if (stop > at) cells.push_back(line.substr(at, stop - at));
                at = stop;
            }
            rows.push_back(cells);
        }
        return rows;
    }

    QTemporaryDir tmp;
    fs::path spool;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    QueueCommandEnv env;
    std::string lastOut, lastErr;
};

TEST_F(JobsCommands, EachJobWithItsStateAndWhyItIsHeld) {
    Job("lp", "pc1", "joe", 12, "report.txt", std::string(5000, 'x'));
    Job("lp", "pc2", "ann", 13, "notes.txt");
    // The control file arrived, the data file is still on its way.
    std::ofstream(spool / "lp" / "cfA014pc3")
        << ControlFile("pc3", "bob", {"dfA014pc3"}, "late.txt");
    std::ofstream(spool / "lp" / ".dfA014pc3") << "half";
    Job("sales", "as400", "QSYSOPR", 7, "invoice");
    ASSERT_EQ(Queue({"pause", "sales"}), QUEUE_EXIT_OK);
    // The server prints job 13 now: it holds the printing lock on its control file.
    PrintingLock printing;
    printing.Take((spool / "lp" / "cfA013pc2").string());
    ASSERT_TRUE(printing.Held());

    ASSERT_EQ(Jobs({}), QUEUE_EXIT_OK) << lastErr;
    using Row = std::vector<std::string>;
    EXPECT_EQ(Table(),
              (std::vector<Row>{
                  {"QUEUE", "JOB", "OWNER", "HOST", "SIZE", "DOCUMENT", "STATE"},
                  {"lp", "12", "joe", "pc1", "5000", "report.txt", "waiting"},
                  {"lp", "13", "ann", "pc2", "6", "notes.txt", "printing"},
                  {"lp", "14", "bob", "pc3", "0", "late.txt", "receiving"},
                  {"sales", "7", "QSYSOPR", "as400", "6", "invoice", "held: the queue is paused"},
              }));

    ASSERT_EQ(Jobs({"sales", "--json"}), QUEUE_EXIT_OK) << lastErr;
    QJsonArray jobs = QJsonDocument::fromJson(QByteArray::fromStdString(lastOut)).array();
    ASSERT_EQ(jobs.size(), 1);
    QJsonObject job = jobs[0].toObject();
    EXPECT_EQ(job, (QJsonObject{{"queue", "sales"},
                                {"job", 7},
                                {"control_file", "cfA007as400"},
                                {"owner", "QSYSOPR"},
                                {"host", "as400"},
                                {"document", "invoice"},
                                {"size", 6},
                                {"copies", 1},
                                {"state", "held"},
                                {"why_held", "the queue is paused"}}));

    // Why a queue that cannot print holds its jobs; printing ends, the lock goes.
    ASSERT_EQ(Queue({"start", "sales"}), QUEUE_EXIT_OK);
    ASSERT_EQ(Queue({"set", "sales", "--printer", "Gone"}), QUEUE_EXIT_OK);
    printing.Release();
    ASSERT_EQ(Jobs({"--json"}), QUEUE_EXIT_OK);
    jobs = QJsonDocument::fromJson(QByteArray::fromStdString(lastOut)).array();
    ASSERT_EQ(jobs.size(), 4);
    EXPECT_EQ(jobs[1].toObject()["state"].toString(), "waiting");
    EXPECT_TRUE(jobs[1].toObject()["why_held"].isNull());
    EXPECT_EQ(jobs[3].toObject()["why_held"].toString(), "printer not found: Gone");

    fs::create_directory(spool / "empty");
    ASSERT_EQ(Jobs({"empty"}), QUEUE_EXIT_OK);
    EXPECT_EQ(lastOut, "No jobs in queue empty\n");
    EXPECT_EQ(Jobs({"nosuch"}), QUEUE_EXIT_FAILED);
    EXPECT_EQ(lastErr, "vlpd jobs: no queue named \"nosuch\" in " + spool.string() + "\n");
}

// A name that came with a job is shown without its control characters: a line feed in
// it would forge a line of the list.
TEST_F(JobsCommands, NamesFromClientsCannotForgeALine) {
    Job("lp", "pc1", "joe\x1b[2J", 1, "a\rb");
    ASSERT_EQ(Jobs({}), QUEUE_EXIT_OK);
    EXPECT_EQ(Table()[1],
              (std::vector<std::string>{"lp", "1", "joe?[2J", "pc1", "6", "a?b", "waiting"}));
    EXPECT_EQ(std::count(lastOut.begin(), lastOut.end(), '\n'), 2) << lastOut;
}

TEST_F(JobsCommands, CancelDeletesWhatTheWindowsDeleteDeletes) {
    Job("lp", "pc1", "joe", 12, "report.txt");
    Job("lp", "pc2", "ann", 12, "other.txt"); // the same number from another host
    Job("lp", "pc1", "joe", 20, "keep.txt");
    // A print line whose file no U line lets go of stays, as with the window's delete.
    std::ofstream(spool / "lp" / "cfA030pc1") << "Hpc1\nPjoe\nfdfA030pc1\nfdfA030pc1\nNtwo\n";
    std::ofstream(spool / "lp" / "dfA030pc1") << "kept";

    ASSERT_EQ(Cancel({"lp", "12"}), QUEUE_EXIT_OK) << lastErr;
    EXPECT_EQ(lastOut, "job 12 of queue lp (cfA012pc1: report.txt of joe) removed\n"
                       "job 12 of queue lp (cfA012pc2: other.txt of ann) removed\n");
    EXPECT_EQ(Files("lp"),
              (std::vector<std::string>{"cfA020pc1", "cfA030pc1", "dfA020pc1", "dfA030pc1"}));
    ASSERT_EQ(Cancel({"lp", "cfA030pc1"}), QUEUE_EXIT_OK) << lastErr;
    EXPECT_EQ(Files("lp"), (std::vector<std::string>{"cfA020pc1", "dfA020pc1", "dfA030pc1"}));

    // Not there: said, and the others named are still removed.
    EXPECT_EQ(Cancel({"lp", "99", "20"}), QUEUE_EXIT_FAILED);
    EXPECT_EQ(lastErr, "vlpd cancel: no job 99 in queue lp\n");
    EXPECT_EQ(Files("lp"), (std::vector<std::string>{"dfA030pc1"}));
    ASSERT_EQ(Cancel({"lp", "--all"}), QUEUE_EXIT_OK);
    EXPECT_EQ(lastOut, "queue lp holds no jobs\n");

    struct Row {
        std::vector<std::string> args;
        int rc;
        const char* message;
    } rows[] = {
        {{}, QUEUE_EXIT_USAGE, "cancel needs a queue name"},
        {{"lp"}, QUEUE_EXIT_USAGE, "name the jobs, or give --all"},
        {{"lp", "1", "--all"}, QUEUE_EXIT_USAGE, "name the jobs, or give --all"},
        {{"lp", "joe"}, QUEUE_EXIT_USAGE, "joe is no job"},
        {{"lp", "1000"}, QUEUE_EXIT_USAGE, "1000 is no job"},
        {{"lp", "1", "--json"}, QUEUE_EXIT_USAGE, "--json is for jobs"},
        {{"lp", "1", "--force"}, QUEUE_EXIT_USAGE, "Unknown option 'force'."},
        {{"nosuch", "1"}, QUEUE_EXIT_FAILED, "no queue named \"nosuch\""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Cancel(row.args), row.rc) << row.message;
        EXPECT_NE(lastErr.find(row.message), std::string::npos) << lastErr;
        EXPECT_EQ(lastErr.rfind("vlpd cancel: ", 0), 0u) << lastErr;
    }
}

// A job still arriving is refused (its client would send it again); one that prints is
// removed, and a running server stops printing it.
TEST_F(JobsCommands, CancelRefusesAJobStillArrivingAndRemovesOneThatPrints) {
    std::ofstream(spool / "lp" / "cfA014pc3")
        << ControlFile("pc3", "bob", {"dfA014pc3"}, "late.txt");
    std::ofstream(spool / "lp" / ".dfA014pc3") << "half";
    Job("lp", "pc2", "ann", 13, "notes.txt");
    PrintingLock printing;
    printing.Take((spool / "lp" / "cfA013pc2").string());

    EXPECT_EQ(Cancel({"lp", "--all"}), QUEUE_EXIT_FAILED);
    EXPECT_EQ(lastErr, "vlpd cancel: job 14 of queue lp (cfA014pc3: late.txt of bob) is still "
                       "arriving: not removed; cancel it once it has arrived\n");
    EXPECT_EQ(lastOut, "job 13 of queue lp (cfA013pc2: notes.txt of ann) removed; the server "
                       "stops printing it\n");
    EXPECT_EQ(Files("lp"), (std::vector<std::string>{".dfA014pc3", "cfA014pc3"}));
}

// The queue folder replaced by a link: cancel deletes nothing through it.
TEST_F(JobsCommands, CancelNeverDeletesThroughALinkedQueueFolder) {
    const fs::path outside = fs::path(tmp.path().toStdString()) / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "cfA001host") << ControlFile("host", "joe", {"dfA001host"}, "x");
    std::ofstream(outside / "dfA001host") << "precious";
    fs::create_directory_symlink(outside, spool / "linked");
    EXPECT_EQ(Cancel({"linked", "--all"}), QUEUE_EXIT_FAILED);
    EXPECT_NE(lastErr.find("is a symbolic link, not a queue folder"), std::string::npos);
    EXPECT_EQ(Jobs({"linked"}), QUEUE_EXIT_FAILED);
    EXPECT_TRUE(fs::exists(outside / "cfA001host"));
    EXPECT_TRUE(fs::exists(outside / "dfA001host"));
}

} // namespace
} // namespace lpd::test
