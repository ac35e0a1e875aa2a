// Whole files read into memory up to a size limit, for the parsers that take bytes.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

#include "os/Parsed.h"

namespace lpd {

// What is left to read of the open file `fd`, at most `limit` bytes. TooLarge (with no
// text) when the file holds more, judged by its size before any byte is read and again as
// it is read (it may grow). A read error ends the text like the file's end. `status`, when
// given, gets the file's status as it was before the read (zeros when it cannot be had).
Parsed<std::string> ReadOpenFile(int fd, std::size_t limit, struct stat* status = nullptr);

// The file at `path` opened for reading (`openFlags` added to O_RDONLY, such as
// O_NOFOLLOW) and read as ReadOpenFile reads it; Unreadable when it cannot be opened.
Parsed<std::string> ReadFileText(const std::string& path, std::size_t limit, int openFlags = 0);

} // namespace lpd
