// libFuzzer harness for control files: parsing and marking printed lines done never
// change the file's length or touch anything but the first print line's letter, and a
// parse never yields a file name that leads out of the queue directory.
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "spool/ControlFile.h"
#include "spool/SpoolPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/cfA001host";
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    lpd::ControlFileInfo info;
    bool parsed = lpd::ParseControlFile(path, info);
    for (const auto& names : {info.printFiles, info.unlinkFiles})
        for (const auto& n : names)
            if (!n.empty() && !lpd::IsPlainName(n)) std::abort();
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
