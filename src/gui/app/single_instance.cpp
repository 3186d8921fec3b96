#include "gui/app/single_instance.h"

#include "platform/kit_lock.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv {

namespace {

const QByteArray kRaiseRequest = "raise\n";
const QByteArray kRaisedReply = "raised\n";
constexpr int kRequestWaitMs = 2000;

// The runtime folder when there is one, else the temp folder with the user id in the
// names (the temp folder is shared by every user).
QString pathNextToLock(const char *suffix)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/KZT407") + QLatin1String(suffix);
    return QDir::tempPath() + QStringLiteral("/KZT407-%1").arg(::getuid()) + QLatin1String(suffix);
}

} // namespace

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();  // removes the socket file while the lock is still held
}

QString SingleInstance::lockPath()
{
    return KitLock::path();
}

QString SingleInstance::socketPath()
{
    return pathNextToLock(".sock");
}

bool SingleInstance::acquire()
{
    return m_lock.acquire(QStringLiteral("quorvane"));
}

bool SingleInstance::listen()
{
    if (!m_lock.held())
        return false;
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock means no other copy serves this socket: a file there is stale.
    QLocalServer::removeServer(socketPath());
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serve);
    return m_server->listen(socketPath());
}

// One request per connection: a line of at most a few bytes; anything else is dropped.
void SingleInstance::serve()
{
    while (QLocalSocket *peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QTimer::singleShot(kRequestWaitMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > 64)
                    peer->abort();
                return;
            }
            const QByteArray line = peer->readLine(64);
            if (line == kRaiseRequest) {
                Q_EMIT raiseRequested();
                peer->write(kRaisedReply);
                peer->flush();
            }
            peer->disconnectFromServer();
        });
    }
}

bool SingleInstance::askRunningCopyToRaise(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(64) == kRaisedReply;
}

} // namespace qv
