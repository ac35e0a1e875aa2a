// The queue command on a temporary spool directory: the files it writes are the files
// the queue dialogs write, its options land in the right config lines, and every
// failure has its exit status and leaves the spool as it was.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "output/FilePrinter.h"
#include "server/QueueCommand.h"

#include "DrainFile.h"
#include "spool/QueueConfig.h"

namespace lpd::test {
namespace {

namespace fs = std::filesystem;

// Reads byte for byte, so expected texts must match to the last character. A file that cannot be
// opened yields "" here, the same as an empty one; tests that care whether a path exists ask
// fs::exists instead.
std::string ReadAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// googletest builds a new fixture object for each test, so each starts with its own empty spool
// and its own capture streams. Tests act through Run() and then look at three things: the exit
// status it returns, the text it leaves in lastOut and lastErr, and the files on disk, read with
// Config() and Status().
class QueueCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The spool is a subfolder of the temporary directory, not the directory itself. That
        // leaves room beside it for files that must lie outside the spool, such as the settings
        // file and the target of the linked queue folder, and they still vanish with the temporary
        // directory.
        spool = fs::path(tmp.path().toStdString()) / "spool";
        fs::create_directories(spool);
        env.program = "vlpd";
        env.out = out;
        env.err = err;
        // A fixed list keeps the tests independent of the printers of the machine. The order
        // matters: "Office" is first and so becomes the printer of a queue added without --printer
        // or --builtin. "Gone" and "Nowhere" are used later just because they are missing here.
        env.printers = [] {
            return std::vector<std::string>{"Office", "Lab", BUILTIN_PRINTER_NAME};
        };
    }
    // Closing a std::tmpfile() stream also deletes its file. The spool needs no step here, as
    // QTemporaryDir removes its directory when the fixture is destroyed.
    void TearDown() override {
        std::fclose(out);
        std::fclose(err);
    }
    // The arguments come by value because --spooldir is put in front of them, so a test writes
    // just the command, for example {"pause", "b"}. Both streams are drained after each run; that
    // is why tests can compare lastOut or lastErr with the whole expected text. A test that needs
    // the text of an earlier run must check it before calling Run() again.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--spooldir", spool.string()});
        int rc = RunQueueCommand(args, env);
        lastOut = Drain(out);
        lastErr = Drain(err);
        return rc;
    }
    std::string Config(const std::string& queue) { return ReadAll(spool / queue / "config"); }
    std::string Status(const std::string& queue) { return ReadAll(spool / queue / "status"); }

    QTemporaryDir tmp;
    fs::path spool;
    // Opened by their initializers, before SetUp() stores the pointers in env.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    QueueCommandEnv env;
    std::string lastOut, lastErr;
};

TEST_F(QueueCommand, AddWritesTheFilesOfTheQueueDialogsNewQueue) {
    // The expected config comes from FormatQueueConfig, so this test pins the values a new queue
    // gets, not the layout of the file.
    ASSERT_EQ(Run({"add", " LP "}), QUEUE_EXIT_OK) << lastErr;
    // "New Queue": the name trimmed and folded, the new-queue defaults on the first
    // printer listed, Unix print (not SCS), status ready.
    EXPECT_EQ(Config("lp"), FormatQueueConfig(NewQueueDefaults("Office")));
    EXPECT_EQ(Status("lp"), "0Printer is ready");
    EXPECT_FALSE(fs::exists(spool / "lp" / "config.new")) << "no temporary file stays";
}

