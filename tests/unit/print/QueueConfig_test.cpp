// Queue configuration files: loading hand-written and saved files, the exact saved text,
// the 79-character line pieces, the translation lines.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "spool/QueueConfig.h"

using namespace lpd;

namespace {

// Checks how a queue's config file is read and written, both as exact bytes on disk and as the
// fields they load into. The fixture gives each test a fresh temporary spool directory holding the
// queue "lp". Load writes a text there and loads it into a record that is dirty beforehand, while
// Read returns what a save left behind. The tests go from single lines, through line splitting and
// the saved text, to round trips and failed saves. The closing test needs no disk: it sends random
// text through parse and format in memory.
class QueueConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settings_.spooldir = dir_.path().toStdString();
        std::filesystem::create_directory(settings_.spooldir + "/lp");
    }
    void Write(const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a load opens it. Binary mode keeps CR and LF exactly as the test wrote
        // them.
        std::ofstream(settings_.spooldir + "/lp/config", std::ios::binary) << text;
    }
    std::string Read() {
        std::ifstream in(settings_.spooldir + "/lp/config", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    QueueConfig Load(const std::string& text) {
        Write(text);
        QueueConfig c;
        // The record starts out dirty, so a load that only filled in the lines it finds would
        // show: the old name would remain where the text has no P line, and code 5 would fail the
        // identity check.
        c.printerName = "left over";
        c.translation[5].count = 0;
        LoadQueueConfig(c, settings_, "lp");
        return c;
    }
    QTemporaryDir dir_;
    Settings settings_;
};

// Identity means that a code gives one byte, the code itself. Bytes after the first are not
// compared, since count says how many are in use.
void ExpectIdentityExcept(const QueueConfig& c, std::initializer_list<int> except) {
    for (int i = 0; i < 256; ++i) {
        if (std::find(except.begin(), except.end(), i) != except.end()) continue;
        EXPECT_EQ(c.translation[std::size_t(i)].count, 1) << i;
        EXPECT_EQ(c.translation[std::size_t(i)].bytes[0], i) << i;
    }
}

} // namespace

TEST_F(QueueConfigFile, OnlyAPrinterLineGivesTheEmptyConfigurationWithThatPrinter) {
    QueueConfig c = Load("PLaserJet\n");
    EXPECT_EQ(c.printerName, "LaserJet");
    EXPECT_EQ(c.topMargin, 0);
    EXPECT_EQ(c.fontHeight, 0);
    EXPECT_EQ(c.rawMode, 0);
    EXPECT_EQ(c.fontFace, "");
    EXPECT_EQ(c.bannerFontFace, "");
    ExpectIdentityExcept(c, {});
}

TEST_F(QueueConfigFile, MissingFileResetsToEmptyConfiguration) {
    QueueConfig c;
    c.printerName = "Old";
    c.rawMode = 1;
    c.translation[0x41].count = 0;
    // This queue has no directory at all. The load still returns, and it clears the fields set
    // above instead of leaving the previous queue's values in place.
    LoadQueueConfig(c, settings_, "nosuchqueue");
    EXPECT_EQ(c.printerName, "");
    EXPECT_EQ(c.rawMode, 0);
    ExpectIdentityExcept(c, {});
}

TEST_F(QueueConfigFile, CrLfAndBareLfLineEndsBothLoad) {
    for (const char* eol : {"\r\n", "\n"}) {
        std::string e = eol;
        QueueConfig c = Load("#Internal printer configuration file for Varnix W32 LPD" + e +
                             "PLaser Jet 4" + e + "T70" + e + "L100" + e + "B-5" + e +
                             "FCourier New" + e + "S-17" + e + "R1" + e + "* 0d = 0d 0a " + e);
        EXPECT_EQ(c.printerName, "Laser Jet 4") << "eol " << int(e.size());
        EXPECT_EQ(c.fontFace, "Courier New");
        EXPECT_EQ(c.topMargin, 70);
        EXPECT_EQ(c.leftMargin, 100);
        EXPECT_EQ(c.bottomMargin, -5);
        EXPECT_EQ(c.fontHeight, -17);
        EXPECT_EQ(c.rawMode, 1);
        EXPECT_EQ(c.translation[0x0d].count, 2);
        EXPECT_EQ(c.translation[0x0d].bytes[1], 0x0a);
    }
}

