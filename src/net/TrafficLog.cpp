// The traffic log. Every record is flushed as it is written, so the file can be
// followed while clients are being diagnosed and nothing is lost if the process dies.
#include "net/TrafficLog.h"

namespace lpd {

namespace {
constexpr int DUMP_GROUP = 16; // bytes per dump line
}

TrafficLog::TrafficLog(const Settings& settings, const EbcdicTable& ebcdicToAscii, Clock& clock)
    : settings_(settings), ebcdicToAscii_(ebcdicToAscii), clock_(clock) {}

TrafficLog::~TrafficLog() {
    Close();
}

void TrafficLog::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void TrafficLog::OpenTrafficLog() {
    Close();
    if (settings_.log_enable == 0) return;
    file_ = std::fopen(settings_.logname.c_str(), "w");
}

void TrafficLog::LogMessage(const char* text) {
    if (!file_) return;
    LocalTimeMs t = clock_.LocalTimeOfDay();
    std::fprintf(file_, "-- %02d:%02d:%02d.%u (%s)\n", t.hour, t.minute, t.second, t.millisecond,
                 text);
    std::fflush(file_);
}

void TrafficLog::WriteDumpLine(const unsigned char* bytes, int count) {
    char line[DUMP_GROUP * 3 + 4 + DUMP_GROUP + 4 + DUMP_GROUP + 2];
    char* p = line;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < DUMP_GROUP; ++i) {
        if (i < count) {
            *p++ = hex[bytes[i] >> 4];
            *p++ = hex[bytes[i] & 15];
        } else {
            *p++ = ' ';
            *p++ = ' ';
        }
        *p++ = ' ';
    }
    for (int i = 0; i < 4; ++i)
        *p++ = ' ';
    for (int i = 0; i < count; ++i) {
        int32_t e = ebcdicToAscii_[bytes[i]];
        *p++ = e >= 32 ? char(e & 0xff) : '.';
    }
    for (int i = 0; i < 4; ++i)
        *p++ = ' ';
    for (int i = 0; i < count; ++i)
        *p++ = bytes[i] >= 32 ? char(bytes[i]) : '.';
    *p++ = '\n';
    std::fwrite(line, 1, std::size_t(p - line), file_);
}

void TrafficLog::LogTraffic(const char* tag, const char* bytes, long count) {
    if (!file_) return;
    LocalTimeMs t = clock_.LocalTimeOfDay();
    std::fprintf(file_, "%s %s -- %02d:%02d:%02d.%u\n", tag, "1.0", t.hour, t.minute, t.second,
                 t.millisecond);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    for (long i = 0; bytes && i < count; i += DUMP_GROUP)
        WriteDumpLine(b + i, int(count - i < DUMP_GROUP ? count - i : DUMP_GROUP));
    std::fputc('\n', file_);
    std::fflush(file_);
}

} // namespace lpd
