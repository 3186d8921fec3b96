/*
 * Brings a firmware package from the update server into the working folder, as a whole or not at
 * all. FetchNewerFirmware asks CheckForUpdate whether there is anything newer and words the
 * outcome. DownloadFirmware then has DownloadFile fetch two images and their description into a
 * locked staging folder, compares names, contents and builds, and lets replaceTogether move the
 * three files over. Nothing in the working folder is replaced before the package has passed those
 * checks. Reasons for a failure go to the UserNotice where they are found, while the bool results
 * only tell the caller whether to go on.
 */
#include "core/update/download.h"
#include "platform/write_all.h"

#include "core/notice.h"
#include "core/package/firmware_package.h"
#include "core/package/uimage.h"
#include "core/package/workfolder.h"
#include "core/printable_text.h"
#include "platform/trace.h"
#include "core/update/update_checker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

// The program's name (its executable's file name without extension) captions the
// download messages.
QString programName()
{
    // applicationFilePath needs an application object, so without one the fixed name below is
    // used.
    if (QCoreApplication::instance()) {
        const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        if (!base.isEmpty())
            return base;
    }
    return QStringLiteral("quorvane");
}

void tell(UserNotice *notice, const QString &text)
{
    // The trace gets a shorter cut than the message, and with a null notice it is all that
    // remains.
    trace("DownloadFile: %s\n", qPrintable(text.left(200)));
    if (notice)
        notice->standardMessage(programName(), text.left(1024), MessageIcon::None);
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
    // Whichever mark comes first ends the path, so a slash inside a query such as "?p=a/b" cannot
    // move the start of the name.
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype i = url.indexOf(stop, pathStart);
        if (i >= 0 && i < pathEnd)
            pathEnd = i;
    }
    const QString path = url.mid(pathStart, pathEnd - pathStart);
    // Without a slash lastIndexOf gives -1, the start becomes 0 and the whole path is the name.
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(last.toUtf8()));
    // These tests must follow the decoding, because "%2F" turns into a slash only there. The name
    // is appended to a folder, so it has to be a single entry of that folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return {};
    return name;
}

// The cap is the announced size plus an eighth, or plus 1 MiB if that is more: 8000000 gives
// 9048576, and 80000000 gives 90000000.
qint64 DownloadLimits::capForAnnouncedSize(const QString &sizeText)
{
    const QString t = sizeText.trimmed();
    bool ok = false;
    const qint64 size = t.toLongLong(&ok);
    // toLongLong accepts a leading plus sign, hence the separate test. The upper bound of 2^40
    // keeps the sum below far from overflow, and text that is no usable size gets the default cap.
    if (!ok || size <= 0 || size > (qint64(1) << 40) || t.startsWith(QLatin1Char('+')))
        return kDefaultMaxBytes;
    // Room for a description that rounds or lags a little behind its images.
    return size + std::max<qint64>(size / 8, qint64(1) << 20);
}

