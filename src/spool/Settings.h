// The process-wide settings record; loaded and saved by the settings store (app layer).
#pragma once

#include <cstdint>
#include <string>

namespace lpd {

constexpr int32_t DEFAULT_LPD_PORT = 515; // RFC 1179
// A connection that sends nothing for this long is closed (BSD lpd and LPRng do the same).
constexpr int32_t DEFAULT_IDLE_TIMEOUT_S = 60;

struct Settings {
    int32_t world = 0;      // first-run marker: 1 until the settings have been saved once
    int32_t iconrun = 0;    // start hidden with only the tray icon
    std::string logname;    // traffic log file
    int32_t log_enable = 0; // traffic logging on
    std::string ebcdic_name; // EBCDIC mapping file
    std::string spooldir;    // spool directory: one subdirectory per queue
    std::string editor;      // viewer program for job files
    int32_t port = DEFAULT_LPD_PORT; // LPD listening port
    std::string output_dir;          // folder of the built-in file printer
    int32_t idle_timeout = DEFAULT_IDLE_TIMEOUT_S; // seconds of silence before a connection is closed
    std::string listen_address;      // address to listen on; empty: every address (dual-stack ::)
    std::string allow_hosts;         // hosts allowed to connect: addresses and CIDR networks,
                                     // separated by commas or spaces; empty: everyone
    int32_t notify_printed = 1;      // the tray tells of each document the built-in printer wrote
};

} // namespace lpd
