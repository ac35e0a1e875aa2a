// libFuzzer harness for control files: parsing and marking printed lines done never
// change the file's length or touch anything but the first print line's letter, a parse
// never yields a file name other than the job's own data files, a file above the size
// limit is not read, and the parse takes time in proportion to the input.
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "LinearTime.h"
#include "spool/ControlFile.h"
#include "spool/SpoolPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const std::string name = "cfA001host";
    static const std::string path = dir.path().toStdString() + "/" + name;
    static const lpdfuzz::LinearTime linear(
        [](std::string_view text) {
            lpd::ControlFileInfo info;
            lpd::ParseControlText(text, name, info);
        },
        lpd::CONTROL_PIECE, "N\nl\nU\nldfA001host\nlstatus\nUdfA001host\n");
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    lpd::ControlFileInfo info;
    bool parsed = lpd::ParseControlFile(path, info);
    if (size > std::size_t(lpd::CONTROL_FILE_MAX) && (parsed || info.copies != 0)) std::abort();
    for (const auto& names : {info.printFiles, info.unlinkFiles})
        for (const auto& n : names)
            if (!n.empty() && !lpd::IsOwnDataFile(n, name)) std::abort();

    // The same bytes in memory parse the same, whatever their size.
    lpd::ControlFileInfo text;
    bool textParsed = lpd::ParseControlText(before, name, text);
    if (size <= std::size_t(lpd::CONTROL_FILE_MAX) &&
        (textParsed != parsed || text.printFiles != info.printFiles ||
         text.skippedPrintLines != info.skippedPrintLines))
        std::abort();
    linear.Check(before);

    lpd::MarkFirstPrintLineDone(path);
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string after = ss.str();
    if (after.size() != before.size()) std::abort();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            if (after[i] != '#' || !lpd::IsPrintLetter(before[i])) std::abort();
            ++changed;
        }
    if (changed > 1 || (changed == 1 && !parsed)) std::abort();
    return 0;
}
