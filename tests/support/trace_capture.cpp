/*
 * Replaces Qt's message handler for the lifetime of an object, keeping trace messages in a list
 * and passing others to the previous handler. The handler is static and finds the object through
 * one global pointer, so only one capture may be alive at a time. A mutex guards the list because
 * messages can arrive from several threads.
 */
#include "trace_capture.h"

#include <QLoggingCategory>

#include <cstring>

namespace qv::test {

namespace {
TraceCapture *g_active = nullptr;
}

TraceCapture::TraceCapture()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.trace.debug=true"));
    // Set before the handler is installed, since the handler drops messages while there is no
    // active object.
    g_active = this;
    m_previous = qInstallMessageHandler(&TraceCapture::handler);
}

TraceCapture::~TraceCapture()
{
    // The reverse order of the constructor, for the same reason.
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.trace.debug=false"));
}

void TraceCapture::handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    TraceCapture *self = g_active;
    if (self && ctx.category && std::strcmp(ctx.category, "quorvane.trace") == 0) {
        QMutexLocker lock(&self->m_mutex);
        self->m_lines << msg;
        return;
    }
    if (self && self->m_previous)
        self->m_previous(type, ctx, msg);
}

QStringList TraceCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

int TraceCapture::count(const QString &fragment) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const QString &l : m_lines)
        n += l.contains(fragment) ? 1 : 0;
    return n;
}

void TraceCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

} // namespace qv::test
