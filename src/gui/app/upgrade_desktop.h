#pragma once
// The upgrade as the desktop shows it while the user is elsewhere: progress on the
// program's dock entry over the whole upgrade (images, burns, restart and check of
// the units), a notification when the upgrade needs the user or ends while the window
// is not the active one, and a request for attention when it fails there. A click on
// the notification brings the window to the front.
#include "core/protocol/device_table.h"
#include "gui/controls/textitem.h"
#include "gui/app/launcher_progress.h"
#include "platform/desktop_notifier.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QWidget;

namespace qv {

class UpgradeFlow;

class UpgradeDesktop : public QObject {
    Q_OBJECT
public:
    // The notifications' summaries (their bodies name the units, one line each).
    static const QString kWaitingSummary;   // the finished box waits for OK
    static const QString kWaitingHint;      // the body's last line then
    static const QString kVerifiedSummary;  // every unit is back with its new build
    static const QString kFailedSummary;    // the upgrade ended without every unit upgraded

    // Shares of the whole progress: the images and burns up to the finished box, then
    // the units' restart and check.
    static constexpr double kRunShare = 0.9;
    static constexpr double kTransferShare = 0.4;  // of one unit's run: its image going out
    static constexpr double kBurnShare = 0.5;      // then its burn (what is left: its check)

    UpgradeDesktop(UpgradeFlow *flow, DeviceTable *table, QWidget *window, QObject *parent = nullptr);

    // A box of the tool is about to open (the window's notice tells it, before the box
    // takes the screen): during an upgrade it is the finished box or an end.
    void noticeShowing(const TextItem &item);
    // Image bytes a unit has acknowledged.
    void transferProgress(DeviceId id, qint64 sent, qint64 total);

    LauncherProgress &launcher() { return m_launcher; }
    DesktopNotifier &notifier() { return m_notifier; }
    // The window or one of its boxes is the active window.
    bool windowInFront() const;

Q_SIGNALS:
    // A box that ends the upgrade's run (finished, failed) is about to open: what the
    // window said about the run going on is no longer true.
    void runEnding();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    enum class Phase { Idle, Running, Verifying };
    void started();
    void completed();
    void ended();
    void follow();
    QStringList unitLines(const QString &what) const;
    static QStringList flatLines(const QString &text);

    UpgradeFlow *m_flow;
    DeviceTable *m_table;
    QPointer<QWidget> m_window;
    LauncherProgress m_launcher;
    DesktopNotifier m_notifier;
    Phase m_phase = Phase::Idle;
    QHash<DeviceId, double> m_sent;  // share of its image each unit acknowledged
    QStringList m_verified;          // one line per unit back with its new build
    int m_units = 0;
};

} // namespace qv
