/*
 * Runs a python3-dbusmock process that claims a service name on the bus, and talks to it with
 * blocking calls. The constructor polls until the name appears and then sets m_ready; each early
 * return leaves it false, so ready() has to be checked before call() is of use. The destructor
 * ends the process and waits for the name to vanish. logindInhibitors() turns one such call into
 * comparable text.
 */
#include "support/dbus_mock.h"

#include "support/wifi_sim.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

namespace qv::test {

DbusMock::DbusMock(const QString &templateName, const QString &service, const QString &parameters)
    : m_service(service)
{
    // This comes before the start because --system would otherwise put the mock on the real system
    // bus. The process stays unstarted, and the destructor then returns at once.
    if (!WifiSim::onPrivateBus())
        return;
    QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                     QStringLiteral("--template"), templateName};
    if (!parameters.isEmpty())
        args << QStringLiteral("--parameters") << parameters;
    m_proc.setProgram(QStringLiteral("/usr/bin/python3"));
    m_proc.setArguments(args);
    // Python's error output shows up among the test's own, which tells why a template failed to
    // load.
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.start();
    if (!m_proc.waitForStarted())
        return;
    QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
    QElapsedTimer t;
    t.start();
    // A started process is not yet a usable service: Python still has to load the template and
    // claim the name, so the bus is asked every 50 ms.
    while (t.elapsed() < 30000 && m_proc.state() == QProcess::Running) {
        if (bus && bus->isServiceRegistered(service)) {
            m_ready = true;
            return;
        }
        QThread::msleep(50);
    }
}

DbusMock::~DbusMock()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(10000))
        m_proc.kill();
    m_proc.waitForFinished();
    // Gone from the bus before the next test looks for it.
    QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
    QElapsedTimer t;
    t.start();
    while (bus && t.elapsed() < 10000 && bus->isServiceRegistered(m_service))
        QThread::msleep(20);
}

QDBusMessage DbusMock::call(const QString &path, const QString &iface, const QString &method, const QVariantList &args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(m_service, path, iface, method);
    m.setArguments(args);
    // A timeout or refusal comes back as an error message, so callers have to look at the reply's
    // type before its arguments.
    return QDBusConnection::systemBus().call(m, QDBus::Block, 5000);
}

QStringList logindInhibitors(DbusMock &logind)
{
    const QDBusMessage reply = logind.call(QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("ListInhibitors"));
    QStringList out;
    // A failed call gives one entry with the error text, not an empty list, which a test would
    // take for "no inhibitors".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {QStringLiteral("(no answer: %1)").arg(reply.errorMessage())};
    // The reply is an array of structures, read in the order they were sent; uid and pid are taken
    // out to complete each structure but left out of the text. An entry looks like
    // "sleep|Quorvane|test|block".
    const QDBusArgument arg = reply.arguments().constFirst().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        out << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
    }
    arg.endArray();
    return out;
}

} // namespace qv::test
