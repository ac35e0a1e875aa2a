// Whole files read up to a limit: exactly the limit is read, one byte more is nothing.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "os/FileText.h"

using namespace lpd;

namespace {

std::string PathIn(const QTemporaryDir& dir, const std::string& name) {
    return dir.path().toStdString() + "/" + name;
}

// The stream is a temporary destroyed at the end of the statement, which flushes and closes the
// file, so a read that follows sees the whole text.
void Write(const QTemporaryDir& dir, const std::string& name, const std::string& text) {
    std::ofstream(PathIn(dir, name), std::ios::binary | std::ios::trunc) << text;
}

TEST(FileText, ReadingStopsAtTheLimit) {
    QTemporaryDir dir;
    Write(dir, "exact", std::string(100, 'x'));
    Write(dir, "over", std::string(101, 'x'));
    const Parsed<std::string> exact = ReadFileText(PathIn(dir, "exact"), 100);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 100u);
    const Parsed<std::string> over = ReadFileText(PathIn(dir, "over"), 100);
    EXPECT_EQ(over.error, ParseError::TooLarge);
    // The position reported is the limit, 100, not the file's 101 bytes; the empty text checked
    // next tells a refusal from a cut-off read.
    EXPECT_EQ(over.at, 100u);
    EXPECT_TRUE(over->empty()) << "nothing of it read";
    EXPECT_EQ(ReadFileText(PathIn(dir, "missing"), 100).error, ParseError::Unreadable);
}

} // namespace