// Receives the body into a temporary file beside the target and renames it once complete, so true
// means the file has its final name. The name is appended to folder as it stands, so a folder that
// is not empty must end with a slash. Every failure is told to notice except a cancellation, which
// is only traced.
bool DownloadFile(const QString &url, const QString &folder, UserNotice *notice,
                  const DownloadProgress &progress, const HttpTimeouts &timeouts, const DownloadLimits &limits,
                  UImageStreamCheck *check, const std::atomic<bool> *cancel)
{
    // The callbacks can only answer true or false, so they leave their reason here for the switch
    // after httpFetch.
    enum class Why { None, Status, NoName, CannotCreate, WriteError, TooLarge };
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
    rq.totalMs = limits.totalMs;
    rq.cancel = cancel;

    auto onHead = [&](const HttpHead &head) {
        if (head.status < 200 || head.status >= 300) {
            trace("DownloadFile: %s answered with status %ld\n", qPrintable(url), head.status);
            why = Why::Status;
            return false;
        }
        // A length announced above the cap ends the transfer before any file is created. A
        // negative length passes here, and onBody then does the counting.
        if (head.length > limits.maxBytes) {
            why = Why::TooLarge;
            return false;
        }
        const QString name = DownloadFileName(url);
        if (name.isEmpty()) {
            why = Why::NoName;
            return false;
        }
        target = folder + name;
        // A file cannot be renamed over a folder, so this is settled before the body is
        // transferred rather than at the end.
        if (QFileInfo(target).isDir()) {
            why = Why::CannotCreate;
            return false;
        }
        // Sharing the target's folder keeps the final rename within one file system. The temporary
        // file deletes itself when part is destroyed, which cleans up on each early return until
        // setAutoRemove(false).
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
        // Tested before writing, so the file never grows past the cap; a body of exactly maxBytes
        // is still accepted.
        if (received + size > limits.maxBytes) {
            why = Why::TooLarge;
            return false;
        }
        if (!writeAll(part->handle(), data, size)) {
            // errno has to be read right after the failed write, before another call can change
            // it.
            fileError = QString::fromLocal8Bit(std::strerror(errno));
            why = Why::WriteError;
            return false;
        }
        if (check)
            check->add(data, size);
        received += size;
        // 50 of 200 bytes reports 25; an unknown or zero length reports -1, which also avoids
        // dividing by zero.
        if (progress)
            progress(length > 0 ? int(received * 100 / length) : -1, received, length);
        return true;
    };

    QElapsedTimer clock;
    clock.start();
    const HttpResult r = httpFetch(
        rq,
        [&](const HttpHead &head) {
            // Kept for the percentages in onBody and for the partial-file test at the end.
            length = head.length;
            return onHead(head);
        },
        onBody);

    const QString tooLarge =
        QStringLiteral("The download of %1 was stopped: it is larger than the %2 bytes allowed.")
            .arg(DownloadFileName(url))
            .arg(limits.maxBytes);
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
        else if (why == Why::TooLarge)
            tell(notice, tooLarge);
        else
            tell(notice, QStringLiteral("Open URL fail!"));
        return false;
    case HttpOutcome::Stopped:
        tell(notice, why == Why::TooLarge ? tooLarge : fileError);
        return false;
    case HttpOutcome::Failed:
        // The outcome does not tell a spent time limit from other failures, so the time measured
        // since just before the fetch decides. A totalMs of 0 skips this message; 90000 is shown
        // as 90 seconds.
        if (limits.totalMs > 0 && clock.elapsed() >= limits.totalMs) {
            tell(notice, QStringLiteral("The download of %1 was stopped: it took longer than %2 seconds.")
                             .arg(DownloadFileName(url))
                             .arg(limits.totalMs / 1000.0));
            return false;
        }
        tell(notice, r.error);
        return false;
    case HttpOutcome::Cancelled:
        // Abandoned on purpose: nothing to tell.
        trace("DownloadFile: %s abandoned\n", qPrintable(url));
        return false;
    }

    // 900 bytes received of 1000 announced is a failure, even though the outcome was Complete.
    // With a negative length there is nothing to compare.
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
    // rename replaces an existing target in one step, so a reader finds either the old file or the
    // whole new one. If it fails, part still owns the temporary file and removes it.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(target).constData()) != 0) {
        tell(notice, QStringLiteral("Unable to open file for writing."));
        return false;
    }
    // Must come after the rename: from here on the file belongs to the folder under its final
    // name.
    part->setAutoRemove(false);
    if (progress)
        progress(100, r.received, length);
    trace("DownloadFile: %s -> %s (%lld bytes)\n", qPrintable(url), qPrintable(target), r.received);
    return true;
}

namespace {

// Puts the staged files in place of their namesakes in folder, in the order given (the
// description last, so that until the end it still names the previous images). Each
// file it replaces is first kept as a hard link in the staging folder, so that a
// failure part-way puts every replaced file back as it was and removes the new ones.
bool replaceTogether(const QString &staging, const QString &folder, const QStringList &names)
{
    // hadTarget and placed record how far each file got, which is what undo needs to choose
    // between restoring, removing and leaving alone.
    struct Step {
        QByteArray staged, target, saved;
        bool hadTarget = false;
        bool placed = false;
    };
    std::vector<Step> steps;
    for (const QString &name : names) {
        Step s;
        s.staged = QFile::encodeName(staging + name);
        s.target = QFile::encodeName(folder + name);
        s.saved = QFile::encodeName(staging + QLatin1String(".previous-") + name);
        steps.push_back(s);
    }
    // Works backwards through the files already placed. A file not yet placed needs nothing, since
    // the hard link only gave its old version a second name and the target was never touched.
    auto undo = [&] {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (!it->placed)
                continue;
            if (it->hadTarget)
                std::rename(it->saved.constData(), it->target.constData());
            else
                ::unlink(it->target.constData());
        }
    };
    for (Step &s : steps) {
        struct stat st;
        if (::lstat(s.target.constData(), &st) == 0) {
            // A folder or a link in the way is not ours to replace.
            if (!S_ISREG(st.st_mode) || ::link(s.target.constData(), s.saved.constData()) != 0) {
                trace("DownloadFirmware: cannot keep %s aside (%s)\n", s.target.constData(), std::strerror(errno));
                undo();
                return false;
            }
            s.hadTarget = true;
        }
        // The old file keeps its name until this rename swaps in the new one, so the target is not
        // missing in between.
        if (std::rename(s.staged.constData(), s.target.constData()) != 0) {
            trace("DownloadFirmware: cannot place %s (%s)\n", s.target.constData(), std::strerror(errno));
            undo();
            return false;
        }
        s.placed = true;
    }
    return true;
}

} // namespace

