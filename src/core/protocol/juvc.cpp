/*
 * Turns the raw fields of a DeviceInfo into QStrings for display. Text fields are cut at their
 * NUL, decoded as UTF-8 and passed through printableText; the MAC, role and ID are formatted from
 * their numbers.
 */
#include "core/protocol/juvc.h"

#include "core/printable_text.h"

#include <arpa/inet.h>

namespace qv {

QString unitText(const char *field, size_t width)
{
    const std::string raw = juvc::fieldText(field, width);
    return printableText(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
}

QString deviceVersion(const juvc::DeviceInfo &d)
{
    return unitText(d.Version, sizeof d.Version);
}

QString deviceName(const juvc::DeviceInfo &d)
{
    return unitText(d.Name, sizeof d.Name);
}

QString deviceMacText(const juvc::DeviceInfo &d)
{
    return QString::fromStdString(juvc::macText(d.Mac));
}

QString deviceRoleText(const juvc::DeviceInfo &d)
{
    return roleText(d.Rol);
}

QString roleText(int role)
{
    return role == 0 ? QStringLiteral("Receiver") : QStringLiteral("Transmitter");
}

QString deviceIdText(DeviceId id)
{
    in_addr a;
    // Already in network order, so no htonl: on a little-endian host 0x0100A8C0 gives 192.168.0.1.
    a.s_addr = id;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

} // namespace qv
