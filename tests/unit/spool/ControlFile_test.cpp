// Control file parsing and marking printed lines done.
#include <QThread>

#include "SpoolFixture.h"

namespace lpd::test {
namespace {

using ControlFiles = SpoolFixture;

// The control file's own name supplies the job number, so cfA017host gives 17. Three print lines
// that name the same data file count as three copies, and each fills an entry of its own.
TEST_F(ControlFiles, ThreeCopiesOfOneFile) {
    Write("lp/cfA017host",
          "Hhost\nPjoe\nJmy job\nNreport.txt\nldfA017host\nldfA017host\nldfA017host\n");
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA017host"), info));
    EXPECT_EQ(info.copies, 3);
    EXPECT_EQ(info.jobNumber, 17);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(info.printFiles[std::size_t(i)], "dfA017host");
    // The entry after the last copy stays empty, so an empty name marks the end of a list that is
    // not full.
    EXPECT_EQ(info.printFiles[3], "");
    EXPECT_EQ(info.userName, "joe");
    EXPECT_EQ(info.hostName, "host");
    EXPECT_EQ(info.jobName, "my job");
    EXPECT_EQ(info.sourceName, "report.txt");
    EXPECT_GT(info.controlTime, 0);

    // Each call turns the letter of the first unmarked print line into '#', one byte in place, so
    // the file keeps its length and the offsets of later lines hold. Two calls therefore leave one
    // of the three copies to print.
    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    EXPECT_EQ(Read("lp/cfA017host"),
              "Hhost\nPjoe\nJmy job\nNreport.txt\n#dfA017host\n#dfA017host\nldfA017host\n");
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA017host"), info));
    EXPECT_EQ(info.copies, 1);
    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    EXPECT_FALSE(ParseControlFile(Path("lp/cfA017host"), info)) << "no print line left";
    // With nothing left to mark, a further call leaves the file's bytes as they are.
    MarkFirstPrintLineDone(Path("lp/cfA017host"));
    EXPECT_EQ(Read("lp/cfA017host"),
              "Hhost\nPjoe\nJmy job\nNreport.txt\n#dfA017host\n#dfA017host\n#dfA017host\n");
}

// One control file text and what the parser must find in it. A case that does not parse still
// fills what it read: the carriage return case expects the source "name\r" although copies and job
// number stay 0.
struct ParseCase {
    const char* name;
    std::string content;
    bool parses;
    // Accepted print lines, not distinct files: eleven of them naming two data files give 11.
    int copies;
    int jobNumber;
    std::string firstPrint;
    std::string source;
    std::string firstUnlink;
    int skipped = 0; // print lines naming no data file of the job
};

class ControlFileCases : public SpoolFixture, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ControlFileCases, Parse) {
    const ParseCase& c = GetParam();
    // Every case is parsed under this one name, so the job number is 1 and the job's own data
    // files are "df", a letter and "001host".
    Write("lp/cfA001host", c.content);
    ControlFileInfo info;
    EXPECT_EQ(ParseControlFile(Path("lp/cfA001host"), info), c.parses);
    EXPECT_EQ(info.copies, c.copies);
    EXPECT_EQ(info.jobNumber, c.jobNumber);
    EXPECT_EQ(info.printFiles[0], c.firstPrint);
    EXPECT_EQ(info.sourceName, c.source);
    EXPECT_EQ(info.unlinkFiles[0], c.firstUnlink);
    EXPECT_EQ(info.skippedPrintLines, c.skipped);
    // Count and list agree here because no case skips more lines than the list can hold.
    EXPECT_EQ(info.skippedPrintFiles.size(), std::size_t(c.skipped));
    // The same text in memory parses the same.
    const Parsed<ControlFileInfo> parsed = ParseControlText(c.content, "cfA001host");
    EXPECT_EQ(bool(parsed), c.parses);
    EXPECT_EQ(parsed.error, c.parses ? ParseError::None : ParseError::NoPrintLine);
    // The value can be read even when the parse failed, so the failing cases too are compared
    // field by field with the result read from disk.
    const ControlFileInfo& text = *parsed;
    EXPECT_EQ(text.copies, info.copies);
    EXPECT_EQ(text.printFiles, info.printFiles);
    EXPECT_EQ(text.unlinkFiles, info.unlinkFiles);
    EXPECT_EQ(text.skippedPrintFiles, info.skippedPrintFiles);
}

// In the case of every print letter, the x and a lines raise neither the copies nor the skipped
// count, since they are no print lines. A bare "l" is one and names nothing, so it counts as
// skipped. Refused unlink lines are dropped without being counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileCases,
    ::testing::Values(
        ParseCase{"only H and P", "Hhost\nPjoe\n", false, 0, 0, "", "", ""},
        ParseCase{"bare N line empties the source", "Nfirst\nN\nldfA001host\n", true, 1, 1,
                  "dfA001host", "", ""},
        ParseCase{"last line without line feed keeps its last character", "Nx\nldfA001host", true,
                  1, 1, "dfA001host", "x", ""},
        ParseCase{"carriage return stays part of the operand: no data file of the job",
                  "Nname\r\nldfA001host\r\n", false, 0, 0, "", "name\r", "", 1},
        ParseCase{"print lines naming the queue's files or another job's are skipped",
                  "lstatus\nlconfig\nldfA002host\nldfA001other\nldfA001hos\nlcfA001host\n"
                  "ldfAxyzhost\nldfA001host\n",
                  true, 1, 1, "dfA001host", "", "", 7},
        ParseCase{"only other files: nothing to print", "Pjoe\nlstatus\nUstatus\n", false, 0, 0, "",
                  "", "", 1},
        ParseCase{"print and unlink lines with path separators are ignored",
                  "l../etc/passwd\nldfA1/x\nl.\nU/etc/passwd\nUa:b\nldfA001host\nUdfA001host\n",
                  true, 1, 1, "dfA001host", "", "dfA001host", 3},
        ParseCase{
            "unlink lines name only the job's own data files",
            "ldfA001host\nUconfig\nUstatus\nUdfA002host\nUcfA001host\nUdfA001hos\nUdfB001host\n",
            true, 1, 1, "dfA001host", "", "dfB001host"},
        ParseCase{"every print letter counts",
                  "cdfA001host\nddfA001host\nfdfA001host\ngdfA001host\nldfA001host\nndfA001host\n"
                  "odfA001host\npdfA001host\nrdfA001host\ntdfA001host\nvdfB001host\n"
                  "xdfA001host\nadfA001host\n",
                  true, 11, 1, "dfA001host", "", ""},
        ParseCase{"marked lines and short lines are skipped", "#dfA001host\n\nl\nldfB001host\n",
                  true, 1, 1, "dfB001host", "", "", 1},
        ParseCase{"unreadable file", "", false, 0, 0, "", "", ""}));

