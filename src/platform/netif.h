#pragma once
// The adapter list: every interface that is up, in the order the system lists them,
// with its first IPv4 address (0 when it has none).
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct AdapterInfo {
    std::string name;         // interface name, e.g. "wlan0"
    std::string description;  // what the system says of it (the name again on Linux)
    uint32_t address = 0;     // first IPv4 address, network byte order in memory; 0 = none
};

std::vector<AdapterInfo> queryAdapters();

} // namespace qv
