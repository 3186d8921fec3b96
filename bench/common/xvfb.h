#pragma once
// A virtual X server for the window benchmarks, so that windows are shown and painted
// as on a desktop (xcb), not drawn offscreen. It picks a free display itself and ends
// with the object. Without Xvfb the windows run offscreen, and the benchmark says so.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>

namespace bench {

class Xvfb {
public:
    Xvfb()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return;
        m_server.start(program, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
        // The server writes its display number once it takes connections.
        QByteArray out;
        while (m_server.waitForReadyRead(10000)) {
            out += m_server.readAllStandardOutput();
            if (out.endsWith('\n'))
                break;
        }
        bool ok = false;
        const int display = out.trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(display);
    }
    ~Xvfb()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

    // The environment for a window on this server (offscreen when there is none).
    void applyTo(QProcessEnvironment &env) const
    {
        if (m_display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return;
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
    }
    QString where() const { return m_display.isEmpty() ? QStringLiteral("offscreen") : QStringLiteral("Xvfb"); }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace bench
