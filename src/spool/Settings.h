// The process-wide settings record; loaded and saved by the settings store (server layer).
#pragma once

#include <cstdint>
#include <string>

namespace lpd {

constexpr int32_t DEFAULT_LPD_PORT = 515; // RFC 1179
// A connection that sends nothing for this long is closed (BSD lpd and LPRng do the same).
constexpr int32_t DEFAULT_IDLE_TIMEOUT_S = 60;
// What one client address may hold at once (0: no cap): jobs arriving (of the 50 job
// slots, so that most of the table stays free for others) and open connections. Hosts
// behind one NAT router share one address; IPv6 clients count by their /64 network.
constexpr int32_t DEFAULT_MAX_JOBS_PER_HOST = 20;
constexpr int32_t DEFAULT_MAX_CONNECTIONS_PER_HOST = 64;
// A transfer that averages fewer bytes per second than this over the window is ended
// like an idle one (0: never): a client trickling a byte now and then holds no slot.
constexpr int32_t DEFAULT_MIN_TRANSFER_RATE = 64;
constexpr int32_t DEFAULT_TRANSFER_WINDOW_S = 30;

struct Settings {
    int32_t world = 0;               // first-run marker: 1 until the settings have been saved once
    int32_t iconrun = 0;             // start hidden with only the tray icon
    std::string logname;             // traffic log file
    int32_t log_enable = 0;          // traffic logging on
    std::string ebcdic_name;         // EBCDIC mapping file
    std::string spooldir;            // spool directory: one subdirectory per queue
    std::string editor;              // viewer program for job files
    int32_t port = DEFAULT_LPD_PORT; // LPD listening port
    std::string output_dir;          // folder of the built-in file printer
    int32_t idle_timeout =
        DEFAULT_IDLE_TIMEOUT_S; // seconds of silence before a connection is closed
    std::string listen_address; // address to listen on; empty: every address (dual-stack ::)
    std::string allow_hosts;    // hosts allowed to connect: addresses and CIDR networks,
                                // separated by commas or spaces; empty: everyone
    int32_t max_jobs_per_host = DEFAULT_MAX_JOBS_PER_HOST; // jobs arriving from one address
    int32_t max_connections_per_host = DEFAULT_MAX_CONNECTIONS_PER_HOST; // its connections
    int32_t min_transfer_rate = DEFAULT_MIN_TRANSFER_RATE; // bytes/s a transfer averages
    int32_t transfer_window = DEFAULT_TRANSFER_WINDOW_S;   // seconds that average is taken over
    std::string first_queue;    // queue made, ready to print, when a start makes the spool
                                // directory (the service's first); empty: none
    int32_t notify_printed = 1; // the tray tells of each document the built-in printer wrote
};

} // namespace lpd
