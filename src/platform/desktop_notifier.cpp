/*
 * Sends desktop notifications over the D-Bus session bus and turns a click on the current one into
 * a signal. The constructor subscribes to the service's action signal; both ways of sending build
 * the same Notify call and differ in how they wait for the answer. The id from a successful answer
 * is the shared state: it is sent with the next call as the notification to replace, and it is
 * matched against incoming clicks.
 */
#include "platform/desktop_notifier.h"

#include "platform/trace.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

namespace qv {

const QString DesktopNotifier::kService = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotifier::kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotifier::kAppName = QStringLiteral("Quorvane");
const QString DesktopNotifier::kIcon = QStringLiteral("org.quorvane.quorvane");
const QString DesktopNotifier::kDesktopEntry = QStringLiteral("org.quorvane.quorvane");

namespace {

// Told once per process: every later notification would only repeat it.
void traceNoService(const QString &reason)
{
    // The exchange sets the flag and reads its old value in one step, so even with several threads
    // a single caller sees false and writes the trace.
    static std::atomic<bool> told{false};
    if (told.exchange(true))
        return;
    trace("No desktop notification (%s): the end of an upgrade is shown in the window only\n", qPrintable(reason));
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
}

// The order and the D-Bus types must match the Notify method: m_id travels as an unsigned integer,
// where 0 asks for a new notification, and the time-out as a signed one.
QList<QVariant> DesktopNotifier::arguments(const QString &summary, const QString &body, Urgency urgency) const
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    // The urgency hint has to be a byte, hence the cast to uchar; a plain int would go out as
    // another D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency)));
    // The default action is a click on the notification itself; the string is its
    // label where a service shows one.
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Show")};
    // -1: the service's own time-out; a critical one stays until it is dismissed.
    return {kAppName, m_id, kIcon, summary, body, actions, hints, -1};
}

// A failure leaves m_id as it was, so the last notification taken can still be clicked and is
// still the one to replace.
void DesktopNotifier::answered(bool ok, uint id, const QString &error)
{
    if (ok) {
        m_id = id;
        trace("desktop notification %u sent\n", id);
    } else {
        traceNoService(error);
    }
}

void DesktopNotifier::notify(const QString &summary, const QString &body, Urgency urgency)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        traceNoService(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    m.setArguments(arguments(summary, body, urgency));
    // The watcher is a child of this object, so destroying the notifier drops a pending answer
    // instead of calling back into a dead object.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(m, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        answered(!reply.isError(), reply.isError() ? 0 : reply.value(), reply.error().message());
        w->deleteLater();
    });
}

bool DesktopNotifier::notifyAndWait(const QString &summary, const QString &body, Urgency urgency)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        traceNoService(QStringLiteral("no session bus"));
        return false;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    m.setArguments(arguments(summary, body, urgency));
    // Blocks this thread for up to kCallTimeoutMs without running the event loop. An error or a
    // time-out comes back as a message of another type, which the next test rejects.
    const QDBusMessage reply = bus.call(m, QDBus::Block, kCallTimeoutMs);
    const bool ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    answered(ok, ok ? reply.arguments().constFirst().toUInt() : 0, reply.errorMessage());
    return ok;
}

// The test for id 0 matters before the first accepted notification, when m_id is 0 as well and
// would match.
void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    // Every program's notifications come through this signal: only ours count.
    if (id == 0 || id != m_id || action != QLatin1String("default"))
        return;
    trace("desktop notification %u clicked\n", id);
    Q_EMIT activated();
}

} // namespace qv
