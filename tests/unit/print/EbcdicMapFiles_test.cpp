// The distribution's ten EBCDIC mapping files: the generator gives the committed files
// again, and each file turns text of its EBCDIC code page into the same text in the code
// page the page path draws with (checked against glibc iconv).
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <string>

#include "print/EbcdicMap.h"

using namespace lpd;

namespace {

struct CountryFile {
    const char* extension;
    const char* ebcdicCodePage;
    const char* targetCodePage;
    const char* sample; // UTF-8 text with letters of the country
};

const CountryFile FILES[] = {
    {"map", "IBM037", "CP1252", "Price: $5 [a] {b} | ~ \\ ^ ` ! @ #"},
    {"ita", "IBM280", "CP1252", "Città è già più [x] {y} @ #"},
    {"ger", "IBM273", "CP1252", "Grüße aus Köln, Öl [x] {y} ß §"},
    {"spa", "IBM284", "CP1252", "Niño Año Ñ ¿Qué? ¡Sí! [x] #"},
    {"fr", "IBM297", "CP1252", "Français à é è ç ù £ § [x] {y}"},
    {"uk", "IBM285", "CP1252", "£5 and $6 [x] {y} # ~ ^"},
    {"fin", "IBM278", "CP1252", "Åbo Ärrå Öl É ü [x] {y} # $"},
    {"dk", "IBM277", "CP1252", "Æble Øl Århus [x] {y} # $ @"},
    {"ice", "IBM871", "CP1252", "Þórður Ðæ Ýr Íslenska [x] #"},
    {"rus", "IBM1025", "CP1251", "Привет, мир! Ёлка ЖЩЪ [x] #"},
};

// glibc iconv of the whole text; fails the test when any character does not convert.
std::string Iconv(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, iconv_t(-1)) << from << " to " << to;
    if (cd == iconv_t(-1)) return {};
    std::string in = text, out(text.size() * 4 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    EXPECT_NE(r, std::size_t(-1)) << "iconv " << from << " to " << to << ": errno " << errno;
    out.resize(out.size() - ol);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string MapPath(const std::string& dir, const char* ext) {
    return dir + "/ebcdic52." + ext;
}

const std::string RES = LPD_SOURCE_DIR "/res/ebcdic";

TEST(EbcdicMapFiles, GeneratorGivesTheCommittedFiles) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess gen;
    gen.start("python3", {LPD_SOURCE_DIR "/tools/gen_ebcdic_maps.py", "--out", out.path()});
    ASSERT_TRUE(gen.waitForFinished(60000)) << "python3 did not finish";
    ASSERT_EQ(gen.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    for (const auto& f : FILES) {
        SCOPED_TRACE(f.extension);
        const std::string committed = ReadFile(MapPath(RES, f.extension));
        ASSERT_FALSE(committed.empty());
        EXPECT_EQ(ReadFile(MapPath(out.path().toStdString(), f.extension)), committed);
    }
}

TEST(EbcdicMapFiles, EachFileMapsItsCodePageToTheDrawingCodePage) {
    for (const auto& f : FILES) {
        SCOPED_TRACE(f.extension);
        EbcdicTable table = BlankEbcdicTable();
        ASSERT_TRUE(LoadEbcdicMap(MapPath(RES, f.extension), table));
        for (const std::string& text : {std::string("Hello, World 0123"), std::string(f.sample)}) {
            const std::string ebcdic = Iconv(text, "UTF-8", f.ebcdicCodePage);
            std::string mapped;
            for (char c : ebcdic)
                mapped.push_back(char(table[uint8_t(c)] & 0xFF));
            EXPECT_EQ(mapped, Iconv(text, "UTF-8", f.targetCodePage)) << text;
        }
        // Controls of the code page print as blanks, never as control bytes.
        for (int e : {0x00, 0x05, 0x0C, 0x0D, 0x15, 0x25, 0x35, 0xFF})
            EXPECT_EQ(table[std::size_t(e)], 0x20) << "EBCDIC " << e;
    }
}

TEST(EbcdicMapFiles, EachFileIsInTheSavedFormWithAllCodes) {
    for (const auto& f : FILES) {
        SCOPED_TRACE(f.extension);
        const std::string text = ReadFile(MapPath(RES, f.extension));
        EXPECT_EQ(text.rfind("# TN5250 ebcdic mapping file\n", 0), 0u);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        const Parsed<EbcdicMap> map = ReadEbcdicMap(MapPath(RES, f.extension));
        ASSERT_TRUE(map);
        EbcdicEditLists lists = EbcdicEditListsOf(*map);
        ASSERT_EQ(lists.Count(), 256) << "the editor sees every code";
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(lists.values[std::size_t(i)], i);
    }
}

// "Save to File" without a change gives each distributed file back byte for byte, its
// comment lines (the country, where it comes from) included.
TEST(EbcdicMapFiles, SavingAFileUnchangedKeepsItByteForByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& f : FILES) {
        SCOPED_TRACE(f.extension);
        const std::string original = ReadFile(MapPath(RES, f.extension));
        const Parsed<EbcdicMap> map = ReadEbcdicMap(MapPath(RES, f.extension));
        ASSERT_TRUE(map);
        EbcdicEditLists lists = EbcdicEditListsOf(*map);
        EXPECT_GE(lists.comments.size(), 2u);
        const std::string copy = dir.path().toStdString() + "/ebcdic52." + f.extension;
        ASSERT_TRUE(WriteEbcdicMapFile(copy, lists));
        EXPECT_EQ(ReadFile(copy), original);
    }
}

} // namespace