TEST_F(ControlFiles, PrintLinesOfAControlFileNotNamedAsAJobsNameNameNothing) {
    // Without a job number and host in its name a control file has no data files.
    Write("lp/cfAnotes", "ldfAnotes\nldfA001host\nUdfAnotes\n");
    ControlFileInfo info;
    EXPECT_FALSE(ParseControlFile(Path("lp/cfAnotes"), info));
    // Even dfAnotes, which repeats the ending of the control file's name, is refused, so both
    // print lines count as skipped.
    EXPECT_EQ(info.skippedPrintLines, 2);
    EXPECT_EQ(info.unlinkFiles[0], "");
}

TEST_F(ControlFiles, SkippedNamesAreKeptUpToFortyAndCountedAll) {
    std::string cf = "ldfA001h\n";
    for (int i = 0; i < 100; ++i)
        cf += "lother" + std::to_string(i) + "\n";
    Write("lp/cfA001h", cf);
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA001h"), info));
    EXPECT_EQ(info.skippedPrintLines, 100);
    // An assertion that stops the test, because entry 39 is read below. The names past the
    // fortieth raise the count but are not stored.
    ASSERT_EQ(info.skippedPrintFiles.size(), std::size_t(CONTROL_ENTRIES));
    EXPECT_EQ(info.skippedPrintFiles[0], "other0");
    EXPECT_EQ(info.skippedPrintFiles[39], "other39");
}

TEST_F(ControlFiles, FortyOnePrintLinesWrapToTheFirstEntry) {
    // One job's data files: the same number and host, the letter A to Z, a to z.
    auto name = [](int i) {
        // Index 0 gives dfA100h, 25 gives dfZ100h, 26 gives dfa100h and 40 gives dfo100h, so all
        // 41 names differ and an overwritten entry can be told apart.
        return std::string("df") + char(i < 26 ? 'A' + i : 'a' + i - 26) + "100h";
    };
    std::string cf;
    for (int i = 0; i < 41; ++i)
        cf += "l" + name(i) + "\n";
    Write("lp/cfA100h", cf);
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA100h"), info));
    // The count goes on past the 40 entries, so it must not be used unchecked as a bound for the
    // list.
    EXPECT_EQ(info.copies, 41);
    EXPECT_EQ(info.jobNumber, 100);
    // The 41st line, index 40, lands on entry 0 and replaces dfA100h with dfo100h; the other
    // entries keep their first names.
    EXPECT_EQ(info.printFiles[0], name(40));
    EXPECT_EQ(info.printFiles[1], name(1));
    EXPECT_EQ(info.printFiles[39], name(39));
}

