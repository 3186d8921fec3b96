#include "core/update/download.h"

#include "core/notice.h"
#include "platform/trace.h"
#include "core/update/update_checker.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qv {

namespace {

// The program's name (its executable's file name without extension) captions the
// download messages.
QString programName()
{
    if (QCoreApplication::instance()) {
        const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        if (!base.isEmpty())
            return base;
    }
    return QStringLiteral("quorvane");
}

void tell(UserNotice *notice, const QString &text)
{
    trace("DownloadFile: %s\n", qPrintable(text.left(200)));
    if (notice)
        notice->standardMessage(programName(), text.left(1024), MessageIcon::None);
}

// Straight to the file, without a second buffer in between.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

QString DownloadFileName(const QString &url)
{
    // The path is what follows the authority, up to a query or a fragment.
    qsizetype pathStart = 0;
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        pathStart = url.indexOf(QLatin1Char('/'), scheme + 3);
        if (pathStart < 0)
            return {};
    }
    qsizetype pathEnd = url.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype i = url.indexOf(stop, pathStart);
        if (i >= 0 && i < pathEnd)
            pathEnd = i;
    }
    const QString path = url.mid(pathStart, pathEnd - pathStart);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(last.toUtf8()));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return {};
    return name;
}

bool DownloadFile(const QString &url, const QString &folder, UserNotice *notice,
                  const DownloadProgress &progress, const HttpTimeouts &timeouts)
{
    enum class Why { None, Status, NoName, CannotCreate, WriteError };
    Why why = Why::None;
    QString target;
    QString fileError;
    std::unique_ptr<QTemporaryFile> part;

    HttpRequest rq;
    rq.url = url;
    rq.agent = "Get bin file";
    rq.access = HttpAccess::Configured;
    rq.fresh = true;
    rq.open = timeouts;

    auto onHead = [&](const HttpHead &head) {
        if (head.status < 200 || head.status >= 300) {
            trace("DownloadFile: %s answered with status %ld\n", qPrintable(url), head.status);
            why = Why::Status;
            return false;
        }
        const QString name = DownloadFileName(url);
        if (name.isEmpty()) {
            why = Why::NoName;
            return false;
        }
        target = folder + name;
        if (QFileInfo(target).isDir()) {
            why = Why::CannotCreate;
            return false;
        }
        part = std::make_unique<QTemporaryFile>(folder + QLatin1Char('.') + name + QLatin1String(".part-XXXXXX"));
        if (!part->open()) {
            why = Why::CannotCreate;
            return false;
        }
        return true;
    };
    qint64 length = -1;
    qint64 received = 0;
    auto onBody = [&](const char *data, qint64 size) {
        if (!writeAll(part->handle(), data, size)) {
            fileError = QString::fromLocal8Bit(std::strerror(errno));
            why = Why::WriteError;
            return false;
        }
        received += size;
        if (progress)
            progress(length > 0 ? int(received * 100 / length) : -1, received, length);
        return true;
    };

    const HttpResult r = httpFetch(
        rq,
        [&](const HttpHead &head) {
            length = head.length;
            return onHead(head);
        },
        onBody);

    switch (r.outcome) {
    case HttpOutcome::Complete:
        break;
    case HttpOutcome::NotOpened:
        trace("DownloadFile: %s: %s\n", qPrintable(url), qPrintable(r.error));
        tell(notice, QStringLiteral("Open URL fail!"));
        return false;
    case HttpOutcome::Refused:
        if (why == Why::NoName)
            tell(notice, QStringLiteral("no file..."));
        else if (why == Why::CannotCreate)
            tell(notice, QStringLiteral("Unable to open file for writing."));
        else
            tell(notice, QStringLiteral("Open URL fail!"));
        return false;
    case HttpOutcome::Stopped:
        tell(notice, fileError);
        return false;
    case HttpOutcome::Failed:
    case HttpOutcome::Cancelled:
        tell(notice, r.error);
        return false;
    }

    if (length >= 0 && r.received != length) {
        tell(notice, QStringLiteral("Transferred a partial file"));
        return false;
    }
    if (!part->flush()) {
        tell(notice, part->errorString());
        return false;
    }
    const QString partPath = part->fileName();
    part->close();
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(target).constData()) != 0) {
        tell(notice, QStringLiteral("Unable to open file for writing."));
        return false;
    }
    part->setAutoRemove(false);
    if (progress)
        progress(100, r.received, length);
    trace("DownloadFile: %s -> %s (%lld bytes)\n", qPrintable(url), qPrintable(target), r.received);
    return true;
}

bool DownloadFirmware(const UpdateValues &values, const UpdateContext &context, UserNotice *notice,
                      const DownloadProgress &progress)
{
    const HttpTimeouts &t = context.timeouts.download;
    const bool rx = DownloadFile(values.RxImageUrl, context.workFolder, notice, progress, t);
    const bool tx = DownloadFile(values.TxImageUrl, context.workFolder, notice, progress, t);
    const bool ini = DownloadFile(PackageIniUrl(context.updateHost), context.workFolder, notice, progress, t);
    return rx && tx && ini;
}

OnlineUpdateOutcome FetchNewerFirmware(const UpdateContext &context, UserNotice *notice,
                                       const DownloadProgress &progress)
{
    OnlineUpdateOutcome out;
    const UpdateCheckResult check = CheckForUpdate(context);
    out.values = check.values;
    switch (check.outcome) {
    case UpdateCheckResult::ProbeFailed:
        out.message = QStringLiteral("No network connection: the probe of %1 failed.").arg(context.probeUrl);
        return out;
    case UpdateCheckResult::NotFetched:
        out.message = QStringLiteral("The update description could not be fetched from %1.")
                          .arg(UpdateInfoUrl(context.updateHost));
        return out;
    case UpdateCheckResult::NotNewer:
        out.ok = true;
        out.message = QStringLiteral("No newer firmware on the update server (server %1, local build %2).")
                          .arg(check.values.LatestVersion.isEmpty() ? QStringLiteral("without a version")
                                                                    : check.values.LatestVersion,
                               context.packageBuildNumber);
        return out;
    case UpdateCheckResult::Newer:
        break;
    }
    if (!DownloadFirmware(check.values, context, notice, progress)) {
        out.message = QStringLiteral("The download of firmware %1 failed.").arg(check.values.LatestVersion);
        return out;
    }
    out.ok = true;
    out.downloaded = true;
    out.message = QStringLiteral("Downloaded firmware %1 into %2.").arg(check.values.LatestVersion, context.workFolder);
    return out;
}

} // namespace qv
