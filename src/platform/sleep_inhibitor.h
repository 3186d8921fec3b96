#pragma once
// A logind "block" inhibitor against sleep, shutdown, the idle action and the lid
// switch. logind hands out a file descriptor: the inhibitor lasts as long as that
// descriptor is open anywhere, so this process holds its only copy (close-on-exec,
// never passed to a child) and closes it to let go. A process that dies lets go
// with it.
//
// Asking never blocks the caller: the request goes out on the system bus and the
// descriptor is kept when the answer comes (within a few seconds). Without logind
// (none on the bus, a refusal, no answer) nothing is held, the support log says so
// once per process, and the caller goes on.
#include <QObject>
#include <QString>

namespace qv {

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    static const QString kWhat;  // "sleep:shutdown:idle:handle-lid-switch"
    static const QString kWho;   // "Quorvane"
    static constexpr int kCallTimeoutMs = 5000;

    explicit SleepInhibitor(QObject *parent = nullptr);
    ~SleepInhibitor() override;
    SleepInhibitor(const SleepInhibitor &) = delete;
    SleepInhibitor &operator=(const SleepInhibitor &) = delete;

    // Asks logind for the inhibitor, giving `why`. Does nothing while one is held or
    // asked for.
    void take(const QString &why);
    // Lets it go (an answer still to come is let go on arrival). Idempotent.
    void release();

    // The descriptor is held.
    bool held() const { return m_fd >= 0; }
    // Asked for or held.
    bool wanted() const { return m_wanted; }
    // The held descriptor, or -1.
    int fd() const { return m_fd; }

Q_SIGNALS:
    // logind's answer came: the inhibitor is held (true) or cannot be had (false).
    void answered(bool held);

private:
    int m_fd = -1;
    bool m_wanted = false;
    // Each request's number: an answer to an earlier one is let go at once.
    quint64 m_request = 0;
};

} // namespace qv
