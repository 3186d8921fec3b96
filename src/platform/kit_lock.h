#pragma once
// One copy of the tool owns the kit. The window and the commands of quorvane-cli that
// touch the units, the UDP port or the working folder take two exclusive flocks before
// they do:
//
// - the user's own, KZT407.lock in the user's folder (userFolder()): the holder writes
//   its program name and process id into it, so that a second copy can say who has it;
// - the machine's, quorvane-KZT407-net<id>.lock in a folder every session and user
//   shares (/run/lock where it is the world-writable sticky folder it is on Debian,
//   else the temp folder): a copy from another login, another runtime folder or root
//   through sudo meets it too. <id> names the network namespace, which the Wi-Fi
//   device and the discovery port belong to: copies in separate namespaces never
//   reach the same kit. Its file is readable by everyone, so that every user can lock
//   it, and its holder is told from the kernel's list of locks.
//
// The kernel releases both when the process ends, however it ends.
#include <QString>

namespace qv {

class KitLock {
public:
    KitLock() = default;
    ~KitLock();
    KitLock(const KitLock &) = delete;
    KitLock &operator=(const KitLock &) = delete;

    // The user's own folder for the lock and the window's single-copy socket:
    // $XDG_RUNTIME_DIR, else quorvane-<uid> in the temp folder, made 0700 and used only
    // when it is a real folder of this user's that no one else may enter. Empty when
    // there is none.
    static QString userFolder();
    // The user's lock file; empty when there is no user folder.
    static QString path();
    // The lock file every copy on the machine shares ($QUORVANE_LOCK_DIR overrides the
    // folder, for tests that run side by side).
    static QString machinePath();

    // True when this process now holds both locks (`program` names it to other
    // copies); false when another copy holds either, or a lock cannot be taken.
    bool acquire(const QString &program);
    bool held() const { return m_fd >= 0; }
    // Why the last acquire() failed when no other copy holds the kit (no folder of
    // the user's own, a lock file that cannot be opened); empty when it is in use.
    QString problem() const { return m_problem; }
    // Who holds the kit ("quorvane-cli (pid 1234)"); empty when that cannot be told.
    static QString holder();

private:
    int m_fd = -1;
    int m_machineFd = -1;
    QString m_problem;
};

} // namespace qv
