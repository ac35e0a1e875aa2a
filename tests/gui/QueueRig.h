// A spool directory, the server's tables and a scheduler on recording printers: what
// the queue dialogs work on, for the tests that open them.
#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "print/PrintScheduler.h"
#include "print/PrinterQuestions.h"
#include "spool/QueueStatus.h"
#include "ui/CQueueSetupDlg.h"

namespace lpdtest {

// A spool directory, the server's tables and a scheduler on recording printers.
struct QueueRig {
    QTemporaryDir dir;
    lpd::Settings settings;
    lpd::QueueTable queues;
    lpd::JobRowModel rows{&queues};
    lpd::JobTable jobs{rows, settings};
    lpd::QueueConfig config;
    lpd::test::RecordingSpooler spooler;
    lpd::test::RecordingPageDeviceFactory devices;
    lpdtest::RecordingMessages messages;
    lpd::EbcdicTable ebcdic = lpd::BlankEbcdicTable();
    lpd::PrintScheduler scheduler{jobs, queues, spooler, devices, messages, ebcdic, settings};
    int refreshes = 0;
    // Last of the printers' users: it ends (and finishes its questions) first.
    lpd::PrinterQuestions questions;
    lpd::QueueSetupServices services{
        queues, settings, config, spooler, devices, questions, [this] { ++refreshes; }};

    QueueRig() {
        settings.spooldir = dir.path().toStdString() + "/spool";
        std::filesystem::create_directories(settings.spooldir);
        spooler.defaultPrinter = "Printer B";
    }
    std::string Path(const std::string& queue, const std::string& file = {}) const {
        return settings.spooldir + "/" + queue + (file.empty() ? "" : "/" + file);
    }
    // A queue as the start-up scan finds it.
    void MakeQueue(const std::string& name, const lpd::QueueConfig& c = {}) {
        std::filesystem::create_directories(Path(name));
        lpd::SaveQueueConfig(c, settings, name);
        lpd::WriteQueueStatus(settings.spooldir, name, lpd::QueueState::Online);
        queues.Add(name, lpd::QueueState::Online);
    }
    std::vector<std::string> TableNames() const {
        std::vector<std::string> out;
        for (int i = 0; i < lpd::MAX_QUEUES; ++i)
            out.push_back(queues.At(i).name);
        while (!out.empty() && out.back().empty())
            out.pop_back();
        return out;
    }
};

} // namespace lpdtest
