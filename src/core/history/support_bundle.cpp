/*
 * Collects version details, image checksums, the package description, the history and the support
 * logs into one gzip-compressed tar file. write() passes each text through masking and two size
 * limits into a TarWriter, which holds the archive in memory, and notes what went in and what was
 * cut. The manifest comes from those notes and is therefore added last. The finished archive is
 * written to a ".part" file that takes the final name once it is complete on disk.
 */
#include "core/history/support_bundle.h"

#include "core/history/upgrade_history.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/support_log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

namespace qv::supportbundle {

namespace {

// A ustar archive in memory, gzip-compressed when done.
class TarWriter {
public:
    // Appends one regular file: a 512-byte header, the data, and zeros up to the next multiple of
    // 512. The numbers are the ustar field offsets and widths.
    void add(const QString &name, const QByteArray &data, qint64 mtime)
    {
        QByteArray header(512, '\0');
        // The name field has 100 bytes; at most 99 are used, so a zero byte always ends it.
        const QByteArray n = name.toUtf8().left(99);
        std::memcpy(header.data(), n.constData(), size_t(n.size()));
        octal(header, 100, 8, 0600);
        octal(header, 108, 8, 0);
        octal(header, 116, 8, 0);
        octal(header, 124, 12, data.size());
        octal(header, 136, 12, mtime);
        header[156] = '0';
        // Six bytes: the zero that ends the literal is part of the magic. The version "00" follows
        // without one.
        std::memcpy(header.data() + 257, "ustar", 6);
        header[263] = '0';
        header[264] = '0';
        // The checksum is taken over the header with its own field filled with blanks, so this
        // must come after all other fields are set and before the sum.
        std::memset(header.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (const char c : std::as_const(header))
            sum += static_cast<unsigned char>(c);
        // Width 7 gives six digits and a zero byte; the eighth byte keeps its blank, as the format
        // wants. The largest possible sum, 512 * 255 = 130560, is 377000 in octal and fits.
        octal(header, 148, 7, sum);
        m_tar += header;
        m_tar += data;
        // 700 bytes of data get 324 zeros, 1024 in all. The outer % 512 makes the padding 0, not
        // 512, when the size is already a multiple.
        m_tar += QByteArray((512 - data.size() % 512) % 512, '\0');
    }
    QByteArray finishGzip() const
    {
        // Two zero blocks mark the end of a tar archive. They go into a copy, so m_tar itself
        // stays open for more entries.
        const QByteArray tar = m_tar + QByteArray(1024, '\0');
        z_stream z{};
        // 15 + 16: a gzip header and trailer around the deflate stream.
        if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return {};
        // deflateBound() gives room for the whole result, which lets a single deflate() call with
        // Z_FINISH do all the work.
        QByteArray out(qsizetype(deflateBound(&z, uLong(tar.size()))) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(tar.constData()));
        z.avail_in = uInt(tar.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        const int rc = deflate(&z, Z_FINISH);
        const qsizetype written = qsizetype(z.total_out);
        deflateEnd(&z);
        // Anything but Z_STREAM_END means an incomplete stream; the empty result is how write()
        // learns of the failure.
        if (rc != Z_STREAM_END)
            return {};
        out.truncate(written);
        return out;
    }

private:
    static void octal(QByteArray &h, int at, int width, qint64 value)
    {
        // Padded with zeros to width - 1 digits, then a zero byte: mode 0600 in width 8 becomes
        // "0000600". The value must fit in those digits, since only that many are copied.
        const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
        std::memcpy(h.data() + at, digits.constData(), size_t(width - 1));
        h[at + width - 1] = '\0';
    }
    QByteArray m_tar;
};

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString networkManagerVersion()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return QStringLiteral("unknown (no system bus)");
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("Version");
    // Blocks the caller for up to three seconds when the service does not answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringLiteral("not there (%1)").arg(reply.errorName().isEmpty() ? QStringLiteral("no answer") : reply.errorName());
    // Properties.Get wraps its value in a D-Bus variant, which has to be opened before toString()
    // finds the version.
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QString osRelease()
{
    QFile f(QStringLiteral("/etc/os-release"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // MultilineOption lets ^ and $ match at each line. The quotes are optional and stay outside
    // the capture.
    static const QRegularExpression pretty(QStringLiteral("^PRETTY_NAME=\"?([^\"\\n]*)\"?$"),
                                           QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = pretty.match(QString::fromUtf8(f.read(64 * 1024)));
    return m.hasMatch() ? m.captured(1) : QStringLiteral("unknown");
}

} // namespace

QString defaultFileName()
{
    // Local time to the second: two names made within the same second are equal.
    return QStringLiteral("quorvane-support-%1.tar.gz")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString versionsText()
{
    struct utsname u {};
    QString kernel = QStringLiteral("unknown");
    if (::uname(&u) == 0)
        kernel = QStringLiteral("%1 %2 %3 %4")
                     .arg(QString::fromLocal8Bit(u.sysname), QString::fromLocal8Bit(u.release),
                          QString::fromLocal8Bit(u.version), QString::fromLocal8Bit(u.machine));
    // qVersion() is the Qt running now, QT_VERSION_STR the one compiled against. The texts go in
    // through one arg() call, so a "%1" inside a value is not taken for a placeholder.
    return QStringLiteral("tool: %1 %2\nQt: %3 (built with %4)\nkernel: %5\noperating system: %6\nNetworkManager: %7\n")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()),
             QStringLiteral(QT_VERSION_STR), kernel, osRelease(), networkManagerVersion());
}

// A file that cannot be opened is passed over, and an oversized text is cut or left out with a
// note in `cut`. The calls that end in a `problem` are compression and writing the output.
Result write(const QString &path, qint64 maxFileBytes, qint64 maxTotalBytes)
{
    Result result;
    // Registered before the first addText(), since each text is masked at the moment it is added.
    supportlog::addSecret(settings::kitPassPhrase());
    TarWriter tar;
    qint64 total = 0;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString top = QStringLiteral("quorvane-support/");

    // Text is masked before it goes in: no secret the support log knows, no Wi-Fi key.
    const auto addText = [&](const QString &name, const QByteArray &bytes, qint64 mtime, const QString &from) {
        // Masking can change the length, so both limits are measured on the masked text, before
        // compression.
        QByteArray data = supportlog::masked(QString::fromUtf8(bytes)).toUtf8();
        if (data.size() > maxFileBytes) {
            // The end of a log tells most: the beginning goes, from a line start on.
            qsizetype at = data.size() - maxFileBytes;
            const qsizetype nl = data.indexOf('\n', at);
            at = nl >= 0 ? nl + 1 : at;
            result.cut << QStringLiteral("%1: its first %2 bytes left out (%3 kept)").arg(from).arg(at).arg(data.size() - at);
            data = data.mid(at);
        }
        // An entry that does not fit is left out whole, and smaller ones may still follow: with
        // 900 of 1000 bytes used, a 200-byte text is refused and an 80-byte one after it goes in.
        // The order of the calls below thus decides what gets the space first.
        if (total + data.size() > maxTotalBytes) {
            result.cut << QStringLiteral("%1: left out, the bundle is full (%2 bytes)").arg(from).arg(maxTotalBytes);
            return;
        }
        total += data.size();
        tar.add(top + name, data, mtime);
        result.entries << top + name;
    };
    const auto addFile = [&](const QString &name, const QString &file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return;
        // Only its last part is read when it is long.
        if (f.size() > maxFileBytes * 2)
            f.seek(f.size() - maxFileBytes * 2);
        addText(name, f.readAll(), QFileInfo(file).lastModified().toSecsSinceEpoch(), file);
    };

    addText(QStringLiteral("versions.txt"), versionsText().toUtf8(), now, QStringLiteral("versions.txt"));

    // The images: those the working folder's description names, and the built-in ones.
    QString sums;
    const QString folder = WorkFolder().isEmpty() ? GetWorkFolder() : WorkFolder();
    const PackageFileNames names = readPackageFileNames(folder + kPackageIniName);
    // The images themselves stay out of the bundle; a checksum and size, or the word "missing",
    // stand for each.
    for (const QString &name : {names.rx, names.tx}) {
        if (name.isEmpty() || !isPlainFileName(name))
            continue;
        QFile f(folder + name);
        if (f.open(QIODevice::ReadOnly))
            sums += QStringLiteral("%1  %2 (working folder, %3 bytes)\n").arg(sha256(f.readAll()), name).arg(f.size());
        else
            sums += QStringLiteral("missing  %1 (working folder)\n").arg(name);
    }
    for (const int id : {kBuiltInRxImageId, kBuiltInTxImageId}) {
        const QByteArray image = loadResource("BIN_FILE", id);
        sums += QStringLiteral("%1  built-in image %2 (%3 bytes)\n").arg(sha256(image)).arg(id).arg(image.size());
    }
    addText(QStringLiteral("images.sha256"), sums.toUtf8(), now, QStringLiteral("images.sha256"));
    if (QFileInfo::exists(folder + kPackageIniName))
        addFile(QStringLiteral("package/") + kPackageIniName, folder + kPackageIniName);
    else
        addText(QStringLiteral("package/built-in-") + kPackageIniName, loadResource("BIN_FILE", kBuiltInPackageIniId), now,
                QStringLiteral("the built-in package description"));

    // The history, then the support logs, newest first.
    addFile(QStringLiteral("history/history.jsonl"), history::filePath());
    addFile(QStringLiteral("history/history.1.jsonl"), history::olderFilePath());
    QDir logs(supportlog::directory());
    // Sorted by time, newest first, so that the oldest logs are the ones refused when space runs
    // out. The second pattern takes in numbered logs such as "x.log.1".
    const QFileInfoList logFiles = logs.entryInfoList({QStringLiteral("*.log"), QStringLiteral("*.log.[0-9]*")},
                                                      QDir::Files | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo &f : logFiles)
        addFile(QStringLiteral("logs/") + f.fileName(), f.filePath());

    QString manifest = QStringLiteral("Support bundle of %1 %2, made %3.\n\nInside:\n")
                           .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                                history::timeText(QDateTime::currentDateTimeUtc()));
    for (const QString &e : std::as_const(result.entries))
        manifest += QStringLiteral("  %1\n").arg(e);
    manifest += QStringLiteral("\nNever inside: the settings, stored Wi-Fi profiles and pass phrases (masked as "
                               "******** wherever they appeared).\n");
    if (result.cut.isEmpty())
        manifest += QStringLiteral("Nothing was cut.\n");
    else {
        manifest += QStringLiteral("Cut to keep the bundle small (at most %1 bytes a file, %2 in all):\n")
                        .arg(maxFileBytes)
                        .arg(maxTotalBytes);
        for (const QString &c : std::as_const(result.cut))
            manifest += QStringLiteral("  %1\n").arg(c);
    }
    // Added directly, past both limits, so a full bundle still gets its manifest. It is the last
    // entry in the archive but is put first in `entries`.
    tar.add(top + QStringLiteral("MANIFEST.txt"), manifest.toUtf8(), now);
    result.entries.prepend(top + QStringLiteral("MANIFEST.txt"));

    const QByteArray gz = tar.finishGzip();
    if (gz.isEmpty()) {
        result.problem = QStringLiteral("compression failed");
        return result;
    }
    const QString temp = path + QStringLiteral(".part");
    const QByteArray tempName = QFile::encodeName(temp);
    // Mode 0600 keeps a newly created file to its owner. O_TRUNC clears what an earlier broken run
    // may have left under this name.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.problem = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    qsizetype done = 0;
    while (done < gz.size()) {
        // write() may take only part of the data, so `done` moves on by what was accepted; a call
        // interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, gz.constData() + done, size_t(gz.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Synced before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    const bool ok = done == gz.size() && ::fsync(fd) == 0;
    ::close(fd);
    // The temporary file lies in the same folder, so the rename replaces an older bundle in one
    // step; until then that one stays untouched.
    if (!ok || ::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        result.problem = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(tempName.constData());
        return result;
    }
    result.ok = true;
    result.bytes = gz.size();
    return result;
}

} // namespace qv::supportbundle
