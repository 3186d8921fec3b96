/*
 * Runs the unit simulator as a child process that logs JSON lines to a temporary folder, and
 * learns what it did from that log. Readiness, events and received messages all come from reading
 * the whole file again, so results grow between calls while the simulator runs. The static
 * functions do the same for a log at a given path, without a process.
 */
#include "sim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace qv::test {

SimProcess::SimProcess(const QStringList &args)
{
    m_log = m_dir.filePath(QStringLiteral("sim.jsonl"));
    if (!m_proc.start(QStringLiteral(QV_UNIT_SIM), args + QStringList{QStringLiteral("--log"), m_log}))
        return;
    QDeadlineTimer deadline(5000);
    // Gives up early when the simulator exits, leaving m_ready false.
    while (!deadline.hasExpired() && m_proc.running()) {
        if (!events(QStringLiteral("ready")).isEmpty()) {
            m_ready = true;
            return;
        }
        QThread::msleep(10);
    }
}

SimProcess::~SimProcess() { stop(); }

bool SimProcess::stop()
{
    return m_proc.stop(5000);
}

QList<QJsonObject> SimProcess::records() const
{
    return records(m_log);
}

QList<QJsonObject> SimProcess::records(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    // A log that does not exist yet counts as empty, which the polling in the constructor relies
    // on.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // A line caught half written does not parse and is skipped; a later call reads it whole.
        if (doc.isObject())
            out << doc.object();
    }
    return out;
}

QList<QJsonObject> SimProcess::received(int type) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : records())
        if (o.contains(QLatin1String("type")) && o.value(QLatin1String("type")).toInt() == type)
            out << o;
    return out;
}

QList<QJsonObject> SimProcess::events(const QString &name) const
{
    return events(m_log, name);
}

QList<QJsonObject> SimProcess::events(const QString &path, const QString &name)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : records(path))
        if (o.value(QLatin1String("event")).toString() == name)
            out << o;
    return out;
}

} // namespace qv::test
