// The test page of a queue's definition (the queue dialog's "Test Page"): the raw path's
// 25 lines or the page path's ruled page, printed by the same print paths as jobs, on a
// job value of its own and a busy mark of its own, so that it can be printed on the
// print-system questions' thread while the window goes on, beside any job the scheduler
// prints.
#pragma once

#include <string>
#include <vector>

#include "os/MessageSink.h"
#include "os/PrintSpooler.h"
#include "output/PageDevice.h"
#include "spool/QueueConfig.h"

namespace lpd {

// A message for the operator that a print path gave while printing the test page (the
// only question they ask is OK).
struct TestPageMessage {
    int id;
    std::string text;
    MessageIcon icon;
};

// Prints the test page of `config` (raw when its rawMode is set) on its printer; nothing
// when it names none. Returns the messages the print path gave, to be shown by the
// caller on the UI thread.
std::vector<TestPageMessage> PrintTestPage(const QueueConfig& config, PrintSpooler& spooler,
                                           PageDeviceFactory& devices);

} // namespace lpd