TEST_F(QueueCommand, AddOptionsSetTheirConfigLines) {
    // The change of a row is applied to a fresh set of defaults and the whole file is compared. A
    // row therefore fails when its option misses its line, and also when it touches another one.
    // --printer and --translate appear in both spellings, value as the next argument and value
    // after '='.
    struct Row {
        std::vector<std::string> options;
        std::function<void(QueueConfig&)> change; // from the defaults on "Office"
    } rows[] = {
        {{"--raw"}, [](QueueConfig& c) { c.rawMode = 1; }},
        {{"--scs"}, [](QueueConfig& c) { c.scsEbcdic = 1; }},
        {{"--builtin"}, [](QueueConfig& c) { c.printerName = BUILTIN_PRINTER_NAME; }},
        {{"--printer", "Lab"}, [](QueueConfig& c) { c.printerName = "Lab"; }},
        {{"--printer=Lab", "--raw", "--scs"},
         [](QueueConfig& c) {
             c.printerName = "Lab";
             c.rawMode = c.scsEbcdic = 1;
         }},
        {{"--translate", "0a=0d,0a", "--translate=1A="},
         [](QueueConfig& c) {
             // Giving a translation also turns its use on. An entry is a count and its bytes:
             // 0a=0d,0a becomes {2, {0x0d, 0x0a}}, and 1A= with nothing after the sign becomes a
             // count of 0. A repeated --translate adds to the table and keeps the earlier entry.
             c.useTranslation = 1;
             c.translation[0x0a] = {2, {0x0d, 0x0a}};
             c.translation[0x1a] = {0, {}};
         }},
    };
    // Each row gets its own queue, q0 to q5, so no row sees the settings of the one before. A
    // spool takes 20 queues, which bounds how many rows such a loop can hold.
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = "q" + std::to_string(n++);
        std::vector<std::string> args = {"add", name};
        args.insert(args.end(), row.options.begin(), row.options.end());
        ASSERT_EQ(Run(args), QUEUE_EXIT_OK) << name << ": " << lastErr;
        QueueConfig want = NewQueueDefaults("Office");
        row.change(want);
        EXPECT_EQ(Config(name), FormatQueueConfig(want)) << row.options[0];
    }
}

TEST_F(QueueCommand, FailuresHaveTheirStatusAndChangeNothing) {
    ASSERT_EQ(Run({"add", "lp"}), QUEUE_EXIT_OK);
    const std::string config = Config("lp");
    // QUEUE_EXIT_USAGE stands for a command line that is wrong in itself, QUEUE_EXIT_FAILED for a
    // well-formed one that the spool or the naming rule refuses. "LP" collides with lp because
    // names are folded first. "../spool" names a folder that does exist, the spool itself, so a
    // mere test for existence would let remove accept it.
    struct Row {
        std::vector<std::string> args;
        int rc;
        const char* message;
    } rows[] = {
        {{"add", "lp"}, QUEUE_EXIT_FAILED, "exists already"},
        {{"add", "LP"}, QUEUE_EXIT_FAILED, "exists already"},
        {{"add", "../etc"}, QUEUE_EXIT_FAILED, "cannot be a queue name"},
        {{"add", ".hidden"}, QUEUE_EXIT_FAILED, "cannot be a queue name"},
        {{"add", "x", "--printer", std::string(78, 'p')}, QUEUE_EXIT_FAILED, "limited to 77"},
        {{"add"}, QUEUE_EXIT_USAGE, "needs a queue name"},
        {{"add", "x", "--printer", "Lab", "--builtin"}, QUEUE_EXIT_USAGE, "exclude each other"},
        {{"add", "x", "--translate", "0a"}, QUEUE_EXIT_USAGE, "want IN=OUT"},
        {{"add", "x", "--translate", "100=41"}, QUEUE_EXIT_USAGE, "want IN=OUT"},
        {{"add", "x", "--translate", "41=1,2,3,4,5,6"}, QUEUE_EXIT_USAGE, "want IN=OUT"},
        {{"add", "x", "--colour"}, QUEUE_EXIT_USAGE, "Unknown option 'colour'."},
        {{"add", "x", "--printer"}, QUEUE_EXIT_USAGE, "Missing value after '--printer'."},
        {{"add", "x", "--raw", "--page"}, QUEUE_EXIT_USAGE, "--raw and --page exclude each other"},
        {{"add", "x", "--encoding", "ebcdic"}, QUEUE_EXIT_USAGE, "want codepage, utf-8 or auto"},
        {{"list", "--printer", "Lab"}, QUEUE_EXIT_USAGE, "list does not take --printer"},
        {{"add", "x", "--json"}, QUEUE_EXIT_USAGE, "add does not take --json"},
        {{"remove", "lp", "--all"}, QUEUE_EXIT_USAGE, "remove does not take --all"},
        {{"set", "lp"}, QUEUE_EXIT_USAGE, "set needs an option"},
        {{"set", "nosuch", "--raw"}, QUEUE_EXIT_FAILED, "no queue named \"nosuch\""},
        {{"add", "x", "y"}, QUEUE_EXIT_USAGE, "one queue name"},
        {{"frob"}, QUEUE_EXIT_USAGE, "unknown command frob"},
        {{}, QUEUE_EXIT_USAGE, "a command is missing"},
        {{"list", "lp"}, QUEUE_EXIT_USAGE, "takes no operand"},
        {{"show"}, QUEUE_EXIT_USAGE, "one queue name"},
        {{"show", "nosuch"}, QUEUE_EXIT_FAILED, "no queue named \"nosuch\""},
        {{"remove", "nosuch"}, QUEUE_EXIT_FAILED, "no queue named \"nosuch\""},
        {{"remove", "../spool"}, QUEUE_EXIT_FAILED, "no queue named"},
        {{"pause"}, QUEUE_EXIT_USAGE, "--all"},
        {{"pause", "lp", "--all"}, QUEUE_EXIT_USAGE, "--all"},
        {{"start", "nosuch"}, QUEUE_EXIT_FAILED, "no queue named \"nosuch\""},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& a : row.args)
            shown += a + " ";
        EXPECT_EQ(Run(row.args), row.rc) << shown;
        // A fragment is enough here, so the wording around it may change. The prefix in the next
        // check is env.program followed by " queue: ", and it must open the text, so nothing may
        // be printed to the error stream ahead of it.
        EXPECT_NE(lastErr.find(row.message), std::string::npos) << shown << "-> " << lastErr;
        EXPECT_EQ(lastErr.rfind("vlpd queue: ", 0), 0u) << shown;
    }
    std::vector<std::string> left;
    // The comparison needs no sorting, since a single entry is expected. Several rows try to add
    // "x", so a folder made before the options were checked would show up here.
    for (const auto& e : fs::directory_iterator(spool))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"lp"}) << "no folder was made by a failure";
    EXPECT_EQ(Config("lp"), config);
    // The rows include "pause lp --all", which names a real queue. Its status still being ready
    // shows that the usage error came before any status was written.
    EXPECT_EQ(Status("lp"), "0Printer is ready");
}

