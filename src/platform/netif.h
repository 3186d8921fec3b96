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

// The adapter list, read again only when the system has announced a change of its
// interfaces or IPv4 addresses since the last reading (a route socket listens for
// them). Without a route socket it is read every time. One thread uses it.
class AdapterList {
public:
    AdapterList();
    ~AdapterList();
    AdapterList(const AdapterList &) = delete;
    AdapterList &operator=(const AdapterList &) = delete;

    const std::vector<AdapterInfo> &current();

private:
    bool changeAnnounced();

    int m_fd = -1;
    bool m_read = false;
    std::vector<AdapterInfo> m_list;
};

} // namespace qv
