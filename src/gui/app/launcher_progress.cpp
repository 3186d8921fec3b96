/*
 * Publishes progress and urgency as session-bus signals, and remembers what was last set so that a
 * call that changes nothing sends nothing.
 */
#include "gui/app/launcher_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace qv {

const QString LauncherProgress::kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString LauncherProgress::kPath = QStringLiteral("/org/quorvane/quorvane/LauncherEntry");
const QString LauncherProgress::kAppUri = QStringLiteral("application://org.quorvane.quorvane.desktop");

LauncherProgress::LauncherProgress(QObject *parent) : QObject(parent) {}

void LauncherProgress::send(const QVariantMap &properties)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The callers have already stored the new state, so an update dropped here is not sent again
    // when the same value is set later.
    if (!bus.isConnected())
        return;
    QDBusMessage m = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    m.setArguments({kAppUri, properties});
    bus.send(m);
}

void LauncherProgress::setProgress(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    // With 0.4 shown, 0.3 or another 0.4 is dropped; a run's first call passes even at 0.0,
    // because m_visible is still false.
    if (m_visible && fraction <= m_progress)
        return;
    m_progress = m_visible ? std::max(m_progress, fraction) : fraction;
    m_visible = true;
    send({{QStringLiteral("progress"), m_progress}, {QStringLiteral("progress-visible"), true}});
}

void LauncherProgress::hide()
{
    if (!m_visible)
        return;
    m_visible = false;
    // setProgress ignores the old value while hidden; this reset makes progress() read 0 between
    // runs.
    m_progress = 0.0;
    send({{QStringLiteral("progress-visible"), false}});
}

void LauncherProgress::setUrgent(bool urgent)
{
    if (urgent == m_urgent)
        return;
    m_urgent = urgent;
    send({{QStringLiteral("urgent"), urgent}});
}

} // namespace qv
