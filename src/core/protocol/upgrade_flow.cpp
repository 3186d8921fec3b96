#include "core/protocol/upgrade_flow.h"

#include "core/package/firmware_package.h"
#include "platform/trace.h"
#include "core/protocol/commands.h"

#include <QDateTime>

namespace qv {

const QString UpgradeFlow::kNotForThisDeviceText = QStringLiteral(
    "                     We found that the firmware version is not\r\n"
    "                intended for this device. If you need assistance, \r\n"
    "                   please contact the original purchasing dealer.");
const QString UpgradeFlow::kUpToDateText = QStringLiteral("Your firmware is update to date!");
const QString UpgradeFlow::kConfirmText = QStringLiteral(
    "                A new version of firmware is now available.\n"
    "Please do not  switch off the device during the burning process, \n"
    "                         or the device won't work again.");
const QString UpgradeFlow::kNotConnectedText = QStringLiteral("Not Connected\nPlease try agin");
const QString UpgradeFlow::kFinishedText = QStringLiteral(
    "Device upgrade finished, click 'OK' to continue.\n"
    "Please wait for a while, devices will reboot and \n"
    "connect automatically.");

const QString UpgradeFlow::kNoUnitText = QStringLiteral(
    "No unit was found.\n"
    "Please join the kit's Wi-Fi network and wait\n"
    "until its units are listed.");
const QString UpgradeFlow::kRefusedText = QStringLiteral(
    "%1 refused its firmware file.\n"
    "Please try again.");
const QString UpgradeFlow::kStalledText = QStringLiteral(
    "%1 stopped taking its firmware file.\n"
    "Please try again.");

namespace {

TextItem box(const QString &text, float size, float x, float y)
{
    TextItem t;
    t.text = text;
    t.size = size;
    t.offsetX = x;
    t.offsetY = y;
    return t;
}

} // namespace

UpgradeFlow::UpgradeFlow(DeviceTable *table, UserNotice *notice, QObject *parent)
    : QObject(parent), m_table(table), m_notice(notice)
{
    m_startDelay.setSingleShot(true);
    m_startDelay.setInterval(kStartDelayMs);
    m_checkTimer.setInterval(kCheckPeriodMs);
    m_retryTimer.setInterval(kRetryPeriodMs);
    connect(&m_startDelay, &QTimer::timeout, this, &UpgradeFlow::startRequests);
    connect(&m_checkTimer, &QTimer::timeout, this, &UpgradeFlow::completionCheck);
    connect(&m_retryTimer, &QTimer::timeout, this, &UpgradeFlow::retryStep);
}

void UpgradeFlow::setButtons(bool enabled, bool includeUpdateButton)
{
    Q_EMIT buttonEnabled(HomeButton, enabled);
    Q_EMIT buttonEnabled(HelpButton, enabled);
    Q_EMIT buttonEnabled(NetworkButton, enabled);
    if (includeUpdateButton)
        Q_EMIT buttonEnabled(UpdateFirmwareButton, enabled);
}

void UpgradeFlow::OnUpdateFirmware()
{
    // A second click while an upgrade runs would start a second set of requests and
    // timers; the button is disabled then, and a click that slips through is ignored.
    if (m_running)
        return;
    CheckTicks = 0;
    FirmwarePackage &package = FirmwarePackage::instance();
    DeviceListModel &rows = m_table->rows();
    if (rows.count() == 0) {
        m_notice->showNotice(box(kNoUnitText, 11, 0, -100));
        Q_EMIT noUnitFound();
        return;
    }

    QStringList versions;
    for (int r = 0; r < rows.count(); ++r)
        versions << rows.cell(r, DeviceListModel::ColVersion);
    switch (package.CompareUnitVersion(versions)) {
    case VersionDecision::NotForThisDevice:
        m_notice->showNotice(box(kNotForThisDeviceText, 13, -80, -110));
        Q_EMIT upgradeNotNeeded(false);
        return;
    case VersionDecision::UpToDate:
        m_notice->showNotice(box(kUpToDateText, 13, 10, -10));
        Q_EMIT upgradeNotNeeded(true);
        Q_EMIT switchToMainPage();
        return;
    case VersionDecision::UpgradeDue:
        break;
    }

    // Reads the package description and the image files again, once for the whole
    // upgrade: every unit is sent the bytes checked here.
    package.CheckFirmwareImages(m_notice);
    package.TrimVersionTexts();
    const PackageValues v = package.values();

    TextItem confirm = box(kConfirmText, 11, -55, -160);
    confirm.hasSecondText = true;
    confirm.secondText = QStringLiteral("    ") + v.RxVersionText + QStringLiteral("\r\n") + QStringLiteral("    ")
        + v.TxVersionText;
    if (m_notice->askQuestion(confirm) != 1) {
        package.releaseImages();
        Q_EMIT upgradeCancelled();
        return;
    }

    setButtons(false, true);
    UpgradeFinished = false;
    m_running = true;
    Q_EMIT upgradeStarted();
    // The units get a moment before the first request; the window stays responsive.
    m_startDelay.start();
}

void UpgradeFlow::startRequests()
{
    m_checkTimer.start();
    TcpInfoList &tcp = m_table->tcpInfo();
    // Copy: a send never changes the list, but keep the loop independent of it.
    const std::vector<TcpInfo> entries = tcp.entries();
    for (const TcpInfo &t : entries) {
        m_table->retryInfo().add(t.ID, t.hSocket);
        SendUpdateRequest(tcp, t.ID);
    }
    m_retryTimer.start();
}

void UpgradeFlow::completionCheck()
{
    Q_EMIT completionChecked(CheckTicks);
    DeviceListModel &rows = m_table->rows();
    const int n = std::min(rows.count(), kCheckedRows);
    QStringList status;
    for (int r = 0; r < n; ++r)
        status << rows.cell(r, DeviceListModel::ColStatus);

    RetryInfo &retry = m_table->retryInfo();
    for (RetryRecord &rec : retry.records()) {
        if (rec.Pending == 1) {
            trace("RetryInfo[i].Tcp_DeviceId=%lld=true\n", static_cast<long long>(rec.Tcp_DeviceId));
            rec.Pending = 0;
        }
    }

    // A unit back at "Connect" after a failed attempt has answered: it is asked
    // again (a bounded number of times), not taken for one that never answered.
    auto failedBefore = [&retry](DeviceId id) {
        for (int i = 0; i < retry.RetryCount(); ++i)
            if (retry.records()[size_t(i)].Tcp_DeviceId == id && retry.records()[size_t(i)].Failures > 0)
                return true;
        return false;
    };
    int done = 0, waiting = 0, blank = 0;
    for (int r = 0; r < status.size(); ++r) {
        const QString &s = status.at(r);
        done += s == kStatusDone ? 1 : 0;
        waiting += s == kStatusConnect && !failedBefore(rows.deviceId(r)) ? 1 : 0;
        blank += s.isEmpty() ? 1 : 0;
    }

    if ((waiting == n || blank == n) && CheckTicks >= 5) {
        m_retryTimer.stop();
        m_checkTimer.stop();
        m_running = false;
        FirmwarePackage::instance().releaseImages();
        m_notice->showNotice(box(kNotConnectedText, 11, 0, -100));
        setButtons(true, true);
        CheckTicks = 0;
        trace("connectNu == nIndex\n");
        Q_EMIT upgradeNotConnected();
        return;
    }
    CheckTicks += 1;

    if (endOnFailedUnit())
        return;

    // A row whose source never took a connection (blank status) is no unit taking part
    // in the upgrade: a made-up reply must not hold the upgrade back for ever.
    if (done == n - blank && done > 0 && !UpgradeFinished) {
        m_checkTimer.stop();
        m_retryTimer.stop();
        m_notice->showNotice(box(kFinishedText, 13, 0, -100));
        TcpInfoList &tcp = m_table->tcpInfo();
        SendResetAll(tcp);
        SendResetAll(tcp);
        SendResetAll(tcp);
        Q_EMIT switchToMainPage();
        UpgradeFinished = true;
        Q_EMIT buttonEnabled(UpdateFirmwareButton, true);
        retry.clearAll();
        CheckTicks = 0;
        m_running = false;
        FirmwarePackage::instance().releaseImages();
        Q_EMIT upgradeCompleted();
    }
}

// A unit that refused its image, or stalled its transfer, kMaxFailedAttempts times
// ends the upgrade as "Not Connected" does, with a message naming it; the units that
// finished are reset all the same, so that they start their new firmware.
bool UpgradeFlow::endOnFailedUnit()
{
    RetryInfo &retry = m_table->retryInfo();
    const RetryRecord *failed = nullptr;
    for (int i = 0; i < retry.RetryCount() && !failed; ++i)
        if (retry.records()[size_t(i)].Failures >= kMaxFailedAttempts)
            failed = &retry.records()[size_t(i)];
    if (!failed)
        return false;
    const DeviceId id = failed->Tcp_DeviceId;
    const bool refused = failed->LastRefused;
    m_retryTimer.stop();
    m_checkTimer.stop();
    m_running = false;

    DeviceListModel &rows = m_table->rows();
    const int row = rows.findRow(id);
    QString unit = row >= 0 ? rows.cell(row, DeviceListModel::ColType) + QLatin1Char(' ')
            + rows.cell(row, DeviceListModel::ColName)
                            : QStringLiteral("A unit");
    unit += QStringLiteral(" (%1)").arg(deviceIdText(id));
    trace("upgrade ended: %s %s\n", qPrintable(unit), refused ? "refused its image" : "stalled its transfer");
    m_notice->showNotice(box((refused ? kRefusedText : kStalledText).arg(unit.trimmed()), 11, 0, -100));

    TcpInfoList &tcp = m_table->tcpInfo();
    for (int r = 0; r < rows.count(); ++r) {
        if (rows.cell(r, DeviceListModel::ColStatus) != kStatusDone)
            continue;
        for (int k = 0; k < 3; ++k)
            SendReset(tcp, rows.deviceId(r));
    }
    setButtons(true, true);
    retry.clearAll();
    CheckTicks = 0;
    Q_EMIT upgradeFailed(id);
    return true;
}

void UpgradeFlow::retryStep()
{
    // Units still waiting at "Connect" are asked again, and so is a unit that
    // rejected its image: without that it would stay rejected for good, and the
    // upgrade could never finish. The timer runs until the upgrade ends: a unit whose
    // transfer failed after a quiet tick waits at "Connect" again and must be asked.
    DeviceListModel &rows = m_table->rows();
    int settled = 0;
    for (int r = 0; r < rows.count(); ++r) {
        const QString s = rows.cell(r, DeviceListModel::ColStatus);
        settled += s != kStatusConnect && s != kStatusFileIncorrect ? 1 : 0;
    }
    if (settled == rows.count())
        return;
    TcpInfoList &tcp = m_table->tcpInfo();
    const std::vector<TcpInfo> entries = tcp.entries();
    const RetryInfo &retry = m_table->retryInfo();
    for (size_t i = 0; i < entries.size(); ++i) {
        for (const RetryRecord &rec : retry.records()) {
            if (rec.Tcp_DeviceId != entries[i].ID || rec.State == 2)
                continue;
            traceRaw("timer retry..i=%d......ti.hSocket = ti.ID=%d\n", int(i), entries[i].hSocket);
            traceRaw("Gettime=%s\n",
                     qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
            SendUpdateRequest(tcp, entries[i].ID);
        }
    }
}

} // namespace qv
