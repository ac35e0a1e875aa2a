// Address and network matching for the host allow list, and listening-address literals.
#include "net/HostAllowList.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lpd {

namespace {

// Brings address text and socket addresses into one form, HostAddress, and compares such addresses
// by their leading bits. Parse fills networks_ through ParseNetwork, and Allows looks there for an
// entry of the peer's family whose prefix matches. IPv4-mapped IPv6 becomes IPv4 both when text is
// parsed and when a socket address is read, so entry and peer meet in the same family. valid_
// tells a list that failed to parse from an empty one, which admits every IPv4 and IPv6 host.
const uint8_t V4_MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// An IPv4 or IPv6 literal as inet_pton reads it: dotted quad without leading zeros,
// or an IPv6 address (a mapped one becomes IPv4).
bool ParseAddress(const std::string& text, HostAddress& out) {
    out = HostAddress{};
    if (text.find(':') == std::string::npos) {
        in_addr a4{};
        if (::inet_pton(AF_INET, text.c_str(), &a4) != 1) return false;
        out.ipv4 = true;
        std::memcpy(out.bytes.data(), &a4, 4);
        return true;
    }
    in6_addr a6{};
    if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
    if (std::memcmp(a6.s6_addr, V4_MAPPED_PREFIX, 12) == 0) {
        out.ipv4 = true;
        std::memcpy(out.bytes.data(), a6.s6_addr + 12, 4);
    } else {
        std::memcpy(out.bytes.data(), a6.s6_addr, 16);
    }
    return true;
}

// Decimal 0..max, digits only (no sign, no blank), at most three of them.
bool ParsePrefix(const std::string& text, int max, int& out) {
    // Three digits cap the value at 999, so the sum below cannot overflow; a longer text such as
    // 0024 is refused even though its value would fit.
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > max) return false;
    out = value;
    return true;
}

// True when the first `bits` bits of a and b agree.
bool SamePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
    // Whole bytes are compared first, then the remaining bits under a mask: for 20 bits, 2 bytes
    // and then the top 4 bits of the third with mask 0xf0.
    int whole = bits / 8;
    if (std::memcmp(a.data(), b.data(), std::size_t(whole)) != 0) return false;
    int rest = bits % 8;
    // Needed for 128 bits too: whole is then 16, and the masked compare would read past the array.
    if (rest == 0) return true;
    uint8_t mask = uint8_t(0xff << (8 - rest));
    return (a[std::size_t(whole)] & mask) == (b[std::size_t(whole)] & mask);
}

void ClearHostBits(std::array<uint8_t, 16>& a, int bits) {
    for (int i = 0; i < 16; ++i) {
        // Bits of byte i that belong to the prefix. With bits = 12, byte 0 has 12 and stays, byte
        // 1 has 4 and is masked with 0xf0, and byte 2 has -4 and becomes zero, as do those after
        // it.
        int keep = bits - i * 8;
        if (keep >= 8) continue;
        a[std::size_t(i)] &= keep <= 0 ? 0 : uint8_t(0xff << (8 - keep));
    }
}

} // namespace

bool HostAllowList::ParseNetwork(const std::string& entry, HostNetwork& out) {
    std::size_t slash = entry.find('/');
    // Without a slash, find gives npos and substr takes the whole entry.
    std::string address = entry.substr(0, slash);
    HostAddress host;
    if (!ParseAddress(address, host)) return false;
    // A mapped IPv6 entry counts its prefix over the IPv6 form: ::ffff:10.0.0.0/104 is
    // 10.0.0.0/8.
    bool writtenV6 = address.find(':') != std::string::npos;
    int max = host.ipv4 && !writtenV6 ? 32 : 128;
    // An address without a prefix must match in full: 32 bits, or 128 when written as IPv6.
    int prefix = max;
    if (slash != std::string::npos && !ParsePrefix(entry.substr(slash + 1), max, prefix))
        return false;
    if (host.ipv4 && writtenV6) {
        if (prefix < 96) return false; // reaches beyond the mapped range: no clear meaning
        prefix -= 96;
    }
    ClearHostBits(host.bytes, prefix);
    out.address = host;
    out.prefix = prefix;
    return true;
}

