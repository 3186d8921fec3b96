#pragma once
// Runs juvc-unit-sim for a test and reads its JSON log.
#include "child_process.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

namespace qv::test {

class SimProcess {
public:
    // Starts the simulator with `args` (plus its own --log) and waits for "ready".
    explicit SimProcess(const QStringList &args);
    ~SimProcess();
    bool ready() const { return m_ready; }
    // Ends it with SIGTERM and waits; true when it stopped cleanly.
    bool stop();
    QList<QJsonObject> records() const;             // every JSON line so far
    static QList<QJsonObject> records(const QString &path);  // those of a log file
    static QList<QJsonObject> events(const QString &path, const QString &name);
    QList<QJsonObject> received(int type) const;    // messages of that JUVC type
    QList<QJsonObject> events(const QString &name) const;
    QString logPath() const { return m_log; }

private:
    ChildProcess m_proc;
    QTemporaryDir m_dir;
    QString m_log;
    bool m_ready = false;
};

} // namespace qv::test
