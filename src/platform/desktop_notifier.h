#pragma once
// Notifications on the desktop (org.freedesktop.Notifications on the session bus):
// the program's icon and desktop entry, an urgency, and a default action that the
// notification service reports back when the user clicks the notification.
//
// Each notification replaces the one this object sent before. Without a notification
// service (none on the bus, an error, no answer) nothing is shown, the trace says so
// once per process, and the caller goes on.
#include <QObject>
#include <QString>

namespace qv {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static const QString kService;       // "org.freedesktop.Notifications"
    static const QString kPath;          // "/org/freedesktop/Notifications"
    static const QString kAppName;       // "Quorvane"
    static const QString kIcon;          // the icon name the desktop entry gives
    static const QString kDesktopEntry;  // "org.quorvane.quorvane" (its .desktop file)
    static constexpr int kCallTimeoutMs = 5000;

    enum class Urgency { Low = 0, Normal = 1, Critical = 2 };

    explicit DesktopNotifier(QObject *parent = nullptr);

    // Sends a notification; never blocks (the answer is awaited on the event loop).
    void notify(const QString &summary, const QString &body, Urgency urgency);
    // The same, waiting for the service's answer (a command line about to end): true
    // when it took the notification.
    bool notifyAndWait(const QString &summary, const QString &body, Urgency urgency);

    // The id the service gave the last notification taken (0: none).
    uint lastId() const { return m_id; }

Q_SIGNALS:
    // The user clicked a notification of this object (its default action).
    void activated();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);

private:
    QList<QVariant> arguments(const QString &summary, const QString &body, Urgency urgency) const;
    void answered(bool ok, uint id, const QString &error);

    uint m_id = 0;
};

} // namespace qv
