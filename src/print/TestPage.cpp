// The test page, printed by print paths of its own.
#include "print/TestPage.h"

#include "print/PagePrinter.h"
#include "print/PrintContext.h"
#include "print/RawPrinter.h"
#include "spool/JobRowModel.h"
#include "spool/JobTable.h"
#include "spool/Settings.h"

namespace lpd {

namespace {

// Keeps what the print path says instead of showing it: this runs off the UI thread.
class KeptMessages : public MessageSink {
  public:
    MessageAnswer Show(int id, const std::string& text, MessageButtons, MessageIcon icon) override {
        kept.push_back({id, text, icon});
        return MessageAnswer::Ok;
    }
    std::vector<TestPageMessage> kept;
};

} // namespace

std::vector<TestPageMessage> PrintTestPage(const QueueConfig& config, PrintSpooler& spooler,
                                           PageDeviceFactory& devices) {
    KeptMessages messages;
    if (config.printerName.empty()) return {};
    // The print paths print the test page from their current configuration and look at
    // no job; the table they are built on stays empty.
    QueueTable queues;
    JobRowModel rows(&queues);
    Settings settings;
    JobTable jobs(rows, settings);
    QueueConfig current = config;
    PrintContext context;
    if (current.rawMode) {
        RawPrinter raw(jobs, current, spooler, messages, context);
        raw.PrintRawJob(TEST_PAGE_SLOT);
    } else {
        PagePrinter page(jobs, current, devices, context);
        page.PrintFormattedJob(TEST_PAGE_SLOT);
    }
    return messages.kept;
}

} // namespace lpd
