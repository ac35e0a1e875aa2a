// A queue folder that is a symbolic link (planted by whoever owns the spool directory,
// or put in place of a queue folder while the server runs) never leads a deletion
// outside the spool directory, and the queue scan serves neither links nor folders
// whose names break the queue name rule.
#include <cerrno>
#include <set>

#include "SpoolFixture.h"
#include "spool/QueueAdmin.h"
#include "spool/QueueScan.h"
#include "spool/SpoolJobs.h"
#include "spool/SpoolPaths.h"

namespace lpd::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// A folder outside the spool directory full of files named as a queue's would be.
class LinkedQueue : public SpoolFixture {
  protected:
    void SetUp() override {
        SpoolFixture::SetUp();
        outside = dir.path().toStdString() + "/outside";
        fs::create_directories(outside);
        for (const char* name : {"cfA001host", "dfA001host", ".cfA002host", "dfA003host", "status",
                                 "config", "thesis.odt"})
            std::ofstream(outside + "/" + name) << "precious " << name;
    }
    Names Outside() const {
        Names names;
        for (const auto& e : fs::directory_iterator(outside))
            names.insert(e.path().filename());
        return names;
    }
    const Names all = {"cfA001host", "dfA001host", ".cfA002host", "dfA003host",
                       "status",     "config",     "thesis.odt"};
    std::string outside;
};

TEST_F(LinkedQueue, RemovingTheQueueRefusesTheLinkAndDeletesNothing) {
    fs::create_directory_symlink(outside, Path("lp"));
    errno = 0;
    EXPECT_FALSE(RemoveQueueDirectory(settings.spooldir, "lp"));
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_TRUE(fs::is_symlink(Path("lp")));
    EXPECT_EQ(Outside(), all);
    EXPECT_FALSE(QueueDirectoryExists(settings.spooldir, "lp"));
    EXPECT_TRUE(QueueFolderIsLink(settings.spooldir, "lp"));

    // A real queue folder still goes whole, its hidden files stopping it as before.
    Write("real/cfA001host", "Hhost\nPjoe\nldfA001host\n");
    Write("real/status", "0");
    EXPECT_TRUE(RemoveQueueDirectory(settings.spooldir, "real"));
    EXPECT_FALSE(Exists("real"));
    Write("busy/.dfA001host", "arriving");
    Write("busy/status", "0");
    EXPECT_FALSE(RemoveQueueDirectory(settings.spooldir, "busy"));
    EXPECT_TRUE(Exists("busy/.dfA001host"));
    EXPECT_FALSE(Exists("busy/status"));
}

TEST_F(LinkedQueue, TheStartUpCleanUpDeletesNothingThroughALink) {
    fs::create_directory_symlink(outside, Path("lp"));
    // The clean-up would take the partial file, the orphan data file and the control
    // file whose data file is missing, were the folder its own.
    EXPECT_TRUE(CleanUpQueueDirectory(Path("lp")).empty());
    EXPECT_EQ(Outside(), all);
}

// A job the server holds, its queue folder swapped for a link while it waits: removing
// the job (the clean-up, lprm, the window's delete, a transfer given up) deletes
// nothing outside.
TEST_F(LinkedQueue, AJobWhoseFolderBecameALinkIsNotDeletedThroughIt) {
    Write("lp/cfA001host", "Hhost\nPjoe\nldfA001host\nUdfA001host\n");
    Write("lp/dfA001host", "job");
    queues.Add("lp", QueueState::Online);
    int slot = jobs.AllocateJobSlot("lp", "cfA001host");
    ASSERT_GE(slot, 0);
    jobs.Slot(slot).controlPath = Path("lp/cfA001host");
    jobs.Slot(slot).controlReceived = jobs.Slot(slot).dataReceived = 1;
    jobs.Slot(slot).dataFiles = {"dfA001host"};
    fs::rename(Path("lp"), Path("lp.moved"));
    fs::create_directory_symlink(outside, Path("lp"));

    EXPECT_FALSE(jobs.DiscardJob(slot)) << "the control file is not deleted through the link";
    EXPECT_EQ(Outside(), all);
    jobs.AbandonJob(slot);
    EXPECT_EQ(Outside(), all);
    EXPECT_EQ(jobs.Slot(slot).inUse, 0);

    SpoolJob listed;
    listed.controlName = "cfA001host";
    listed.info.unlinkFiles[0] = "dfA001host";
    EXPECT_FALSE(RemoveSpoolJob(settings.spooldir, "lp", listed));
    EXPECT_EQ(Outside(), all);

    // Every deletion in the spool goes this way (a transfer given up, copy records).
    errno = 0;
    EXPECT_FALSE(RemoveSpoolFile(Path("lp/dfA003host")));
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_FALSE(SpoolFileGone(Path("lp.moved/dfA001host")));
    EXPECT_TRUE(SpoolFileGone(Path("lp/dfA001host"))) << "nothing is there through a link";
    EXPECT_EQ(Outside(), all);
}

TEST_F(SpoolFixture, TheScanServesOnlyFoldersThatKeepTheNameRule) {
    const std::string outside = dir.path().toStdString() + "/outside";
    fs::create_directories(outside);
    for (const char* name : {"lp", "sales dept", "tab\there", "forged\nlp  Online", ".old", "ok"})
        Write(std::string(name) + "/status", "0Printer is ready");
    fs::create_directory_symlink(outside, Path("linked"));
    fs::create_symlink(Path("lp/status"), Path("filelink"));
    Write("notes.txt", "not a queue");

    std::vector<RefusedFolder> refused;
    ScanQueues(queues, settings.spooldir, &refused);
    std::vector<std::string> served;
    for (int i = 0; i < queues.Count(); ++i)
        served.push_back(queues.At(i).name);
    EXPECT_EQ(served, (std::vector<std::string>{"lp", "ok"}));
    std::vector<std::pair<std::string, std::string>> said;
    for (const RefusedFolder& f : refused)
        said.emplace_back(f.name, f.why.substr(0, 20));
    EXPECT_EQ(said, (std::vector<std::pair<std::string, std::string>>{
                        {"forged\nlp  Online", "it holds a blank or "},
                        {"linked", "it is a symbolic lin"},
                        {"sales dept", "it holds a blank or "},
                        {"tab\there", "it holds a blank or "},
                    }));

    // The running server's rescan by the same rule.
    QueueTable running;
    running.Add("lp", QueueState::Online);
    QueueChanges changes = RescanQueues(running, settings.spooldir);
    EXPECT_EQ(changes.added, std::vector<std::string>{"ok"});
    EXPECT_EQ(changes.refused.size(), 4u);
    // A queue folder replaced by a link while the server runs is a queue no more.
    fs::rename(Path("ok"), Path(".ok.real"));
    fs::create_directory_symlink(outside, Path("ok"));
    changes = RescanQueues(running, settings.spooldir);
    EXPECT_EQ(changes.removed, std::vector<std::string>{"ok"});
}

} // namespace
} // namespace lpd::test
