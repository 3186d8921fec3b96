/*
 * Requests a logind inhibitor without blocking and keeps the descriptor open until release() or
 * destruction. take() sets m_wanted and draws a request number; the reply's lambda keeps the
 * descriptor only while both still fit, and release() changes both, so a late answer is closed on
 * arrival. The outcome goes out through answered(), except for a request that was released
 * meanwhile, which ends silently.
 */
#include "platform/sleep_inhibitor.h"

#include "platform/trace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace qv {

const QString SleepInhibitor::kWhat = QStringLiteral("sleep:shutdown:idle:handle-lid-switch");
const QString SleepInhibitor::kWho = QStringLiteral("Quorvane");

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerIface = QStringLiteral("org.freedesktop.login1.Manager");

// Told once per process: every later upgrade would only repeat it.
std::atomic_bool g_toldUnavailable{false};

void tellUnavailable(const QString &reason)
{
    // exchange() tests and sets in one step, so two threads cannot both write the line.
    if (g_toldUnavailable.exchange(true))
        return;
    trace("No logind inhibitor (%s): the computer may sleep or shut down during an upgrade\n", qPrintable(reason));
}

} // namespace

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent) {}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::take(const QString &why)
{
    if (m_wanted)
        return;
    m_wanted = true;
    const quint64 request = ++m_request;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        // Here answered(false) is emitted before take() returns, so a listener must be connected
        // beforehand. m_wanted is cleared first, which lets a slot call take() again.
        m_wanted = false;
        tellUnavailable(QStringLiteral("no system bus"));
        Q_EMIT answered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManagerIface, QStringLiteral("Inhibit"));
    call << kWhat << kWho << why << QStringLiteral("block");
    // The watcher is a child of this object and the lambda is bound to it, so destroying the
    // inhibitor before the answer drops the callback.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request, why](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        w->deleteLater();
        // Our own copy, close-on-exec; the reply's copies go with the reply.
        const int fd = reply.isValid() && reply.value().isValid()
            ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3)
            : -1;
        // The flag alone would not do. After take() (request 1), release() (2) and take() (3), the
        // answer to 1 finds m_wanted true, but 1 is not 3, so its descriptor is closed and the
        // answer to 3 is awaited.
        if (request != m_request || !m_wanted) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            // Clearing the flag after a failure lets a later take() ask again.
            m_wanted = false;
            tellUnavailable(reply.isError() ? reply.error().name() + QStringLiteral(": ") + reply.error().message()
                                            : QStringLiteral("no descriptor in the answer"));
            Q_EMIT answered(false);
            return;
        }
        m_fd = fd;
        trace("logind inhibitor held (%s, \"%s\")\n", qPrintable(kWhat), qPrintable(why));
        Q_EMIT answered(true);
    });
}

void SleepInhibitor::release()
{
    if (!m_wanted)
        return;
    m_wanted = false;
    ++m_request;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        trace("logind inhibitor let go\n");
    }
}

} // namespace qv
