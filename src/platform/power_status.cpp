/*
 * Asks UPower over the system bus and turns its answers into a PowerStatus. The first call fetches
 * the display device's properties; a second, made only when that device is a battery that is
 * present, asks whether the computer runs on battery. Each early return leaves the later fields at
 * their defaults, so a reader has to test known, then battery, then the rest, as describe() does.
 */
#include "platform/power_status.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include <cmath>

namespace qv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kDisplayDevicePath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString kDeviceIface = QStringLiteral("org.freedesktop.UPower.Device");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");

// UpDeviceKind and UpDeviceState
constexpr uint kKindBattery = 2;
constexpr uint kStateDischarging = 2;
constexpr uint kStateEmpty = 3;
constexpr uint kStatePendingDischarge = 6;

// Blocks the calling thread for up to timeoutMs. A failure comes back as a message of another type
// than ReplyMessage, which the callers test. With two calls in a row, readPowerStatus() can take
// about twice its limit, 4 s at the default 2000 ms.
QDBusMessage propertiesCall(const QString &path, const QString &method, const QVariantList &args, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kPropertiesIface, method);
    call.setArguments(args);
    return QDBusConnection::systemBus().call(call, QDBus::Block, timeoutMs);
}

} // namespace

int PowerStatus::wholePercent() const
{
    return percentage < 0 ? -1 : int(std::floor(percentage));
}

QString PowerStatus::describe() const
{
    if (!known)
        return QStringLiteral("no UPower");
    if (!battery)
        return QStringLiteral("no battery");
    return QStringLiteral("battery at %1 %, %2")
        .arg(percentage, 0, 'f', 1)
        .arg(discharging ? QStringLiteral("discharging") : QStringLiteral("on mains power"));
}

PowerStatus readPowerStatus(int timeoutMs)
{
    PowerStatus s;
    const QDBusMessage all = propertiesCall(kDisplayDevicePath, QStringLiteral("GetAll"), {kDeviceIface}, timeoutMs);
    if (all.type() != QDBusMessage::ReplyMessage || all.arguments().isEmpty())
        return s;
    const QVariantMap p = qdbus_cast<QVariantMap>(all.arguments().constFirst());
    s.known = true;
    // A property missing from the map converts to 0 or false, so an incomplete answer counts as no
    // battery.
    s.battery = p.value(QStringLiteral("Type")).toUInt() == kKindBattery && p.value(QStringLiteral("IsPresent")).toBool();
    if (!s.battery)
        return s;
    const uint state = p.value(QStringLiteral("State")).toUInt();
    s.discharging = state == kStateDischarging || state == kStateEmpty || state == kStatePendingDischarge;
    bool ok = false;
    s.percentage = p.value(QStringLiteral("Percentage")).toDouble(&ok);
    // A charge that is no number or lies outside 0..100 becomes -1, which low() never counts as
    // low.
    if (!ok || s.percentage < 0 || s.percentage > 100)
        s.percentage = -1;
    // The daemon's own word on mains power, when it gives one, outranks the battery's
    // state (a battery may read discharging for a moment after the charger is plugged in).
    const QDBusMessage onBattery =
        propertiesCall(kPath, QStringLiteral("Get"), {kService, QStringLiteral("OnBattery")}, timeoutMs);
    if (onBattery.type() == QDBusMessage::ReplyMessage && !onBattery.arguments().isEmpty()) {
        // Properties.Get wraps its result in a D-Bus variant, hence the second unwrapping.
        const QVariant v = onBattery.arguments().constFirst().value<QDBusVariant>().variant();
        // This works one way only: OnBattery false clears the flag, while true, or no usable
        // answer, leaves what the battery's state gave.
        if (v.isValid() && !v.toBool())
            s.discharging = false;
    }
    return s;
}

} // namespace qv
