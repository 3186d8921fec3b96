#pragma once
// The once-per-start update check: a worker thread probes the network, fetches the
// update description and decides whether the server offers newer firmware; the
// result is handed to the UI thread, and only once the Main page exists.
#include "core/update/update_info.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <atomic>
#include <optional>
#include <thread>

namespace qv {

// Event 1025 to the Main page; param 0: newer firmware was found (open the download
// box); param 1: the main window is closing (destroy an open download box).
class MainPageEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1025);
    explicit MainPageEvent(int param) : QEvent(kType), m_param(param) {}
    int param() const { return m_param; }

private:
    int m_param;
};

// Posts MainPageEvent(param) to receiver (thread-safe; nothing when receiver is null).
void postMainPageEvent(QObject *receiver, int param);

// What one check found.
struct UpdateCheckResult {
    enum Outcome {
        ProbeFailed,  // no network: make the Main page ready
        NotFetched,   // the description could not be fetched: nothing changes
        NotNewer,     // make the Main page ready
        Newer,        // announce the newer firmware
    };
    Outcome outcome = NotFetched;
    UpdateValues values;
};

const char *updateOutcomeName(UpdateCheckResult::Outcome outcome);

// The check itself, blocking: probe, description, decision.
UpdateCheckResult CheckForUpdate(const UpdateContext &context, const std::atomic<bool> *cancel = nullptr);

// The shared state of the download offer, touched only on the UI thread.
struct UpdateState {
    UpdateValues values;              // the update values of the main window
    bool NewerFirmwareFound = false;  // the server offers a newer build, not yet taken or declined
    bool DownloadBoxOpen = false;     // the Main page has been told to open the download box
};

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(QObject *parent = nullptr);
    ~UpdateChecker() override;  // abandons a running check and joins its thread

    // Runs the check in `program`, the command line's `check-update --json`, a process
    // of its own, rather than on a thread of this one: the HTTP library and the code
    // that reads what the server sends stay out of this process. The child checks the
    // context's update host and probe; its decision is made again here against the
    // context's package build. A program that cannot start, or ends without a report,
    // leaves the check to a thread of this process. Set before start; empty: a thread.
    void setCheckProgram(const QString &program) { m_program = program; }

    // Starts the check once (in the check program, or UpdateCheckThread); the context
    // is copied.
    void start(const UpdateContext &context);

    // The Main page exists now (may be null when there is no window, as on the
    // command line). A result that arrived earlier is delivered at once.
    void setMainPage(QObject *mainPage);

    bool isRunning() const;
    std::optional<UpdateCheckResult> result() const { return m_result; }
    UpdateState &state() { return m_state; }
    const UpdateState &state() const { return m_state; }

signals:
    // Delivered together with event 1025 (param 0) to the Main page.
    void newerFirmwareFound(const QString &latestVersion);
    // The Main page's START SEARCHING and help buttons are to be made ready.
    void makeReady();
    // Every outcome, after the two above.
    void checkFinished(int outcome);

private:
    void startThread(const UpdateContext &context);
    void startProcess(const UpdateContext &context);
    void processEnded(const UpdateContext &context);
    void UpdateCheckThread(UpdateContext context);
    void onResult(const UpdateCheckResult &result);
    void deliver();

    // A std::thread, joined: QThread::wait returns before the thread's own exit
    // handlers (the TLS library's per-thread state) have run, so a program that ends
    // right after a check could still be freeing them.
    std::thread m_thread;
    QString m_program;
    QProcess *m_process = nullptr;  // the check program while it runs
    bool m_started = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
    std::optional<UpdateCheckResult> m_result;
    bool m_pageReady = false;
    bool m_delivered = false;
    QPointer<QObject> m_mainPage;
    UpdateState m_state;
};

} // namespace qv
