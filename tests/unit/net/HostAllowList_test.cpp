// The host allow list: which peers its entries let in (IPv4, IPv6, IPv4-mapped peers,
// prefixes from /0 to /128), which texts it refuses, and listening-address literals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/HostAllowList.h"

namespace lpd {
namespace {

// A peer as the socket reports it: IPv4 text as sockaddr_in, IPv6 text as sockaddr_in6
// (a dual-stack socket reports IPv4 peers as ::ffff:a.b.c.d).
sockaddr_storage Peer(const std::string& text) {
    sockaddr_storage s{};
    if (text.find(':') == std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &a->sin_addr), 1) << text;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &a->sin6_addr), 1) << text;
    }
    return s;
}

bool Allows(const HostAllowList& list, const std::string& peer) {
    sockaddr_storage s = Peer(peer);
    return list.Allows(reinterpret_cast<const sockaddr*>(&s));
}

TEST(HostAllowList, EntriesLetInTheirHostsOnly) {
    struct Case {
        const char* list;
        const char* peer;
        bool allowed;
    } cases[] = {
        // empty list: everyone
        {"", "198.51.100.7", true},
        {"", "2001:db8::7", true},
        {" , ", "::ffff:10.0.0.1", true},
        // one IPv4 address, also as a mapped peer on the dual-stack socket
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "::1", false},
        {"10.0.0.1/32", "10.0.0.1", true},
        {"10.0.0.1/32", "10.0.0.2", false},
        // IPv4 networks, on and off byte boundaries
        {"10.0.0.0/8", "10.255.1.1", true},
        {"10.0.0.0/8", "::ffff:10.9.9.9", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/8", "::a00:1", false}, // IPv4-compatible form is IPv6, not 10.0.0.1
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.0", false},
        {"192.168.1.128/25", "192.168.1.128", true},
        {"192.168.1.128/25", "192.168.1.127", false},
        {"10.1.2.3/8", "10.200.0.1", true}, // host bits below the prefix do not count
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::ffff:8.8.8.8", true},
        {"0.0.0.0/0", "::1", false},
        // IPv6
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"::1", "127.0.0.1", false},
        {"2001:db8::1/128", "2001:db8::1", true},
        {"2001:db8::1/128", "2001:db8::2", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"fe80::/10", "febf::1", true},
        {"fe80::/10", "fec0::1", false},
        {"2001:DB8::/32", "2001:db8::5", true},
        {"::/0", "2001:db8::1", true},
        {"::/0", "::1", true},
        {"::/0", "192.0.2.1", false}, // IPv6 entries never match IPv4 hosts
        {"::/0", "::ffff:192.0.2.1", false},
        // an IPv4-mapped entry is the IPv4 network it maps
        {"::ffff:10.0.0.0/104", "10.3.3.3", true},
        {"::ffff:10.0.0.0/104", "::ffff:10.3.3.3", true},
        {"::ffff:10.0.0.0/104", "11.0.0.1", false},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        // several entries with every kind of separator
        {"127.0.0.1, 10.0.0.0/8\tfd00::/8\n::1", "10.2.3.4", true},
        {"127.0.0.1, 10.0.0.0/8\tfd00::/8\n::1", "fd12::1", true},
        {"127.0.0.1, 10.0.0.0/8\tfd00::/8\n::1", "::1", true},
        {"127.0.0.1, 10.0.0.0/8\tfd00::/8\n::1", "192.168.0.1", false},
        {"127.0.0.1, 10.0.0.0/8\tfd00::/8\n::1", "fe80::1", false},
        {",,127.0.0.1,,,", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        HostAllowList list;
        std::string bad = "unchanged";
        ASSERT_TRUE(list.Parse(c.list, bad)) << "list " << c.list << ": " << bad;
        EXPECT_EQ(bad, "");
        EXPECT_EQ(Allows(list, c.peer), c.allowed) << "list \"" << c.list << "\", peer " << c.peer;
    }
}

