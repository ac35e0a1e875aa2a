// EBCDIC mapping files: loading lines of both forms into the table, the editor's lists,
// the saved form, and the Settings command that ties them together.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "os/MessageSink.h"
#include "print/EbcdicMap.h"
#include "spool/Strings.h"

using namespace lpd;

namespace {

class FakeMessages : public MessageSink {
  public:
    MessageAnswer Show(int id, const std::string& text, MessageButtons, MessageIcon) override {
        ids.push_back(id);
        texts.push_back(text);
        return MessageAnswer::Ok;
    }
    std::vector<int> ids;
    std::vector<std::string> texts;
};

class EbcdicMapFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path() const { return dir_.path().toStdString() + "/ebcdic52.map"; }
    void Write(const std::string& text) { std::ofstream(Path(), std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(Path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    QTemporaryDir dir_;
};

// Every entry of `t` is 32 except the ones named.
void ExpectBlankExcept(const EbcdicTable& t, const std::map<int, int>& except) {
    for (int i = 0; i < 256; ++i) {
        auto it = except.find(i);
        EXPECT_EQ(t[std::size_t(i)], it == except.end() ? 32 : it->second) << "entry " << i;
    }
}

struct LoadCase {
    const char* name;
    std::string file;
    std::map<int, int> entries; // what the table holds besides blanks
};

TEST_F(EbcdicMapFile, LoadReadsBothFormsAndSkipsWhatIsNotAnEntry) {
    const std::string longComment = "#" + std::string(78, 'x');
    const LoadCase cases[] = {
        {"comment and one hexadecimal line",
         "# TN5250 ebcdic mapping file\nc1 41\n",
         {{0xC1, 0x41}}},
        {"character form", "c1 A\n", {{0xC1, 'A'}}},
        {"a lower-case letter is a character, not 0x0a", "c1 a\n", {{0xC1, 'a'}}},
        {"a digit is a character", "c1 4\n", {{0xC1, '4'}}},
        {"two digits are hexadecimal", "c1 4a\n", {{0xC1, 0x4A}}},
        {"EBCDIC code above 255", "1c1 41\n", {}},
        {"ASCII code above 255", "c1 141\n", {}},
        {"negative code", "-1 41\n", {}},
        {"a leading blank is passed over", " c1 41\n", {{0xC1, 0x41}}},
        {"last line without line end", "c1 41", {{0xC1, 0x41}}},
        {"last line of four characters without line end", "c1 B", {{0xC1, 'B'}}},
        {"too short", "c1\n", {}},
        {"no character after the code", "c1 \n", {}},
        {"not a number", "zz 41\n", {}},
        {"CR LF line ends", "c1 41\r\nc2 B\r\n", {{0xC1, 0x41}, {0xC2, 'B'}}},
        {"a later line wins", "c1 41\nc1 42\n", {{0xC1, 0x42}}},
        {"comment line", "#c1 41\n", {}},
        {"two blanks make the character form", "c1   41\n", {{0xC1, '4'}}},
        {"a byte above 0x7f is a character", "c1 \xe9\n", {{0xC1, 0xE9}}},
        {"the tail of a long line is no entry", longComment + "c3 41\nc4 42\n", {{0xC4, 0x42}}},
        {"a line longer than 79 characters is read by its start",
         "c5 45" + std::string(90, ' ') + "\n",
         {{0xC5, 0x45}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file);
        EbcdicTable t = BlankEbcdicTable();
        EXPECT_TRUE(LoadEbcdicMap(Path(), t));
        ExpectBlankExcept(t, c.entries);
    }
}

TEST_F(EbcdicMapFile, LoadKeepsWhatTheFileDoesNotNameAndFailsOnAMissingFile) {
    EbcdicTable t = BlankEbcdicTable();
    t[0xC2] = 0x99;
    Write("# TN5250 ebcdic mapping file\nc1 41\n");
    EXPECT_TRUE(LoadEbcdicMap(Path(), t));
    ExpectBlankExcept(t, {{0xC1, 0x41}, {0xC2, 0x99}});
    EXPECT_FALSE(LoadEbcdicMap(Path() + ".missing", t));
    ExpectBlankExcept(t, {{0xC1, 0x41}, {0xC2, 0x99}});
}

TEST_F(EbcdicMapFile, AFileLargerThanTheLimitIsNotRead) {
    // Exactly the limit: read, its last line an entry; one byte more: nothing of it.
    std::string file = "# TN5250 ebcdic mapping file\n";
    file += std::string(EBCDIC_FILE_MAX - file.size() - 6, '#') + "\nc1 41";
    ASSERT_EQ(file.size(), EBCDIC_FILE_MAX);
    Write(file);
    EbcdicTable t = BlankEbcdicTable();
    EXPECT_TRUE(LoadEbcdicMap(Path(), t));
    ExpectBlankExcept(t, {{0xC1, 0x41}});
    Write(file + "\n");
    t = BlankEbcdicTable();
    EXPECT_FALSE(LoadEbcdicMap(Path(), t));
    ExpectBlankExcept(t, {});
    EXPECT_EQ(ReadEbcdicMap(Path()).error, ParseError::TooLarge);
}

TEST_F(EbcdicMapFile, EditListsTakeOnlyLinesThatStartWithACode) {
    Write("# TN5250 ebcdic mapping file\n"
          " c1 41\n"  // leading blank: not taken
          "\tc2 42\n" // control character first
          "\xc3 43\n" // byte above 0x7f first
          "c4 44" +
          std::string(55, ' ') +
          "\n" // 61 characters: too long
          "c5 45" +
          std::string(54, ' ') +
          "\n" // 60 characters: too long
          "c6 46" +
          std::string(53, ' ') +
          "\n"       // 59 characters: taken
          "c7\n"     // too short
          "1c8 41\n" // out of range
          "c9 I\n"
          "c9 49\n"); // the same code twice is kept twice
    const Parsed<EbcdicMap> map = ReadEbcdicMap(Path());
    ASSERT_TRUE(map);
    EbcdicEditLists lists = EbcdicEditListsOf(*map);
    ASSERT_EQ(lists.Count(), 3);
    EXPECT_EQ(lists.values[0], 0xC6);
    EXPECT_EQ(lists.mappings[0], 0x46);
    EXPECT_EQ(lists.values[1], 0xC9);
    EXPECT_EQ(lists.mappings[1], 'I');
    EXPECT_EQ(lists.values[2], 0xC9);
    EXPECT_EQ(lists.mappings[2], 0x49);
    EXPECT_EQ(lists.values[3], -1);
    EXPECT_EQ(lists.mappings[3], -1);

    // The table loader takes the blank-led and the long lines all the same.
    EbcdicTable t = BlankEbcdicTable();
    LoadEbcdicMap(Path(), t);
    EXPECT_EQ(t[0xC1], 0x41);
    EXPECT_EQ(t[0xC4], 0x44);
    EXPECT_EQ(t[0xC5], 0x45);

    EXPECT_EQ(ReadEbcdicMap(Path() + ".missing").error, ParseError::Unreadable);
}

TEST_F(EbcdicMapFile, ThreeHundredLinesAllLoadButTheEditorTakesAndSavesOnly256) {
    std::string file = "# TN5250 ebcdic mapping file\n";
    for (int i = 0; i < 300; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%2.2x %2.2x\n", i % 256, (i * 7 + 1) % 256);
        file += line;
    }
    Write(file);
    EbcdicTable t = BlankEbcdicTable();
    ASSERT_TRUE(LoadEbcdicMap(Path(), t));
    EXPECT_EQ(t[0], (256 * 7 + 1) % 256) << "line 257 wins over line 1";
    EXPECT_EQ(t[43], (299 * 7 + 1) % 256);
    EXPECT_EQ(t[44], (44 * 7 + 1) % 256);

    const Parsed<EbcdicMap> map = ReadEbcdicMap(Path());
    ASSERT_TRUE(map);
    EbcdicEditLists lists = EbcdicEditListsOf(*map);
    EXPECT_EQ(lists.Count(), 256);
    EXPECT_EQ(lists.values[255], 255);
    EXPECT_EQ(lists.values[256], -1);
    ASSERT_TRUE(WriteEbcdicMapFile(Path(), lists));
    const std::string saved = Read();
    EXPECT_EQ(saved.substr(0, file.size() - 44 * 6), file.substr(0, file.size() - 44 * 6));
    EXPECT_EQ(saved.size(), file.size() - 44 * 6) << "lines 257 to 300 are gone";
}

TEST_F(EbcdicMapFile, SavedFormIsTheCommentAndOneHexLinePerEntryUpToTheFirstMinusOne) {
    EbcdicEditLists lists;
    lists.values[0] = 0xC1;
    lists.mappings[0] = 'A';
    lists.values[1] = 0x05;
    lists.mappings[1] = 0x0A;
    lists.values[3] = 0x44; // after the -1: not written
    lists.mappings[3] = 0x44;
    ASSERT_TRUE(WriteEbcdicMapFile(Path(), lists));
    EXPECT_EQ(Read(), "# TN5250 ebcdic mapping file\nc1 41\n05 0a\n");
    EXPECT_FALSE(WriteEbcdicMapFile(dir_.path().toStdString() + "/no/such/dir/map", lists));
}

// Saving keeps every comment line of the file, whole and in order, ahead of the entries:
// between entries, after the 256th, longer than a line is read by, with CR LF ends. The
// program's own first line is written once.
TEST_F(EbcdicMapFile, SavingKeepsTheFilesCommentLines) {
    const std::string longComment = "# " + std::string(120, 'c');
    std::string file = "# TN5250 ebcdic mapping file\r\n# Spanish, edited by hand\r\nc1 41\r\n"
                       "# lower case from here on\r\n81 a\r\n" +
                       longComment + "\n";
    for (int i = 0; i < 260; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%2.2x 20\n", i % 256);
        file += line;
    }
    file += "# the end";
    Write(file);
    const Parsed<EbcdicMap> map = ReadEbcdicMap(Path());
    ASSERT_TRUE(map);
    EbcdicEditLists lists = EbcdicEditListsOf(*map);
    EXPECT_EQ(lists.Count(), 256);
    EXPECT_EQ(lists.comments,
              (std::vector<std::string>{"# TN5250 ebcdic mapping file", "# Spanish, edited by hand",
                                        "# lower case from here on", longComment, "# the end"}));
    ASSERT_TRUE(WriteEbcdicMapFile(Path(), lists));
    const std::string saved = Read();
    EXPECT_EQ(saved.rfind("# TN5250 ebcdic mapping file\n# Spanish, edited by hand\n"
                          "# lower case from here on\n" +
                              longComment + "\n# the end\nc1 41\n81 61\n00 20\n",
                          0),
              0u)
        << saved.substr(0, 300);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 5 + 256);

    // A file without the program's first line gets it in front of its own comments;
    // one without comments gets just that line.
    lists.comments = {"# mine"};
    ASSERT_TRUE(WriteEbcdicMapFile(Path(), lists));
    EXPECT_EQ(Read().rfind("# TN5250 ebcdic mapping file\n# mine\nc1 41\n", 0), 0u);
    lists.comments.clear();
    ASSERT_TRUE(WriteEbcdicMapFile(Path(), lists));
    EXPECT_EQ(Read().rfind("# TN5250 ebcdic mapping file\nc1 41\n", 0), 0u);
}

TEST_F(EbcdicMapFile, EditCommandSavesAndReloadsOnSaveAndLeavesAllOnAbort) {
    Write("# my own file\nc1 41\nc2 B\n");
    EbcdicTable table = BlankEbcdicTable();
    FakeMessages messages;

    // Abort: the lists the editor changed are thrown away.
    bool ran = false;
    EXPECT_FALSE(EditEbcdicMap(
        Path(), table,
        [&](EbcdicEditLists& l) {
            ran = true;
            EXPECT_EQ(l.Count(), 2);
            l.mappings[0] = 0x61;
            return false;
        },
        messages));
    EXPECT_TRUE(ran);
    EXPECT_EQ(Read(), "# my own file\nc1 41\nc2 B\n");
    ExpectBlankExcept(table, {});

    // Save: the file is written in the saved form and the table reloaded from it.
    EXPECT_TRUE(EditEbcdicMap(
        Path(), table,
        [](EbcdicEditLists& l) {
            l.mappings[0] = 0x61;
            l.values[2] = 0xC3;
            l.mappings[2] = 0x43;
            return true;
        },
        messages));
    EXPECT_EQ(Read(), "# TN5250 ebcdic mapping file\n# my own file\nc1 61\nc2 42\nc3 43\n");
    ExpectBlankExcept(table, {{0xC1, 0x61}, {0xC2, 0x42}, {0xC3, 0x43}});

    // An entry deleted in the editor keeps its old value in the table until a restart.
    EXPECT_TRUE(EditEbcdicMap(
        Path(), table,
        [](EbcdicEditLists& l) {
            l.values[2] = -1;
            l.mappings[2] = -1;
            return true;
        },
        messages));
    EXPECT_EQ(Read(), "# TN5250 ebcdic mapping file\n# my own file\nc1 61\nc2 42\n");
    EXPECT_EQ(table[0xC3], 0x43);
    EXPECT_TRUE(messages.ids.empty());
}

TEST_F(EbcdicMapFile, EditCommandWarnsWhenTheFileCannotBeOpened) {
    EbcdicTable table = BlankEbcdicTable();
    FakeMessages messages;
    bool ran = false;
    EXPECT_FALSE(EditEbcdicMap(
        Path() + ".missing", table,
        [&](EbcdicEditLists&) {
            ran = true;
            return true;
        },
        messages));
    EXPECT_FALSE(ran) << "no dialog without a file";
    ASSERT_EQ(messages.ids, std::vector<int>{IDS_NO_EBCDIC_FILE});
    EXPECT_EQ(messages.texts[0],
              "Cannot open the EBCDIC translation file. Check menu  - settings - Files and "
              "Directories.\n\n Maybe Varnix W32 LPD has not been installed using setup.exe");
}

} // namespace

namespace {

// The saved file is a new file renamed over the old one: a second name of the old file
// keeps the old mapping (a rewrite in place would change both), and no temporary file
// is left beside it.
TEST_F(EbcdicMapFile, SavingReplacesTheFileByANewOne) {
    Write("# old\nc1 41\n");
    const std::string other = dir_.path().toStdString() + "/second-name";
    ASSERT_EQ(::link(Path().c_str(), other.c_str()), 0);
    EbcdicEditLists lists;
    lists.values[0] = 0xC1;
    lists.mappings[0] = 0x5A;
    ASSERT_TRUE(WriteEbcdicMapFile(Path(), lists));
    EXPECT_EQ(Read(), "# TN5250 ebcdic mapping file\nc1 5a\n");
    std::ifstream in(other, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    EXPECT_EQ(old.str(), "# old\nc1 41\n");
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace
