// The queue command on a temporary spool directory: the files it writes are the files
// the queue dialogs write, its options land in the right config lines, and every
// failure has its exit status and leaves the spool as it was.
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/QueueCommand.h"
#include "platform/FilePrinter.h"
#include "spool/QueueConfig.h"

namespace lpd::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string Drain(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text.push_back(char(c));
    std::rewind(f);
    (void)::ftruncate(::fileno(f), 0);
    return text;
}

class QueueCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        spool = fs::path(tmp.path().toStdString()) / "spool";
        fs::create_directories(spool);
        env.program = "vlpd";
        env.out = out;
        env.err = err;
        env.printers = [] {
            return std::vector<std::string>{"Office", "Lab", BUILTIN_PRINTER_NAME};
        };
    }
    void TearDown() override {
        std::fclose(out);
        std::fclose(err);
    }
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
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    QueueCommandEnv env;
    std::string lastOut, lastErr;
};

TEST_F(QueueCommand, AddWritesTheFilesOfTheQueueDialogsNewQueue) {
    ASSERT_EQ(Run({"add", " LP "}), QUEUE_EXIT_OK) << lastErr;
    // "New Queue": the name trimmed and folded, the new-queue defaults on the first
    // printer listed, Unix print (not SCS), status ready.
    EXPECT_EQ(Config("lp"), FormatQueueConfig(NewQueueDefaults("Office")));
    EXPECT_EQ(Status("lp"), "0Printer is ready");
    EXPECT_FALSE(fs::exists(spool / "lp" / "config.new")) << "no temporary file stays";
}

TEST_F(QueueCommand, AddOptionsSetTheirConfigLines) {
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
             c.useTranslation = 1;
             c.translation[0x0a] = {2, {0x0d, 0x0a}};
             c.translation[0x1a] = {0, {}};
         }},
    };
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
        {{"add", "x", "--colour"}, QUEUE_EXIT_USAGE, "unknown option --colour"},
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
        EXPECT_NE(lastErr.find(row.message), std::string::npos) << shown << "-> " << lastErr;
        EXPECT_EQ(lastErr.rfind("vlpd queue: ", 0), 0u) << shown;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(spool))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"lp"}) << "no folder was made by a failure";
    EXPECT_EQ(Config("lp"), config);
    EXPECT_EQ(Status("lp"), "0Printer is ready");
}

TEST_F(QueueCommand, PauseAndStartWriteTheStatusFileOfTheQueueControl) {
    for (const char* q : {"a", "b", "c"})
        ASSERT_EQ(Run({"add", q}), QUEUE_EXIT_OK);
    EXPECT_EQ(Run({"pause", "b"}), QUEUE_EXIT_OK);
    EXPECT_EQ(Status("b"), "1Printer is paused");
    EXPECT_EQ(Status("a"), "0Printer is ready");
    EXPECT_EQ(lastOut, "b: Printer is paused\n");
    EXPECT_EQ(Run({"pause", "--all"}), QUEUE_EXIT_OK);
    for (const char* q : {"a", "b", "c"})
        EXPECT_EQ(Status(q), "1Printer is paused") << q;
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
    ASSERT_EQ(Run({"add", "gone", "--printer", "Gone"}), QUEUE_EXIT_OK);
    EXPECT_NE(lastErr.find("warning: no printer \"Gone\""), std::string::npos) << lastErr;
    std::ofstream(spool / "lp" / "cfA001host") << "Hhost\nPjoe\nldfA001host\nNa.txt\n";
    std::ofstream(spool / "lp" / "dfA001host") << "x";
    fs::create_directory(spool / "held"); // no config, no status
    ASSERT_EQ(Run({"list"}), QUEUE_EXIT_OK);
    std::istringstream lines(lastOut);
    std::vector<std::vector<std::string>> table;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        table.push_back(w);
    }
    ASSERT_EQ(table.size(), 5u) << lastOut;
    EXPECT_EQ(table[0], (std::vector<std::string>{"QUEUE", "STATE", "JOBS", "KIND", "PRINTER"}));
    EXPECT_EQ(table[1], (std::vector<std::string>{"as400", "Paused", "0", "raw", "SCS", "Lab"}));
    EXPECT_EQ(table[2], (std::vector<std::string>{"gone", "Online", "0", "page", "Gone", "(printer",
                                                  "not", "found:", "jobs", "wait)"}));
    EXPECT_EQ(table[3], (std::vector<std::string>{"held", "Error", "0", "page", "(none:", "jobs",
                                                  "are", "kept)"}));
    EXPECT_EQ(table[4], (std::vector<std::string>{"lp", "Online", "1", "page", "translated", "LPD",
                                                  "PDF", "Output"}));

    ASSERT_EQ(Run({"show", "lp"}), QUEUE_EXIT_OK);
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
    ASSERT_EQ(Run({"remove", "lp"}), QUEUE_EXIT_OK) << lastErr;
    EXPECT_FALSE(fs::exists(spool / "lp"));
    EXPECT_EQ(lastOut, "queue lp removed with 1 job\n");

    ASSERT_EQ(Run({"add", "busy"}), QUEUE_EXIT_OK);
    std::ofstream(spool / "busy" / ".dfA002host") << "arriving";
    EXPECT_EQ(Run({"remove", "busy"}), QUEUE_EXIT_FAILED);
    EXPECT_TRUE(fs::exists(spool / "busy" / ".dfA002host"));
}

