#include "platform/netif.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace qv {

std::vector<AdapterInfo> queryAdapters()
{
    std::vector<AdapterInfo> list;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return list;
    for (ifaddrs *ifa = all; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name || !(ifa->ifa_flags & IFF_UP))
            continue;
        AdapterInfo *entry = nullptr;
        for (auto &a : list)
            if (a.name == ifa->ifa_name)
                entry = &a;
        if (!entry) {
            list.push_back({ifa->ifa_name, ifa->ifa_name, 0});
            entry = &list.back();
        }
        if (entry->address == 0 && ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET)
            entry->address = reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr;
    }
    freeifaddrs(all);
    return list;
}

} // namespace qv