// Each line is loaded as a whole file and checked through a pointer to its field. Blanks before
// the number are skipped and reading stops at the first character that does not belong to it, so
// "T+7x" gives 7. A number too large for the field is held at the int32 limit instead of wrapping.
TEST_F(QueueConfigFile, NumberLines) {
    struct Case {
        const char* line;
        int32_t QueueConfig::*field;
        int32_t expected;
    } cases[] = {
        {"T  42", &QueueConfig::topMargin, 42},
        {"T+7x", &QueueConfig::topMargin, 7},
        {"Tabc", &QueueConfig::topMargin, 0}, // no number: keeps 0
        {"C-3", &QueueConfig::linesPerPage, -3},
        {"K1", &QueueConfig::bannerPage, 1},
        {"M1", &QueueConfig::useTranslation, 1},
        {"X1", &QueueConfig::scsEbcdic, 1},
        {"H1", &QueueConfig::landscape, 1},
        {"E-20", &QueueConfig::bannerFontHeight, -20},
        {"G700", &QueueConfig::bannerFontWeight, 700},
        {"J1", &QueueConfig::bannerFontItalic, 1},
        {"W400", &QueueConfig::fontWeight, 400},
        {"I1", &QueueConfig::fontItalic, 1},
        {"T99999999999", &QueueConfig::topMargin, INT32_MAX},
    };
    for (const auto& k : cases) {
        QueueConfig c = Load(std::string(k.line) + "\n");
        EXPECT_EQ(c.*k.field, k.expected) << k.line;
    }
}

TEST_F(QueueConfigFile, CharSetKeepsLowEightBits) {
    // 300 is 256 + 44, so the low eight bits leave 44; 204 fits and stays as it is.
    EXPECT_EQ(Load("A300\n").fontCharSet, 44);
    EXPECT_EQ(Load("A204\n").fontCharSet, 204);
}

// A repeated translation line replaces the whole entry: code 41 ends up with 43 44, not 42 43 44.
TEST_F(QueueConfigFile, LastValueOfAKeyWinsAndOrderDoesNotMatter) {
    QueueConfig c = Load("* 41 = 42\nT5\nPfirst\nT6\n* 41 = 43 44\nPsecond\n");
    EXPECT_EQ(c.topMargin, 6);
    EXPECT_EQ(c.printerName, "second");
    EXPECT_EQ(c.translation[0x41].count, 2);
    EXPECT_EQ(c.translation[0x41].bytes[0], 0x43);
    EXPECT_EQ(c.translation[0x41].bytes[1], 0x44);
}

TEST_F(QueueConfigFile, TranslationLines) {
    QueueConfig c = Load("* 0d = 0d 0a\n"
                         "* 1a =\n"
                         "* 100 = 41\n"               // index above 255: ignored
                         "* 41 = 61 62 63 64 65 66\n" // sixth value not read
                         "*zz = 41\n"                 // no index: ignored
                         "* 7F=1ff\n"                 // blanks optional, low 8 bits kept
                         "* 30\n"                     // no "=": no output
                         "Q* 31 = 31\n");             // other first character: ignored
    EXPECT_EQ(c.translation[0x0d].count, 2);
    EXPECT_EQ(c.translation[0x0d].bytes[0], 0x0d);
    EXPECT_EQ(c.translation[0x0d].bytes[1], 0x0a);
    EXPECT_EQ(c.translation[0x1a].count, 0);
    EXPECT_EQ(c.translation[0x41].count, 5);
    // All five bytes of the entry are compared, so this also shows that the sixth value, 66,
    // displaced none of the others.
    EXPECT_EQ(std::string(c.translation[0x41].bytes.begin(), c.translation[0x41].bytes.end()),
              "abcde");
    EXPECT_EQ(c.translation[0x7f].count, 1);
    EXPECT_EQ(c.translation[0x7f].bytes[0], 0xff);
    EXPECT_EQ(c.translation[0x30].count, 0);
    // Some of the ignored lines are checked here too: had index 100 been cut to eight bits, or zz
    // been read as zero, entry 00 would hold 41 and fail.
    ExpectIdentityExcept(c, {0x0d, 0x1a, 0x41, 0x7f, 0x30});
}