// An empty workFolder means the current directory; otherwise it must end with a slash, because
// file names are appended directly. Returns true only after all three files are in place.
bool DownloadFirmware(const UpdateValues &values, const UpdateContext &context, UserNotice *notice,
                      const DownloadProgress &progress)
{
    const HttpTimeouts &t = context.timeouts.download;
    const QString folder = context.workFolder;
    // A working folder that is a symbolic link is left alone, as the start's clean-up
    // leaves it: nothing is written through it to wherever it points.
    if (!folder.isEmpty()) {
        // With a trailing slash lstat would follow the link and report the folder behind it, so
        // "/tmp/fw/" is tested as "/tmp/fw". The size test keeps "/" itself from becoming empty.
        QByteArray path = QFile::encodeName(folder);
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            trace("DownloadFirmware: the working folder %s is a symbolic link: nothing downloaded\n", path.constData());
            tell(notice, QStringLiteral("Unable to open file for writing."));
            return false;
        }
    }
    // The staging folder sits inside the working folder: same file system, so the
    // files move into place by renaming. It goes, with whatever it holds, on return;
    // while it is in use it is locked, so that a program starting meanwhile does not
    // take it for one left by a download that was killed.
    QTemporaryDir stagingDir((folder.isEmpty() ? QStringLiteral("./") : folder) + kStagingPrefix + QLatin1String("XXXXXX"));
    // Declared after stagingDir, so it is destroyed first, before the folder is removed.
    StagingLock lock(stagingDir.isValid() ? stagingDir.path() : QString());
    if (!stagingDir.isValid() || !lock.held()) {
        tell(notice, QStringLiteral("Unable to open file for writing."));
        return false;
    }
    const QString staging = stagingDir.path() + QLatin1Char('/');

    DownloadLimits rxLimits, txLimits, iniLimits;
    rxLimits.totalMs = txLimits.totalMs = iniLimits.totalMs = context.timeouts.downloadTotalMs;
    rxLimits.maxBytes = DownloadLimits::capForAnnouncedSize(values.RxImageSize);
    txLimits.maxBytes = DownloadLimits::capForAnnouncedSize(values.TxImageSize);
    iniLimits.maxBytes = 64 * 1024;  // a few lines

    // Each image is checked as it arrives: nothing is read back to judge it.
    UImageStreamCheck rxCheck, txCheck;
    // A failed RX download does not hold back the other two, only a cancellation does. The joint
    // test below decides, and asks for a cancellation again because one may arrive after the last
    // file.
    const bool rx = DownloadFile(values.RxImageUrl, staging, notice, progress, t, rxLimits, &rxCheck, context.cancel);
    const bool tx = !context.cancelled()
        && DownloadFile(values.TxImageUrl, staging, notice, progress, t, txLimits, &txCheck, context.cancel);
    const bool ini = !context.cancelled()
        && DownloadFile(PackageIniUrl(context.updateHost), staging, notice, progress, t, iniLimits, nullptr,
                        context.cancel);
    if (!(rx && tx && ini) || context.cancelled())
        return false;

    // The new description must name exactly the two images just fetched, and they
    // must pass the same check as before an upgrade.
    const QString rxName = DownloadFileName(values.RxImageUrl);
    const QString txName = DownloadFileName(values.TxImageUrl);
    const PackageFileNames names = readPackageFileNames(staging + kPackageIniName);
    // The three names must also differ from each other: all are stored in one staging folder,
    // where a repeated name would replace the file fetched before it.
    if (names.rx != rxName || names.tx != txName || rxName == txName || rxName == kPackageIniName
        || txName == kPackageIniName) {
        trace("DownloadFirmware: the description names %s and %s, the images are %s and %s\n",
              qPrintable(names.rx), qPrintable(names.tx), qPrintable(rxName), qPrintable(txName));
        tell(notice, kFileErrorText);
        return false;
    }
    const PackageInspection check =
        judgePackage(staging, names, {rxCheck.name(), rxCheck.sound()}, {txCheck.name(), txCheck.sound()});
    const QString announced = printableText(values.LatestVersion);
    // The downloaded package counts as its lower build, the tool as the higher of its two. With
    // 250411 held, RX 250411 and TX 250301, the package counts as 250301 and is refused.
    const long long held = std::max(BuildNumberValue(context.packageBuildNumber), builtInBuildNumber());
    const long long older = std::min(check.rxBuild, check.txBuild);
    // The build announced: the last six characters of the announced version.
    const long long announcedBuild = BuildNumberValue(right6(values.LatestVersion));
    // Stays empty if the package may be kept; any text ends the download before a file is moved.
    QString refusal;
    switch (check.result) {
    // Older is not a refusal by itself here: the builds decide for both results. A build equal to
    // the one held is accepted, provided both images carry the announced build.
    case PackageInspection::Passed:
    case PackageInspection::Older:
        // Never back to an older build than the one the tool holds.
        if (older < held)
            refusal = QStringLiteral("The downloaded firmware is build %1, older than the firmware the tool holds "
                                     "(build %2): it was not kept, the tool never goes back to an older build.")
                          .arg(older)
                          .arg(held);
        // Only what the update description announced is taken.
        else if (check.rxBuild != announcedBuild || check.txBuild != announcedBuild)
            refusal = QStringLiteral("The downloaded images are build %1 (RX) and %2 (TX), not the announced "
                                     "firmware %3: it was not kept.")
                          .arg(check.rxBuild)
                          .arg(check.txBuild)
                          .arg(announced);
        break;
    case PackageInspection::WrongRole:
        refusal = QStringLiteral("The downloaded firmware %1 was not kept: %2.").arg(announced, check.why);
        break;
    case PackageInspection::FileDataError:
        refusal = kFileDataErrorText;
        break;
    case PackageInspection::FileError:
    case PackageInspection::NotOpened:
        refusal = kFileErrorText;
        break;
    }
    if (!refusal.isEmpty()) {
        trace("DownloadFirmware: the downloaded package is refused (%d: %s)\n", int(check.result),
              qPrintable(check.why));
        tell(notice, refusal);
        return false;
    }
    if (!replaceTogether(staging, folder, {rxName, txName, kPackageIniName})) {
        tell(notice, QStringLiteral("Unable to open file for writing."));
        return false;
    }
    trace("DownloadFirmware: package %s in place\n", qPrintable(check.buildNumber));
    return true;
}

