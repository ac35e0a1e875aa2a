// The traffic log's record formats, byte for byte.
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "net/TrafficLog.h"

namespace lpd::test {
namespace {

// Checks the exact bytes that TrafficLog puts in its file. A test opens the log, logs one or more
// records, then calls Text(), which closes the log and reads the file back for comparison with a
// literal. The clock stands still at one time of day, so the stamp in each header can be written
// out in the expected text. The log is built before SetUp fills the settings and the table, so
// these tests depend on it seeing later changes to both.
class FixedClock final : public Clock {
  public:
    int64_t Now() override { return 0; }
    // Printed as 14:05:09.7: minutes and seconds are padded to two digits, the last number is not.
    LocalTimeMs LocalTimeOfDay() override { return {14, 5, 9, 7}; }
};

class TrafficLogFormat : public ::testing::Test {
  protected:
    void SetUp() override {
        settings.logname = dir.path().toStdString() + "/log";
        settings.log_enable = 1;
        // 32 is a space, so a byte without an entry of its own leaves a blank in the EBCDIC
        // column.
        ebcdic.fill(32);
        ebcdic[0x93] = 'l';
        ebcdic[0x97] = 'p';
        // 0x102 cut to 8 bits is 0x02, the byte the first test expects at the start of that
        // column.
        ebcdic[0x02] = 0x102; // only the low 8 bits are written
    }
    std::string Text() {
        // Closing first gets buffered output into the file; a test must log everything before it
        // calls this.
        log.Close();
        std::ifstream f(settings.logname, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    QTemporaryDir dir;
    Settings settings;
    EbcdicTable ebcdic{};
    FixedClock clock;
    TrafficLog log{settings, ebcdic, clock};
};

std::string Spaces(int n) {
    return std::string(std::size_t(n), ' ');
}

TEST_F(TrafficLogFormat, ReceivedCommandIsOneDumpLine) {
    log.OpenTrafficLog();
    log.LogTraffic("HOST", "\x02lp\n", 4);
    // Four of the 16 hex cells are filled and 12 blank cells of three characters keep the next
    // column in place. The EBCDIC column is not padded: four bytes give four characters. In the
    // text column 0x02 and the line feed become dots.
    EXPECT_EQ(Text(), "HOST 1.0 -- 14:05:09.7\n"
                      "02 6c 70 0a " +
                          Spaces(12 * 3) + Spaces(4) +
                          "\x02"
                          "   " +
                          Spaces(4) +
                          ".lp.\n"
                          "\n");
}

TEST_F(TrafficLogFormat, EbcdicColumnUsesTheTable) {
    log.OpenTrafficLog();
    log.LogTraffic("HOST", "\x93\x97", 2);
    EXPECT_EQ(Text(), "HOST 1.0 -- 14:05:09.7\n"
                      "93 97 " +
                          Spaces(14 * 3) + Spaces(4) + "lp" + Spaces(4) + "\x93\x97\n\n");
}

TEST_F(TrafficLogFormat, OneByteAcknowledgement) {
    log.OpenTrafficLog();
    // The count of 1 makes the zero byte data, not the end of a string.
    log.LogTraffic("LPD", "\0", 1);
    EXPECT_EQ(Text(), "LPD 1.0 -- 14:05:09.7\n00 " + Spaces(15 * 3) + Spaces(4) + " " + Spaces(4) +
                          ".\n\n");
}

TEST_F(TrafficLogFormat, SixteenBytesAreOneFullLineAndSeventeenTwo) {
    std::string bytes = "ABCDEFGHIJKLMNOPQ";
    log.OpenTrafficLog();
    log.LogTraffic("HOST", bytes.data(), 16);
    log.LogTraffic("HOST", bytes.data(), 17);
    std::string full = "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 " + Spaces(4) + Spaces(16) +
                       Spaces(4) + "ABCDEFGHIJKLMNOP\n";
    std::string header = "HOST 1.0 -- 14:05:09.7\n";
    // The 17th byte, Q (0x51), starts a second row under the same header; the empty line ends the
    // record, not the row.
    EXPECT_EQ(Text(), header + full + "\n" + header + full + "51 " + Spaces(15 * 3) + Spaces(4) +
                          " " + Spaces(4) + "Q\n\n");
}

TEST_F(TrafficLogFormat, FailedReadIsHeaderAndEmptyLine) {
    log.OpenTrafficLog();
    // With a count of -1 the null pointer must not be read; a count of 0 likewise leaves out the
    // "x".
    log.LogTraffic("HOST", nullptr, -1);
    log.LogTraffic("LPD", "x", 0);
    EXPECT_EQ(Text(), "HOST 1.0 -- 14:05:09.7\n\nLPD 1.0 -- 14:05:09.7\n\n");
}

TEST_F(TrafficLogFormat, MessageRecord) {
    log.OpenTrafficLog();
    log.LogMessage("Illegal service request");
    EXPECT_EQ(Text(), "-- 14:05:09.7 (Illegal service request)\n");
}

TEST_F(TrafficLogFormat, HighBytesStandAsTheyAreInTheTextColumn) {
    log.OpenTrafficLog();
    log.LogTraffic("HOST", "\x7f\xe9\x1f", 3);
    std::string t = Text();
    EXPECT_NE(t.find(Spaces(4) + "\x7f\xe9.\n"), std::string::npos);
}

TEST_F(TrafficLogFormat, DisabledLogWritesNothingAndReopeningEmptiesTheFile) {
    settings.log_enable = 0;
    log.OpenTrafficLog();
    log.LogMessage("x");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(settings.logname)));
    settings.log_enable = 1;
    log.OpenTrafficLog();
    log.LogMessage("first run");
    // Opening again without a Close in between must still drop the first run's text.
    log.OpenTrafficLog();
    log.LogMessage("second run");
    EXPECT_EQ(Text(), "-- 14:05:09.7 (second run)\n");
}

TEST_F(TrafficLogFormat, UnwritableLogFileMeansNoLog) {
    settings.logname = dir.path().toStdString() + "/missing/dir/log";
    log.OpenTrafficLog();
    EXPECT_FALSE(log.IsOpen());
    log.LogMessage("nothing happens");
}

} // namespace
} // namespace lpd::test
