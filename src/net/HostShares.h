// What each client address holds at once: its open connections, in one set per address,
// so that the per-address caps (settings max_connections_per_host and max_jobs_per_host)
// are checked by looking at that address's connections only. An IPv4 client (also one
// mapped into IPv6) counts by its address, an IPv6 client by its /64 network, since one
// IPv6 host may use any number of addresses in it.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

struct sockaddr;

namespace lpd {

class brsocket;

struct HostShare {
    std::string text; // the address or network, for log lines
    std::unordered_set<brsocket*> connections;
    bool refusalLogged = false; // a refused connection was logged since it reached its cap
};

class HostShares {
  public:
    // The key and the text the peer is counted by; false for an address of another family.
    static bool KeyOf(const ::sockaddr* peer, std::string& key, std::string& text);

    HostShare& Join(const std::string& key, const std::string& text, brsocket* connection);
    void Leave(const std::string& key, brsocket* connection);
    HostShare* Find(const std::string& key);
    int HostCount() const { return int(hosts_.size()); }

  private:
    std::unordered_map<std::string, HostShare> hosts_;
};

} // namespace lpd
