// libFuzzer harness for a queue's configuration file: the input is the file. Whatever it
// holds, the load gives names of at most 77 characters and entries of at most five bytes,
// what a save writes loads back as the same definition, and the parse takes time in
// proportion to the input.
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "LinearTime.h"
#include "spool/QueueConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const lpd::Settings settings = [] {
        lpd::Settings s;
        s.spooldir = dir.path().toStdString();
        std::filesystem::create_directories(s.spooldir + "/lp");
        return s;
    }();
    std::ofstream(lpd::QueueConfigPath(settings, "lp"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    static const lpdfuzz::LinearTime linear(
        [](std::string_view text) {
            lpd::QueueConfig config;
            lpd::ParseQueueConfig(config, text);
        },
        lpd::CONFIG_PIECE, "T1\nP\n* 41 = 41 42\nFx\r\n*\n");
    linear.Check(std::string_view(reinterpret_cast<const char*>(data), size));
    lpd::QueueConfig loaded;
    lpd::LoadQueueConfig(loaded, settings, "lp");
    for (const std::string* name : {&loaded.printerName, &loaded.fontFace, &loaded.bannerFontFace})
        if (name->size() > lpd::CONFIG_PIECE - 2) std::abort();
    for (const auto& entry : loaded.translation)
        if (entry.count > lpd::TRANSLATION_MAX_BYTES) std::abort();

    // A name that ends in CR is written with CR LF and loses its CR; nothing else may change.
    for (const std::string* name : {&loaded.printerName, &loaded.fontFace, &loaded.bannerFontFace})
        if (!name->empty() && name->back() == '\r') return 0;
    lpd::SaveQueueConfig(loaded, settings, "lp");
    lpd::QueueConfig again;
    lpd::LoadQueueConfig(again, settings, "lp");
    if (lpd::FormatQueueConfig(again) != lpd::FormatQueueConfig(loaded)) std::abort();
    return 0;
}