TEST_F(QueueConfigFile, LongLinesAreReadInPiecesOf79) {
    // The longest text that comes through whole: the key, 77 characters and the line end make 79.
    std::string name77(77, 'n');
    EXPECT_EQ(Load("P" + name77 + "\r\n").printerName, name77);
    // 80 characters of name: the first piece holds "P" and 78 characters and loses its
    // last one; the rest ("nn") is a line of its own, with 'n' as an unknown key.
    std::string name80(80, 'n');
    EXPECT_EQ(Load("P" + name80 + "\n").printerName, name77);
    // The rest of a long line is read with its own first character as key: the piece
    // "F" + 78 characters ends the first line, "T33" is read as a line of its own.
    QueueConfig c = Load("F" + std::string(78, 'x') + "T33\n");
    EXPECT_EQ(c.fontFace, std::string(77, 'x'));
    EXPECT_EQ(c.topMargin, 33);
    // Counted after CR LF became one line end: 77 characters and CR LF fit one piece.
    c = Load("F" + std::string(77, 'y') + "\r\nT34\r\n");
    EXPECT_EQ(c.fontFace, std::string(77, 'y'));
    EXPECT_EQ(c.topMargin, 34);
}

TEST_F(QueueConfigFile, LastLineWithoutLineEndKeepsItsLastCharacter) {
    // In a short last piece the final character belongs to the value. Were it dropped like a line
    // end, the name would end in "Outpu" and the margin below would be 12.
    EXPECT_EQ(Load("PLPD PDF Output").printerName, "LPD PDF Output");
    EXPECT_EQ(Load("T70\r\nT123").topMargin, 123);
    // A full piece still loses its 79th character, at the end of the file as elsewhere.
    EXPECT_EQ(Load("P" + std::string(78, 'n')).printerName, std::string(77, 'n'));
}

TEST_F(QueueConfigFile, FilesWithoutTheTextLinesLoadAsBeforeAndNewQueuesCarryThem) {
    // This file has no U, V or N line, so the three fields checked next keep the values of an
    // empty record.
    QueueConfig old = Load("PLaserJet\nR0\n");
    EXPECT_EQ(old.textEncoding, TEXT_CODE_PAGE);
    EXPECT_EQ(old.passDocuments, 0);
    EXPECT_EQ(old.wrapLines, 0);
    SaveQueueConfig(NewQueueDefaults("LaserJet"), settings_, "lp");
    // The search runs from X0 into the first translation line, which fixes the place of the U, V
    // and N lines as well as their values: directly before the table.
    EXPECT_NE(Read().find("\nX0\nU2\nV1\nN1\n* 00 = 00 \n"), std::string::npos);
    QueueConfig c;
    LoadQueueConfig(c, settings_, "lp");
    EXPECT_EQ(c.textEncoding, TEXT_AUTOMATIC);
    EXPECT_EQ(c.passDocuments, 1);
    EXPECT_EQ(c.wrapLines, 1);
    EXPECT_EQ(c.fontFace, "Courier New");
    EXPECT_EQ(c.fontHeight, -17);
}

