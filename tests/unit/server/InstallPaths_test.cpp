// The default mapping file: the current directory's, else an installation's copy found
// from the program's folder.
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "server/InstallPaths.h"

namespace lpd::test {
namespace {

// The rows cover all four combinations of the two copies. When neither exists the answer is still
// the path in the current directory, so the returned name need not be that of an existing file.
TEST(InstallPaths, MappingFileOfTheCurrentDirectoryFirstThenTheInstalledCopy) {
    struct Row {
        const char* what;
        bool inCurrentDir;
        bool installed;
        const char* want; // "cwd" or "data"
    } rows[] = {
        {"both: the current directory's, as before", true, true, "cwd"},
        {"only the current directory's", true, false, "cwd"},
        {"only installed: the installed copy", false, true, "data"},
        {"neither: the current directory's name (start-up warns)", false, false, "cwd"},
    };
    for (const Row& row : rows) {
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        namespace fs = std::filesystem;
        const fs::path root = tmp.path().toStdString();
        // bin and share are neighbours under one prefix, so the data folder can be reached from
        // the program's folder: prefix/bin leads to prefix/share/vlpd.
        const fs::path cwd = root / "work", bin = root / "prefix" / "bin",
                       data = root / "prefix" / "share" / "vlpd";
        fs::create_directories(cwd);
        fs::create_directories(bin);
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the path is looked up.
        if (row.inCurrentDir) std::ofstream(cwd / "ebcdic52.map") << "c1 41\n";
        if (row.installed) {
            fs::create_directories(data);
            std::ofstream(data / "ebcdic52.map") << "c1 41\n";
        }
        const std::string want =
            (std::string(row.want) == "cwd" ? cwd : data).string() + "/ebcdic52.map";
        // The current directory is passed as an argument, so the test never changes that of its
        // own process.
        EXPECT_EQ(DefaultEbcdicMapPath(cwd.string(), bin.string()), want) << row.what;
    }
}

// Here bin is a link to usr/bin. Taken literally its neighbour would be share/vlpd directly under
// the root, which does not exist; only once the link is resolved does the search arrive at
// usr/share/vlpd.
TEST(InstallPaths, DataFolderIsFoundThroughALinkedProgramFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    namespace fs = std::filesystem;
    const fs::path root = tmp.path().toStdString();
    fs::create_directories(root / "usr" / "bin");
    fs::create_directories(root / "usr" / "share" / "vlpd");
    fs::create_directory_symlink(root / "usr" / "bin", root / "bin");
    // The expected path is made canonical too, since the temporary directory may itself lie behind
    // a link.
    EXPECT_EQ(InstalledDataDir((root / "bin").string()),
              fs::canonical(root / "usr" / "share" / "vlpd").string());
    // A program folder that does not exist, or an empty name, gives an empty string.
    EXPECT_EQ(InstalledDataDir((root / "nosuch").string()), "");
    EXPECT_EQ(InstalledDataDir(""), "");
}

TEST(InstallPaths, ProgramDirectoryIsTheFolderOfTheRunningProgram) {
    const std::string dir = ProgramDirectory();
    // Stops here on an empty result, which would turn the next path into /server_tests at the file
    // system's root.
    ASSERT_FALSE(dir.empty());
    // server_tests is the file name of the program that runs this test; renaming that program
    // means changing it here.
    EXPECT_TRUE(std::filesystem::exists(dir + "/server_tests"));
}

} // namespace
} // namespace lpd::test
