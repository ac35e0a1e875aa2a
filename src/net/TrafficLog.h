// The traffic log: time-stamped hex dumps of every read and send on an LPD connection,
// with an EBCDIC and a text column, and one-line protocol messages.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "os/Clock.h"
#include "spool/Settings.h"

namespace lpd {

using EbcdicTable = std::array<int32_t, 256>;

class TrafficLog {
  public:
    TrafficLog(const Settings& settings, const EbcdicTable& ebcdicToAscii,
               Clock& clock = SystemClock());
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Closes the current file; when log_enable is set, opens logname afresh (emptied).
    void OpenTrafficLog();
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    // tag "HOST" (read) or "LPD" (sent); count -1 or 0 gives the header and the empty line.
    void LogTraffic(const char* tag, const char* bytes, long count);
    void LogMessage(const char* text);

  private:
    void WriteDumpLine(const unsigned char* bytes, int count);

    const Settings& settings_;
    const EbcdicTable& ebcdicToAscii_;
    Clock& clock_;
    std::FILE* file_ = nullptr;
};

} // namespace lpd