TEST_F(QueueConfigFile, SavedTextOfANewQueue) {
    QueueConfig c;
    c.printerName = "LaserJet";
    c.topMargin = 70;
    c.leftMargin = 100;
    c.bottomMargin = 70;
    c.fontFace = "Courier New";
    c.fontHeight = -17;
    // The count, not the size of the array, decides what is written: code 41 gets a line with
    // nothing after the "=", and code 0a gets two of its five bytes.
    c.translation[0x41].count = 0;
    c.translation[0x0a].count = 2;
    c.translation[0x0a].bytes = {0x0d, 0x0a, 0, 0, 0};
    SaveQueueConfig(c, settings_, "lp");
    std::string text = Read();
    std::string expectedHead =
        "#Internal printer configuration file for Varnix W32 LPD\n"
        "PLaserJet\nT70\nL100\nB70\nFCourier New\nS-17\nW0\nI0\nA0\nH0\nC0\nD\nE0\nG0\nJ0\nK0\n"
        "R0\nM0\nX0\nU0\nV0\nN0\n"
        "* 00 = 00 \n";
    EXPECT_EQ(text.substr(0, expectedHead.size()), expectedHead);
    EXPECT_NE(text.find("\n* 0a = 0d 0a \n"), std::string::npos);
    EXPECT_NE(text.find("\n* 41 = \n"), std::string::npos);
    EXPECT_NE(text.find("\n* 42 = 42 \n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 11), "* ff = ff \n");
    // One heading, 22 key lines from P to N, and a line for each of the 256 codes, identity
    // entries included: 279 in all.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 22 + 256);
    EXPECT_FALSE(std::filesystem::exists(settings_.spooldir + "/lp/config.new"));
}

TEST_F(QueueConfigFile, SaveThenLoadGivesBackEveryField) {
    QueueConfig c;
    c.printerName = std::string(77, 'P');
    c.topMargin = -1;
    c.bottomMargin = 2147483647;
    c.leftMargin = -2147483647 - 1;
    c.fontFace = "Liberation Mono";
    c.fontHeight = -25;
    c.fontWeight = 700;
    c.fontItalic = 1;
    c.fontCharSet = 255;
    c.landscape = 1;
    c.linesPerPage = 66;
    // The blank at the end is part of the name; a load that trimmed its text would lose it.
    c.bannerFontFace = "Arial Black ";
    c.bannerFontHeight = 40;
    c.bannerFontWeight = 400;
    c.bannerFontItalic = 1;
    c.bannerPage = 1;
    c.rawMode = 1;
    c.useTranslation = 1;
    c.scsEbcdic = 1;
    c.textEncoding = TEXT_UTF8;
    c.passDocuments = 1;
    c.wrapLines = 1;
    for (int i = 0; i < 256; ++i) {
        auto& e = c.translation[std::size_t(i)];
        // Counts run from 0 to 5, so empty and full entries both occur. Code 05, for instance,
        // gets the bytes fa fb fc fd fe; bytes past the count are zero.
        e.count = uint8_t(i % 6);
        for (int k = 0; k < 5; ++k)
            e.bytes[std::size_t(k)] = k < e.count ? uint8_t(255 - i + k) : 0;
    }
    SaveQueueConfig(c, settings_, "lp");
    QueueConfig d;
    LoadQueueConfig(d, settings_, "lp");
    EXPECT_EQ(d.printerName, c.printerName);
    EXPECT_EQ(d.topMargin, c.topMargin);
    EXPECT_EQ(d.bottomMargin, c.bottomMargin);
    EXPECT_EQ(d.leftMargin, c.leftMargin);
    EXPECT_EQ(d.fontFace, c.fontFace);
    EXPECT_EQ(d.fontHeight, c.fontHeight);
    EXPECT_EQ(d.fontWeight, c.fontWeight);
    EXPECT_EQ(d.fontItalic, c.fontItalic);
    EXPECT_EQ(d.fontCharSet, c.fontCharSet);
    EXPECT_EQ(d.landscape, c.landscape);
    EXPECT_EQ(d.linesPerPage, c.linesPerPage);
    EXPECT_EQ(d.bannerFontFace, c.bannerFontFace);
    EXPECT_EQ(d.bannerFontHeight, c.bannerFontHeight);
    EXPECT_EQ(d.bannerFontWeight, c.bannerFontWeight);
    EXPECT_EQ(d.bannerFontItalic, c.bannerFontItalic);
    EXPECT_EQ(d.bannerPage, c.bannerPage);
    EXPECT_EQ(d.rawMode, c.rawMode);
    EXPECT_EQ(d.useTranslation, c.useTranslation);
    EXPECT_EQ(d.scsEbcdic, c.scsEbcdic);
    EXPECT_EQ(d.textEncoding, c.textEncoding);
    EXPECT_EQ(d.passDocuments, c.passDocuments);
    EXPECT_EQ(d.wrapLines, c.wrapLines);
    for (int i = 0; i < 256; ++i) {
        const auto& a = c.translation[std::size_t(i)];
        const auto& b = d.translation[std::size_t(i)];
        // A differing count ends the test here, because the byte comparison below relies on both
        // entries having the same length.
        ASSERT_EQ(b.count, a.count) << i;
        for (int k = 0; k < a.count; ++k)
            EXPECT_EQ(b.bytes[std::size_t(k)], a.bytes[std::size_t(k)]) << i;
    }
}

TEST_F(QueueConfigFile, FailedSaveLeavesTheOldFile) {
    Write("PKeep\n");
    QueueConfig c;
    c.printerName = "New";
    // There is no such directory, so nothing can be written. The call has to return without
    // throwing, since an exception would fail the test.
    SaveQueueConfig(c, settings_, "no such queue dir");
    EXPECT_EQ(Read(), "PKeep\n");
    // A config path that is a directory cannot be replaced either.
    std::filesystem::create_directories(settings_.spooldir + "/q2/config");
    SaveQueueConfig(c, settings_, "q2");
    EXPECT_TRUE(std::filesystem::is_directory(settings_.spooldir + "/q2/config"));
    EXPECT_FALSE(std::filesystem::exists(settings_.spooldir + "/q2/config.new"));
}

// Whatever a file holds, the record it loads into saves and loads back unchanged (text
// fields of up to 77 characters, which is all a load can give).
TEST(QueueConfigText, AnyFileLoadsIntoARecordThatRoundTrips) {
    // The fixed seed and the plain remainders of rng() give the same texts in every run, so a
    // failing round can be repeated.
    std::mt19937 rng(1179);
    const std::string alphabet = "PTLBFSWIAHCDEGJKRMX*#=0123456789abcdefx -+\r\n\t";
    // Records count as equal when their saved text is equal, so bytes beyond an entry's count play
    // no part.
    auto same = [](const QueueConfig& a, const QueueConfig& b) {
        return FormatQueueConfig(a) == FormatQueueConfig(b);
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        std::size_t n = rng() % 400;
        // On average one character in eight is an arbitrary byte. The others come from key
        // letters, digits, blanks and line ends, so that many lines get as far as having their
        // value read.
        for (std::size_t i = 0; i < n; ++i)
            text.push_back(rng() % 8 == 0 ? char(rng() % 256) : alphabet[rng() % alphabet.size()]);
        const QueueConfig a = ParseQueueConfig(text);
        ASSERT_LE(a.printerName.size(), 77u);
        ASSERT_LE(a.fontFace.size(), 77u);
        // The comparison starts from the loaded record, not from the random text: ignored lines,
        // repeated keys and cut characters are gone by then, and only what the record holds has to
        // survive.
        const QueueConfig b = ParseQueueConfig(FormatQueueConfig(a));
        if (!same(a, b)) {
            // Only a text field holding a line end or CR LF can differ.
            bool lineEndInText = false;
            for (const auto* f : {&a.printerName, &a.fontFace, &a.bannerFontFace})
                lineEndInText = lineEndInText || f->find_first_of("\r\n") != std::string::npos;
            // For example, a name "a" followed by CR is saved with LF behind it; the pair reads
            // back as one line end, and the name returns as plain "a".
            EXPECT_TRUE(lineEndInText) << "round " << round;
        }
    }
}