bool HostAllowList::Parse(const std::string& text, std::string& badEntry) {
    networks_.clear();
    valid_ = true;
    badEntry.clear();
    std::size_t i = 0;
    auto separator = [](char c) {
        return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    while (i < text.size()) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !separator(text[end]))
            ++end;
        std::string entry = text.substr(i, end - i);
        HostNetwork network;
        if (!ParseNetwork(entry, network)) {
            // Entries read before the bad one are dropped as well, so a failed list is never
            // applied in part.
            networks_.clear();
            valid_ = false;
            badEntry = entry;
            return false;
        }
        networks_.push_back(network);
        i = end;
    }
    return true;
}

bool HostAllowList::Allows(const HostAddress& address) const {
    // Must come before the empty test: a failed Parse also leaves networks_ empty, and would
    // otherwise admit everyone.
    if (!valid_) return false;
    if (networks_.empty()) return true;
    for (const HostNetwork& n : networks_)
        if (n.address.ipv4 == address.ipv4 && SamePrefix(n.address.bytes, address.bytes, n.prefix))
            return true;
    return false;
}

// A null peer or one of another family is refused here, even when the list is empty.
bool HostAllowList::Allows(const sockaddr* peer) const {
    HostAddress address;
    if (!GetHostAddress(peer, address)) return false;
    return Allows(address);
}

bool GetHostAddress(const sockaddr* address, HostAddress& out) {
    // Cleared first, so the 12 bytes an IPv4 address leaves unused are zero.
    out = HostAddress{};
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        out.ipv4 = true;
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        const uint8_t* a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
        if (std::memcmp(a6, V4_MAPPED_PREFIX, 12) == 0) {
            out.ipv4 = true;
            std::memcpy(out.bytes.data(), a6 + 12, 4);
        } else {
            std::memcpy(out.bytes.data(), a6, 16);
        }
        return true;
    }
    return false;
}

std::string AddressText(const sockaddr* address) {
    HostAddress host;
    if (!GetHostAddress(address, host)) return "?";
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(host.ipv4 ? AF_INET : AF_INET6, host.bytes.data(), text, sizeof text))
        return "?";
    return text;
}

bool ParseListenAddress(const std::string& text, int port, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    std::string literal = text;
    uint32_t scope = 0;
    if (std::size_t percent = text.find('%'); percent != std::string::npos) {
        // A zone names an interface (by name or number) of a link-local IPv6 address.
        std::string zone = text.substr(percent + 1);
        literal = text.substr(0, percent);
        if (zone.empty() || literal.find(':') == std::string::npos) return false;
        scope = ::if_nametoindex(zone.c_str());
        // Tried only when no interface has that name. Nine digits give at most 999999999, which
        // fits 32 bits, so stoul cannot throw and the cast loses nothing.
        if (scope == 0 && zone.size() <= 9 &&
            zone.find_first_not_of("0123456789") == std::string::npos)
            scope = uint32_t(std::stoul(zone));
        if (scope == 0) return false;
    }
    HostAddress host;
    if (!ParseAddress(literal, host)) return false;
    if (host.ipv4) {
        if (scope != 0) return false;
        auto* a = reinterpret_cast<sockaddr_in*>(&out);
        a->sin_family = AF_INET;
        std::memcpy(&a->sin_addr, host.bytes.data(), 4);
        a->sin_port = htons(uint16_t(port));
        return true;
    }
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    std::memcpy(&a->sin6_addr, host.bytes.data(), 16);
    a->sin6_port = htons(uint16_t(port));
    a->sin6_scope_id = scope;
    return true;
}

} // namespace lpd
