// Why a queue cannot print: a definition loaded from its file, against a printer list.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "output/FilePrinter.h"
#include "print/QueueReadiness.h"
#include "spool/QueueConfig.h"

using namespace lpd;

namespace {

// Checks the verdict on whether a queue can print, reached from its definition and a list of
// printer names. The main test takes the full path for each case: a config text is written to a
// temporary spool directory, loaded into a record and judged against the list. The other two set
// the name directly and cover an empty list and one that has not arrived yet.
struct ReadinessCase {
    const char* name;
    const char* fileText; // the config file; null: the queue has none
    QueueProblem expected;
};

// The file of a new queue on `printer`, with its last line feed dropped when asked.
std::string QueueFile(const std::string& printer, bool lastLineFeed = true) {
    std::string text = FormatQueueConfig(NewQueueDefaults(printer));
    // LF goes first and then a CR before it, so a line end of either kind is removed whole.
    if (!lastLineFeed && !text.empty() && text.back() == '\n') text.pop_back();
    if (!lastLineFeed && !text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

TEST(QueueReadiness, DefinitionsFromFilesAgainstThePrinterList) {
    const std::vector<std::string> printers = {"office", "Office-2", BUILTIN_PRINTER_NAME};
    // The cases below keep pointers into these strings, so the strings have to live until the loop
    // is done.
    const std::string office = QueueFile("office");
    const std::string builtin = QueueFile(BUILTIN_PRINTER_NAME);
    const std::string builtinNoLf = QueueFile(BUILTIN_PRINTER_NAME, false);
    const std::string none = QueueFile("");
    const std::string missing = QueueFile("basement");
    const std::string otherCase = QueueFile("OFFICE");
    // "Office" differs from "office" only in case and is the start of "Office-2", so a match that
    // is not exact and over the whole name would find it.
    const std::string prefix = QueueFile("Office");
    const ReadinessCase cases[] = {
        {"system printer", office.c_str(), QueueProblem::Ready},
        {"built-in printer", builtin.c_str(), QueueProblem::Ready},
        {"built-in printer, last line without line feed", builtinNoLf.c_str(), QueueProblem::Ready},
        {"no config file", nullptr, QueueProblem::NoPrinter},
        {"empty config file", "", QueueProblem::NoPrinter},
        {"empty printer line", none.c_str(), QueueProblem::NoPrinter},
        {"printer that does not exist", missing.c_str(), QueueProblem::PrinterNotFound},
        {"name differing in case", otherCase.c_str(), QueueProblem::PrinterNotFound},
        {"prefix of a printer's name", prefix.c_str(), QueueProblem::PrinterNotFound},
    };
    for (const ReadinessCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        Settings settings;
        settings.spooldir = dir.path().toStdString();
        std::filesystem::create_directory(settings.spooldir + "/lp");
        // A null text leaves the file out, while an empty one still creates a file of no bytes.
        if (c.fileText)
            std::ofstream(QueueConfigPath(settings, "lp"), std::ios::binary) << c.fileText;
        QueueConfig config;
        config.printerName = "office"; // left over from the queue loaded before
        // "office" is in the list, so a load that kept the old name would turn the NoPrinter cases
        // into Ready.
        LoadQueueConfig(config, settings, "lp");
        EXPECT_EQ(QueuePrintProblem(config, printers), c.expected);
    }
}

TEST(QueueReadiness, NoPrinterIsFoundInAnEmptyList) {
    QueueConfig config;
    // The built-in printer gets no exception: it too has to be in the list.
    config.printerName = BUILTIN_PRINTER_NAME;
    EXPECT_EQ(QueuePrintProblem(config, {}), QueueProblem::PrinterNotFound);
    config.printerName.clear();
    EXPECT_EQ(QueuePrintProblem(config, {}), QueueProblem::NoPrinter);
}

TEST(QueueReadiness, BeforeTheSpoolerHasListedItsPrintersANamedOneIsTried) {
    QueueConfig config;
    config.printerName = "basement";
    // A null list means no answer yet, which differs from an empty list: a named printer passes
    // for now, but an empty name is a problem even without a list.
    EXPECT_EQ(QueuePrintProblemSoFar(config, nullptr), QueueProblem::Ready);
    const std::vector<std::string> listed{"office"};
    EXPECT_EQ(QueuePrintProblemSoFar(config, &listed), QueueProblem::PrinterNotFound);
    config.printerName.clear();
    EXPECT_EQ(QueuePrintProblemSoFar(config, nullptr), QueueProblem::NoPrinter);
}

} // namespace
