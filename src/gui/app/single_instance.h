#pragma once
// One working copy per user: an exclusive flock on KZT407.lock in $XDG_RUNTIME_DIR
// (else the temp folder, with the user id in the name). The kernel releases it when
// the process ends, however it ends.
#include <QString>

namespace qv {

class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    static QString lockPath();
    // True when this process now holds the lock; false when another copy holds it
    // (or the lock file cannot be opened).
    bool acquire();
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace qv
