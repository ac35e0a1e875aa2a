// The code page tables the page devices draw bytes with, each built at its first use
// and kept for the life of the object (one generation of the output caches).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "output/CodePage.h"

namespace lpd {

class CodePages {
  public:
    CodePages() = default;
    CodePages(const CodePages&) = delete;
    CodePages& operator=(const CodePages&) = delete;

    // The table of a charset's code page (BuildCodePageTable); it stays where it is
    // while the object lives. Charsets of one code page share their table. Any thread.
    const CodePageTable& Table(uint8_t charSet);

  private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<const CodePageTable>> tables_; // by code page
};

} // namespace lpd