TEST(HostAllowList, AnEntryThatIsNoAddressOrNetworkIsNamedAndLetsNobodyIn) {
    struct Case {
        const char* list;
        const char* bad;
    } cases[] = {
        {"10.0.0.0/33", "10.0.0.0/33"},
        {"::/129", "::/129"},
        {"10.0.0.0/", "10.0.0.0/"},
        {"10.0.0.0/-1", "10.0.0.0/-1"},
        {"10.0.0.0/+8", "10.0.0.0/+8"},
        {"10.0.0.0/8a", "10.0.0.0/8a"},
        {"10.0.0.0/8/8", "10.0.0.0/8/8"},
        {"10.0.0.0/0008", "10.0.0.0/0008"},
        {"/8", "/8"},
        {"::ffff:10.0.0.0/95", "::ffff:10.0.0.0/95"}, // reaches beyond the mapped range
        {"10.0.0.256", "10.0.0.256"},
        {"10.0.0", "10.0.0"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"010.0.0.1", "010.0.0.1"},
        {"0x0a.0.0.1", "0x0a.0.0.1"},
        {"localhost", "localhost"},
        {"printer.example.com", "printer.example.com"},
        {"*", "*"},
        {"[::1]", "[::1]"},
        {":::", ":::"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"2001:db8::g", "2001:db8::g"},
        {"127.0.0.1;10.0.0.1", "127.0.0.1;10.0.0.1"},
        {"127.0.0.1, garbage, ::1", "garbage"},
        {"10.0.0.0 /8", "/8"}, // a blank splits the entry
    };
    for (const auto& c : cases) {
        HostAllowList list;
        std::string bad;
        EXPECT_FALSE(list.Parse(c.list, bad)) << c.list;
        EXPECT_EQ(bad, c.bad) << c.list;
        EXPECT_FALSE(list.AllowsEveryone()) << c.list;
        for (const char* peer : {"127.0.0.1", "10.0.0.1", "::1", "::ffff:127.0.0.1"})
            EXPECT_FALSE(Allows(list, peer)) << "list \"" << c.list << "\" let in " << peer;
    }
    // A later good text makes the list usable again.
    HostAllowList list;
    std::string bad;
    EXPECT_FALSE(list.Parse("garbage", bad));
    EXPECT_TRUE(list.Parse("127.0.0.1", bad));
    EXPECT_TRUE(Allows(list, "127.0.0.1"));
}

TEST(HostAllowList, PeersOfAnotherFamilyAreRefused) {
    HostAllowList list;
    std::string bad;
    ASSERT_TRUE(list.Parse("", bad));
    sockaddr_storage unixPeer{};
    unixPeer.ss_family = AF_UNIX;
    EXPECT_FALSE(list.Allows(reinterpret_cast<const sockaddr*>(&unixPeer)));
    EXPECT_FALSE(list.Allows(static_cast<const sockaddr*>(nullptr)));
}

TEST(HostAllowList, PeerAddressesReadAsText) {
    struct Case {
        const char* peer;
        const char* text;
    } cases[] = {
        {"198.51.100.7", "198.51.100.7"},
        {"::ffff:198.51.100.7", "198.51.100.7"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"::1", "::1"},
    };
    for (const auto& c : cases) {
        sockaddr_storage s = Peer(c.peer);
        EXPECT_EQ(AddressText(reinterpret_cast<const sockaddr*>(&s)), c.text);
    }
}

TEST(ListenAddress, LiteralsBecomeSocketAddresses) {
    struct Case {
        const char* text;
        int family;       // 0: not a listening address
        const char* host; // as inet_ntop writes it
        unsigned scope;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1", 0},
        {"0.0.0.0", AF_INET, "0.0.0.0", 0},
        {"::1", AF_INET6, "::1", 0},
        {"::", AF_INET6, "::", 0},
        {"::ffff:127.0.0.1", AF_INET, "127.0.0.1", 0},
        {"fe80::1%1", AF_INET6, "fe80::1", 1},
        {"fe80::1%lo", AF_INET6, "fe80::1", ::if_nametoindex("lo")},
        {"", 0, "", 0},
        {"localhost", 0, "", 0},
        {"127.1", 0, "", 0},
        {"[::1]", 0, "", 0},
        {"127.0.0.1%lo", 0, "", 0},
        {"fe80::1%", 0, "", 0},
        {"fe80::1%no-such-interface", 0, "", 0},
        {"127.0.0.1/8", 0, "", 0},
    };
    for (const auto& c : cases) {
        sockaddr_storage s{};
        bool ok = ParseListenAddress(c.text, 5150, s);
        EXPECT_EQ(ok, c.family != 0) << c.text;
        if (!ok || c.family == 0) continue;
        ASSERT_EQ(s.ss_family, c.family) << c.text;
        char text[INET6_ADDRSTRLEN] = {};
        if (c.family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            EXPECT_EQ(ntohs(a->sin_port), 5150);
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            EXPECT_EQ(ntohs(a->sin6_port), 5150);
            EXPECT_EQ(a->sin6_scope_id, c.scope) << c.text;
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        }
        EXPECT_STREQ(text, c.host) << c.text;
    }
}

} // namespace
} // namespace lpd