TEST_F(QueueCommand, PauseAndStartWriteTheStatusFileOfTheQueueControl) {
    for (const char* q : {"a", "b", "c"})
        ASSERT_EQ(Run({"add", q}), QUEUE_EXIT_OK);
    EXPECT_EQ(Run({"pause", "b"}), QUEUE_EXIT_OK);
    // The first character of the status file is the state, 0 for ready and 1 for paused; the text
    // follows without a blank between them and without a line end.
    EXPECT_EQ(Status("b"), "1Printer is paused");
    EXPECT_EQ(Status("a"), "0Printer is ready");
    EXPECT_EQ(lastOut, "b: Printer is paused\n");
    EXPECT_EQ(Run({"pause", "--all"}), QUEUE_EXIT_OK);
    for (const char* q : {"a", "b", "c"})
        EXPECT_EQ(Status(q), "1Printer is paused") << q;
    // The bad name stands between two good ones on purpose: a and c must both change, so the
    // command may not stop at the first failure, yet its exit status still has to report it. Queue
    // b is not named and stays paused.
    EXPECT_EQ(Run({"start", "a", "nosuch", "c"}), QUEUE_EXIT_FAILED)
        << "a name that is no queue fails the command";
    EXPECT_EQ(Status("a"), "0Printer is ready") << "the other names are still done";
    EXPECT_EQ(Status("c"), "0Printer is ready");
    EXPECT_EQ(Status("b"), "1Printer is paused");
    // A queue without a status file (made by hand) gets one.
    fs::create_directory(spool / "bare");
    EXPECT_EQ(Run({"start", "bare"}), QUEUE_EXIT_OK);
    EXPECT_EQ(Status("bare"), "0Printer is ready");
}

