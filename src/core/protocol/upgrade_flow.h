#pragma once
// The upgrade as the device page runs it, without widgets: the version decision, the
// package check, the confirmation, the upgrade requests, the completion check every
// 3 s, the retry every 15 s, the final messages and the resets. What it asks and tells
// the user goes to UpgradePrompts as typed requests (each front end words and shows
// them); a view follows the buttons' state and the page switches through the signals.
#include "core/notice.h"
#include "core/protocol/device_table.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace qv {

// What the upgrade asks of the user and tells them, as the front end shows it. Each
// call returns once the user has seen it (a window's box is closed).
class UpgradePrompts {
public:
    enum class Notice {
        NoUnit,            // Update Firmware with no unit listed
        NotForThisDevice,  // the package's builds are not made for these units
        UpToDate,          // every unit runs the package's build, or a newer one
        NotConnected,      // the units never answered
        Finished,          // every unit burnt its image; the resets follow
    };
    virtual ~UpgradePrompts() = default;
    virtual void tell(Notice notice) = 0;
    // The confirmation, with the builds the package holds (its version texts): true
    // for YES.
    virtual bool confirmUpgrade(const QString &rxVersionText, const QString &txVersionText) = 0;
    // The upgrade ended without the units on their new build: `text` says why in the
    // tool's own words (a unit's failure, or one line per unit not back on its build).
    virtual void tellFailure(const QString &text) = 0;
};

class UpgradeFlow : public QObject {
    Q_OBJECT
public:
    // The device page's buttons that the flow turns on and off.
    enum class PageButton { UpdateFirmware, Help, Network, Home };
    Q_ENUM(PageButton)
    static constexpr int kStartDelayMs = 3000;
    static constexpr int kCheckPeriodMs = 3000;   // timer 200
    static constexpr int kRetryPeriodMs = 15000;  // timer 300
    static constexpr int kCheckedRows = 5;
    // Failed attempts (image refused, transfer stalled, connection lost) after which a
    // unit ends the upgrade.
    static constexpr int kMaxFailedAttempts = 3;
    // Upgrade requests a unit may leave unanswered before it ends the upgrade.
    static constexpr int kMaxUnansweredRequests = 3;
    // A unit that has not moved on for this long in a stage ends the upgrade.
    static constexpr int kStageDeadlineMs = 60000;
    // After the resets: how long the units have to come back with their new build.
    static constexpr int kVerifyWaitMs = 90000;
    // A reply this soon after the resets may still come from the old firmware.
    static constexpr int kRebootSettleMs = 1000;

    // The tool's own texts of what happened to a unit, the same for every front end.
    static const QString kNoUnitText;
    // "%1" is the unit (its type, name and address).
    static const QString kRefusedText;
    static const QString kStalledText;
    static const QString kNoAnswerText;
    static const QString kVanishedText;
    static const QString kNoImageText;
    // "%1" the unit, "%2" where it stopped.
    static const QString kStoppedText;
    // After the resets: "%1" the unit, "%2" its build.
    static const QString kOldBuildText;
    // After the resets: "%1" the unit, "%2" the build it is back with, "%3" the one sent.
    static const QString kOtherBuildText;
    // "%1" the unit: it had no connection when the requests went out and got none.
    static const QString kUnreachableText;
    // Units left out of a run, "%1" the unit, "%2" its build, "%3" the build to send.
    static const QString kSameBuildNote;
    static const QString kNewerBuildNote;
    static const QString kOtherMajorNote;
    static const QString kLateUnitNote;  // "%1" the unit only
    // "%1" the unit, "%2" seconds.
    static const QString kNotBackText;

    // `notice` serves the package check, `prompts` the upgrade's own questions and news.
    UpgradeFlow(DeviceTable *table, UserNotice *notice, UpgradePrompts *prompts, QObject *parent = nullptr);

    // The plain text of why a unit ended the upgrade (its failure), and of where a unit
    // stands after the resets (a line of verificationWaiting, a line of a failed
    // verification).
    static QString failureText(const UpgradeMember &unit);
    static QString waitingText(const UpgradeMember &unit);
    static QString notBackText(const UpgradeMember &unit, int waitedSeconds);
    // The build a version text names ("Rx_firmware Version : 2.1.0.250411",
    // "KZT407:RX:2.1.0.250411"): its last word.
    static QString buildOf(const QString &versionText);

