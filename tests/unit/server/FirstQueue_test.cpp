// The first-start queue: made with the spool directory when first_queue names one,
// ready, with the queue dialog's defaults, on CUPS's default destination or else on the
// built-in printer.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "output/FilePrinter.h"
#include "server/FirstQueue.h"
#include "spool/QueueConfig.h"
#include "spool/QueueStatus.h"

namespace lpd::test {
namespace {

// Each row runs in its own temporary directory, so the folders found in the spool directory
// afterwards are just those this call made. The row "  Sales " expects the folder sales: the name
// is trimmed and put in lower case before it is used. The row with no first_queue has a CUPS
// default of office, to show that a default destination alone makes no queue.
TEST(FirstQueue, ReadyOnTheDefaultDestinationOrTheBuiltInPrinter) {
    struct Row {
        const char* firstQueue;
        const char* cupsDefault;
        const char* queue;   // the folder made; empty: none
        const char* printer; // its P line
        const char* line;    // what the operator is told begins so
    };
    const Row rows[] = {
        {"lp", "", "lp", BUILTIN_PRINTER_NAME, "queue lp made with the new spool directory "},
        {"lp", "office", "lp", "office", "queue lp made "},
        {"  Sales ", "", "sales", BUILTIN_PRINTER_NAME, "queue sales made "},
        {"", "office", "", "", ""},
        {"../etc", "", "", "", "The setting first_queue=../etc is no queue name"},
        {".hidden", "", "", "", "The setting first_queue=.hidden is no queue name"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.firstQueue);
        QTemporaryDir dir;
        Settings settings;
        settings.spooldir = dir.filePath("spool").toStdString();
        settings.output_dir = dir.filePath("out").toStdString();
        settings.first_queue = r.firstQueue;
        // Only the spool directory is made beforehand; the output directory stays a path without a
        // folder.
        std::filesystem::create_directory(settings.spooldir);
        bool asked = false;
        // The callback takes the place of the question to CUPS and notes that it was called, so
        // the rows without a queue can check that it was not.
        FirstQueueResult result = MakeFirstQueue(settings, [&] {
            asked = true;
            return std::string(r.cupsDefault);
        });
        // rfind from position 0 can match only at the start, so this is a prefix test; an empty
        // r.line matches whatever the operator is told.
        EXPECT_EQ(result.line.rfind(r.line, 0), 0u) << result.line;
        std::vector<std::string> made;
        for (const auto& e : std::filesystem::directory_iterator(settings.spooldir))
            made.push_back(e.path().filename().string());
        if (!*r.queue) {
            EXPECT_FALSE(result.made);
            EXPECT_TRUE(made.empty());
            EXPECT_FALSE(asked) << "CUPS is asked only for a queue to make";
            // Without a queue there is no config or status to read, so the row ends here.
            continue;
        }
        EXPECT_TRUE(result.made);
        EXPECT_EQ(made, std::vector<std::string>{r.queue});
        QueueConfig config;
        LoadQueueConfig(config, settings, r.queue);
        EXPECT_EQ(config.printerName, r.printer);
        // The expected values come from NewQueueDefaults rather than being spelled out, so a
        // changed default does not break the test; passDocuments alone is pinned to 1.
        QueueConfig defaults = NewQueueDefaults(r.printer);
        EXPECT_EQ(config.rawMode, defaults.rawMode);
        EXPECT_EQ(config.fontFace, defaults.fontFace);
        EXPECT_EQ(config.passDocuments, 1);
        std::string status;
        ASSERT_TRUE(ReadQueueStatus(status, settings.spooldir, r.queue));
        EXPECT_EQ(QueueStateFromStatus(true, status), QueueState::Online);
        EXPECT_NE(result.line.find(r.printer), std::string::npos) << result.line;
        // On the built-in printer, as in the rows lp and sales without a CUPS default, the
        // operator must also be told the directory the output goes to.
        if (!*r.cupsDefault) {
            EXPECT_NE(result.line.find(settings.output_dir), std::string::npos) << result.line;
        }
    }
}

TEST(FirstQueue, SpoolDirectoryThatCannotTakeItIsTold) {
    Settings settings;
    // The parent directory does not exist either, so the queue folder has nowhere to go. Only the
    // start of the line is compared.
    settings.spooldir = "/nonexistent/spool";
    settings.first_queue = "lp";
    FirstQueueResult result = MakeFirstQueue(settings, [] { return std::string(); });
    EXPECT_FALSE(result.made);
    EXPECT_EQ(result.line.rfind("The queue lp of the setting first_queue cannot be made: ", 0), 0u)
        << result.line;
}

} // namespace
} // namespace lpd::test
