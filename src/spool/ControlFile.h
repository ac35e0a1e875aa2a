// RFC 1179 control files: parsing, marking printed lines done.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lpd {

constexpr int CONTROL_ENTRIES = 40;       // print and unlink entries kept (then wrap to 0)
constexpr std::size_t CONTROL_PIECE = 198; // a longer line is read as pieces of this size

struct ControlFileInfo {
    std::array<std::string, CONTROL_ENTRIES> printFiles{};
    std::array<std::string, CONTROL_ENTRIES> unlinkFiles{};
    std::string sourceName; // N
    std::string userName;   // P
    std::string jobName;    // J
    std::string className;  // C
    std::string hostName;   // H
    int32_t jobNumber = 0;  // digits 5..7 of the last print line
    int32_t copies = 0;     // number of print lines
    int64_t controlTime = 0; // creation time of the file; 0 when unknown
};

// A control file's name: "cf", a letter and the rest ("cfA123host"; some clients number
// several jobs of one connection cfA..., cfB..., ...).
bool IsControlFileName(const char* name);

// True for the print letters c d f g l n o p r t v.
bool IsPrintLetter(char c);

// Reads the file into `info` (which is reset first). True when it could be read and
// holds at least one print line.
bool ParseControlFile(const std::string& path, ControlFileInfo& info);

// Replaces the letter of the first print line by '#', in place.
void MarkFirstPrintLineDone(const std::string& path);

} // namespace lpd