TEST_F(QueueCommand, ListAndShowTellStateJobsAndDefinition) {
    ASSERT_EQ(Run({"add", "lp", "--builtin", "--translate", "0a=0d,0a"}), QUEUE_EXIT_OK);
    ASSERT_EQ(Run({"add", "as400", "--raw", "--scs", "--printer", "Lab"}), QUEUE_EXIT_OK);
    ASSERT_EQ(Run({"pause", "as400"}), QUEUE_EXIT_OK);
    // An unknown printer is a warning, not a failure: the queue is made and the exit status is OK,
    // as the printer may turn up later.
    ASSERT_EQ(Run({"add", "gone", "--printer", "Gone"}), QUEUE_EXIT_OK);
    EXPECT_NE(lastErr.find("warning: no printer \"Gone\""), std::string::npos) << lastErr;
    // In an LPD control file H gives the host, P the user, l the data file to print and N the name
    // of the source file. Control file and data file together make one job, so the JOBS column
    // must show 1, not 2.
    std::ofstream(spool / "lp" / "cfA001host") << "Hhost\nPjoe\nldfA001host\nNa.txt\n";
    std::ofstream(spool / "lp" / "dfA001host") << "x";
    fs::create_directory(spool / "held"); // no config, no status
    ASSERT_EQ(Run({"list"}), QUEUE_EXIT_OK);
    std::istringstream lines(lastOut);
    std::vector<std::vector<std::string>> table;
    for (std::string line; std::getline(lines, line);) {
        // Splitting at blanks makes the checks independent of column widths. The price is that a
        // cell of several words becomes several entries: "raw SCS" counts as two, and "LPD PDF
        // Output" as three.
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        table.push_back(w);
    }
    // The header and four queues. The rows come sorted by name, not in the order of creation: lp
    // was added first and is listed last.
    ASSERT_EQ(table.size(), 5u) << lastOut;
    EXPECT_EQ(table[0], (std::vector<std::string>{"QUEUE", "STATE", "JOBS", "KIND", "PRINTER"}));
    EXPECT_EQ(table[1], (std::vector<std::string>{"as400", "Paused", "0", "raw", "SCS", "Lab"}));
    EXPECT_EQ(table[2], (std::vector<std::string>{"gone", "Online", "0", "page", "Gone", "(printer",
                                                  "not", "found:", "jobs", "wait)"}));
    // The folder without files is still listed as a queue. With no status file its state is Error,
    // and with no config it has no printer, so its jobs are kept.
    EXPECT_EQ(table[3], (std::vector<std::string>{"held", "Error", "0", "page", "(none:", "jobs",
                                                  "are", "kept)"}));
    EXPECT_EQ(table[4], (std::vector<std::string>{"lp", "Online", "1", "page", "translated", "LPD",
                                                  "PDF", "Output"}));

    ASSERT_EQ(Run({"show", "lp"}), QUEUE_EXIT_OK);
    // The line ends belong to the wanted text: "jobs    1\n" does not match a count of 12, which
    // "jobs    1" would.
    for (const char* want :
         {"status  Printer is ready (Online)\n", "jobs    1\n", "prints  ready\n",
          "PLPD PDF Output\n", "M1\n", "U2\n", "V1\n", "N1\n", "* 0a = 0d 0a \n"})
        EXPECT_NE(lastOut.find(want), std::string::npos) << want << " in\n" << lastOut;
    EXPECT_EQ(lastOut.find("* 41 = 41"), std::string::npos) << "identity entries are left out";
    ASSERT_EQ(Run({"show", "gone"}), QUEUE_EXIT_OK);
    EXPECT_NE(lastOut.find("prints  printer not found\n"), std::string::npos) << lastOut;
    ASSERT_EQ(Run({"show", "held"}), QUEUE_EXIT_OK);
    EXPECT_NE(lastOut.find("config  none"), std::string::npos) << lastOut;
}

TEST_F(QueueCommand, RemoveDeletesTheQueueWithItsJobsButNotATransferUnderWay) {
    ASSERT_EQ(Run({"add", "lp"}), QUEUE_EXIT_OK);
    std::ofstream(spool / "lp" / "cfA001host") << "Hhost\nPjoe\nldfA001host\n";
    std::ofstream(spool / "lp" / "dfA001host") << "x";
    // A queue that holds jobs goes only when they are to go with it.
    EXPECT_EQ(Run({"remove", "lp"}), QUEUE_EXIT_FAILED);
    // Compared in full, since this message tells the user both ways on: cancel the jobs, or give
    // --force. It also pins the singular, "1 job".
    EXPECT_EQ(lastErr, "vlpd queue: queue lp holds 1 job: cancel them first (vlpd cancel lp "
                       "--all), or give --force to remove them with the queue\n");
    EXPECT_TRUE(fs::exists(spool / "lp" / "cfA001host"));
    ASSERT_EQ(Run({"remove", "lp", "--force"}), QUEUE_EXIT_OK) << lastErr;
    EXPECT_FALSE(fs::exists(spool / "lp"));
    EXPECT_EQ(lastOut, "queue lp removed with 1 job\n");

    ASSERT_EQ(Run({"add", "busy"}), QUEUE_EXIT_OK);
    // The leading dot marks a file that is still arriving. --force gives up finished jobs but not
    // this one; removing the folder now would take it away from under the transfer.
    std::ofstream(spool / "busy" / ".dfA002host") << "arriving";
    EXPECT_EQ(Run({"remove", "busy", "--force"}), QUEUE_EXIT_FAILED);
    EXPECT_TRUE(fs::exists(spool / "busy" / ".dfA002host"));
}

