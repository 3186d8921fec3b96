#pragma once
// The support bundle: one .tar.gz a user hands to a support desk. It holds the support
// logs, the upgrade history, the package description of the working folder, the
// SHA-256 of the images (the working folder's and the built-in ones) and the versions
// of the tool, Qt, the kernel and NetworkManager, with a MANIFEST.txt that lists what
// is inside and what was cut.
//
// Never inside: the settings file, stored Wi-Fi profiles, any pass phrase (the kit's
// pass phrase, and every other secret the support log knows, is masked in every text
// taken in). Bounded: a file longer than kMaxFileBytes keeps its end, and files stop
// being added once kMaxTotalBytes are in; the manifest says so.
#include <QString>
#include <QStringList>

namespace qv::supportbundle {

constexpr qint64 kMaxFileBytes = 2 * 1024 * 1024;
constexpr qint64 kMaxTotalBytes = 8 * 1024 * 1024;  // before compression

struct Result {
    bool ok = false;
    QString problem;       // why it was not written
    QStringList entries;   // the names inside, in order
    QStringList cut;       // what was shortened or left out, in words
    qint64 bytes = 0;      // the size of the .tar.gz
};

// "quorvane-support-20261214-194001.tar.gz" for now.
QString defaultFileName();

// Writes the bundle to `path` (0600; written beside it and renamed into place).
Result write(const QString &path, qint64 maxFileBytes = kMaxFileBytes, qint64 maxTotalBytes = kMaxTotalBytes);

// The versions text: tool, Qt, kernel, operating system, NetworkManager.
QString versionsText();

} // namespace qv::supportbundle
