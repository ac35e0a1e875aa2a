// libFuzzer harness for EBCDIC mapping files: the input is the file's bytes. Whatever it
// holds, the table gets only byte values, the editor's lists hold at most 256 pairs of
// bytes with -1 after them, and the text the editor saves parses back as the same lists
// and applies as the same table as applying the lists in order.
#include <cstdlib>
#include <string>
#include <string_view>

#include "print/EbcdicMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lpd::EbcdicMap map =
        lpd::ParseEbcdicMap(std::string_view(reinterpret_cast<const char*>(data), size));
    lpd::EbcdicTable table = lpd::BlankEbcdicTable();
    lpd::ApplyEbcdicMap(map, table);
    for (int32_t v : table)
        if (v < 0 || v > 255) std::abort();

    const lpd::EbcdicEditLists lists = lpd::EbcdicEditListsOf(map);
    const int count = lists.Count();
    if (lists.values[std::size_t(count)] != lpd::EBCDIC_NO_ENTRY) std::abort();
    lpd::EbcdicTable expected = lpd::BlankEbcdicTable();
    for (int i = 0; i < count; ++i) {
        const int32_t e = lists.values[std::size_t(i)], a = lists.mappings[std::size_t(i)];
        if (e < 0 || e > 255 || a < 0 || a > 255) std::abort();
        expected[std::size_t(e)] = a;
    }

    const lpd::EbcdicMap saved = lpd::ParseEbcdicMap(lpd::FormatEbcdicMap(lists));
    const lpd::EbcdicEditLists reread = lpd::EbcdicEditListsOf(saved);
    lpd::EbcdicTable reloaded = lpd::BlankEbcdicTable();
    lpd::ApplyEbcdicMap(saved, reloaded);
    if (reread.values != lists.values || reread.mappings != lists.mappings) std::abort();
    if (reloaded != expected) std::abort();
    return 0;
}
