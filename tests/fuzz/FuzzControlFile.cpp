// libFuzzer harness for control files, on the bytes themselves: a parse never yields a
// file name other than the job's own data files, its print lines each start at a print
// letter (or the '#' of one printed) that names the data file they index, the first one
// to mark is the first print line not yet done, and the parse takes time in proportion
// to the input.
#include <cstdlib>
#include <string>
#include <string_view>

#include "LinearTime.h"
#include "spool/ControlFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = "cfA001host";
    static const lpdfuzz::LinearTime linear(
        [](std::string_view text) {
            lpd::ParseControlText(text, name, lpd::PrintLineList::Listed);
        },
        lpd::CONTROL_PIECE, "N\nl\nU\nldfA001host\nlstatus\nUdfA001host\n");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const lpd::Parsed<lpd::ControlFileInfo> parsed =
        lpd::ParseControlText(text, name, lpd::PrintLineList::Listed);
    const lpd::ControlFileInfo& info = *parsed;
    if (parsed.error != lpd::ParseError::None && parsed.error != lpd::ParseError::NoPrintLine)
        std::abort();
    if (bool(parsed) == info.printFiles[0].empty()) std::abort();
    for (const auto& names : {info.printFiles, info.unlinkFiles})
        for (const auto& n : names)
            if (!n.empty() && !lpd::IsOwnDataFile(n, name)) std::abort();
    if (info.dataFiles.size() > 52) std::abort();
    for (const std::string& n : info.dataFiles)
        if (!lpd::IsOwnDataFile(n, name)) std::abort();

    // Each print line is where marking it would write: a print letter (or the mark) at a
    // line's start, followed by the name of the data file it indexes.
    int64_t previous = -1, firstPending = -1;
    int pending = 0;
    for (const lpd::ControlPrintLine& line : info.printLines) {
        if (line.offset <= previous || std::size_t(line.offset) >= size) std::abort();
        previous = line.offset;
        if (line.file >= info.dataFiles.size()) std::abort();
        const char letter = text[std::size_t(line.offset)];
        if (line.done ? letter != '#' : !lpd::IsPrintLetter(letter)) std::abort();
        const std::string& file = info.dataFiles[line.file];
        if (text.compare(std::size_t(line.offset) + 1, file.size(), file) != 0) std::abort();
        if (!line.done) {
            ++pending;
            if (firstPending < 0) firstPending = line.offset;
        }
    }
    if (pending != info.copies || info.FirstPrintLine() != firstPending) std::abort();
    if (bool(parsed) != (pending > 0)) std::abort();
    linear.Check(text);
    return 0;
}
