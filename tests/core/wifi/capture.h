#pragma once
// Captures what a piece of code writes to standard output and to the trace.
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace qvtest {

// Standard output, redirected into a temporary file for the object's life.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(STDOUT_FILENO);
        dup2(fileno(m_file), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }

    QString text()
    {
        restore();
        std::rewind(m_file);
        QByteArray bytes;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            bytes.append(buf, qsizetype(n));
        return QString::fromUtf8(bytes);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

// The quorvane.trace lines written while the object lives.
class TraceCapture {
public:
    TraceCapture()
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("quorvane.trace.debug=true"));
        m_previous = qInstallMessageHandler(&TraceCapture::handler);
    }
    ~TraceCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }

    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
    {
        if (ctx.category && QLatin1String(ctx.category) == QLatin1String("quorvane.trace"))
            lines().append(msg);
    }

    QtMessageHandler m_previous = nullptr;
};

} // namespace qvtest
