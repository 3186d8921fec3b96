#pragma once
// The upgrade as the device page runs it, without widgets: the version decision, the
// package check, the confirmation, the upgrade requests, the completion check every
// 3 s, the retry every 15 s, the final messages and the resets. A view follows the
// buttons' state and the page switches through the signals.
#include "core/notice.h"
#include "core/protocol/device_table.h"

#include <QObject>
#include <QTimer>

namespace qv {

class UpgradeFlow : public QObject {
    Q_OBJECT
public:
    // The device page's buttons.
    enum Button { UpdateFirmwareButton = 1010, HelpButton = 1014, NetworkButton = 1015, HomeButton = 1016 };
    static constexpr int kStartDelayMs = 3000;
    static constexpr int kCheckPeriodMs = 3000;   // timer 200
    static constexpr int kRetryPeriodMs = 15000;  // timer 300
    static constexpr int kCheckedRows = 5;
    // Failed attempts (image refused, or transfer stalled) after which a unit ends
    // the upgrade.
    static constexpr int kMaxFailedAttempts = 3;

    // The user's texts, exactly as shown.
    static const QString kNotForThisDeviceText;
    static const QString kUpToDateText;
    static const QString kConfirmText;
    static const QString kNotConnectedText;
    static const QString kFinishedText;
    static const QString kNoUnitText;
    // "%1" is the unit (its type, name and address).
    static const QString kRefusedText;
    static const QString kStalledText;

    UpgradeFlow(DeviceTable *table, UserNotice *notice, QObject *parent = nullptr);

    // Button 1010.
    void OnUpdateFirmware();
    // Timer 200 and timer 300; public so a test can drive a tick.
    void completionCheck();
    void retryStep();

    int CheckTicks = 0;
    bool UpgradeFinished = false;
    // Between the confirmation and a final message.
    bool running() const { return m_running; }
    bool checkTimerActive() const { return m_checkTimer.isActive(); }
    bool retryTimerActive() const { return m_retryTimer.isActive(); }

Q_SIGNALS:
    // A page button is enabled (normal look) or disabled (disabled look).
    void buttonEnabled(int button, bool enabled);
    // Switch to the Main page as the Home button does (its state set to 1).
    void switchToMainPage();
    void upgradeStarted();
    // The flow ended: the finished message was closed and the resets sent.
    void upgradeCompleted();
    // "Not Connected": the units never answered.
    void upgradeNotConnected();
    // A unit refused its image, or stalled its transfer, too often: the upgrade ended
    // with a message naming it, and the units that had finished were reset.
    void upgradeFailed(qv::DeviceId id);
    // Update Firmware with no unit listed.
    void noUnitFound();
    void upgradeNotNeeded(bool upToDate);
    void upgradeCancelled();
    // A completion check ran (its tick count before the check).
    void completionChecked(int checkTicks);

private:
    void startRequests();
    void setButtons(bool enabled, bool includeUpdateButton);
    bool endOnFailedUnit();

    DeviceTable *m_table;
    UserNotice *m_notice;
    QTimer m_startDelay;
    QTimer m_checkTimer;
    QTimer m_retryTimer;
    bool m_running = false;
};

} // namespace qv