TEST_F(QueueCommand, AtTwentyQueuesAddRefusesBeforeMakingAFolder) {
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Run({"add", "q" + std::to_string(i)}), QUEUE_EXIT_OK);
    // The twenty-first queue. The limit has to be checked before the folder is created, or the
    // refused name would stay behind as an empty queue folder.
    EXPECT_EQ(Run({"add", "one-more"}), QUEUE_EXIT_FAILED);
    EXPECT_FALSE(fs::exists(spool / "one-more"));
}

TEST_F(QueueCommand, AsRootTheNewFilesBelongToTheSpoolDirectorysOwner) {
    // Only root may give files to another user, so without that right the test is skipped rather
    // than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(spool.c_str(), nobody, nobody), 0);
    ASSERT_EQ(Run({"add", "lp"}), QUEUE_EXIT_OK);
    // pause writes the status file again, so the owner is checked after that write too. What root
    // creates belongs to root by default; a match with the spool's owner means the command handed
    // it over.
    ASSERT_EQ(Run({"pause", "lp"}), QUEUE_EXIT_OK);
    for (const fs::path& p : {spool / "lp", spool / "lp" / "config", spool / "lp" / "status"}) {
        // The word struct is needed: the function stat() hides the type of the same name.
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, nobody) << p;
        EXPECT_EQ(st.st_gid, nobody) << p;
    }
}

TEST_F(QueueCommand, SpoolDirectoryComesFromTheSettingsFile) {
    const fs::path conf = fs::path(tmp.path().toStdString()) / "lpd.conf";
    // A settings file without spooldir and one with a relative path are both refused. The spool
    // holds no queue here, and pause --all on an empty spool succeeds, so the exit status depends
    // on the settings alone.
    struct Row {
        std::string content;
        int rc;
    } rows[] = {
        {"[General]\nspooldir=" + spool.string() + "\nport=515\n", QUEUE_EXIT_OK},
        {"[General]\nport=515\n", QUEUE_EXIT_FAILED},
        {"[General]\nspooldir=spool\n", QUEUE_EXIT_FAILED},
    };
    for (const Row& row : rows) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the command reads it. Opening it again cuts off the content of the previous row.
        std::ofstream(conf) << row.content;
        // Called directly, because Run() would add --spooldir and so name the directory that has
        // to come from the file.
        int rc = RunQueueCommand({"--config", conf.string(), "pause", "--all"}, env);
        EXPECT_EQ(rc, row.rc) << row.content;
    }
    EXPECT_EQ(RunQueueCommand({"--config", (conf.string() + ".none"), "list"}, env),
              QUEUE_EXIT_FAILED);
}

TEST_F(QueueCommand, HelpAnywherePrintsTheUsageAndDoesNothing) {
    // The first list spells out its type because the compiler deduces the element type from it;
    // the plain braces after it cannot supply one. The later rows are complete commands with help
    // added at the end, so the arguments must be searched for it before anything is carried out.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"add", "x", "-h"}, {"pause", "--all", "--help"}}) {
        EXPECT_EQ(Run(args), QUEUE_EXIT_OK);
        EXPECT_EQ(lastOut.rfind("Usage: vlpd queue ", 0), 0u) << lastOut;
        EXPECT_EQ(lastErr, "");
    }
    EXPECT_FALSE(fs::exists(spool / "x"));
}

