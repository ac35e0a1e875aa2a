// A spool file being written: the bytes go to the file exactly as received.
#pragma once

#include <cstddef>
#include <string>

namespace lpd {

class SpoolFile {
public:
    // Creates or truncates the file; null-object (IsOpen false) on failure.
    explicit SpoolFile(const std::string& path);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Writes all bytes; false when fewer could be written.
    bool Write(const char* bytes, std::size_t count);
    void Close();

private:
    int fd_ = -1;
};

} // namespace lpd
