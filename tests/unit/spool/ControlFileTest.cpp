// Control file parsing and marking printed lines done.
#include <QThread>

#include "SpoolFixture.h"

namespace lpd::test {
namespace {

using ControlFiles = SpoolFixture;

TEST_F(ControlFiles, ThreeCopiesOfOneFile) {
    Write("lp/cfA017host", "Hhost\nPjoe\nJmy job\nNreport.txt\nldfA017host\nldfA017host\nldfA017host\n");
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA017host"), info));
    EXPECT_EQ(info.copies, 3);
    EXPECT_EQ(info.jobNumber, 17);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.printFiles[std::size_t(i)], "dfA017host");
    EXPECT_EQ(info.printFiles[3], "");
    EXPECT_EQ(info.userName, "joe");
    EXPECT_EQ(info.hostName, "host");
    EXPECT_EQ(info.jobName, "my job");
    EXPECT_EQ(info.sourceName, "report.txt");
    EXPECT_GT(info.controlTime, 0);

    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    EXPECT_EQ(Read("lp/cfA017host"),
              "Hhost\nPjoe\nJmy job\nNreport.txt\n#dfA017host\n#dfA017host\nldfA017host\n");
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA017host"), info));
    EXPECT_EQ(info.copies, 1);
    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    EXPECT_FALSE(ParseControlFile(Path("lp/cfA017host"), info)) << "no print line left";
    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    EXPECT_EQ(Read("lp/cfA017host"),
              "Hhost\nPjoe\nJmy job\nNreport.txt\n#dfA017host\n#dfA017host\n#dfA017host\n");
}

struct ParseCase {
    const char* name;
    std::string content;
    bool parses;
    int copies;
    int jobNumber;
    std::string firstPrint;
    std::string source;
    std::string firstUnlink;
};

class ControlFileCases : public SpoolFixture, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ControlFileCases, Parse) {
    const ParseCase& c = GetParam();
    Write("lp/cfA001host", c.content);
    ControlFileInfo info;
    EXPECT_EQ(ParseControlFile(Path("lp/cfA001host"), info), c.parses);
    EXPECT_EQ(info.copies, c.copies);
    EXPECT_EQ(info.jobNumber, c.jobNumber);
    EXPECT_EQ(info.printFiles[0], c.firstPrint);
    EXPECT_EQ(info.sourceName, c.source);
    EXPECT_EQ(info.unlinkFiles[0], c.firstUnlink);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileCases,
    ::testing::Values(
        ParseCase{"only H and P", "Hhost\nPjoe\n", false, 0, 0, "", "", ""},
        ParseCase{"bare N line empties the source", "Nfirst\nN\nldfA001h\n", true, 1, 1, "dfA001h",
                  "", ""},
        ParseCase{"last line without line feed keeps its last character",
                  "Nx\nldfA002host", true, 1, 2, "dfA002host", "x", ""},
        ParseCase{"carriage return stays part of the operand", "Nname\r\nldfA003h\r\n", true, 1, 3,
                  "dfA003h\r", "name\r", ""},
        ParseCase{"digits that are not a number keep the previous job number",
                  "ldfA042h\nldfAabch\n", true, 2, 42, "dfA042h", "", ""},
        ParseCase{"no number at all stays 0", "ldfAxyzh\n", true, 1, 0, "dfAxyzh", "", ""},
        ParseCase{"print and unlink lines with path separators are ignored",
                  "l../etc/passwd\nldfA1/x\nl.\nU/etc/passwd\nUa:b\nldfA001host\nUdfA001host\n", true,
                  1, 1, "dfA001host", "", "dfA001host"},
        ParseCase{"unlink lines name only the job's own data files",
                  "ldfA001host\nUconfig\nUstatus\nUdfA002host\nUcfA001host\nUdfA001hos\nUdfB001host\n",
                  true, 1, 1, "dfA001host", "", "dfB001host"},
        ParseCase{"every print letter counts",
                  "cdfA1\nddfA1\nfdfA1\ngdfA1\nldfA1\nndfA1\nodfA1\npdfA1\nrdfA1\ntdfA1\nvdfA1\n"
                  "xdfA1\nadfA1\n",
                  true, 11, 1, "dfA1", "", ""},
        ParseCase{"marked lines and short lines are skipped", "#dfA001h\n\nl\nldfA002h\n", true, 1,
                  2, "dfA002h", "", ""},
        ParseCase{"unreadable file", "", false, 0, 0, "", "", ""}));