// The one name rule: names a client could not send, or that would forge a line of a
// listing, are refused with the reason, and nothing is made.
TEST_F(QueueCommand, AddRefusesNamesAgainstTheRuleWithTheReason) {
    // The reasons have an order: ".." also begins with a dot but is reported under the separator
    // reason, while ".old" gets the dot reason. A byte 0x7f counts as a control character. The row
    // with a line break is a name that would look like a second queue in the output of list.
    struct Row {
        std::string name;
        const char* reason;
    } rows[] = {
        {"sales dept", "it holds a blank or a control character"},
        {"sales\tdept", "it holds a blank or a control character"},
        {"lp\nlp      Online     0  page", "it holds a blank or a control character"},
        {std::string("a\x7f"), "it holds a blank or a control character"},
        {"a/b", "it holds a '/', '\\' or ':'"},
        {"a\\b", "it holds a '/', '\\' or ':'"},
        {"lp:1", "it holds a '/', '\\' or ':'"},
        {"..", "it holds a '/', '\\' or ':'"},
        {".old", "it begins with '.'"},
        {std::string(255, 'q'), "it is longer than 254 bytes"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Run({"add", row.name}), QUEUE_EXIT_FAILED) << row.name;
        EXPECT_NE(lastErr.find("cannot be a queue name: " + std::string(row.reason)),
                  std::string::npos)
            << row.name << " -> " << lastErr;
        // A refused name is quoted in the message, so one with a line break must not reach the
        // output raw: it would make two lines out of one.
        EXPECT_EQ(std::count(lastErr.begin(), lastErr.end(), '\n'), 1) << "one line: " << lastErr;
    }
    // Has to stand before the two adds below, which do make folders. They take the other side of
    // the limits: 254 bytes pass where 255 did not, and a tab is trimmed at the end of a name
    // though it is refused inside one.
    EXPECT_TRUE(fs::is_empty(spool));
    ASSERT_EQ(Run({"add", std::string(254, 'q')}), QUEUE_EXIT_OK) << lastErr;
    ASSERT_EQ(Run({"add", " Sales\t"}), QUEUE_EXIT_OK) << "blanks at the ends are trimmed";
    EXPECT_TRUE(fs::is_directory(spool / "sales"));
}

