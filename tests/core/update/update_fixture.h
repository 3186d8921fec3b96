#pragma once
// A real HTTP server on 127.0.0.1 standing in for the update server
// (update_server.py), a listener that never answers, and a notice that records.
#include "core/notice.h"
#include "core/update/update_info.h"
#include "support/child_process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvtest {

class RecordingNotice : public qv::UserNotice {
public:
    QStringList messages;
    QStringList captions;
    void standardMessage(const QString &caption, const QString &text, qv::MessageIcon) override
    {
        captions << caption;
        messages << text;
    }
};

// A TCP port on 127.0.0.1 that takes connections into its backlog and never
// answers: a stalled server.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A port on 127.0.0.1 where nothing listens: a server that is down.
inline QString closedHost()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port));
}

class UpdateServer {
public:
    // Serves files under root(); false when the server did not come up.
    bool start()
    {
        if (!m_root.isValid())
            return false;
        QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(python))
            python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (!m_proc.start(python, {QStringLiteral(QV_SOURCE_DIR "/tests/core/update/update_server.py"),
                                   m_root.path(), logPath()},
                          true))
            return false;
        m_port = m_proc.readLine(10000).trimmed().toUShort();
        return m_port != 0;
    }
    ~UpdateServer() { m_proc.kill(); }

    QString root() const { return m_root.path(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString url(const QString &path) const { return QLatin1String("http://") + host() + path; }
    QString logPath() const { return m_root.filePath(QStringLiteral("requests.log")); }

    // Puts data at path under root() (folders created); a null array removes it.
    void put(const QString &path, const QByteArray &data)
    {
        const QString full = m_root.filePath(path);
        if (data.isNull()) {
            QFile::remove(full);
            return;
        }
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
    }

    // The logged requests whose path is path: their JSON objects.
    QList<QJsonObject> requests(const QString &path) const
    {
        QList<QJsonObject> out;
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QLatin1String("path")).toString() == path)
                out << o;
        }
        return out;
    }

private:
    QTemporaryDir m_root;
    qv::test::ChildProcess m_proc;
    quint16 m_port = 0;
};

// The tests reach 127.0.0.1 only; a proxy from the caller's environment would
// stand in the way.
inline void clearProxyEnvironment()
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"})
        qunsetenv(name);
}

// Deterministic bytes that tell one file from another.
inline QByteArray pattern(qsizetype size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace qvtest
