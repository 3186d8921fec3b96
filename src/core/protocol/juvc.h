#pragma once
// The tool's side of the JUVC records: DeviceInfo fields as the tool's text.
#include "core/protocol/juvc_wire.h"

#include <QString>

namespace qv {

using DeviceId = quint32;  // IPv4 address, its four octets in address order in memory

// A unit's text field (UTF-8, up to its NUL or the field's end) as text. Invalid
// UTF-8 and control characters show as U+FFFD, so a unit cannot inject line breaks
// or terminal escapes into what the tool shows.
QString unitText(const char *field, size_t width);

QString deviceVersion(const juvc::DeviceInfo &d);
QString deviceName(const juvc::DeviceInfo &d);
QString deviceMacText(const juvc::DeviceInfo &d);
QString deviceRoleText(const juvc::DeviceInfo &d);   // "Receiver" or "Transmitter"
QString roleText(int role);                          // the same for a DeviceInfo's Rol

// Dotted text of a device ID.
QString deviceIdText(DeviceId id);

} // namespace qv
