// Files renamed into place when whole: a reader finds the old file or the new one, a
// failed write leaves the old one, and the partial file never stays behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/AtomicFile.h"

using namespace lpd;
namespace fs = std::filesystem;

namespace {

// Exercises atomic replacement on real files in a temporary folder made for each test. Most tests
// go through WriteFileAtomically, which does the whole job in one call; the others drive an
// AtomicFile by hand through Create, Write and CommitAs, to look at the state between the steps.
// After the operation a test reads the target back, and where leftovers matter it compares the
// complete list of names in the folder, so a forgotten partial file fails it.
class AtomicFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "atomicfile.XXXXXX").string();
        // mkdtemp replaces the X's inside the string itself, so the path is copied to dir_ only
        // after the call.
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before the caller goes on.
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream f(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Every name in the folder: what a commit or a failure leaves behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // A directory iterator gives names in no particular order; sorting lets tests compare with
        // a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(AtomicFiles, ACommitReplacesTheFileWholeAndLeavesNoPartialFile) {
    struct Case {
        const char* what;
        FileSync sync;
        AtomicFileOptions options;
    };
    const Case cases[] = {
        {"fresh name, not synced", FileSync::Crash, {}},
        {"fresh name, synced", FileSync::PowerLoss, {}},
        {"fixed name", FileSync::PowerLoss, {.partialName = "config.new"}},
        {"nothing followed",
         FileSync::Crash,
         {.partialName = ".x", .folderNoFollow = true, .partialNoFollow = true}},
        {"as a user's file", FileSync::PowerLoss, {.userFile = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the old text back for each case, so a commit that did nothing would be caught by
        // the read below.
        Write("config", "old definition\n");
        ASSERT_TRUE(WriteFileAtomically(Path("config"), "new\n", c.sync, c.options));
        EXPECT_EQ(Read("config"), "new\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"config"});
    }
}

TEST_F(AtomicFiles, WithoutACommitTheOldFileStaysAndThePartialOneGoes) {
    Write("status", "paused");
    {
        // The inner block is the point of the test: the file goes out of scope without a commit,
        // and its destructor has to remove status.new. Before that both names exist, since the old
        // file is not touched while the new one is written.
        AtomicFile file;
        ASSERT_TRUE(file.Create(Path("status"), {.partialName = "status.new"}));
        ASSERT_TRUE(file.Write("ready", 5));
        EXPECT_EQ(Names(), (std::vector<std::string>{"status", "status.new"}));
    }
    EXPECT_EQ(Read("status"), "paused");
    EXPECT_EQ(Names(), std::vector<std::string>{"status"});
}

TEST_F(AtomicFiles, AFailedWriteFailsTheCommitAndKeepsTheOldFile) {
    // A file size limit makes the write fail as a full disk would.
    Write("config", "old definition\n");
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 4096 bytes cannot fit under 64, so the write fails partway. Only the soft limit is lowered,
    // because an unprivileged process could not raise a lowered hard limit again.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(4096, 'x');
    const bool written = WriteFileAtomically(Path("config"), big, FileSync::PowerLoss);
    // Saved at once, as the calls that restore the limit and the signal may change errno.
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(Read("config"), "old definition\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"config"});
}

TEST_F(AtomicFiles, AUserFileIsWrittenThroughItsLinkWithItsOwnPermissions) {
    Write("ebcdic.map", "old\n");
    // The replacement is a new file, so 0640 survives only if the mode is carried over from the
    // old one.
    ASSERT_EQ(::chmod(Path("ebcdic.map").c_str(), 0640), 0);
    fs::create_symlink("ebcdic.map", dir_ / "link.map");
    ASSERT_TRUE(
        WriteFileAtomically(Path("link.map"), "new\n", FileSync::PowerLoss, {.userFile = true}));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.map")) << "the link stays";
    EXPECT_EQ(Read("ebcdic.map"), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(Path("ebcdic.map").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Without userFile the link itself is replaced.
    ASSERT_TRUE(WriteFileAtomically(Path("link.map"), "other\n", FileSync::Crash));
    // A rename acts on the link's own name, not on what it points to, so ebcdic.map keeps the text
    // of the earlier write.
    EXPECT_FALSE(fs::is_symlink(dir_ / "link.map"));
    EXPECT_EQ(Read("ebcdic.map"), "new\n");
}

TEST_F(AtomicFiles, ExactModeIsKeptWhateverTheUmask) {
    // This umask would cut 0755 down to 0700, so the mode checked below can only come from
    // exactMode.
    const mode_t old = ::umask(077);
    const bool ok = WriteFileAtomically(Path("lpd.desktop"), "[Desktop Entry]\n", FileSync::Crash,
                                        {.mode = 0755, .exactMode = true});
    ::umask(old);
    // Checked only after the umask is back, so a failure here does not leave 077 in force for
    // later tests.
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(::stat(Path("lpd.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(AtomicFiles, CommitAsNeverReplacesAFile) {
    Write("doc.pdf", "another process's document");
    AtomicFile file;
    ASSERT_TRUE(file.Create(Path("doc.pdf"), {.partialName = ".doc.pdf.part", .exclusive = true}));
    ASSERT_TRUE(file.Write("mine", 4));
    // CommitAs returns the error number, 0 for success. EEXIST leaves the partial file open with
    // its content, so the caller can try the next name without writing the bytes again.
    EXPECT_EQ(file.CommitAs(Path("doc.pdf"), FileSync::Crash), EEXIST);
    EXPECT_TRUE(file.IsOpen()) << "kept for another name";
    EXPECT_EQ(file.CommitAs(Path("doc-1.pdf"), FileSync::PowerLoss), 0);
    EXPECT_EQ(Read("doc.pdf"), "another process's document");
    EXPECT_EQ(Read("doc-1.pdf"), "mine");
    EXPECT_EQ(Names(), (std::vector<std::string>{"doc-1.pdf", "doc.pdf"}));
}

TEST_F(AtomicFiles, AnExclusivePartialNameIsNotTakenOver) {
    Write(".doc.pdf.part", "being written by another process");
    AtomicFile file;
    // With exclusive set, an existing partial name makes Create fail with EEXIST instead of
    // emptying the file, so the other writer's text must still be there.
    EXPECT_FALSE(file.Create(Path("doc.pdf"), {.partialName = ".doc.pdf.part", .exclusive = true}));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(".doc.pdf.part"), "being written by another process");
}

TEST_F(AtomicFiles, ALinkUnderThePartialNameIsRefusedWhenAsked) {
    Write("target", "kept");
    fs::create_symlink("target", dir_ / ".output.cfA001h");
    EXPECT_FALSE(WriteFileAtomically(Path("record"), "line 5\n", FileSync::Crash,
                                     {.partialName = ".output.cfA001h", .partialNoFollow = true}));
    EXPECT_EQ(Read("target"), "kept");
    EXPECT_FALSE(fs::exists(dir_ / "record"));
}

TEST_F(AtomicFiles, AFolderSwappedForALinkIsNotFollowed) {
    fs::create_directory(dir_ / "elsewhere");
    fs::create_directory_symlink("elsewhere", dir_ / "lp");
    EXPECT_FALSE(WriteFileAtomically(Path("lp/cfA001h"), "Pjoe\n", FileSync::Crash,
                                     {.partialName = ".cfA001h", .folderNoFollow = true}));
    // An empty folder rules out both names: neither the partial file nor the final one went
    // through the link.
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

} // namespace
