#pragma once
// One copy of the tool owns the kit: the window and every command of quorvane-cli take
// an exclusive flock on KZT407.lock in $XDG_RUNTIME_DIR (else KZT407-<uid>.lock in the
// temp folder) before they touch the units, the UDP port or the working folder. The
// kernel releases it when the process ends, however it ends. The holder writes its
// program name and process id into the file, so that a second copy can say who has it.
#include <QString>

namespace qv {

class KitLock {
public:
    KitLock() = default;
    ~KitLock();
    KitLock(const KitLock &) = delete;
    KitLock &operator=(const KitLock &) = delete;

    static QString path();
    // True when this process now holds the lock (`program` names it to other copies);
    // false when another copy holds it or the file cannot be opened.
    bool acquire(const QString &program);
    bool held() const { return m_fd >= 0; }
    // Who holds the lock, as its holder wrote it ("quorvane-cli (pid 1234)"); empty
    // when that cannot be told.
    static QString holder();

private:
    int m_fd = -1;
};

} // namespace qv
