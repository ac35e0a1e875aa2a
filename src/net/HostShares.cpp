// The connections of each client address.
#include "net/HostShares.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "net/HostAllowList.h"

namespace lpd {

// Groups connections by client address in hosts_. KeyOf builds the key the other methods look up:
// '4' and four address bytes, or '6' and the first eight, so 2001:db8::1 and 2001:db8::2 share an
// entry shown as 2001:db8::/64. Join makes the entry when needed, and Leave drops it with its last
// connection.
bool HostShares::KeyOf(const sockaddr* peer, std::string& key, std::string& text) {
    HostAddress host;
    if (!GetHostAddress(peer, host)) return false;
    const std::size_t length = host.ipv4 ? 4 : 8;
    key.assign(1, host.ipv4 ? '4' : '6');
    key.append(reinterpret_cast<const char*>(host.bytes.data()), length);
    if (host.ipv4) {
        text = AddressText(peer);
        return true;
    }
    HostAddress network = host;
    std::fill(network.bytes.begin() + 8, network.bytes.end(), uint8_t(0));
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, network.bytes.data(), buffer, sizeof buffer)) return false;
    text = std::string(buffer) + "/64";
    return true;
}

HostShare& HostShares::Join(const std::string& key, const std::string& text, brsocket* connection) {
    HostShare& host = hosts_[key];
    if (host.text.empty()) host.text = text;
    // A set, so joining twice with the same connection counts once.
    host.connections.insert(connection);
    return host;
}

void HostShares::Leave(const std::string& key, brsocket* connection) {
    auto it = hosts_.find(key);
    if (it == hosts_.end()) return;
    // A connection fewer: a refusal at the cap is worth a line again.
    if (it->second.connections.erase(connection) != 0) it->second.refusalLogged = false;
    // This ends the life of the HostShare: pointers and references from Find or Join must not be
    // used afterwards.
    if (it->second.connections.empty()) hosts_.erase(it);
}

HostShare* HostShares::Find(const std::string& key) {
    auto it = hosts_.find(key);
    return it == hosts_.end() ? nullptr : &it->second;
}

} // namespace lpd
