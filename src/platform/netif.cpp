/*
 * Lists the interfaces that are up through getifaddrs and keeps the result behind a netlink socket
 * subscribed to link and IPv4 address changes. current() drains that socket first, then queries
 * again if something was announced or nothing has been read yet; otherwise it hands back the
 * stored list. The messages are never parsed, since their arrival alone is enough to make the list
 * stale.
 */
#include "platform/netif.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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
        // getifaddrs gives one record per address, so an interface can turn up several times;
        // records of the same name fold into one entry.
        AdapterInfo *entry = nullptr;
        for (auto &a : list)
            if (a.name == ifa->ifa_name)
                entry = &a;
        if (!entry) {
            list.push_back({ifa->ifa_name, ifa->ifa_name, 0});
            entry = &list.back();
        }
        // ifa_addr may be null. The zero test keeps the first IPv4 address when an interface has
        // more.
        if (entry->address == 0 && ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET)
            entry->address = reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr;
    }
    freeifaddrs(all);
    return list;
}

AdapterList::AdapterList()
{
    // Opened before the first reading, so that no change after it goes unheard.
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_fd < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(m_fd);
        // With -1, changeAnnounced() answers true each time, so current() queries on every call.
        m_fd = -1;
    }
}

AdapterList::~AdapterList()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Drains whatever the route socket holds: true when anything was announced (or the
// socket overflowed, which may hide a change).
bool AdapterList::changeAnnounced()
{
    if (m_fd < 0)
        return true;
    bool announced = false;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            announced = true;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == ENOBUFS) {
            announced = true;
            continue;
        }
        return announced;
    }
}

const std::vector<AdapterInfo> &AdapterList::current()
{
    // The drain comes before the query, so a change that lands during the query stays queued for
    // the next call. The reference returned shows new contents after a later call.
    if (changeAnnounced() || !m_read) {
        m_list = queryAdapters();
        m_read = true;
    }
    return m_list;
}

} // namespace qv
