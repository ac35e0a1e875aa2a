// Code page tables kept by code page name.
#include "output/CodePages.h"

namespace lpd {

const CodePageTable& CodePages::Table(uint8_t charSet) {
    const char* name = CodePageForCharSet(charSet);
    std::lock_guard lock(mutex_);
    auto& slot = tables_[name];
    if (!slot) slot = std::make_unique<const CodePageTable>(BuildCodePageTable(charSet));
    return *slot;
}

} // namespace lpd