// ok with downloaded unset means there was nothing newer, both set means a new package is in
// place, and neither set means failure or interruption. The message covers each of these endings.
OnlineUpdateOutcome FetchNewerFirmware(const UpdateContext &context, UserNotice *notice,
                                       const DownloadProgress &progress)
{
    OnlineUpdateOutcome out;
    const UpdateCheckResult check = CheckForUpdate(context, context.cancel);
    // Asked before the outcome is looked at, so that an interrupted check is not reported as a
    // network failure.
    if (context.cancelled()) {
        out.message = QStringLiteral("Interrupted: nothing was downloaded.");
        return out;
    }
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
                                                                    : printableText(check.values.LatestVersion),
                               context.packageBuildNumber);
        return out;
    case UpdateCheckResult::Newer:
        break;
    }
    if (!DownloadFirmware(check.values, context, notice, progress)) {
        // A cancellation needs its own message here, as DownloadFile tells the user nothing about
        // it. For other failures the notice has already had the particular reason, and the message
        // below stays general.
        if (context.cancelled()) {
            out.message = QStringLiteral("Interrupted: the download was abandoned and the working folder left as it was.");
            return out;
        }
        out.message = QStringLiteral("The download of firmware %1 failed.").arg(printableText(check.values.LatestVersion));
        return out;
    }
    out.ok = true;
    out.downloaded = true;
    out.message = QStringLiteral("Downloaded firmware %1 into %2.").arg(printableText(check.values.LatestVersion), context.workFolder);
    return out;
}

} // namespace qv