TEST_F(QueueCommand, AtTwentyQueuesAddRefusesBeforeMakingAFolder) {
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Run({"add", "q" + std::to_string(i)}), QUEUE_EXIT_OK);
    EXPECT_EQ(Run({"add", "one-more"}), QUEUE_EXIT_FAILED);
    EXPECT_FALSE(fs::exists(spool / "one-more"));
}

TEST_F(QueueCommand, AsRootTheNewFilesBelongToTheSpoolDirectorysOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(spool.c_str(), nobody, nobody), 0);
    ASSERT_EQ(Run({"add", "lp"}), QUEUE_EXIT_OK);
    ASSERT_EQ(Run({"pause", "lp"}), QUEUE_EXIT_OK);
    for (const fs::path& p : {spool / "lp", spool / "lp" / "config", spool / "lp" / "status"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, nobody) << p;
        EXPECT_EQ(st.st_gid, nobody) << p;
    }
}

TEST_F(QueueCommand, SpoolDirectoryComesFromTheSettingsFile) {
    const fs::path conf = fs::path(tmp.path().toStdString()) / "lpd.conf";
    struct Row {
        std::string content;
        int rc;
    } rows[] = {
        {"[General]\nspooldir=" + spool.string() + "\nport=515\n", QUEUE_EXIT_OK},
        {"[General]\nport=515\n", QUEUE_EXIT_FAILED},
        {"[General]\nspooldir=spool\n", QUEUE_EXIT_FAILED},
    };
    for (const Row& row : rows) {
        std::ofstream(conf) << row.content;
        int rc = RunQueueCommand({"--config", conf.string(), "pause", "--all"}, env);
        EXPECT_EQ(rc, row.rc) << row.content;
    }
    EXPECT_EQ(RunQueueCommand({"--config", (conf.string() + ".none"), "list"}, env),
              QUEUE_EXIT_FAILED);
}

TEST_F(QueueCommand, HelpAnywherePrintsTheUsageAndDoesNothing) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"add", "x", "-h"}, {"pause", "--all", "--help"}}) {
        EXPECT_EQ(Run(args), QUEUE_EXIT_OK);
        EXPECT_EQ(lastOut.rfind("Usage: vlpd queue ", 0), 0u) << lastOut;
        EXPECT_EQ(lastErr, "");
    }
    EXPECT_FALSE(fs::exists(spool / "x"));
}

TEST(QueueCommandTranslate, OperandForms) {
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
        if (!row.ok) continue;
        EXPECT_EQ(index, row.index) << row.spec;
        EXPECT_EQ(bytes, row.bytes) << row.spec;
    }
}

} // namespace
} // namespace lpd::test
