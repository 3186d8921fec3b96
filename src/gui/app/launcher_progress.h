#pragma once
// The program's progress on its dock or task-bar entry: the LauncherEntry "Update"
// signal (com.canonical.Unity.LauncherEntry on the session bus) that docks and task
// bars follow for a desktop entry. Nobody answers a signal: without a session bus or a
// dock listening, nothing is shown and nothing waits.
#include <QObject>
#include <QString>

namespace qv {

class LauncherProgress : public QObject {
    Q_OBJECT
public:
    static const QString kInterface;  // "com.canonical.Unity.LauncherEntry"
    static const QString kPath;       // the object path the signal comes from
    static const QString kAppUri;     // "application://org.quorvane.quorvane.desktop"

    explicit LauncherProgress(QObject *parent = nullptr);

    // Shows `fraction` (0 to 1). Progress never goes back within one run: a smaller
    // value than the last one shown changes nothing.
    void setProgress(double fraction);
    // Hides the progress; the next setProgress starts a new run from 0.
    void hide();
    // Asks for attention (or stops asking).
    void setUrgent(bool urgent);

    bool visible() const { return m_visible; }
    double progress() const { return m_progress; }

private:
    void send(const QVariantMap &properties);

    bool m_visible = false;
    bool m_urgent = false;
    double m_progress = 0.0;
};

} // namespace qv
