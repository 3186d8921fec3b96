#pragma once
// Collects the tool's trace lines while alive (and switches the trace on).
#include <QMutex>
#include <QStringList>

namespace qv::test {

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    QStringList lines() const;
    int count(const QString &fragment) const;  // lines containing fragment
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg);
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace qv::test