TEST_F(ControlFiles, LongLinesAreReadAsPiecesOf198) {
    // The first piece, letter included, is 198 bytes; the rest of the line is read as
    // lines of their own, each with its first byte as letter.
    Write("lp/cfA001h",
          "N" + std::string(197, 'n') + "Pmallory" + std::string(190, 'x') + "ldfA001h\nPjoe\n");
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA001h"), info));
    EXPECT_EQ(info.sourceName, std::string(197, 'n'));
    EXPECT_EQ(info.copies, 1) << "the third piece is a print line";
    EXPECT_EQ(info.printFiles[0], "dfA001h");
    // The second piece is a P line as well, but the real P line comes later and its name replaces
    // the earlier one.
    EXPECT_EQ(info.userName, "joe");

    Write("lp/cfA001h", "N" + std::string(197, 'n') + "Pmallory\nldfA001h\n");
    ASSERT_TRUE(ParseControlFile(Path("lp/cfA001h"), info));
    EXPECT_EQ(info.userName, "mallory") << "a piece that ends the line";
}

TEST(ControlText, AVeryLongLineIsReadAsItsPieces) {
    // 8 MiB in one line: every piece but the last is 198 bytes, whatever comes after it.
    std::string line = "J";
    // The line starts with one byte and each round adds 198, so its length is always one more than
    // a multiple of 198.
    while (line.size() < (8u << 20))
        line += std::string(197, 'x') + "P";
    // Dropping the last P leaves whole pieces of 198 bytes, so the "Pmallory" added next begins a
    // piece of its own.
    line.resize(line.size() - 1);
    line += "Pmallory";
    const std::string text = "Pjoe\n" + line + "\nldfA001h\n";
    const Parsed<ControlFileInfo> parsed = ParseControlText(text, "cfA001h");
    ASSERT_TRUE(parsed);
    const ControlFileInfo& info = *parsed;
    EXPECT_EQ(info.jobName, std::string(197, 'x'));
    EXPECT_EQ(info.userName, "mallory") << "the line's last piece";
    EXPECT_EQ(info.copies, 1);
}

TEST_F(ControlFiles, AFileLargerThanTheLimitIsNotRead) {
    // Exactly the limit: read; one byte more: not a control file at all.
    std::string cf = "Pjoe\nldfA001h\nN";
    // The text so far and the closing line feed are taken off the limit, and the filling makes up
    // the rest.
    cf += std::string(std::size_t(CONTROL_FILE_MAX) - cf.size() - 1, 'n') + "\n";
    ASSERT_EQ(cf.size(), std::size_t(CONTROL_FILE_MAX));
    Write("lp/cfA001h", cf);
    ControlFileInfo info;
    EXPECT_TRUE(ParseControlFile(Path("lp/cfA001h"), info));
    EXPECT_EQ(info.userName, "joe");
    // "Pjoe\n" takes 5 bytes, so the print line starts at offset 5.
    EXPECT_EQ(FirstPrintLineOffset(Path("lp/cfA001h")), 5);
    EXPECT_TRUE(ReadControlFile(Path("lp/cfA001h")));

    Write("lp/cfA001h", cf + "n");
    EXPECT_FALSE(ParseControlFile(Path("lp/cfA001h"), info));
    // A failed parse also clears the caller's struct: the "joe" of the parse before must not
    // remain.
    EXPECT_EQ(info.userName, "");
    EXPECT_EQ(FirstPrintLineOffset(Path("lp/cfA001h")), -1);
    const Parsed<ControlFileInfo> tooLarge = ReadControlFile(Path("lp/cfA001h"));
    EXPECT_EQ(tooLarge.error, ParseError::TooLarge);
    EXPECT_TRUE(tooLarge->dataFiles.empty()) << "nothing of it read";
    MarkFirstPrintLineDone(Path("lp/cfA001h"));
    // Offset 5 still holds a valid print line, so it is the size alone that makes this fail.
    EXPECT_FALSE(MarkPrintLineDoneAt(Path("lp/cfA001h"), 5));
    EXPECT_EQ(Read("lp/cfA001h"), cf + "n") << "left as it was";
}

TEST_F(ControlFiles, MarkingPassesOverPrintLinesOfOtherFiles) {
    const std::string cf = "lstatus\nldfA002h\nl../x\nldfA001h\n";
    Write("lp/cfA001h", cf);
    // The three lines passed over take 8, 9 and 6 bytes, which puts the job's own line at 23.
    EXPECT_EQ(FirstPrintLineOffset(Path("lp/cfA001h")), 23);
    EXPECT_FALSE(MarkPrintLineDoneAt(Path("lp/cfA001h"), 0)) << "the status line is no print line";
    EXPECT_FALSE(MarkPrintLineDoneAt(Path("lp/cfA001h"), 8)) << "nor another job's file";
    EXPECT_EQ(Read("lp/cfA001h"), cf);
    MarkFirstPrintLineDone(Path("lp/cfA001h"));
    EXPECT_EQ(Read("lp/cfA001h"), "lstatus\nldfA002h\nl../x\n#dfA001h\n");
    // Marking a line twice succeeds, so a caller may repeat the call for the same offset.
    EXPECT_TRUE(MarkPrintLineDoneAt(Path("lp/cfA001h"), 23)) << "done already";
}

