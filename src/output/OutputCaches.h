// What the page devices keep from one document to the next: the font lookups through
// fontconfig and the font files read, the code page tables, the Qt font families, the
// PDF writer's font programs, recurring streams and deflate states. The server owns one
// OutputCaches and hands it to its page device factories; a reload clears it, so a font
// installed while the server runs is found, and a lookup that found nothing is tried
// again, from the next document on.
//
// The caches come in generations. A device takes the current one when it is made and
// keeps it until it goes: Clear, on the UI thread, puts a new empty generation in place
// while the print worker goes on with the fonts its device took, and the old generation
// goes with the last device that holds it. Within a generation each cache locks itself,
// so devices on the worker and on the UI thread (test pages) share it.
#pragma once

#include <memory>
#include <mutex>

#include "output/CodePages.h"
#include "output/Deflater.h"
#include "output/FontLookup.h"
#include "output/PdfFontPrograms.h"
#include "output/PdfKeptStreams.h"
#include "output/QtFontFamilies.h"

namespace lpd {

// One generation.
struct OutputCacheSet {
    // `fontconfig`: the lock of fontconfig's state, shared with the other generations
    // (the one of a device still printing and the next one use fontconfig at once).
    explicit OutputCacheSet(std::shared_ptr<std::mutex> fontconfig)
        : fontconfigLock(std::move(fontconfig)), fonts(*fontconfigLock),
          qtFamilies(*fontconfigLock) {}
    OutputCacheSet(const OutputCacheSet&) = delete;
    OutputCacheSet& operator=(const OutputCacheSet&) = delete;

    const std::shared_ptr<std::mutex> fontconfigLock;
    CodePages codePages;
    FontLookup fonts;
    QtFontFamilies qtFamilies;
    PdfFontPrograms fontPrograms;
    PdfKeptStreams keptStreams;
    DeflaterPool deflaters;
};

class OutputCaches {
  public:
    OutputCaches();
    ~OutputCaches();
    OutputCaches(const OutputCaches&) = delete;
    OutputCaches& operator=(const OutputCaches&) = delete;

    // The current generation, for a device to keep. Any thread.
    std::shared_ptr<OutputCacheSet> Take() const;
    // Starts a new generation: every later Take gets empty caches (a reload). Devices
    // keep the generation they took. Any thread.
    void Clear();

  private:
    const std::shared_ptr<std::mutex> fontconfig_; // shared by the generations
    mutable std::mutex mutex_;                     // current_
    std::shared_ptr<OutputCacheSet> current_;
};

} // namespace lpd
