// Which hosts may connect: a list of IPv4 and IPv6 addresses and networks in CIDR form
// (192.168.1.0/24, 10.1.2.3, fd00::/8, ::1), and the parsing of one address literal
// for the listening socket. An IPv4 peer that arrives on the dual-stack socket as
// ::ffff:a.b.c.d is the IPv4 host a.b.c.d here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;
struct sockaddr_storage;

namespace lpd {

// A host's address. IPv4 (also an IPv4-mapped IPv6 address) uses the first 4 bytes.
struct HostAddress {
    bool ipv4 = false;
    std::array<uint8_t, 16> bytes{};
};

// One address or network. IPv4 entries match IPv4 hosts only and IPv6 entries IPv6
// hosts only, so ::/0 is every IPv6 host and 0.0.0.0/0 every IPv4 host.
struct HostNetwork {
    HostAddress address; // host bits below the prefix are zero
    int prefix = 0;      // leading bits that must match: 0-32 (IPv4) or 0-128 (IPv6)
};

class HostAllowList {
  public:
    // Reads the text of the setting: entries separated by commas and/or white space.
    // Returns false on the first entry that is not an address or network, with that
    // entry in badEntry; the list then allows no host at all. An empty text is an
    // empty list.
    bool Parse(const std::string& text, std::string& badEntry);

    // No entries: every host may connect.
    bool AllowsEveryone() const { return valid_ && networks_.empty(); }
    // True when the peer's address lies in one of the networks (or the list is empty);
    // false for every peer after a failed Parse.
    bool Allows(const ::sockaddr* peer) const;
    bool Allows(const HostAddress& address) const;

    // One entry: an IPv4 or IPv6 address, optionally followed by /prefix (0-32 or
    // 0-128, decimal). Host bits below the prefix are ignored (10.1.2.3/8 is 10/8). An
    // IPv4-mapped IPv6 entry (::ffff:10.0.0.0/104) is the IPv4 network it maps.
    static bool ParseNetwork(const std::string& entry, HostNetwork& out);

  private:
    std::vector<HostNetwork> networks_;
    bool valid_ = true;
};

// The host address of a socket address, a mapped ::ffff:a.b.c.d as IPv4 a.b.c.d;
// false for a family other than IPv4 and IPv6.
bool GetHostAddress(const ::sockaddr* address, HostAddress& out);

// The address as text: IPv4 dotted (also for a mapped peer), IPv6 in its short form.
std::string AddressText(const ::sockaddr* address);

// A listening address: an IPv4 or IPv6 literal, an IPv6 one optionally with its zone
// (fe80::1%eth0). Fills a sockaddr_in or sockaddr_in6 (IPv4-mapped IPv6 as IPv4) with
// the port; returns false when the text is no such literal.
bool ParseListenAddress(const std::string& text, int port, ::sockaddr_storage& out);

} // namespace lpd