// set changes what it is told and nothing else; the report names each change.
TEST_F(QueueCommand, SetChangesAnExistingQueuesDefinition) {
    // Each queue is added without options, so it starts as NewQueueDefaults("Office"), and the
    // change is applied to that same start. Comparing whole files proves that set kept the
    // settings it was not told to change.
    struct Row {
        std::vector<std::string> options;
        std::function<void(QueueConfig&)> change; // from the defaults on "Office"
    } rows[] = {
        {{"--builtin"}, [](QueueConfig& c) { c.printerName = BUILTIN_PRINTER_NAME; }},
        {{"--printer", "Lab", "--raw"},
         [](QueueConfig& c) {
             c.printerName = "Lab";
             c.rawMode = 1;
         }},
        {{"--scs", "--banner"},
         [](QueueConfig& c) {
             c.scsEbcdic = 1;
             c.bannerPage = 1;
         }},
        {{"--no-wrap", "--no-documents", "--encoding", "codepage"},
         [](QueueConfig& c) {
             c.wrapLines = 0;
             c.passDocuments = 0;
             c.textEncoding = TEXT_CODE_PAGE;
         }},
        {{"--encoding=utf-8"}, [](QueueConfig& c) { c.textEncoding = TEXT_UTF8; }},
        {{"--translate", "0a=0d,0a"},
         [](QueueConfig& c) {
             c.useTranslation = 1;
             c.translation[0x0a] = {2, {0x0d, 0x0a}};
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = "q" + std::to_string(n++);
        ASSERT_EQ(Run({"add", name}), QUEUE_EXIT_OK);
        std::vector<std::string> args = {"set", name};
        args.insert(args.end(), row.options.begin(), row.options.end());
        ASSERT_EQ(Run(args), QUEUE_EXIT_OK) << row.options[0] << ": " << lastErr;
        QueueConfig want = NewQueueDefaults("Office");
        row.change(want);
        EXPECT_EQ(Config(name), FormatQueueConfig(want)) << row.options[0];
        EXPECT_EQ(lastOut.rfind("queue " + name + " changed:\n", 0), 0u) << lastOut;
    }
    // lastOut still belongs to the last row of the loop, queue q5 with the translation. The steps
    // below go on with that queue, so a row added at the end would need these names and texts
    // changed.
    EXPECT_EQ(lastOut, "queue q5 changed:\n  translation: 0 -> 1\n  translate: * 0a = 0d 0a \n");

    // Off again: the translation table stays, only its use goes; the same again changes
    // nothing.
    ASSERT_EQ(Run({"set", "q5", "--no-translate", "--page"}), QUEUE_EXIT_OK);
    EXPECT_EQ(lastOut, "queue q5 changed:\n  translation: 1 -> 0\n");
    ASSERT_EQ(Run({"set", "q5", "--no-translate"}), QUEUE_EXIT_OK);
    EXPECT_EQ(lastOut, "queue q5: nothing changed\n");

    // A queue made by hand without config file gets a new queue's definition.
    fs::create_directory(spool / "bare");
    ASSERT_EQ(Run({"set", "bare", "--builtin"}), QUEUE_EXIT_OK) << lastErr;
    EXPECT_EQ(Config("bare"), FormatQueueConfig(NewQueueDefaults(BUILTIN_PRINTER_NAME)));
    EXPECT_NE(lastOut.find("had no config file"), std::string::npos) << lastOut;

    // As with add, an unknown printer is stored with a warning and the command succeeds.
    ASSERT_EQ(Run({"set", "bare", "--printer", "Nowhere"}), QUEUE_EXIT_OK);
    EXPECT_NE(lastErr.find("warning: no printer \"Nowhere\" is known now"), std::string::npos)
        << lastErr;
}

// list and show for scripts: the same facts as JSON.
TEST_F(QueueCommand, ListAndShowAsJson) {
    ASSERT_EQ(Run({"add", "lp", "--builtin", "--translate", "0a=0d,0a"}), QUEUE_EXIT_OK);
    ASSERT_EQ(Run({"add", "gone", "--printer", "Gone", "--raw"}), QUEUE_EXIT_OK);
    ASSERT_EQ(Run({"pause", "gone"}), QUEUE_EXIT_OK);
    std::ofstream(spool / "lp" / "cfA001host") << "Hhost\nPjoe\nldfA001host\nNa.txt\n";
    std::ofstream(spool / "lp" / "dfA001host") << "x";
    ASSERT_EQ(Run({"list", "--json"}), QUEUE_EXIT_OK) << lastErr;
    // Parsing the whole output also proves that nothing but JSON was printed to it; a stray line
    // would give a parse error.
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(lastOut), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lastOut;
    QJsonArray list = doc.array();
    ASSERT_EQ(list.size(), 2);
    // Sorted by name as in the plain list, so "gone" comes first although lp was added before it.
    QJsonObject gone = list[0].toObject(), lp = list[1].toObject();
    EXPECT_EQ(gone["name"].toString(), "gone");
    EXPECT_EQ(gone["state"].toString(), "Paused");
    EXPECT_EQ(gone["raw"].toBool(), true);
    EXPECT_EQ(gone["printer"].toString(), "Gone");
    EXPECT_EQ(gone["problem"].toString(), "printer not found: Gone");
    EXPECT_EQ(lp["jobs"].toInt(), 1);
    EXPECT_EQ(lp["translation"].toBool(), true);
    EXPECT_TRUE(lp["problem"].isNull());

    // --json stands before the command here and after it in the other calls; both places must
    // work.
    ASSERT_EQ(Run({"--json", "show", "lp"}), QUEUE_EXIT_OK) << lastErr;
    QJsonObject shown = QJsonDocument::fromJson(QByteArray::fromStdString(lastOut)).object();
    EXPECT_EQ(shown["status"].toString(), "Printer is ready");
    EXPECT_EQ(shown["folder"].toString().toStdString(), (spool / "lp").string());
    QJsonObject config = shown["config"].toObject();
    EXPECT_EQ(config["printer"].toString(), "LPD PDF Output");
    EXPECT_EQ(config["left_margin"].toInt(), 100);
    EXPECT_EQ(config["font"].toString(), "Courier New");
    EXPECT_EQ(config["text_encoding"].toString(), "auto");
    // The table is an object with the input byte as key and an array of output bytes as value, all
    // as two-digit hex text. Bytes that translate to themselves are left out, so one entry is the
    // whole object.
    EXPECT_EQ(config["translate"].toObject(), (QJsonObject{{"0a", QJsonArray{"0d", "0a"}}}));
    fs::create_directory(spool / "held");
    ASSERT_EQ(Run({"show", "held", "--json"}), QUEUE_EXIT_OK);
    shown = QJsonDocument::fromJson(QByteArray::fromStdString(lastOut)).object();
    EXPECT_TRUE(shown["config"].isNull());
    EXPECT_EQ(shown["state"].toString(), "Error");
}

// A queue folder replaced by a link leads no command outside the spool: remove deletes
// nothing, neither in the folder it points to nor the link; the others refuse too.
TEST_F(QueueCommand, ALinkedQueueFolderIsRefusedAndNothingOutsideIsDeleted) {
    const fs::path outside = fs::path(tmp.path().toStdString()) / "precious";
    fs::create_directories(outside);
    // The names are chosen to tempt remove: a job's control and data file, a status file and a dot
    // file, next to a document that has nothing to do with printing. Each file holds its own name,
    // so a later change of content can be seen.
    for (const char* f : {"report.odt", "cfA001host", "dfA001host", "status", ".keep"})
        std::ofstream(outside / f) << f;
    fs::create_directory_symlink(outside, spool / "lp");
    // Both forms of remove are tried, as --force skips the question about held jobs but may not
    // skip the check for a link.
    for (std::vector<std::string> args : {std::vector<std::string>{"remove", "lp"},
                                          {"remove", "lp", "--force"},
                                          {"show", "lp"},
                                          {"set", "lp", "--raw"},
                                          {"pause", "lp"}}) {
        EXPECT_EQ(Run(args), QUEUE_EXIT_FAILED) << args[0];
        EXPECT_NE(lastErr.find("is a symbolic link, not a queue folder: nothing done"),
                  std::string::npos)
            << lastErr;
    }
    EXPECT_TRUE(fs::is_symlink(spool / "lp"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(outside))
        left.push_back(e.path().filename());
    // directory_iterator gives entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".keep", "cfA001host", "dfA001host", "report.odt",
                                              "status"}));
    // The names alone would not reveal a write through the link: a pause that followed it would
    // have left "1Printer is paused" in this file.
    EXPECT_EQ(ReadAll(outside / "status"), "status");
    // The list passes it by, and says so.
    ASSERT_EQ(Run({"list"}), QUEUE_EXIT_OK);
    // The link does not make list fail. The listing goes to the output as if the spool were empty,
    // and the warning goes to the error stream.
    EXPECT_EQ(lastOut, "No print queues in " + spool.string() + "\n");
    EXPECT_NE(lastErr.find("warning: the folder \"lp\" is not a queue: it is a symbolic link"),
              std::string::npos)
        << lastErr;
}