TEST_F(ControlFiles, JobDataFilesAreEveryOwnNameWithoutTheLimitOfForty) {
    std::string cf = "#dfA001h\nldfB001h\nUdfC001h\nlstatus\nUconfig\nldfA002h\n";
    for (int i = 0; i < 45; ++i)
        cf += "ldfB001h\n";
    Write("lp/cfA001h", cf);
    // Listed asks for the print lines one by one, each with its offset, its done flag and the
    // index of its name in dataFiles.
    const Parsed<ControlFileInfo> parsed =
        ReadControlFile(Path("lp/cfA001h"), PrintLineList::Listed);
    ASSERT_TRUE(parsed);
    std::vector<std::string> pending;
    for (const ControlPrintLine& line : parsed->printLines)
        if (!line.done) pending.push_back(parsed->dataFiles[line.file]);
    // One line after the marked one and 45 from the loop make 46 pending lines, more than the
    // forty entries of printFiles.
    EXPECT_EQ(pending, std::vector<std::string>(46, "dfB001h"));
    // Each name appears once, in the order first met. The marked line adds dfA001h and the unlink
    // line dfC001h, while status, config and the other job's dfA002h stay out.
    EXPECT_EQ(parsed->dataFiles, (std::vector<std::string>{"dfA001h", "dfB001h", "dfC001h"}));
    EXPECT_EQ(parsed->printLines.size(), 47u) << "the printed line too";
    EXPECT_TRUE(parsed->printLines[0].done);
    EXPECT_EQ(parsed->printLines[1].offset, 9);
    // The marked line at offset 0 is passed over; it takes 9 bytes, so the first line still to
    // print starts at 9.
    EXPECT_EQ(parsed->FirstPrintLine(), 9);
    EXPECT_EQ(ReadControlFile(Path("lp/missing")).error, ParseError::Unreadable);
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
    // The first round parses a file written a moment ago, the second one that has been left alone
    // for 80 ms. Both must give the same answer.
    for (int round = 0; round < 2; ++round) { // just written, then settled
        const ControlFileInfo* info = cache.Parse(path);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->copies, 2);
        if (round == 0) QThread::msleep(80);
    }
    // Neither size nor inode can reveal this change, yet the next lookup must show one copy
    // instead of two.
    MarkFirstPrintLineDone(path); // same size, same inode, right away
    ASSERT_NE(cache.Parse(path), nullptr);
    EXPECT_EQ(cache.Parse(path)->copies, 1);
    MarkFirstPrintLineDone(path);
    EXPECT_EQ(cache.Parse(path), nullptr) << "no print line left";
    Write("lp/cfA001h", "Pann\nNb\nldfA001h\nldfA001h\n"); // rewritten, same size
    ASSERT_NE(cache.Parse(path), nullptr);
    EXPECT_EQ(cache.Parse(path)->userName, "ann");
    std::filesystem::remove(path);
    // A removed file gives null just like one with no print line left, so the pointer does not
    // tell the two apart.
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
    // Builds one string from the listing: "+user" after the name of a file that parses, "-" where
    // info is null. It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    auto names = [&] {
        std::vector<ControlFileCache::Listed> listed;
        EXPECT_TRUE(cache.ListControlFiles(dir, listed));
        std::string s;
        for (const auto& l : listed)
            s += *l.name + (l.info ? "+" + l.info->userName : "-") + " ";
        return s;
    };
    // The listing is sorted by name, although cfA002h was written first. The data file is left
    // out, and cfA009h is listed even though it has nothing to print.
    EXPECT_EQ(names(), "cfA001h+ann cfA002h+joe cfA009h- ");
    QThread::msleep(80); // the directory and the files settle
    EXPECT_EQ(names(), "cfA001h+ann cfA002h+joe cfA009h- ");
    // The directory was listed twice before this, so the new file must show despite anything kept
    // from those listings.
    Write("lp/cfA003h", "Pcid\nldfA003h\n");
    EXPECT_EQ(names(), "cfA001h+ann cfA002h+joe cfA003h+cid cfA009h- ");
    QThread::msleep(80);
    std::filesystem::remove(Path("lp/cfA001h"));
    EXPECT_EQ(names(), "cfA002h+joe cfA003h+cid cfA009h- ");
    std::vector<ControlFileCache::Listed> listed;
    // A directory that does not exist is reported as a failure, not as an empty listing.
    EXPECT_FALSE(cache.ListControlFiles(Path("missing"), listed));
}

} // namespace
} // namespace lpd::test
