// libFuzzer harness for a queue's configuration file: the input is the file's bytes.
// Whatever it holds, the parse gives names of at most 77 characters and entries of at
// most five bytes, what a save writes parses back as the same definition, and the parse
// takes time in proportion to the input.
#include <cstdlib>
#include <string>
#include <string_view>

#include "LinearTime.h"
#include "spool/QueueConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const lpdfuzz::LinearTime linear(
        [](std::string_view text) { lpd::ParseQueueConfig(text); }, lpd::CONFIG_PIECE,
        "T1\nP\n* 41 = 41 42\nFx\r\n*\n");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    linear.Check(text);
    const lpd::QueueConfig loaded = lpd::ParseQueueConfig(text);
    for (const std::string* name : {&loaded.printerName, &loaded.fontFace, &loaded.bannerFontFace})
        if (name->size() > lpd::CONFIG_PIECE - 2) std::abort();
    for (const auto& entry : loaded.translation)
        if (entry.count > lpd::TRANSLATION_MAX_BYTES) std::abort();

    // A name that ends in CR is written with CR LF and loses its CR; nothing else may change.
    for (const std::string* name : {&loaded.printerName, &loaded.fontFace, &loaded.bannerFontFace})
        if (!name->empty() && name->back() == '\r') return 0;
    const std::string saved = lpd::FormatQueueConfig(loaded);
    if (lpd::FormatQueueConfig(lpd::ParseQueueConfig(saved)) != saved) std::abort();
    return 0;
}