TEST_F(ControlFiles, FortyOnePrintLinesWrapToTheFirstEntry) {
    std::string cf;
    for (int i = 0; i < 41; ++i) cf += "ldfA" + std::to_string(100 + i) + "h\n";
    Write("lp/cfA100h", cf);
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA100h"), info));
    EXPECT_EQ(info.copies, 41);
    EXPECT_EQ(info.printFiles[0], "dfA140h");
    EXPECT_EQ(info.printFiles[39], "dfA139h");
}

TEST_F(ControlFiles, LongLinesAreReadAsPiecesOf198) {
    std::string longName(250, 'n');
    Write("lp/cfA001h", "N" + longName + "\nldfA001h\n");
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA001h"), info));
    EXPECT_EQ(info.sourceName, std::string(197, 'n')) << "the first piece, letter included, is 198";
    EXPECT_EQ(info.copies, 2) << "the rest, starting with n, is a print line of its own";
    EXPECT_EQ(info.printFiles[0], std::string(52, 'n'));
}

TEST_F(ControlFiles, MarkPassesOverLinesWithPathSeparators) {
    Write("lp/cfA001h", "l../x\nldfA001h\n");
    MarkFirstPrintLineDone(Path("lp/cfA001h"));
    EXPECT_EQ(Read("lp/cfA001h"), "l../x\n#dfA001h\n");
}

} // namespace
} // namespace lpd::test

namespace lpd::test {
namespace {

using ControlFileCaching = SpoolFixture;

// The listing's cache must never show a control file as it was before a change.
TEST_F(ControlFileCaching, ChangesAreSeenAtOnce) {
    ControlFileCache cache;
    const std::string path = Path("lp/cfA001h");
    Write("lp/cfA001h", "Pjoe\nNa\nldfA001h\nldfA001h\n");
    for (int round = 0; round < 2; ++round) { // just written, then settled
        const ControlFileInfo* info = cache.Parse(path);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->copies, 2);
        if (round == 0) QThread::msleep(80);
    }
    MarkFirstPrintLineDone(path); // same size, same inode, right away
    ASSERT_NE(cache.Parse(path), nullptr);
    EXPECT_EQ(cache.Parse(path)->copies, 1);
    MarkFirstPrintLineDone(path);
    EXPECT_EQ(cache.Parse(path), nullptr) << "no print line left";
    Write("lp/cfA001h", "Pann\nNb\nldfA001h\nldfA001h\n"); // rewritten, same size
    ASSERT_NE(cache.Parse(path), nullptr);
    EXPECT_EQ(cache.Parse(path)->userName, "ann");
    std::filesystem::remove(path);
    EXPECT_EQ(cache.Parse(path), nullptr);
}

} // namespace
} // namespace lpd::test

namespace lpd::test {
namespace {

using DirectoryCaching = SpoolFixture;

TEST_F(DirectoryCaching, FilesAddedOrRemovedShowAtOnce) {
    ControlFileCache cache;
    const std::string dir = Path("lp");
    Write("lp/cfA002h", "Pjoe\nldfA002h\n");
    Write("lp/dfA002h", "data");
    Write("lp/cfA001h", "Pann\nldfA001h\n");
    Write("lp/cfA009h", "Pbob\n"); // no print line
    auto names = [&] {
        std::vector<ControlFileCache::Listed> listed;
        EXPECT_TRUE(cache.ListControlFiles(dir, listed));
        std::string s;
        for (const auto& l : listed) s += *l.name + (l.info ? "+" + l.info->userName : "-") + " ";
        return s;
    };
    EXPECT_EQ(names(), "cfA001h+ann cfA002h+joe cfA009h- ");
    QThread::msleep(80); // the directory and the files settle
    EXPECT_EQ(names(), "cfA001h+ann cfA002h+joe cfA009h- ");
    Write("lp/cfA003h", "Pcid\nldfA003h\n");
    EXPECT_EQ(names(), "cfA001h+ann cfA002h+joe cfA003h+cid cfA009h- ");
    QThread::msleep(80);
    std::filesystem::remove(Path("lp/cfA001h"));
    EXPECT_EQ(names(), "cfA002h+joe cfA003h+cid cfA009h- ");
    std::vector<ControlFileCache::Listed> listed;
    EXPECT_FALSE(cache.ListControlFiles(Path("missing"), listed));
}

} // namespace
} // namespace lpd::test
