// The test page, printed by the print paths on a job value of its own (TestPageJob).
#include "print/TestPage.h"

#include "print/PagePrinter.h"
#include "print/PrintContext.h"
#include "print/PrintJob.h"
#include "print/PrintProgress.h"
#include "print/RawPrinter.h"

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
    const PrintJob page = TestPageJob(config);
    // The test page has no job and no row: nobody follows its progress.
    NoProgress progress;
    PrintContext context;
    if (config.rawMode)
        RawPrinter(spooler, messages, context).PrintRawJob(page, progress);
    else
        PagePrinter(devices, context).PrintFormattedJob(page, progress);
    return messages.kept;
}

} // namespace lpd