// Needs no spool, so it is a plain TEST; googletest does not allow TEST and TEST_F under one suite
// name, hence the longer name.
TEST(QueueCommandTranslate, OperandForms) {
    // All numbers are hexadecimal, in either case, with one or two digits: "100" and "123" are
    // refused for having three. Output bytes are separated by a comma or a blank. Five of them are
    // accepted and six are not; none at all is valid, but a missing '=' or input byte is not.
    struct Row {
        const char* spec;
        bool ok;
        int index;
        std::vector<int> bytes;
    } rows[] = {
        {"0a=0d,0a", true, 0x0a, {0x0d, 0x0a}},
        {"0A=0D 0A", true, 0x0a, {0x0d, 0x0a}},
        {"1a=", true, 0x1a, {}},
        {"ff=1,2,3,4,5", true, 0xff, {1, 2, 3, 4, 5}},
        {"41=1,2,3,4,5,6", false, 0, {}},
        {"100=41", false, 0, {}},
        {"=41", false, 0, {}},
        {"41", false, 0, {}},
        {"41=zz", false, 0, {}},
        {"41=123", false, 0, {}},
    };
    for (const Row& row : rows) {
        int index = -1;
        std::vector<int> bytes;
        EXPECT_EQ(ParseTranslateOption(row.spec, index, bytes), row.ok) << row.spec;
        // For a refused operand just the return value is checked; what index and bytes then hold
        // is left open.
        if (!row.ok) continue;
        EXPECT_EQ(index, row.index) << row.spec;
        EXPECT_EQ(bytes, row.bytes) << row.spec;
    }
}

} // namespace
} // namespace lpd::test