    // The device page's Update Firmware button.
    void OnUpdateFirmware();
    // The user stops the upgrade (the window is closed in the middle of it): nothing
    // more is asked or checked, the units that finished burning are reset as at a
    // failure's end, the others are left as they are. Does nothing when not running.
    void stop();

    // Timer 200 and timer 300; public so a test can drive a tick.
    void completionCheck();
    void retryStep();

    int CheckTicks = 0;
    bool UpgradeFinished = false;
    // Between the confirmation and a final message.
    bool running() const { return m_running; }
    bool checkTimerActive() const { return m_checkTimer.isActive(); }
    bool retryTimerActive() const { return m_retryTimer.isActive(); }
    // After the resets the units are waited for this long (0: not at all).
    void setVerifyWaitMs(int ms) { m_verifyWaitMs = ms; }
    void setStageDeadlineMs(int ms) { m_stageDeadlineMs = ms; }
    bool verifying() const { return m_verifyTimer.isActive(); }
    // Asked once the units need the upgrade, before the confirmation: false ends the
    // click there, as NO at the confirmation does (upgradeCancelled). The front ends
    // check the computer's power with it.
    void setPowerCheck(std::function<bool()> check) { m_powerCheck = std::move(check); }

Q_SIGNALS:
    // A page button is enabled (normal look) or disabled (disabled look).
    void buttonEnabled(qv::UpgradeFlow::PageButton button, bool enabled);
    // The upgrade began (the confirmation was answered YES) or ended: true from then
    // until its end, including the wait for the units after the resets.
    void activeChanged(bool active);
    // Switch to the Main page as the Home button does (its state set to 1).
    void switchToMainPage();
    void upgradeStarted();
    // The flow ended: the finished message was closed and the resets sent.
    void upgradeCompleted();
    // "Not Connected": the units never answered.
    void upgradeNotConnected();
    // A unit could not finish (its record's failure says why): the upgrade ended with a
    // message naming it, and the units that had finished were reset. unitFailed carries
    // its record as it stood, just before upgradeFailed.
    void unitFailed(const qv::UpgradeMember &unit);
    void upgradeFailed(qv::DeviceId id);
    // Update Firmware with no unit listed.
    void noUnitFound();
    void upgradeNotNeeded(bool upToDate);
    void upgradeCancelled();
    // stop() ended the upgrade.
    void upgradeStopped();
    // A completion check ran (its tick count before the check).
    void completionChecked(int checkTicks);
    // After the resets: a unit is back with the build it was sent (versionAfter).
    void unitVerified(const qv::UpgradeMember &unit);
    // A unit that is listed is left out of this run: it already runs the build (or a
    // newer one), or it appeared after the question. `note` says which, naming it.
    void unitLeftAlone(qv::DeviceId id, const QString &note);
    // After the resets, whenever a unit's state changes: one line per unit of the run,
    // its label and where it stands ("back on the new build", "back on 2.1.0.250301 so
    // far", "not heard yet").
    void verificationWaiting(const QStringList &units);
    // The wait after the resets ended: every unit is back with its new build (ok), or
    // `failed` lists those that are not (each a line naming the unit and its build).
    void verificationEnded(bool ok, const QStringList &failed);

private:
    void startRequests();
    void setButtons(bool enabled, bool includeUpdateButton);
    void noteActivity();
    // The reset, three times: to every connected unit, or to `units` only.
    void sendResets(const QList<DeviceId> *units = nullptr);
    bool endOnFailedUnit();
    void endWithFailure(UpgradeMember &m, MemberFailure failure);
    void resetFinishedAndClear();
    bool ask(UpgradeMember &m);
    void onConnectionOpened(DeviceId id);
    void onUnitGone(DeviceId id);
    void onUnitHeard(DeviceId id);
    void endVerification();
    void reportWaiting();

    DeviceTable *m_table;
    UserNotice *m_notice;
    UpgradePrompts *m_prompts;
    QTimer m_startDelay;
    QTimer m_checkTimer;
    QTimer m_retryTimer;
    QTimer m_verifyTimer;
    bool m_running = false;
    bool m_active = false;  // as activeChanged last told
    bool m_requestsStarted = false;
    int m_verifyWaitMs = kVerifyWaitMs;
    int m_stageDeadlineMs = kStageDeadlineMs;
    qint64 m_resetAtMs = 0;
    // The units listed when the question was asked: only they take part in the run.
    QList<UnitInfo> m_asked;
    QStringList m_lastWaiting;  // the units' states last told
    std::function<bool()> m_powerCheck;
};

} // namespace qv
