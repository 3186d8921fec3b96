#pragma once
// Download of a newer firmware package into the working folder.
#include "core/update/update_info.h"

#include <QString>

#include <functional>

namespace qv {

class UserNotice;
class UImageStreamCheck;

// Progress of one download: percent is the whole-number part of received ÷ length ×
// 100, or -1 while the length is unknown (received still counts up); 100 at the end
// of every complete download.
using DownloadProgress = std::function<void(int percent, qint64 received, qint64 length)>;

// The name under which the download of url is stored: the last component of the
// address's path, percent-decoded. Empty when that is not a plain file name (empty,
// "." or "..", or holding a separator or a NUL).
QString DownloadFileName(const QString &url);

// What one download may take at most.
struct DownloadLimits {
    static constexpr qint64 kDefaultMaxBytes = qint64(64) << 20;
    qint64 maxBytes = kDefaultMaxBytes;             // body size; more ends the download
    int totalMs = UpdateTimeouts().downloadTotalMs;  // the whole download; 0: none

    // The cap for an image whose size the update description states ("RX_Size =",
    // "TX_Size ="): that size plus a margin when the text is a plain number of bytes,
    // otherwise the default cap.
    static qint64 capForAnnouncedSize(const QString &sizeText);
};

// One download of url into folder (which ends with '/'; empty: the current folder).
// The body goes to a temporary file in folder that replaces the target only when the
// whole body has arrived; on any failure the previous file stays as it was and the
// temporary file is removed. Failures are reported through notice ("Open URL fail!",
// "no file...", "Unable to open file for writing.", a message naming the exceeded
// size or time limit, or the error text of the transfer or the file system).
// With `check`, every byte of the body also runs through that image check as it
// arrives, so that a complete download needs no second reading to be judged.
bool DownloadFile(const QString &url, const QString &folder, UserNotice *notice,
                  const DownloadProgress &progress = {},
                  const HttpTimeouts &timeouts = UpdateTimeouts().download,
                  const DownloadLimits &limits = {}, UImageStreamCheck *check = nullptr,
                  const std::atomic<bool> *cancel = nullptr);

// The three downloads that take a newer package: the RX image, the TX image and the
// package description, each attempted whatever the others returned, into a staging
// folder (".download-*", locked while in use) inside context.workFolder. Each image is
// checked as its bytes arrive. Only when all three arrived, the description names
// exactly the two images, both images pass the package check (the RX image a
// Receiver's, the TX image a Transmitter's), both are of the build the update
// description announced (the right-6 of values.LatestVersion), and that build is not older than the
// one the tool holds (context.packageBuildNumber, and never older than the built-in
// images) do the three files replace those in the working folder, together; otherwise
// the working folder stays byte for byte as it was and notice is told why. True when
// the new package is in place.
bool DownloadFirmware(const UpdateValues &values, const UpdateContext &context, UserNotice *notice,
                      const DownloadProgress &progress = {});

// For a command-line upgrade with fresh firmware: the update check, then, when the
// server offers a newer build, the three downloads into context.workFolder.
struct OnlineUpdateOutcome {
    bool ok = false;          // false: the check or a download failed; see message
    bool downloaded = false;  // a newer package now sits in the working folder
    QString message;
    UpdateValues values;      // what the update description named
};
OnlineUpdateOutcome FetchNewerFirmware(const UpdateContext &context, UserNotice *notice,
                                       const DownloadProgress &progress = {});

} // namespace qv
