#pragma once
// One working copy: the kit lock (KitLock: the user's and the machine's). The kernel
// releases it when the process ends, however it ends.
//
// The copy that holds the lock also listens on a local socket next to the user's lock
// (KZT407.sock in the user's folder), so that a second start of the same user can ask
// it to bring its window to the front instead of ending without a word.
#include "platform/kit_lock.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace qv {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    SingleInstance() = default;
    ~SingleInstance() override;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    static QString lockPath();
    static QString socketPath();
    // True when this process now holds the lock; false when another copy holds it
    // (or the lock file cannot be opened).
    bool acquire();
    bool held() const { return m_lock.held(); }
    // Why acquire() failed when no other copy holds the kit; empty when one does.
    QString problem() const { return m_lock.problem(); }

    // With the lock held: answers other starts' requests on the socket (raiseRequested).
    // A socket file left by a copy that died is replaced.
    bool listen();
    // Asks the copy that holds the lock to show its window; true when it said it did.
    // Waits at most `timeoutMs`.
    static bool askRunningCopyToRaise(int timeoutMs = 3000);

Q_SIGNALS:
    void raiseRequested();

private:
    void serve();
    KitLock m_lock;
    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace qv
