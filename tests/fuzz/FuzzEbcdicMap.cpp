// libFuzzer harness for EBCDIC mapping files: the input is the file. Whatever it holds,
// the table gets only byte values, the editor's lists hold at most 256 pairs of bytes
// with -1 after them, and the file the editor saves reads back as the same lists and
// loads as the same table as applying the lists in order.
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <string>

#include "print/EbcdicMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const std::string path = dir.path().toStdString() + "/ebcdic52.map";
    static const std::string saved = dir.path().toStdString() + "/saved.map";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    lpd::EbcdicTable table = lpd::BlankEbcdicTable();
    if (!lpd::LoadEbcdicMap(path, table)) std::abort();
    for (int32_t v : table)
        if (v < 0 || v > 255) std::abort();

    lpd::EbcdicEditLists lists;
    if (!lpd::ReadEbcdicEditLists(path, lists)) std::abort();
    const int count = lists.Count();
    if (lists.values[std::size_t(count)] != lpd::EBCDIC_NO_ENTRY) std::abort();
    lpd::EbcdicTable expected = lpd::BlankEbcdicTable();
    for (int i = 0; i < count; ++i) {
        const int32_t e = lists.values[std::size_t(i)], a = lists.mappings[std::size_t(i)];
        if (e < 0 || e > 255 || a < 0 || a > 255) std::abort();
        expected[std::size_t(e)] = a;
    }

    if (!lpd::WriteEbcdicMapFile(saved, lists)) std::abort();
    lpd::EbcdicEditLists reread;
    lpd::EbcdicTable reloaded = lpd::BlankEbcdicTable();
    if (!lpd::ReadEbcdicEditLists(saved, reread) || !lpd::LoadEbcdicMap(saved, reloaded))
        std::abort();
    if (reread.values != lists.values || reread.mappings != lists.mappings) std::abort();
    if (reloaded != expected) std::abort();
    return 0;
}
