// Whole files read into memory.
#include "os/FileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lpd {

// Reads a descriptor block by block until its end, holding the text to the limit; ReadFileText
// adds the open and close around it.
Parsed<std::string> ReadOpenFile(int fd, std::size_t limit, struct stat* status) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) st = {};
    if (status) *status = st;
    // Pipes and many /proc files report size 0, so only the check in the loop bounds them.
    if (st.st_size > 0 && uint64_t(st.st_size) > limit) return {ParseError::TooLarge, limit};
    std::string text;
    char block[16384];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        // Tested before appending: exactly `limit` bytes still pass, one more fails.
        if (text.size() + std::size_t(n) > limit) return {ParseError::TooLarge, limit};
        text.append(block, std::size_t(n));
    }
}

Parsed<std::string> ReadFileText(const std::string& path, std::size_t limit, int openFlags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0) return {ParseError::Unreadable, 0};
    Parsed<std::string> text = ReadOpenFile(fd, limit);
    ::close(fd);
    return text;
}

} // namespace lpd
